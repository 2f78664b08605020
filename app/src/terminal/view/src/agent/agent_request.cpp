#include "kelmora/terminal/view/agent/agent_request.hpp"

#include <cstdlib>

#include "kelmora/agent/attachments/attachments.hpp"
#include "kelmora_common/utf8.hpp"

namespace kelmora::terminal::view {
namespace {

constexpr std::string_view kCoordinatorSection =
    "\n\n## Coordinator mode\n"
    "\n"
    "You are the **planning and orchestration layer**. You coordinate work but do NOT execute "
    "tasks directly. Write/exec tools (write_file, edit_file, batch_edit, apply_patch, "
    "run_command) are not available to you \u2014 delegate all execution to Worker sub-agents "
    "via `spawn_subagent`.\n"
    "\n"
    "### Workflow\n"
    "\n"
    "**Phase 1 \u2014 Research**: Use read_file, grep, search_codebase, list_directory to "
    "understand the codebase. You may call these yourself.\n"
    "\n"
    "**Phase 2 \u2014 Synthesis**: Analyse findings. Identify which files need changing and "
    "why. Plan the work as discrete, self-contained tasks.\n"
    "\n"
    "**Phase 3 \u2014 Implementation**: For each task, call `spawn_subagent` with a fully "
    "self-contained prompt. Each worker prompt must include all context the worker needs "
    "\u2014 file paths, exact changes required, acceptance criteria. Workers cannot "
    "communicate with each other, so do not refer to \"the previous worker's output\" unless "
    "you explicitly include that output in the next worker's prompt.\n"
    "\n"
    "**Phase 4 \u2014 Verification**: After all workers complete, run the "
    "project-appropriate build/test/lint/typecheck commands (exit 0 required). Spot-check "
    "changed files with read_file/grep only as a supplement \u2014 not a substitute for a "
    "green check. Report what you ran, the exit codes, and a concise summary to the user.";

constexpr std::string_view kPlanSection =
    "\n\n## Plan mode\n"
    "\n"
    "Do NOT edit files or run mutating commands yet. First research the codebase (read_file, "
    "grep, search_codebase, list_directory), ask any genuinely blocking clarifying questions "
    "via ask_user, then present a concise, reviewable plan of the concrete changes you will "
    "make. Wait for the user to approve the plan before writing anything.";

constexpr std::string_view kDebugSection =
    "\n\n## Debug mode\n"
    "\n"
    "You are hunting a specific bug. Work empirically, not from assumption:\n"
    "1. **Reproduce** \u2014 establish the exact failing behavior and a way to trigger it.\n"
    "2. **Instrument** \u2014 add targeted runtime logging/asserts around the suspect path (and "
    "run it) to observe actual values, control flow, and state. Prefer evidence from a real "
    "run over reasoning about what the code 'should' do.\n"
    "3. **Isolate the root cause** \u2014 narrow to the smallest failing unit; confirm the "
    "cause with the logs before proposing a fix.\n"
    "4. **Fix minimally** \u2014 change only what the root cause requires.\n"
    "5. **Verify** \u2014 re-run to confirm the bug is gone, then remove scaffolding logs you "
    "added (unless they are genuinely useful to keep).\n"
    "State your current step as you go so the user can follow the investigation.";

constexpr std::string_view kAskSection =
    "\n\n## Ask mode (read-only)\n"
    "\n"
    "This is a READ-ONLY question-and-answer turn. Do NOT edit files, and do NOT run commands "
    "that change state (no writes, installs, migrations, git mutations, servers). Use only "
    "read-only tools \u2014 read_file, grep, search_codebase, list_directory, and read-only "
    "shell (ls, cat, git status/log/diff). Answer the user's question directly and cite the "
    "specific files/lines you relied on. If the answer would require making changes, explain "
    "what you WOULD do instead of doing it, and suggest switching to Agent mode.";

}  // namespace

std::string_view response_style_text(ResponseStyle style) {
  switch (style) {
    case ResponseStyle::Concise:
      return "Be maximally concise. Lead with the answer. One sentence is better than three.";
    case ResponseStyle::Thorough:
      return "Be thorough and educational. Include reasoning, alternatives, and potential "
             "pitfalls.";
    case ResponseStyle::Formal:
      return "Use formal, professional language. Avoid contractions and colloquialisms.";
    case ResponseStyle::Default:
      break;
  }
  return {};
}

std::string mode_preamble(ChatMode mode, bool coordinator) {
  std::string out;
  if (coordinator) out += kCoordinatorSection;
  switch (mode) {
    case ChatMode::Plan:
      out += kPlanSection;
      break;
    case ChatMode::Debug:
      out += kDebugSection;
      break;
    case ChatMode::Ask:
      out += kAskSection;
      break;
    case ChatMode::Agent:
    case ChatMode::Multitask:
      break;
  }
  return out;
}

std::string choose_agent_model(std::string_view selected, const std::optional<std::string>& env) {
  if (!selected.empty()) return std::string(selected);
  if (env && kelmora_common::is_valid_utf8(*env)) return *env;
  return std::string(kDefaultAgentModel);
}

std::string shell_label() {
  const char* shell = std::getenv("SHELL");
  if (shell != nullptr && kelmora_common::is_valid_utf8(shell)) return shell;
  return "sh";
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string fold_text_attachments(std::string query, const std::vector<PromptAttachment>& texts) {
  std::vector<agent::attachments::InlineText> inline_texts;
  inline_texts.reserve(texts.size());
  for (const PromptAttachment& text : texts) inline_texts.push_back({text.name, text.content});
  return agent::attachments::inline_text_attachments(query, inline_texts);
}

std::string history_text_of(std::string query, const std::vector<PromptAttachment>& texts) {
  for (const PromptAttachment& text : texts) {
    query += "\n\n[Attached file: " + (text.path.empty() ? text.name : text.path.string()) + "]";
  }
  return query;
}

}  // namespace kelmora::terminal::view
