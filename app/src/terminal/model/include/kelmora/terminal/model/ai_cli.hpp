#pragma once

// Known AI command-line agents that users start inside a pane.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelmora::terminal::model {

enum class AiCliKind : std::uint8_t {
  Claude = 0,
  Codex = 1,
  Ollama = 2,
  Gemini = 3,
  Copilot = 4,
  Aider = 5,
  OpenCode = 6,
  Crush = 7,
  Goose = 8,
  Qwen = 9,
  Amp = 10,
  CursorAgent = 11,
  Droid = 12,
  Grok = 13,
  Cline = 14,
  Plandex = 15,
  None = 16,
};

// The agent a command line starts, by its first word (compared exactly, so a path or a
// different case matches nothing); "gh copilot" and "cursor agent" by their first two.
AiCliKind foreground_ai_cli(std::string_view command);

// The name the pane shows for an agent ("Claude Code", ...); empty for None.
std::string_view ai_cli_display_name(AiCliKind kind);

// Claude Code, OpenCode and Crush run full-screen: before they switch to the alternate
// screen, and after they left it, the pane treats them as ordinary programs.
bool ai_cli_runs_full_screen(AiCliKind kind);

// The agent that counts as being in the foreground of a pane: the pane's foreground command
// (none: no command submitted from the input) classified, with the full-screen rule applied
// against `alternate` (the pane's or its running block's emulator shows its alternate
// screen).
AiCliKind foreground_ai_cli_for_pane(std::optional<std::string_view> foreground_command,
                                     bool alternate);

}  // namespace kelmora::terminal::model
