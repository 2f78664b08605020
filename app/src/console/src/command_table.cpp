#include <string_view>

#include "console/command_specs.hpp"
#include "kelmora_common/error.hpp"

namespace kelmora::console {

namespace {

enum class RowKind { Command, Subcommand, Option };

// One line of the table as scripts/gen_command_table.py writes it: nesting depth,
// what the node is, its name (an option's written forms joined by ", "), its
// description and weight.
struct Row {
  int depth;
  RowKind kind;
  std::string_view name;
  std::string_view description;
  float weight;
};

constexpr Row kRows[] = {
#include "command_table_rows.inc"
};

std::vector<std::string> option_names(std::string_view joined) {
  std::vector<std::string> names;
  while (true) {
    const auto comma = joined.find(", ");
    names.emplace_back(joined.substr(0, comma));
    if (comma == std::string_view::npos) return names;
    joined.remove_prefix(comma + 2);
  }
}

std::vector<CommandSpec> build_table() {
  std::vector<CommandSpec> table;
  // The open node of each depth; a row attaches to the node one level up.
  std::vector<CommandSpec*> open;
  for (const auto& row : kRows) {
    const auto depth = static_cast<std::size_t>(row.depth);
    if (depth > open.size()) kelmora_common::fatal("command table: row nested too deep");
    open.resize(depth);
    if (row.kind == RowKind::Option) {
      open.back()->options.push_back(
          {option_names(row.name), std::string(row.description), row.weight});
      continue;
    }
    auto& siblings = depth == 0 ? table : open.back()->subcommands;
    siblings.push_back({std::string(row.name), std::string(row.description), row.weight, {}, {}});
    open.push_back(&siblings.back());
  }
  return table;
}

}  // namespace

const std::vector<CommandSpec>& command_specs() {
  static const std::vector<CommandSpec> table = build_table();
  return table;
}

const CommandSpec* find_top_level_spec(std::string_view name) {
  for (const auto& spec : command_specs()) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

}  // namespace kelmora::console
