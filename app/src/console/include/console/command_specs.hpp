#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What common command-line programs accept, and completions of the word being typed
// from that knowledge, from the search path and from programs' own help output.
namespace kelmora::console {

enum class MatchKind : std::uint8_t { Exact = 0, ExactIgnoreCase = 1, Prefix = 2, Fuzzy = 3 };

struct CompletionItem {
  std::string text;
  std::string value;  // full path of a file-system entry, else empty
  std::optional<std::string> description;
  float score = 0;
  bool is_dir = false;
  MatchKind kind = MatchKind::Prefix;
};

struct CompletionList {
  std::vector<CompletionItem> items;  // never empty
  std::string title;
  std::size_t replace_start = 0;
  std::size_t replace_end = 0;
};

struct OptionSpec {
  std::vector<std::string> names;
  std::string description;
  float weight = 0;
};

struct CommandSpec {
  std::string name;
  std::string description;
  float weight = 0;
  std::vector<OptionSpec> options;
  std::vector<CommandSpec> subcommands;
};

// The built-in table, in table order.
const std::vector<CommandSpec>& command_specs();
const CommandSpec* find_top_level_spec(std::string_view name);

// The file names directly inside the directories of PATH, built on first use.
const std::set<std::string, std::less<>>& path_commands();
bool is_path_command(std::string_view word);
std::set<std::string, std::less<>> collect_path_commands(std::string_view path_value);

// None, or a score where higher is better, for `pattern` occurring in order in
// `candidate` (ASCII letters compared without case).
std::optional<int> fuzzy_score(std::string_view candidate, std::string_view pattern);

// What the help text of a program not in the table taught us.
struct LearnedSpec {
  enum class State { Pending, Failed, Learned };
  State state = State::Pending;
  std::vector<std::pair<std::string, std::string>> subcommands;
  std::vector<std::pair<std::string, std::string>> options;
};

// Parses a program's --help text.
LearnedSpec parse_help_text(std::string_view text);

// Runs the program (found in an absolute PATH directory, with the exec bit) with
// "--help", else "-h", for at most `timeout` in all, and parses what it printed.
LearnedSpec learn_command_spec(std::string_view name,
                               std::chrono::milliseconds timeout = std::chrono::seconds(3));

// For shutdown: kills the programs that running learners wait on (their entries
// become Failed) and starts no learner from now on, so nothing waits on them.
void stop_command_learners();

// Completions for the word being typed at the end of `text`. May start one
// background learner for a program on PATH that the table does not hold.
std::optional<CompletionList> command_suggestions(std::string_view text);

// The ghost continuation of `text` from the top completion.
std::optional<std::string> command_ghost_suffix(std::string_view text);

}  // namespace kelmora::console
