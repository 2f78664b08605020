#include "kelmora/terminal/model/block_height_tree.hpp"

#include <gtest/gtest.h>

#include <random>

namespace kelmora::terminal::model {
namespace {

BlockHeightTree tree_of(const std::vector<float>& heights) {
  std::vector<BlockHeightItem> items;
  for (std::size_t i = 0; i < heights.size(); ++i) items.push_back({0, heights[i], i});
  return BlockHeightTree(std::move(items));
}

// The tree with item `index` at `height`, built anew as the pane builds it when a height
// changes.
void set_height(BlockHeightTree& tree, std::size_t index, float height) {
  std::vector<BlockHeightItem> items;
  for (std::size_t i = 0; i < tree.size(); ++i) items.push_back(tree.item(i));
  items[index].height = height;
  tree = BlockHeightTree(std::move(items));
}

TEST(BlockHeightTreeTest, ViewportQueries) {
  const BlockHeightTree tree = tree_of({100, 50, 200});
  EXPECT_EQ(tree.items_in_viewport(120, 100),
            (std::vector<VisibleItem>{{{0, 50, 1}, 2, 100, 20}, {{0, 200, 2}, 3, 150, 0}}));
  const auto at_boundary = tree.items_in_viewport(100, 100);
  ASSERT_FALSE(at_boundary.empty());
  EXPECT_EQ(at_boundary[0], (VisibleItem{{0, 50, 1}, 1, 100, 0}));
  const auto from_top = tree.items_in_viewport(0, 1000);
  ASSERT_EQ(from_top.size(), 3u);
  EXPECT_EQ(from_top[0].index, 0u);
  for (const VisibleItem& v : from_top) EXPECT_EQ(v.clipped, 0);
  EXPECT_TRUE(tree.items_in_viewport(350, 100).empty());
  EXPECT_TRUE(tree.items_in_viewport(1000, 100).empty());
  EXPECT_TRUE(BlockHeightTree().items_in_viewport(0, 100).empty());
}

TEST(BlockHeightTreeTest, EndMarkerStopsTheIndexCount) {
  BlockHeightTree tree = tree_of({10, 10});
  tree.push_back({kEndOfListKind, 10, 99});
  const auto visible = tree.items_in_viewport(25, 10);
  ASSERT_EQ(visible.size(), 1u);
  EXPECT_EQ(visible[0].item.key, 99u);
  EXPECT_EQ(visible[0].index, 2u);
}

// Against a plain walk, with pushes and height changes on the way.
TEST(BlockHeightTreeTest, MatchesALinearWalk) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> height(0, 300);
  BlockHeightTree tree;
  std::vector<float> heights;
  for (int step = 0; step < 300; ++step) {
    if (heights.empty() || rng() % 3 != 0) {
      heights.push_back(std::floor(height(rng)));
      tree.push_back({0, heights.back(), heights.size() - 1});
    } else {
      const std::size_t i = rng() % heights.size();
      heights[i] = std::floor(height(rng));
      set_height(tree, i, heights[i]);
    }
    float total = 0;
    for (float h : heights) total += h;
    EXPECT_FLOAT_EQ(tree.total_height(), total);
    const float top = std::floor(std::uniform_real_distribution<float>(0, total + 50)(rng));
    const float view = 400;
    std::vector<std::size_t> expected;
    float y = 0;
    for (std::size_t i = 0; i < heights.size(); ++i) {
      const float end = y + heights[i];
      if (end > top && y < top + view) expected.push_back(i);
      y = end;
    }
    std::vector<std::size_t> got;
    for (const VisibleItem& v : tree.items_in_viewport(top, view)) got.push_back(v.item.key);
    // Zero-height items on the viewport's edges may go either way; compare the rest.
    std::erase_if(expected, [&](std::size_t i) { return heights[i] == 0; });
    std::erase_if(got, [&](std::size_t i) { return heights[i] == 0; });
    ASSERT_EQ(got, expected) << "step " << step << " top " << top;
  }
}

// The first visible item's index counts the items that start above the viewport top, up to
// the end marker, whatever the list's length; empty items and a marker inside the list
// included.
TEST(BlockHeightTreeTest, TheIndexCountsTheItemsStartingAboveTheTop) {
  std::mt19937 rng(11);
  for (int round = 0; round < 200; ++round) {
    std::vector<BlockHeightItem> items;
    const std::size_t n = 1 + rng() % 40;
    for (std::size_t i = 0; i < n; ++i) {
      const bool marker = rng() % 25 == 0;
      const float height = rng() % 4 == 0 ? 0.0f : static_cast<float>(rng() % 5 * 10);
      items.push_back({marker ? kEndOfListKind : 0u, height, i});
    }
    BlockHeightTree tree(items);
    // The same list pushed one by one keeps the marker as the constructor finds it.
    BlockHeightTree pushed;
    for (const BlockHeightItem& item : items) pushed.push_back(item);
    const float total = tree.total_height();
    for (float top = -10; top <= total + 10; top += 5) {
      std::uint64_t expected = 0;
      float before = 0;
      for (const BlockHeightItem& item : items) {
        if (item.kind == kEndOfListKind || before >= top) break;
        ++expected;
        before += item.height;
      }
      for (const BlockHeightTree* t : {&tree, &pushed}) {
        const auto visible = t->items_in_viewport(top, 30);
        if (visible.empty()) continue;
        ASSERT_EQ(visible.front().index, expected) << "round " << round << " top " << top;
      }
    }
  }
}

}  // namespace
}  // namespace kelmora::terminal::model
