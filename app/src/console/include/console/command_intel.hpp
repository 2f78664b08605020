#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/command_specs.hpp"

// Marks an unknown first command word, or flags the known command does not take.
namespace kelmora::console {

struct CommandDiagnostic {
  std::size_t start = 0;  // byte offsets into the whole input, end exclusive
  std::size_t end = 0;
  std::string word;
  friend bool operator==(const CommandDiagnostic&, const CommandDiagnostic&) = default;
};

bool is_shell_builtin(std::string_view word);

const CommandSpec* resolve_command_spec(const std::vector<std::string>& words);

std::vector<CommandDiagnostic> command_diagnostics(std::string_view input);

// What the word at byte `cursor` of a one-command input does, from the command table:
// the command's, subcommand's or flag's description. None for other words, for a
// cursor between words and for text the table does not know.
std::optional<std::string> command_hint(std::string_view input, std::size_t cursor);

// Character ranges (from the line's start, end exclusive) that the diagnostics cover
// on a displayed line beginning at byte `line_start` of the input.
std::vector<std::pair<std::size_t, std::size_t>> diagnostic_char_ranges(
    std::size_t line_start, std::string_view line, const std::vector<CommandDiagnostic>& diags);

}  // namespace kelmora::console
