/*
 * Builds the system prompt for one agent request. build_agent_system_prompt gathers the project
 * context, memory, MCP and skills sections, timing the three that it logs, and hands them with the
 * local date to compose_system_prompt, which does the final assembly. A conversational query skips
 * the project context and the skills, while memory and MCP are still gathered.
 */
#include "kelmora/terminal/view/agent/agent_system_prompt.hpp"

#include <chrono>
#include <ctime>

#include "fmt/format.h"
#include "kelmora/agent/context/context_builder.hpp"
#include "kelmora/agent/context/skill_discovery.hpp"
#include "kelmora/agent/input_classifier/input_classifier.hpp"
#include "kelmora/agent/memory/memory_store.hpp"
#include "kelmora/agent/memory/project_key.hpp"
#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/utf8.hpp"

namespace kelmora::terminal::view {
namespace {

using Clock = std::chrono::steady_clock;

std::string local_date() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, so 124, 0 and 5 give "2024-01-05".
  return fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

// Uses the steady clock, so a change of the system time during the work can't distort the logged
// duration.
long long elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

}  // namespace

AgentPromptInputs prompt_inputs_for(const QueryContext& context) {
  // The values are matched to the fields by position, so reordering AgentPromptInputs would
  // silently swap strings of the same type.
  return {context.query, context.project_root,   context.os,
          context.shell, context.response_style, context.mode_preamble};
}

std::string compose_system_prompt(const AgentPromptInputs& inputs, const PromptSections& sections,
                                  std::string_view date) {
  // A path's bytes need not be valid UTF-8, hence the lossy conversion; the named local keeps the
  // text alive throughout the call below.
  const std::string dir = kelmora_common::utf8_lossy(inputs.working_directory.native());
  return agent::context::build_system_prompt(
      {inputs.os_name, inputs.shell_name, dir, date, sections.project_context, sections.memory,
       sections.mcp, sections.skills, inputs.response_style, inputs.mode_preamble});
}

std::string build_agent_system_prompt(const AgentPromptInputs& inputs,
                                      const agent::context::PromptSources& sources) {
  namespace cb = agent::context::context_builder;
  using kelmora_common::log_info;
  const bool conversational = agent::input_classifier::is_conversational(inputs.query);
  PromptSections sections;
  if (conversational) {
    log_info(kViewLogTarget, "[agent] conversational message \u2014 skipping project context");
  } else {
    const auto started = Clock::now();
    sections.project_context = cb::format_project_context_section(
        cb::build_context(inputs.working_directory, inputs.query, sources.code_search.get()));
    log_info(kViewLogTarget, "[agent] context_block in {}ms ({} chars)", elapsed_ms(started),
             sections.project_context.size());
  }
  {
    const auto started = Clock::now();
    sections.memory = agent::memory::memory_store::memory_prompt_block(
        agent::memory::project_data_dir(inputs.working_directory) / "memory", inputs.query);
    log_info(kViewLogTarget, "[agent] memory_block in {}ms ({} chars)", elapsed_ms(started),
             sections.memory.size());
  }
  // The catalogs are fetched anew for each prompt; with no callback set the section stays empty.
  if (sources.mcp_catalogs) {
    sections.mcp = agent::context::mcp_context_section(sources.mcp_catalogs());
  }
  if (!conversational) {
    const auto started = Clock::now();
    sections.skills =
        agent::context::skill_discovery::skills_prompt_section(inputs.working_directory);
    log_info(kViewLogTarget, "[agent] skills_block in {}ms ({} chars)", elapsed_ms(started),
             sections.skills.size());
  }
  // The date string is a temporary that lives until the call returns, long enough for the
  // string_view parameter.
  return compose_system_prompt(inputs, sections, local_date());
}

}  // namespace kelmora::terminal::view
