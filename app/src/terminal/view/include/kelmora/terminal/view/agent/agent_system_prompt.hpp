#pragma once

// The system prompt of an agent turn. What the request was made with is captured when
// it is submitted; the slow sections (project context, memory, skills) are gathered
// when the turn starts, on the turn's own thread, never on the UI thread.

#include <filesystem>
#include <string>
#include <string_view>

#include "kelmora/agent/context/system_prompt.hpp"
#include "kelmora/terminal/view/agent/agent_request.hpp"

namespace kelmora::terminal::view {

struct AgentPromptInputs {
  std::string query;
  std::filesystem::path working_directory;
  std::string os_name;
  std::string shell_name;
  std::string response_style;
  std::string mode_preamble;
};

AgentPromptInputs prompt_inputs_for(const QueryContext& context);

// The gathered sections, each possibly empty.
struct PromptSections {
  std::string mcp;
  std::string skills;
  std::string memory;
  std::string project_context;
};

// The identity text, the response style (when any), the mode preamble, the tool-server
// and skills sections, the environment, working directory, date and absolute-path rule,
// the memory and the project context, in that order.
std::string compose_system_prompt(const AgentPromptInputs& inputs, const PromptSections& sections,
                                  std::string_view date);

// Gathers the sections for `inputs` (a greeting or thanks gets no project context and
// no skills), the relevant code and the connected MCP servers from `sources`, and
// composes the prompt with today's local date. Never fails.
std::string build_agent_system_prompt(const AgentPromptInputs& inputs,
                                      const agent::context::PromptSources& sources);

}  // namespace kelmora::terminal::view
