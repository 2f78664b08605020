/*
 * Estimates how tall the block list's parts are and answers questions about positions in it. The
 * data goes from session state to copied sources, then to estimated inputs, then to an ordered
 * list of items, so the estimates need the state only for the first step. The lookups at the end
 * walk a tree of such items from the top, adding up heights to find where a block lies, which one
 * is at a point and which header stays pinned.
 */
#include "kelmora/terminal/view/session/block_heights.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "kelmora/terminal/render/block_output_cache.hpp"
#include "kelmora/terminal/render/dir_listing_layout.hpp"

namespace kelmora::terminal::view {
namespace {

// What a running block is given besides its output rows (its command line, the padding).
constexpr float kLiveBlockChrome = 90.0f;

// Counts down to the cursor's row and leaves out the screen below it. With 100 scrollback lines
// and the cursor on row 4, that is 105; it is never less than 1.
std::uint64_t live_lines(const kelmora_terminal::Grid& screen) {
  return screen.scrollback().size() + screen.cursor_row() + 1;
}

model::BlockHeightItem item(HeightItemKind kind, float height, std::uint64_t key = 0) {
  return {static_cast<std::uint32_t>(kind), height, key};
}

// The entries of a finished block whose command listed a directory, read as the block
// list reads them.
std::optional<std::size_t> listing_entries(const HeightSource& block,
                                           const ListingEstimate& listing) {
  // Needs a palette and stored output, and a block that still has a live terminal is never read as
  // a listing.
  if (!listing.palette || block.live_lines || !block.output) return std::nullopt;
  auto dir = render::listing_of(block.command, block.cwd, block.exit_code, *block.output,
                                *listing.palette, false);
  if (!dir) return std::nullopt;
  return dir->entries.size();
}

// Gathers what the estimate reads from a block. The live fields are filled only while the block
// has its own terminal, and a set `live_lines` is what marks a block as live later on.
HeightSource source_of(const model::Block& block) {
  HeightSource source{block.id,      block.created_at, block.expanded,         block.output,
                      block.command, block.cwd,        block.status.exit_code, std::nullopt};
  if (block.terminal) {
    const kelmora_terminal::Grid& screen = block.terminal->active();
    source.live_lines = live_lines(screen);
    source.live_rows_shown = live_row_span(screen).size();
  }
  return source;
}

}  // namespace

float listing_layout_height(std::size_t entries, bool as_list, float width) {
  return render::dir_listing_height(entries, as_list, width);
}

// The cases are tried in order: collapsed, directory listing, live, stored output. With a line
// height of 17, ten live rows give 10 * 17 + 90 = 260, and ten stored lines give 10 * 20 + 110 =
// 310.
float estimate_command_block(const HeightSource& block, float line_height,
                             const ListingEstimate& listing) {
  if (!block.expanded) return kCollapsedBlockHeight;
  if (auto entries = listing_entries(block, listing)) {
    // The width never goes below 320, so a very narrow pane can't produce a zero or negative
    // layout width. A content width of 1000 gives 939.
    const float width = std::max(320.0f, listing.content_width - 61.0f);
    return listing_layout_height(*entries, listing.as_list, width) + 70.0f;
  }
  if (block.live_lines) {
    // Uses the rows shown, not all live lines, so the blank rows skipped by live_row_span take no
    // height.
    const auto n = std::min<std::uint64_t>(block.live_rows_shown, kLiveLineCap);
    return static_cast<float>(n) * line_height + kLiveBlockChrome;
  }
  const std::size_t stored = block.output ? block.output->size() : 0;
  if (stored == 0) return 110.0f;
  return static_cast<float>(std::min(stored, kStoredLineCap)) * (line_height + 3.0f) + 110.0f;
}

float estimate_command_block(const model::Block& block, float line_height,
                             const ListingEstimate& listing) {
  return estimate_command_block(source_of(block), line_height, listing);
}

// Gives the half-open range of rows to show: at most the last `kLiveLineCap`, less the blank ones
// at its start. The loop stops one short of the end, so at least one row remains even when all are
// blank.
LiveRowSpan live_row_span(const kelmora_terminal::Grid& screen) {
  const std::size_t end = live_lines(screen);
  std::size_t first = end > kLiveLineCap ? end - kLiveLineCap : 0;
  while (first + 1 < end && screen.line_row(first).is_blank()) ++first;
  return {first, end};
}

// The reverse of the live estimate: a height of 260 at line height 17 gives (260 - 90) / 17 = 10
// rows. The line height is held at 1 or more to avoid dividing by zero, and a height below the
// chrome gives 0.
std::size_t live_rows_held(float height, float line_height) {
  const float rows = std::round((height - kLiveBlockChrome) / std::max(line_height, 1.0f));
  return rows > 0 ? static_cast<std::size_t>(rows) : 0;
}

// No prompt is shown while a block runs or drains or a program has the full screen. Without shell
// hooks or prompt marks the state's own count is used; otherwise it is at most 3 rows, and no more
// than the screen has down to the cursor.
std::size_t prompt_rows(const model::TerminalSessionState& state) {
  if (state.running_block || state.draining_block || state.full_screen) return 0;
  if (!state.hooks_seen && !state.prompt_marks_seen) return state.bare_prompt_rows();
  const auto& screen = state.terminal.active();
  return std::min<std::size_t>({3, screen.rows(), screen.cursor_row() + 1});
}

// Takes everything estimate_height_inputs needs, so that step can run without the state.
HeightSources copy_height_sources(const model::TerminalSessionState& state) {
  HeightSources sources;
  const std::optional<model::BlockId> hidden =
      state.clear_gap ? state.clear_gap->clear_block : std::nullopt;
  sources.blocks.reserve(state.blocks.size());
  for (const model::Block& block : state.blocks) {
    // An empty `hidden` differs from every id, so without a clear block all blocks are kept.
    if (hidden != block.id) sources.blocks.push_back(source_of(block));
  }
  sources.preamble_lines = state.prompt_lines.size();
  sources.prompt_rows = prompt_rows(state);
  sources.bare_prompt_rows = state.bare_prompt_rows();
  return sources;
}

HeightInputs estimate_height_inputs(const HeightSources& sources, float line_height,
                                    const ListingEstimate& listing) {
  HeightInputs inputs;
  inputs.commands.reserve(sources.blocks.size());
  for (const HeightSource& block : sources.blocks) {
    const float estimate = estimate_command_block(block, line_height, listing);
    inputs.commands.push_back({false, estimate, block.id, block.created_at});
    // There is room for one live block; if several had live lines, the last would be kept.
    if (block.live_lines) inputs.live = LiveBlock{block.id, estimate, *block.live_lines};
  }
  inputs.preamble_lines = sources.preamble_lines;
  inputs.prompt_rows = sources.prompt_rows;
  return inputs;
}

HeightInputs block_height_inputs(const model::TerminalSessionState& state, float line_height,
                                 const ListingEstimate& listing) {
  return estimate_height_inputs(copy_height_sources(state), line_height, listing);
}

// Commands are put in first and the sort is stable, so at equal times a command stays ahead of an
// agent entry.
std::vector<HeightEntry> merge_height_entries(std::vector<HeightEntry> commands,
                                              std::vector<HeightEntry> agents) {
  commands.insert(commands.end(), agents.begin(), agents.end());
  std::ranges::stable_sort(commands, {}, &HeightEntry::created_at);
  return commands;
}

// Parts without a positive height get no item. The four extra places reserved are for the
// preamble, the gap, the spacer and the prompt area, and `gap_placed` keeps the gap from being
// added twice.
std::vector<model::BlockHeightItem> build_height_items(float preamble_height, GapPlacement gap,
                                                       float prompt_area_height,
                                                       const std::vector<HeightEntry>& entries) {
  std::vector<model::BlockHeightItem> items;
  items.reserve(entries.size() + 4);
  const bool has_gap = gap.height > 0;
  bool gap_placed = false;
  if (preamble_height > 0) items.push_back(item(HeightItemKind::Preamble, preamble_height));
  // A gap tied to no block and not marked for the end goes above all entries.
  if (has_gap && !gap.before_block && !gap.after_all) {
    items.push_back(item(HeightItemKind::ClearGap, gap.height));
    gap_placed = true;
  }
  for (const HeightEntry& entry : entries) {
    // Agent entries are passed over before the gap test, so an agent id equal to the gap's block
    // id can't place it.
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
  // Takes the gap meant for the end, and also one whose block is not among the entries, so its
  // height is not lost.
  if (has_gap && !gap_placed) items.push_back(item(HeightItemKind::ClearGap, gap.height));
  if (!entries.empty()) items.push_back(item(HeightItemKind::EndSpacer, kEndSpacerHeight));
  if (prompt_area_height > 0) items.push_back(item(HeightItemKind::PromptArea, prompt_area_height));
  return items;
}

// Returns the top of the target: the heights of all items before it. With a preamble of 40 and
// blocks of 110 and 310, the second block gives 150. No match gives nullopt, which differs from a
// target at 0.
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
    // The kind is checked along with the key, as agent items carry ids in the same field.
    if (static_cast<HeightItemKind>(entry.kind) == HeightItemKind::CommandBlock &&
        entry.key == id) {
      return entry.height;
    }
  }
  return std::nullopt;
}

// Looks through a window 1 px high at y. A point on a gap, an agent block or the prompt gives
// nullopt.
std::optional<model::BlockId> block_at(const model::BlockHeightTree& tree, float y) {
  for (const auto& visible : tree.items_in_viewport(y, 1.0f)) {
    if (static_cast<HeightItemKind>(visible.item.kind) == HeightItemKind::CommandBlock) {
      return visible.item.key;
    }
  }
  return std::nullopt;
}

// Picks the last command block whose top is at or above the scroll position. `room` is how much of
// it is left below that line: top 0, height 100 and scroll 30 leave 70.
std::optional<PinnedBlock> pinned_command_block(const model::BlockHeightTree& tree,
                                                float scroll_top) {
  std::optional<PinnedBlock> pinned;
  bool far_enough = false;
  float top = 0;
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const model::BlockHeightItem& item = tree.item(i);
    if (item.kind == model::kEndOfListKind) break;
    const auto kind = static_cast<HeightItemKind>(item.kind);
    // The rows of the block at the top keep their name until the next block's top reaches
    // the viewport's, though its header comes into view under the pinned one.
    if (top > scroll_top) break;
    // A gap starts afresh, so a block above it is no longer pinned once the gap reaches the top.
    if (kind == HeightItemKind::ClearGap) {
      pinned.reset();
      far_enough = false;
    } else if (kind == HeightItemKind::CommandBlock) {
      pinned = PinnedBlock{item.key, top + item.height - scroll_top};
      // Stays true once one block since the last gap has passed the threshold. The first block
      // must scroll that far before it is pinned, but the next ones take over as soon as their top
      // reaches the viewport's.
      far_enough = far_enough || top <= scroll_top - kStickyHeaderThreshold;
    }
    top += item.height;
  }
  // With no room left the block has scrolled out entirely, for instance when an agent block after
  // it is now at the top, and its header must not stay.
  if (!far_enough || !pinned || pinned->room <= 0) return std::nullopt;
  return pinned;
}

}  // namespace kelmora::terminal::view
