#pragma once

// The height model of a pane's block list: command blocks and agent blocks in creation
// order between the output that came before the first block, the space a screen clear
// left, a closing spacer and the live prompt. Heights are estimated from what a block
// holds until the block list has measured it; the running block keeps its estimate since
// its output still grows.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "console/dir_listing.hpp"
#include "kelmora/terminal/model/block_height_tree.hpp"
#include "kelmora/terminal/model/terminal_session_core.hpp"
#include "kelmora_terminal/grid.hpp"

namespace kelmora::terminal::view {

enum class HeightItemKind : std::uint32_t {
  CommandBlock = 0,
  AgentBlock = 1,
  Preamble = 2,
  ClearGap = 3,
  EndSpacer = 4,
  PromptArea = 5,
};

inline constexpr float kEndSpacerHeight = 24.0f;
inline constexpr float kCollapsedBlockHeight = 70.0f;
inline constexpr std::size_t kLiveLineCap = 256;
inline constexpr std::size_t kStoredLineCap = 1000;

// One block of the list: command or agent, its height and when it was created.
struct HeightEntry {
  bool agent = false;
  float height = 0;
  std::uint64_t id = 0;
  model::Instant created_at{};
};

// The block that still owns an emulator (the last such in session order).
struct LiveBlock {
  model::BlockId id = 0;
  float estimate = 0;
  std::uint64_t logical_lines = 0;
};

// What a rebuild reads from the session under its lock.
struct HeightInputs {
  std::vector<HeightEntry> commands;
  std::optional<LiveBlock> live;
  std::size_t preamble_lines = 0;
  std::size_t prompt_rows = 0;
};

// The height the block list gives a directory listing card of `entries` entries at
// `width`: rows of 19.5 px in the list view; in the grid view rows of 26 px, in 2 to 5
// columns of at least 160 px.
float listing_layout_height(std::size_t entries, bool as_list, float width);

// How directory listings are estimated: the output viewport's width, the list or grid
// view, and the theme colours the listing is read with. Without colours no block is
// taken for a listing.
struct ListingEstimate {
  float content_width = 0;
  bool as_list = false;
  std::optional<console::ListingPalette> palette;
};

// What an estimate reads of a block, copied while the session lock is held (the stored
// output is shared, not copied), so that estimating (listings included) runs without it.
struct HeightSource {
  model::BlockId id = 0;
  model::Instant created_at{};
  bool expanded = true;
  model::SharedOutput output;
  std::string command;
  std::filesystem::path cwd;
  std::optional<std::int32_t> exit_code;
  std::optional<std::uint64_t> live_lines;  // while the block owns an emulator
  std::uint64_t live_rows_shown = 0;        // of them, the rows the list shows (LiveRowSpan)
};
struct HeightSources {
  std::vector<HeightSource> blocks;  // the block of the clear command itself left out
  std::size_t preamble_lines = 0;
  std::size_t prompt_rows = 0;
  std::size_t bare_prompt_rows = 0;  // a shell that reports no prompts (see bare_prompt_rows)
};
// Expects the session lock held.
HeightSources copy_height_sources(const model::TerminalSessionState& state);
HeightInputs estimate_height_inputs(const HeightSources& sources, float line_height,
                                    const ListingEstimate& listing = {});
float estimate_command_block(const HeightSource& block, float line_height,
                             const ListingEstimate& listing = {});

// The estimate of one command block at line height `line_height`.
float estimate_command_block(const model::Block& block, float line_height,
                             const ListingEstimate& listing = {});
// The rows of a running block's screen (the alternate one while it is shown) that the list
// shows, as absolute line indices [first, end): the last kLiveLineCap rows up to the cursor
// row, without the blank rows leading them, so the block reads as its output is kept once
// it ends; the cursor row always stays.
struct LiveRowSpan {
  std::size_t first = 0;
  std::size_t end = 0;
  std::size_t size() const { return end - first; }
};
LiveRowSpan live_row_span(const kelmora_terminal::Grid& screen);
// The output rows of a running block that `height`, a height its estimate gave it, holds at
// line height `line_height` (the rows counted when that estimate was made).
std::size_t live_rows_held(float height, float line_height);
// The rows of the live screen shown under the blocks: none while a command runs or drains
// or a program has the full screen, else up to three down to the cursor.
std::size_t prompt_rows(const model::TerminalSessionState& state);
// Reads the inputs; the block of the clear command itself is left out. Expects the
// session lock held.
HeightInputs block_height_inputs(const model::TerminalSessionState& state, float line_height,
                                 const ListingEstimate& listing = {});

// Command entries first, then agent entries, ordered by creation time (ties keep that
// order).
std::vector<HeightEntry> merge_height_entries(std::vector<HeightEntry> commands,
                                              std::vector<HeightEntry> agents);

struct GapPlacement {
  float height = 0;
  std::optional<model::BlockId> before_block;
  bool after_all = false;
};
std::vector<model::BlockHeightItem> build_height_items(float preamble_height, GapPlacement gap,
                                                       float prompt_area_height,
                                                       const std::vector<HeightEntry>& entries);

// How far above the viewport's top a command block's top must lie before a header is
// pinned: one header's height.
inline constexpr float kStickyHeaderThreshold = 70.0f;
// The command block whose header is pinned above the list scrolled to `scroll_top`: the
// last command block whose top is at or above the viewport's top, provided some command
// block since the last clear gap has its top at least kStickyHeaderThreshold above it, and
// provided some of its own rows are still in view (a block wholly above, under the agent
// blocks that follow it, names nothing the user sees); none otherwise. `room` is how far
// its bottom lies below the viewport's top: a header taller than that slides up with it.
struct PinnedBlock {
  model::BlockId id = 0;
  float room = 0;
};
std::optional<PinnedBlock> pinned_command_block(const model::BlockHeightTree& tree,
                                                float scroll_top);

enum class HeightTargetKind : std::uint8_t { CommandBlock, Preamble, PromptArea };
struct HeightTarget {
  HeightTargetKind kind = HeightTargetKind::CommandBlock;
  model::BlockId id = 0;
};
// The sum of the heights before the target; none when the tree does not hold it.
std::optional<float> block_height_sum(const model::BlockHeightTree& tree, HeightTarget target);
std::optional<float> block_height(const model::BlockHeightTree& tree, model::BlockId id);
// The first command block intersecting [y, y + 1).
std::optional<model::BlockId> block_at(const model::BlockHeightTree& tree, float y);

}  // namespace kelmora::terminal::view
