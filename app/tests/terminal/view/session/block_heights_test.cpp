#include "kelmora/terminal/view/session/block_heights.hpp"

#include <gtest/gtest.h>

namespace kelmora::terminal::view {
namespace {

using model::Block;
using model::BlockHeightTree;
using model::Instant;

constexpr float kLine = 16.0f;

Instant at(int ms) {
  return Instant{} + std::chrono::milliseconds(ms);
}

HeightEntry command(std::uint64_t id, float height, int ms) {
  return {false, height, id, at(ms)};
}
HeightEntry agent(std::uint64_t id, float height, int ms) {
  return {true, height, id, at(ms)};
}

std::vector<HeightItemKind> kinds(const std::vector<model::BlockHeightItem>& items) {
  std::vector<HeightItemKind> out;
  for (const auto& item : items) out.push_back(static_cast<HeightItemKind>(item.kind));
  return out;
}

Block sealed_block(std::size_t lines) {
  Block block;
  block.output = std::make_shared<const std::vector<model::OutputLine>>(lines, model::OutputLine{});
  return block;
}

TEST(BlockHeightsTest, EstimatesFollowWhatTheBlockHolds) {
  Block collapsed = Block::make(1, "ls", "/", 24, 80, at(0));
  collapsed.expanded = false;
  EXPECT_EQ(estimate_command_block(collapsed, kLine), 70.0f);

  Block running = Block::make(2, "yes", "/", 24, 80, at(0));
  std::string flood;
  for (int i = 0; i < 10000; ++i) flood += "y\r\n";
  running.terminal->process_bytes(
      std::span(reinterpret_cast<const std::uint8_t*>(flood.data()), flood.size()));
  EXPECT_EQ(estimate_command_block(running, kLine), 256 * kLine + 90);
  EXPECT_EQ(estimate_command_block(sealed_block(5000), kLine), 1000 * (kLine + 3) + 110);
  EXPECT_EQ(estimate_command_block(sealed_block(0), kLine), 110.0f);
  EXPECT_EQ(estimate_command_block(sealed_block(3), kLine), 3 * (kLine + 3) + 110);
}

// The rows a running block shows: up to the cursor row, at most the last 256, from the first
// row with text on, and never fewer than the cursor row; the estimate counts the same rows.
TEST(BlockHeightsTest, RunningBlocksShowTheirRowsFromTheFirstWithText) {
  const auto repeat = [](std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
  };
  struct Case {
    const char* name;
    std::string output;
    std::size_t first;
    std::size_t end;
  };
  const Case cases[] = {
      {"no output yet", "", 0, 1},
      {"blank rows before the text", "\r\n\r\n  \r\nhello\r\n", 3, 5},
      {"only blank rows", "\r\n\r\n\r\n", 3, 4},
      {"blank rows between texts stay", "a\r\n\r\nb\r\n", 0, 4},
      // Spaces on a colour are what a program drew.
      {"a coloured bar first", "\r\n\x1b[41m    \x1b[m\r\nhello", 1, 3},
      // The cursor moved back up: the rows below it are not the block's yet.
      {"rows below the cursor", "one\r\ntwo\r\nthree\x1b[2;1H", 0, 2},
      {"more than 256 rows", repeat("y\r\n", 300), 45, 301},
      {"blank rows lead the last 256", repeat("y\r\n", 100) + repeat("\r\n", 300) + "z", 400, 401},
  };
  for (const auto& c : cases) {
    Block running = Block::make(4, "run", "/", 24, 80, at(0));
    running.terminal->process_bytes(
        std::span(reinterpret_cast<const std::uint8_t*>(c.output.data()), c.output.size()));
    const LiveRowSpan span = live_row_span(running.terminal->active());
    EXPECT_EQ(span.first, c.first) << c.name;
    EXPECT_EQ(span.end, c.end) << c.name;
    EXPECT_EQ(estimate_command_block(running, kLine),
              static_cast<float>(c.end - c.first) * kLine + 90)
        << c.name;
  }
}

TEST(BlockHeightsTest, ListingCardHeights) {
  struct Case {
    std::size_t entries;
    bool as_list;
    float width;
    float height;
  };
  const Case cases[] = {
      {0, true, 500, 105},    {0, false, 500, 105}, {10, true, 500, 300},
      {1, false, 500, 127},   {7, false, 500, 179},  // three columns of 166.67 px
      {7, false, 300, 205},                          // two columns at least
      {10, false, 1000, 153},                        // five columns at most
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listing_layout_height(c.entries, c.as_list, c.width), c.height)
        << c.entries << (c.as_list ? " list " : " grid ") << c.width;
  }
}

TEST(BlockHeightsTest, FinishedListingsAreEstimatedAsTheirCards) {
  const console::ListingPalette palette{{0, 0, 255}, {0, 255, 0}, {220, 220, 220}, {255, 0, 255}};
  auto finished = [](std::string command, std::optional<std::int32_t> code,
                     std::vector<std::string> lines) {
    std::vector<model::OutputLine> output;
    for (auto& text : lines) output.push_back({{{std::move(text), std::nullopt, std::nullopt}}});
    Block block;
    block.command = std::move(command);
    block.status = model::BlockStatus::finished(code);
    block.output = std::make_shared<const std::vector<model::OutputLine>>(std::move(output));
    return block;
  };
  const std::vector<std::string> names{"src  README.md  main.c"};
  const float plain = 1 * (kLine + 3) + 110;
  struct Case {
    const char* name;
    Block block;
    ListingEstimate listing;
    float estimate;
  };
  const Case cases[] = {
      // 561 px of content leave a 500 px card: three grid columns, one row.
      {"grid", finished("ls", 0, names), {561, false, palette}, 127 + 70},
      {"list", finished("ls -a", 0, names), {561, true, palette}, 105 + 3 * 19.5f + 70},
      {"narrow pane", finished("ls", 0, names), {100, false, palette}, 153 + 70},
      {"failed listing", finished("ls", 1, names), {561, false, palette}, plain},
      {"no listing command", finished("cat notes", 0, names), {561, false, palette}, plain},
      {"no theme colours", finished("ls", 0, names), {561, false, std::nullopt}, plain},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(estimate_command_block(c.block, kLine, c.listing), c.estimate) << c.name;
  }
  // A listing still running in its emulator grows like any other output.
  Block running = Block::make(3, "ls", "/", 24, 80, at(0));
  EXPECT_EQ(estimate_command_block(running, kLine, {561, false, palette}), 1 * kLine + 90);
}

TEST(BlockHeightsTest, CommandBlocksComeFirstOnEqualCreationTimes) {
  const auto merged = merge_height_entries({command(1, 10, 5), command(2, 10, 20)},
                                           {agent(7, 10, 5), agent(8, 10, 1)});
  std::vector<std::pair<bool, std::uint64_t>> order;
  for (const auto& e : merged) order.emplace_back(e.agent, e.id);
  EXPECT_EQ(order, (std::vector<std::pair<bool, std::uint64_t>>{
                       {true, 8}, {false, 1}, {true, 7}, {false, 2}}));
}

TEST(BlockHeightsTest, ItemListPlacesTheClearGap) {
  using K = HeightItemKind;
  const std::vector<HeightEntry> entries{command(1, 100, 0), command(2, 50, 1)};
  struct Case {
    const char* name;
    GapPlacement gap;
    std::vector<K> expected;
  };
  const Case cases[] = {
      {"no before-block",
       {30, std::nullopt, false},
       {K::Preamble, K::ClearGap, K::CommandBlock, K::CommandBlock, K::EndSpacer, K::PromptArea}},
      {"after block 1",
       {30, 1, false},
       {K::Preamble, K::CommandBlock, K::ClearGap, K::CommandBlock, K::EndSpacer, K::PromptArea}},
      {"after all",
       {30, 1, true},
       {K::Preamble, K::CommandBlock, K::CommandBlock, K::ClearGap, K::EndSpacer, K::PromptArea}},
      {"unknown before-block",
       {30, 99, false},
       {K::Preamble, K::CommandBlock, K::CommandBlock, K::ClearGap, K::EndSpacer, K::PromptArea}},
      {"no gap",
       {0, 1, false},
       {K::Preamble, K::CommandBlock, K::CommandBlock, K::EndSpacer, K::PromptArea}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kinds(build_height_items(16, c.gap, 32, entries)), c.expected) << c.name;
  }
  EXPECT_EQ(kinds(build_height_items(0, {}, 0, {})), std::vector<K>{});
  EXPECT_EQ(kinds(build_height_items(16, {}, 48, {})),
            (std::vector<K>{K::Preamble, K::PromptArea}));
}

TEST(BlockHeightsTest, LookupsFindCommandBlocksOnly) {
  const BlockHeightTree tree(build_height_items(
      16, {30, 1, false}, 32, {command(1, 100, 0), agent(1, 40, 1), command(2, 50, 2)}));
  EXPECT_EQ(block_height_sum(tree, {HeightTargetKind::CommandBlock, 1}), 16.0f);
  EXPECT_EQ(block_height_sum(tree, {HeightTargetKind::CommandBlock, 2}), 16.0f + 100 + 30 + 40);
  EXPECT_EQ(block_height_sum(tree, {HeightTargetKind::Preamble, 0}), 0.0f);
  EXPECT_EQ(block_height_sum(tree, {HeightTargetKind::PromptArea, 0}),
            16.0f + 100 + 30 + 40 + 50 + 24);
  EXPECT_EQ(block_height_sum(tree, {HeightTargetKind::CommandBlock, 3}), std::nullopt);
  EXPECT_EQ(block_height(tree, 2), 50.0f);
  EXPECT_EQ(block_height(tree, 9), std::nullopt);
  EXPECT_EQ(block_at(tree, 20.0f), 1u);
  EXPECT_EQ(block_at(tree, 16.0f + 100 + 30 + 40 + 10), 2u);
  EXPECT_EQ(block_at(tree, 16.0f + 100 + 5), std::nullopt);
}

// The header pinned above the list: the last command block whose top has scrolled to or
// past the viewport's top, once some command block since the last clear gap lies a
// header's height (70 px) above it, also while the next block's own header comes into view
// under it: the last rows of a block keep its name, and the room they leave is where the
// header slides up. A block none of whose rows are in view names nothing.
TEST(BlockHeightsTest, TheBlockPinnedIsTheLastCommandAboveOnceOneLiesAHeaderHigher) {
  constexpr auto kCommand = static_cast<std::uint32_t>(HeightItemKind::CommandBlock);
  constexpr auto kAgent = static_cast<std::uint32_t>(HeightItemKind::AgentBlock);
  constexpr auto kGap = static_cast<std::uint32_t>(HeightItemKind::ClearGap);
  // Block 1 at 0, block 2 at 300, an agent block at 400, a gap at 500, block 3 at 600,
  // an agent block at 1100, block 4 at 1130.
  const BlockHeightTree tree(std::vector<model::BlockHeightItem>{{kCommand, 300, 1},
                                                                 {kCommand, 100, 2},
                                                                 {kAgent, 100, 7},
                                                                 {kGap, 100, 0},
                                                                 {kCommand, 500, 3},
                                                                 {kAgent, 30, 8},
                                                                 {kCommand, 500, 4}});
  const struct {
    float scroll_top;
    std::optional<PinnedBlock> pinned;
  } cases[] = {
      {0, std::nullopt},            // block 1's top at the top: not yet a header higher
      {69, std::nullopt},           //
      {70, PinnedBlock{1, 230}},    // exactly a header's height
      {230, PinnedBlock{1, 70}},    // block 2's header starts right below the pinned one
      {231, PinnedBlock{1, 69}},    // block 1's last rows, block 2's header under them
      {299, PinnedBlock{1, 1}},     // one pixel of block 1 left
      {300, PinnedBlock{2, 100}},   // block 2's top at the top; block 1 far enough above
      {399, PinnedBlock{2, 1}},     //
      {450, std::nullopt},          // an agent block at the top, block 2 wholly above it
      {550, std::nullopt},          // past the gap: no command block since it
      {650, std::nullopt},          // block 3 only 50 px above
      {670, PinnedBlock{3, 430}},   //
      {1061, PinnedBlock{3, 39}},   // block 3's last rows, then an agent block, block 4
      {1110, std::nullopt},         // the agent block at the top: block 3 out of view
      {1130, PinnedBlock{4, 500}},  //
  };
  for (const auto& c : cases) {
    const auto pinned = pinned_command_block(tree, c.scroll_top);
    EXPECT_EQ(pinned.has_value(), c.pinned.has_value()) << c.scroll_top;
    if (pinned && c.pinned) {
      EXPECT_EQ(pinned->id, c.pinned->id) << c.scroll_top;
      EXPECT_FLOAT_EQ(pinned->room, c.pinned->room) << c.scroll_top;
    }
  }
  EXPECT_EQ(pinned_command_block(BlockHeightTree{}, 100), std::nullopt);
}

TEST(BlockHeightsTest, InputsLeaveOutTheClearCommandAndTrackTheLiveBlock) {
  model::SessionConfig config;
  config.cell_width = 8;
  config.cell_height = kLine;
  model::TerminalSessionState state(config);
  state.on_preexec("make");
  state.blocks.front().terminal.reset();
  state.running_block.reset();
  state.on_preexec("clear");
  state.running_block.reset();
  state.on_preexec("tail -f log");
  state.clear_gap = model::ClearGap{state.blocks[0].id, state.blocks[1].id, 100, 100, false};
  const HeightInputs inputs = block_height_inputs(state, kLine);
  ASSERT_EQ(inputs.commands.size(), 2u);
  EXPECT_EQ(inputs.commands[0].id, state.blocks[0].id);
  EXPECT_EQ(inputs.commands[1].id, state.blocks[2].id);
  ASSERT_TRUE(inputs.live.has_value());
  EXPECT_EQ(inputs.live->id, state.blocks[2].id);
  EXPECT_EQ(inputs.prompt_rows, 0u);
}

}  // namespace
}  // namespace kelmora::terminal::view
