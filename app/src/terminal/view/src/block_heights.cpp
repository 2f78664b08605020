/*
 * Estimates the heights of the parts of a terminal session, arranges them as the flat item list of
 * a height tree, and answers position questions from such a tree. block_height_inputs gathers the
 * command blocks from the session state, merge_height_entries weaves in the agent's by time, and
 * build_height_items adds the parts around them. The item kind travels as a plain integer and the
 * key is set only for command and agent blocks, so code that reads items must test the kind before
 * the key.
 */
#include "kelmora/terminal/view/block_heights.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "kelmora_common/ascii.hpp"

namespace kelmora::terminal::view {
namespace {

// What a running block is given besides its output rows (its command line, the padding).
constexpr float kLiveBlockChrome = 90.0f;

// Counts lines down to the cursor, not the whole screen: 100 scrollback lines with the cursor on
// row 4 give 105. Empty rows below the cursor add no height.
std::uint64_t live_lines(const kelmora_terminal::Terminal& terminal) {
  const auto& screen = terminal.active();
  return screen.scrollback().size() + screen.cursor_row() + 1;
}

model::BlockHeightItem item(HeightItemKind kind, float height, std::uint64_t key = 0) {
  return {static_cast<std::uint32_t>(kind), height, key};
}

console::Rgba to_listing_rgba(model::Rgba c) {
  return {c.r, c.g, c.b, c.a};
}

// The sealed output as the listing reader takes it: per line its spans' texts with their
// explicit foregrounds.
std::vector<console::StyledLine> listing_lines(const model::SealedOutput& output) {
  // A span stores only its end, as an offset into the whole text, so each one starts where the
  // last ended. In a line starting at 10, spans ending at 14 and 20 give the texts 10 to 14 and 14
  // to 20.
  std::vector<console::StyledLine> lines(output.size());
  const std::string_view text = output.text();
  for (std::size_t i = 0; i < output.size(); ++i) {
    std::size_t from = output.line_start(i);
    for (const model::SealedSpan& span : output.line_spans(i)) {
      std::optional<console::Rgba> fg;
      if (span.has_fg) fg = to_listing_rgba(span.fg);
      lines[i].push_back({std::string(text.substr(from, span.end - from)), fg});
      from = span.end;
    }
  }
  return lines;
}

// Whether the command's first word is one of the programs that list a directory.
bool names_listing_program(std::string_view command) {
  const auto begin = command.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return false;
  // With a one-word command find_first_of returns npos, and substr cuts the oversized length at
  // the end. Case is ignored, but the word must match in full: "LS -la" counts, "/bin/ls" does
  // not.
  const std::string word = kelmora_common::ascii_lower(
      command.substr(begin, command.find_first_of(" \t", begin) - begin));
  return word == "ls" || word == "dir" || word == "gci" || word == "get-childitem";
}

// The entries of a finished block whose command listed a directory. The output is read
// only for the commands that can list one, so ordinary blocks cost nothing here.
std::optional<std::size_t> listing_entries(const model::Block& block,
                                           const ListingEstimate& listing) {
  if (!listing.palette || block.terminal || !block.output) return std::nullopt;
  // A missing exit code counts as success.
  if (block.status.exit_code.value_or(0) != 0) return std::nullopt;
  if (!names_listing_program(block.command)) return std::nullopt;
  auto entries = console::parse_dir_listing(block.command, listing_lines(*block.output),
                                            *listing.palette);
  if (!entries) return std::nullopt;
  return entries->size();
}

}  // namespace

// As a list, 10 entries give 105 + 195 = 300. As a grid at width 700 there are 4 columns, so 10
// entries take 3 rows, rounded up, and give 101 + 78 = 179. The grid has at least 2 columns and at
// most 5, reached at width 800.
float listing_layout_height(std::size_t entries, bool as_list, float width) {
  if (entries == 0) return 105.0f;
  if (as_list) return 105.0f + 19.5f * static_cast<float>(entries);
  const float w = std::max(width, 1.0f);
  const auto columns =
      static_cast<std::size_t>(std::clamp(std::floor(w / 160.0f), 2.0f, 5.0f));
  const std::size_t rows = (entries + columns - 1) / columns;
  return 101.0f + 26.0f * static_cast<float>(rows);
}

// The first case that fits decides: collapsed, directory listing, running, then stored output. Ten
// stored lines at line height 20 give 10 * 23 + 110 = 340. Line counts are capped, so very long
// output stops adding height.
float estimate_command_block(const model::Block& block, float line_height,
                             const ListingEstimate& listing) {
  if (!block.expanded) return kCollapsedBlockHeight;
  if (auto entries = listing_entries(block, listing)) {
    const float width = std::max(320.0f, listing.content_width - 61.0f);
    return listing_layout_height(*entries, listing.as_list, width) + 70.0f;
  }
  if (block.terminal) {
    const auto n = std::min<std::uint64_t>(live_lines(*block.terminal), kLiveLineCap);
    return static_cast<float>(n) * line_height + kLiveBlockChrome;
  }
  const std::size_t stored = block.output ? block.output->size() : 0;
  if (stored == 0) return 110.0f;
  return static_cast<float>(std::min(stored, kStoredLineCap)) * (line_height + 3.0f) + 110.0f;
}

// Reverses the running-block estimate: 290 at line height 20 gives (290 - 90) / 20 = 10 rows. Both
// sides use kLiveBlockChrome and must keep doing so.
std::size_t live_rows_held(float height, float line_height) {
  const float rows = std::round((height - kLiveBlockChrome) / std::max(line_height, 1.0f));
  // A height below the chrome gives a negative count, which must not be cast to an unsigned type.
  return rows > 0 ? static_cast<std::size_t>(rows) : 0;
}

// At most 3 rows, and none while a block runs or drains or a full-screen program is shown. A
// cursor on row 0 gives 1.
std::size_t prompt_rows(const model::TerminalSessionState& state) {
  if (state.running_block || state.draining_block || state.full_screen) return 0;
  const auto& screen = state.terminal.active();
  return std::min<std::size_t>({3, screen.rows(), screen.cursor_row() + 1});
}

HeightInputs block_height_inputs(const model::TerminalSessionState& state, float line_height,
                                 const ListingEstimate& listing) {
  HeightInputs inputs;
  const std::optional<model::BlockId> hidden =
      state.clear_gap ? state.clear_gap->clear_block : std::nullopt;
  inputs.commands.reserve(state.blocks.size());
  for (const model::Block& block : state.blocks) {
    // Without a hidden block the optional is empty and equals no id, so nothing is skipped.
    if (hidden == block.id) continue;
    const float estimate = estimate_command_block(block, line_height, listing);
    inputs.commands.push_back({false, estimate, block.id, block.created_at});
    if (block.terminal) inputs.live = LiveBlock{block.id, estimate, live_lines(*block.terminal)};
  }
  inputs.preamble_lines = state.prompt_lines.size();
  inputs.prompt_rows = prompt_rows(state);
  return inputs;
}

std::vector<HeightEntry> merge_height_entries(std::vector<HeightEntry> commands,
                                              std::vector<HeightEntry> agents) {
  commands.insert(commands.end(), agents.begin(), agents.end());
  // The sort is stable and the commands come first in the list, so at equal times a command stays
  // ahead of an agent entry and each group keeps its order.
  std::ranges::stable_sort(commands, {}, &HeightEntry::created_at);
  return commands;
}

std::vector<model::BlockHeightItem> build_height_items(float preamble_height, GapPlacement gap,
                                                       float prompt_area_height,
                                                       const std::vector<HeightEntry>& entries) {
  std::vector<model::BlockHeightItem> items;
  // The four extra places are for the preamble, the gap, the end spacer and the prompt area.
  items.reserve(entries.size() + 4);
  const bool has_gap = gap.height > 0;
  bool gap_placed = false;
  if (preamble_height > 0) items.push_back(item(HeightItemKind::Preamble, preamble_height));
  // The gap goes in once at most: here at the top when no block is named, directly after the named
  // command block in the loop, or behind the entries. That last place also catches a named block
  // that is not among the entries.
  if (has_gap && !gap.before_block && !gap.after_all) {
    items.push_back(item(HeightItemKind::ClearGap, gap.height));
    gap_placed = true;
  }
  for (const HeightEntry& entry : entries) {
    if (entry.agent) {
      items.push_back(item(HeightItemKind::AgentBlock, entry.height, entry.id));
      continue;
    }
    items.push_back(item(HeightItemKind::CommandBlock, entry.height, entry.id));
    if (has_gap && !gap_placed && !gap.after_all && gap.before_block == entry.id) {
      items.push_back(item(HeightItemKind::ClearGap, gap.height));
      gap_placed = true;
    }
  }
  if (has_gap && !gap_placed) items.push_back(item(HeightItemKind::ClearGap, gap.height));
  if (!entries.empty()) items.push_back(item(HeightItemKind::EndSpacer, kEndSpacerHeight));
  if (prompt_area_height > 0) items.push_back(item(HeightItemKind::PromptArea, prompt_area_height));
  return items;
}

// Adds up the heights in front of the target: after a preamble of 40 and a block of 110, the next
// block is at 150. A target that is not in the tree gives nullopt, which differs from 0 for the
// first item.
std::optional<float> block_height_sum(const model::BlockHeightTree& tree, HeightTarget target) {
  float sum = 0;
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const auto& entry = tree.item(i);
    const auto kind = static_cast<HeightItemKind>(entry.kind);
    const bool match =
        (target.kind == HeightTargetKind::CommandBlock && kind == HeightItemKind::CommandBlock &&
         entry.key == target.id) ||
        (target.kind == HeightTargetKind::Preamble && kind == HeightItemKind::Preamble) ||
        (target.kind == HeightTargetKind::PromptArea && kind == HeightItemKind::PromptArea);
    if (match) return sum;
    sum += entry.height;
  }
  return std::nullopt;
}

std::optional<float> block_height(const model::BlockHeightTree& tree, model::BlockId id) {
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const auto& entry = tree.item(i);
    if (static_cast<HeightItemKind>(entry.kind) == HeightItemKind::CommandBlock &&
        entry.key == id) {
      return entry.height;
    }
  }
  return std::nullopt;
}

// Looks at a window 1 high starting at y. If it touches several items, the first command block
// wins; over a gap, the prompt area or an agent block alone the result is nullopt.
std::optional<model::BlockId> block_at(const model::BlockHeightTree& tree, float y) {
  for (const auto& visible : tree.items_in_viewport(y, 1.0f)) {
    if (static_cast<HeightItemKind>(visible.item.kind) == HeightItemKind::CommandBlock) {
      return visible.item.key;
    }
  }
  return std::nullopt;
}

}  // namespace kelmora::terminal::view
