#pragma once

// What an agent tool step changed: one card per file (name, line counts, the recorded
// lines tinted by kind) within a budget of 22 lines over all files unless expanded; and
// the tally of a turn's reads, commands and changed lines for its summary.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "kelmora/agent/tools/edit_diff.hpp"
#include "kelmora/terminal/rich_output/look.hpp"
#include "pembraui_core/elements/element.hpp"

namespace kelmora::terminal::rich_output {

inline constexpr std::size_t kDiffLineBudget = 22;

pembraui_core::elements::ElementPtr render_edit_diff(const agent::tools::EditDiff& diff,
                                                     bool expanded, const RichLook& look);
// The part of a path after its last "/" or "\".
std::string diff_file_name(std::string_view path);
// Recorded lines over all files.
std::size_t diff_line_total(const agent::tools::EditDiff& diff);

// A tool name without its MCP server, prompt or resource prefix, lower case, spaces as
// underscores.
std::string canonical_tool_name(std::string_view name);

struct TurnTally {
  std::size_t reads = 0;
  std::size_t commands = 0;
  std::set<std::string> changed_files;
  std::uint64_t added = 0;
  std::uint64_t removed = 0;
};

// Counts one tool step of a turn: its own diff, else the one recorded for `tool_id`.
void tally_turn_tool_activity(std::string_view name, const std::string& tool_id,
                              const std::optional<agent::tools::EditDiff>& diff, TurnTally& tally);

}  // namespace kelmora::terminal::rich_output
