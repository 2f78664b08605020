#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Tells a shell command from a request in plain language while the user types.
namespace kelmora::agent::input_classifier {

inline constexpr int kShell = 0;
inline constexpr int kAgent = 1;
inline constexpr int kUndecided = 2;

struct ClassifierContext {
  std::vector<std::string> history;  // the pane's shell commands, oldest first
  int current_mode = kShell;
  bool agent_conversation_active = false;
  // The command suggestions' tables: a built-in command name (ASCII case ignored) and
  // the catalogue's exact names. Unset lookups know no command.
  std::function<bool(std::string_view)> is_builtin_command;
  std::function<bool(std::string_view)> is_known_command;
  // Whether the pane's shell runs the word as a command: a program on its PATH, one of its
  // builtins or keywords, or a function or alias of the user's. Unset knows none.
  std::function<bool(std::string_view)> is_shell_command;
};

struct ClassifierVerdict {
  bool is_agent = false;
  int strength = 0;  // 2 strong, 1 weak, 0 no evidence
  friend bool operator==(const ClassifierVerdict&, const ClassifierVerdict&) = default;
};

// 0 shell, 1 agent, 2 blank text.
int classify_input(std::string_view text, const ClassifierContext& context);
ClassifierVerdict classify_text(std::string_view text, const ClassifierContext& context);
// A short greeting or thanks that needs no project context.
bool is_conversational(std::string_view text);

bool matches_recent_history(std::string_view input, const std::vector<std::string>& history);
bool is_identifier_like(std::string_view word);
bool has_shell_syntax(std::string_view text);
bool has_function_words(const std::vector<std::string_view>& rest);
bool is_english_make_or_find(std::string_view lower_first,
                             const std::vector<std::string_view>& words);
bool ends_with_bang_or_period(std::string_view text);
// Whether a text whose first word the shell runs is still a sentence for the agent: a
// question, a contraction, plain English after "make" or "find", or function words or
// pronouns after the first word with nothing of a command line (an option, a path,
// quotes, a variable or a glob) among them.
bool reads_as_request(std::string_view text, const std::vector<std::string_view>& words);

}  // namespace kelmora::agent::input_classifier
