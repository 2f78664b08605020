/*
 * Recognises AI command-line agents from the text of a command, by its leading words alone. The
 * first word is looked up in a table, and two agents started as subcommands are told by their
 * second word. The pane-level query builds on that lookup and also weighs whether the alternate
 * screen is active. Nothing here keeps state.
 */
#include "kelmora/terminal/model/ai_cli.hpp"

#include <array>
#include <utility>

namespace kelmora::terminal::model {

namespace {

// Splits off the first white-space separated word; the rest keeps its leading blanks.
std::pair<std::string_view, std::string_view> next_word(std::string_view text) {
  // Both returned views point into the caller's text. For " gh copilot" they are "gh" and "
  // copilot"; blank text gives two empty views.
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const auto start = text.find_first_not_of(kSpace);
  if (start == std::string_view::npos) return {{}, {}};
  text.remove_prefix(start);
  const auto end = text.find_first_of(kSpace);
  if (end == std::string_view::npos) return {text, {}};
  return {text.substr(0, end), text.substr(end)};
}

}  // namespace

// The match is exact and case-sensitive, so a path such as "/usr/bin/codex" or a leading "X=1"
// yields None.
AiCliKind foreground_ai_cli(std::string_view command) {
  struct Word {
    std::string_view word;
    AiCliKind kind;
  };
  static constexpr std::array<Word, 19> kWords = {{
      {"claude", AiCliKind::Claude},
      {"claude-code", AiCliKind::Claude},
      {"codex", AiCliKind::Codex},
      {"ollama", AiCliKind::Ollama},
      {"gemini", AiCliKind::Gemini},
      {"agy", AiCliKind::Gemini},
      {"copilot", AiCliKind::Copilot},
      {"aider", AiCliKind::Aider},
      {"opencode", AiCliKind::OpenCode},
      {"crush", AiCliKind::Crush},
      {"goose", AiCliKind::Goose},
      {"qwen", AiCliKind::Qwen},
      {"amp", AiCliKind::Amp},
      {"agent", AiCliKind::CursorAgent},
      {"cursor-agent", AiCliKind::CursorAgent},
      {"droid", AiCliKind::Droid},
      {"grok", AiCliKind::Grok},
      {"cline", AiCliKind::Cline},
      {"plandex", AiCliKind::Plandex},
  }};
  const auto [first, rest] = next_word(command);
  if (first.empty()) return AiCliKind::None;
  for (const Word& w : kWords) {
    if (w.word == first) return w.kind;
  }
  // Reached only when the first word is not in the table: "gh copilot suggest" gives Copilot,
  // while "gh pr" falls through to None.
  const std::string_view second = next_word(rest).first;
  if (first == "gh" && second == "copilot") return AiCliKind::Copilot;
  if (first == "cursor" && second == "agent") return AiCliKind::CursorAgent;
  return AiCliKind::None;
}

std::string_view ai_cli_display_name(AiCliKind kind) {
  static constexpr std::array<std::string_view, 17> kNames = {
      "Claude Code", "Codex",   "Ollama",    "Gemini CLI", "Copilot CLI",  "Aider", "OpenCode",
      "Crush",       "Goose",   "Qwen Code", "Amp",        "Cursor Agent", "Droid", "Grok CLI",
      "Cline",       "Plandex", ""};
  // The enumerator's value is the index, so the names must stay in the enum's order, and a value
  // of 17 or more would read past the array.
  return kNames[static_cast<std::size_t>(kind)];
}

bool ai_cli_runs_full_screen(AiCliKind kind) {
  return kind == AiCliKind::Claude || kind == AiCliKind::OpenCode || kind == AiCliKind::Crush;
}

AiCliKind foreground_ai_cli_for_pane(std::optional<std::string_view> foreground_command,
                                     bool alternate) {
  if (!foreground_command) return AiCliKind::None;
  const AiCliKind kind = foreground_ai_cli(*foreground_command);
  // A full-screen agent counts only while the alternate screen is up: "claude" gives None before
  // that, "codex" gives Codex either way.
  if (ai_cli_runs_full_screen(kind) && !alternate) return AiCliKind::None;
  return kind;
}

}  // namespace kelmora::terminal::model
