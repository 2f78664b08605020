/*
 * Checks the arithmetic that places command blocks and agent blocks in one scrolling list. Session
 * state is reduced to height inputs, block contents give estimated heights, and both kinds of
 * entries are merged by creation time. The merged entries become a list of items with the
 * preamble, clear gap, end spacer and prompt area around them, and a tree built from that list
 * answers offset and hit lookups. Each test makes the input of its own stage by hand, so the tests
 * share no state and can run in any order.
 */
#include "kelmora/terminal/view/block_heights.hpp"

#include <gtest/gtest.h>

namespace kelmora::terminal::view {
namespace {

using model::Block;
using model::BlockHeightTree;
using model::Instant;

// A whole number keeps the expected sums exact in float, so the tests can compare with EXPECT_EQ.
constexpr float kLine = 16.0f;

// Times count from the clock's epoch, so the order of entries does not depend on when the test
// runs.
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

// Only the stored output lines are filled in, unlike the blocks from Block::make, whose terminal
// can be fed bytes.
Block sealed_block(std::size_t lines) {
  Block block;
  block.output = std::make_shared<const std::vector<model::OutputLine>>(lines, model::OutputLine{});
  return block;
}

// A collapsed block has a fixed height, whatever its output.
TEST(BlockHeightsTest, EstimatesFollowWhatTheBlockHolds) {
  Block collapsed = Block::make(1, "ls", "/", 24, 80, at(0));
  collapsed.expanded = false;
  EXPECT_EQ(estimate_command_block(collapsed, kLine), 70.0f);

  Block running = Block::make(2, "yes", "/", 24, 80, at(0));
  std::string flood;
  for (int i = 0; i < 10000; ++i) flood += "y\r\n";
  running.terminal->process_bytes(
      std::span(reinterpret_cast<const std::uint8_t*>(flood.data()), flood.size()));
  // Both kinds of output are capped: the flood of 10000 lines counts as 256 rows, 256 * 16 + 90 =
  // 4186, and 5000 stored lines count as 1000. Stored lines take 3 more than the line height each,
  // so three of them give 3 * 19 + 110 = 167.
  EXPECT_EQ(estimate_command_block(running, kLine), 256 * kLine + 90);
  EXPECT_EQ(estimate_command_block(sealed_block(5000), kLine), 1000 * (kLine + 3) + 110);
  EXPECT_EQ(estimate_command_block(sealed_block(0), kLine), 110.0f);
  EXPECT_EQ(estimate_command_block(sealed_block(3), kLine), 3 * (kLine + 3) + 110);
}

// The agent entries go in out of time order (5, then 1), so the merge has to sort them as well. At
// time 5 command 1 goes before agent 7.
TEST(BlockHeightsTest, CommandBlocksComeFirstOnEqualCreationTimes) {
  const auto merged = merge_height_entries({command(1, 10, 5), command(2, 10, 20)},
                                           {agent(7, 10, 5), agent(8, 10, 1)});
  std::vector<std::pair<bool, std::uint64_t>> order;
  for (const auto& e : merged) order.emplace_back(e.agent, e.id);
  EXPECT_EQ(order, (std::vector<std::pair<bool, std::uint64_t>>{
                       {true, 8}, {false, 1}, {true, 7}, {false, 2}}));
}

// The gap's fields are its height, the id of the block it follows and a flag that puts it after
// all blocks. The flag wins over the id, an unknown id also puts the gap last, and a height of 0
// leaves the item out.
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
  // A zero preamble or prompt area makes no item, and without entries there is no end spacer.
  EXPECT_EQ(kinds(build_height_items(0, {}, 0, {})), std::vector<K>{});
  EXPECT_EQ(kinds(build_height_items(16, {}, 48, {})),
            (std::vector<K>{K::Preamble, K::PromptArea}));
}

// Agent 1 shares its id with command 1, so a lookup must go by kind as well as id. A sum is the
// height above the target: the prompt area starts at 16 + 100 + 30 + 40 + 50 = 236 plus the end
// spacer's 24, which is 260.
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
  // 121 lies in the clear gap, which spans 116 to 146, so no block is found there.
  EXPECT_EQ(block_at(tree, 16.0f + 100 + 5), std::nullopt);
}

TEST(BlockHeightsTest, InputsLeaveOutTheClearCommandAndTrackTheLiveBlock) {
  model::SessionConfig config;
  config.cell_width = 8;
  config.cell_height = kLine;
  model::TerminalSessionState state(config);
  state.on_preexec("make");
  // No end-of-command event is fed; dropping the terminal and running_block by hand stands for the
  // end of "make".
  state.blocks.front().terminal.reset();
  state.running_block.reset();
  state.on_preexec("clear");
  state.running_block.reset();
  state.on_preexec("tail -f log");
  // The gap needs the ids of the first two blocks, the second being the one "clear" made. That
  // block is missing from the inputs below, so blocks[2] becomes commands[1].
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
