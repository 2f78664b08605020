// The stored form of a workspace's layout and its rebuild: split groups stored as one tab
// of several panes, ids handed out on restore, the active tab, colours.

#include "workspace/workspace_layout.hpp"

#include <gtest/gtest.h>

namespace kelmora::workspace {
namespace {

namespace kp = kelmora_persistence;

// Only the last byte is set. The tests pass 1 or more, which keeps these ids apart from the nil
// `kp::Uuid{}` used for a focus on no terminal pane.
kp::Uuid layout_uuid(std::uint8_t n) {
  kp::Uuid u;
  u.bytes[15] = n;
  return u;
}

kp::PaneLayout leaf(std::uint8_t n) {
  kp::TerminalPaneLayout node;
  node.cwd = "/tmp/p" + std::to_string(n);
  node.uuid = layout_uuid(n);
  return kp::PaneLayout{node};
}

kp::TabLayout stored_tab(std::uint64_t id, kp::PaneLayout root, std::string title = "t") {
  kp::TabLayout tab;
  tab.logical_id = id;
  tab.title = std::move(title);
  tab.root = std::move(root);
  return tab;
}

// Each split made here has size 350, the number the divider checks below expect, and the default
// `Vertical` direction is the one a restore reports as `side_by_side`.
kp::PaneLayout split_of(kp::PaneLayout a, kp::PaneLayout b,
                        kp::SplitDirection d = kp::SplitDirection::Vertical) {
  return kp::PaneLayout{kp::SplitLayout(std::move(a), std::move(b), 350.0f, d)};
}

std::vector<std::uint64_t> planned_ids(const RestorePlan& plan) {
  std::vector<std::uint64_t> ids;
  for (const auto& t : plan.tabs) ids.push_back(t.id);
  return ids;
}

TEST(WorkspaceRestorePlan, ThreePaneSplitBecomesThreeGroupedTabs) {
  kp::SessionLayout layout;
  // The second split sits inside the first, so the tree has three leaves. The first tab keeps the
  // stored id 4, the two added ones take 5 and 6, and 7 is the next free id.
  auto tab = stored_tab(4, split_of(leaf(1), split_of(leaf(2), leaf(3))), "build");
  tab.custom_label = "mine";
  tab.color = "#1CA05A";
  layout.tabs.push_back(std::move(tab));
  const auto plan = plan_restore(layout);
  EXPECT_EQ(planned_ids(plan), (std::vector<std::uint64_t>{4, 5, 6}));
  EXPECT_EQ(plan.tabs[0].title, "build");
  EXPECT_EQ(plan.tabs[0].custom_label, "mine");
  // Two hex digits make one channel: 1C is 28, A0 is 160 and 5A is 90.
  EXPECT_EQ(plan.tabs[0].color, (Rgb{28, 160, 90}));
  // The stored title and colour go to the first tab of the group only; an added tab starts with
  // the default title and no colour.
  EXPECT_EQ(plan.tabs[1].title, "New session");
  EXPECT_EQ(plan.tabs[1].color, std::nullopt);
  ASSERT_TRUE(plan.split.has_value());
  EXPECT_EQ(plan.split->tab_ids, planned_ids(plan));
  // Each split node gives one divider, so three panes have two.
  EXPECT_EQ(plan.split->divider_sizes, (std::vector<float>{350.0f, 350.0f}));
  EXPECT_TRUE(plan.split->side_by_side);
  EXPECT_EQ(plan.next_tab_id, 7u);
}

TEST(WorkspaceRestorePlan, IdsNeverClashWithLaterStoredTabs) {
  kp::SessionLayout layout;
  layout.tabs.push_back(stored_tab(0, split_of(leaf(1), leaf(2))));
  layout.tabs.push_back(stored_tab(1, leaf(3)));
  const auto plan = plan_restore(layout);
  // The first split needs one more id. Taking 1 would clash with the tab stored after it, so it
  // gets 2, one above the highest stored id, and the tabs read 0, 2, 1.
  EXPECT_EQ(planned_ids(plan), (std::vector<std::uint64_t>{0, 2, 1}));
  EXPECT_EQ(plan.next_tab_id, 3u);

  kp::SessionLayout sparse;
  sparse.tabs.push_back(stored_tab(7, leaf(1)));
  sparse.tabs.push_back(stored_tab(3, leaf(2)));
  // The next id follows the highest stored id, 7, and not the last one in the list, 3.
  EXPECT_EQ(plan_restore(sparse).next_tab_id, 8u);
}

TEST(WorkspaceRestorePlan, OnlyTheLastStoredSplitIsGrouped) {
  kp::SessionLayout layout;
  layout.tabs.push_back(stored_tab(0, split_of(leaf(1), leaf(2))));
  layout.tabs.push_back(stored_tab(1, split_of(leaf(3), leaf(4), kp::SplitDirection::Horizontal)));
  const auto plan = plan_restore(layout);
  ASSERT_TRUE(plan.split.has_value());
  // The second split's added tab gets 3 because 2 has already gone to the first split's second
  // pane, which is restored outside the group.
  EXPECT_EQ(plan.split->tab_ids, (std::vector<std::uint64_t>{1, 3}));
  EXPECT_FALSE(plan.split->side_by_side);
}

TEST(WorkspaceRestorePlan, ActiveTabFromPaneThenIdThenFirst) {
  kp::SessionLayout layout;
  layout.tabs.push_back(stored_tab(0, leaf(1)));
  layout.tabs.push_back(stored_tab(1, leaf(2)));
  layout.active_tab_id = 0;
  // The pane and the tab id disagree on purpose: id 0 would give index 0, but the pane belongs to
  // the second tab and wins.
  layout.active_pane_uuid = layout_uuid(2);
  EXPECT_EQ(plan_restore(layout).active, 1u);
  layout.active_pane_uuid.reset();
  layout.active_tab_id = 1;
  EXPECT_EQ(plan_restore(layout).active, 1u);
  // The settings tab was focused: the nil pane and an id no stored tab has.
  layout.active_pane_uuid = kp::Uuid{};
  layout.active_tab_id = 9;
  EXPECT_EQ(plan_restore(layout).active, 0u);
  EXPECT_EQ(plan_restore(kp::SessionLayout{}).active, std::nullopt);
}

TEST(WorkspaceLayoutSnapshot, SplitGroupIsStoredOnceAndRoundTrips) {
  std::vector<WorkspaceTab> tabs(4);
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    tabs[i].id = i;
    tabs[i].view = 10 + i;
    tabs[i].title = "tab" + std::to_string(i);
  }
  tabs[1].color = Rgb{255, 8, 0};
  tabs[1].custom_label = "api";
  tabs[3].content = TabContent::Settings;
  // Tab 2 leads the group although tab 1 comes earlier in the window. This lets the checks tell
  // the group's position, taken from tab 1, from its stored id, taken from tab 2.
  std::optional<SplitGroup> split = new_split(2, 1, false);
  split->dividers[0].update([](auto& s) { s.size = 420.0f; });

  LayoutSource source;
  source.tabs = &tabs;
  source.split = &split;
  source.active_tab_id = 1;
  source.focused_pane = 11;
  source.pane = [](const WorkspaceTab& t) {
    PaneFacts f;
    // The `+ 1` gives tab 0 a uuid that is not nil; tab 1, whose view 11 has the focus, therefore
    // has `layout_uuid(2)`.
    f.uuid = layout_uuid(static_cast<std::uint8_t>(t.id + 1));
    f.cwd = "/work/" + std::to_string(t.id);
    return std::optional(f);
  };
  const auto layout = snapshot_layout(source);
  // Four tabs become two stored ones: tab 0, and tabs 2 and 1 as one tree. The settings tab is
  // left out.
  ASSERT_EQ(layout.tabs.size(), 2u) << "tab 0, then the group where its first member sits";
  EXPECT_EQ(layout.tabs[0].logical_id, 0u);
  EXPECT_EQ(layout.tabs[1].logical_id, 2u) << "the group goes under its first member";
  EXPECT_EQ(layout.active_pane_uuid, layout_uuid(2));
  EXPECT_EQ(layout.active_tab_id, 2u) << "the active member is stored under the group's tab";
  const auto& tree = std::get<kp::SplitLayout>(layout.tabs[1].root.node);
  EXPECT_EQ(tree.direction, kp::SplitDirection::Horizontal);
  EXPECT_FLOAT_EQ(tree.size, 420.0f);
  EXPECT_TRUE(std::get<kp::TerminalPaneLayout>(tree.second->node).is_active);

  const auto plan = plan_restore(layout);
  ASSERT_TRUE(plan.split.has_value());
  // The second member's own id is not stored: it gets the next free one.
  EXPECT_EQ(plan.split->tab_ids, (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(plan.split->divider_sizes, (std::vector<float>{420.0f}));
  EXPECT_FALSE(plan.split->side_by_side);
  // `active` is an index into `plan.tabs`, not a tab id. The stored tab id names the whole group,
  // so it takes the pane's uuid to find the second member again.
  EXPECT_EQ(plan.tabs[*plan.active].pane.uuid, layout_uuid(2));
}

TEST(WorkspaceTabColours, ParseWriteAndTint) {
  EXPECT_EQ(parse_hex_color("#1CA05A"), (Rgb{28, 160, 90}));
  EXPECT_EQ(parse_hex_color("##1ca05a"), (Rgb{28, 160, 90}));
  EXPECT_EQ(parse_hex_color("1ca05a"), (Rgb{28, 160, 90}));
  // A sign is accepted within a pair: `+f` reads as 15, then `0a` as 10 and `0b` as 11.
  EXPECT_EQ(parse_hex_color("#+f0a0b"), (Rgb{15, 10, 11}));
  // Exactly six characters must remain after the leading `#` signs; five and seven are both
  // refused.
  EXPECT_EQ(parse_hex_color("#1ca05"), std::nullopt);
  EXPECT_EQ(parse_hex_color("#1ca05a0"), std::nullopt);
  EXPECT_EQ(parse_hex_color("#zz0000"), std::nullopt);
  EXPECT_EQ(color_text(Rgb{255, 8, 0}), "#ff0800");

  theme::ThemeColors palette{};
  palette.background = {30, 250, 0, 200};
  // The tint adds to the background: red rises by 12, from 30 to 42, green starts at 250 and stops
  // at 255, and alpha stays as it was.
  const auto tinted = tinted_palette(palette, Rgb{200, 255, 0});
  EXPECT_EQ(tinted.background.r, 42);
  EXPECT_EQ(tinted.background.g, 255);
  EXPECT_EQ(tinted.background.a, 200);
}

TEST(WorkspaceSplitEdits, DividersFollowTheMembers) {
  auto g = new_split(1, 2, true);
  insert_after_in_split(g, 2, 3);
  EXPECT_EQ(g.tab_ids, (std::vector<std::uint64_t>{1, 2, 3}));
  insert_after_in_split(g, 2, 4);
  EXPECT_EQ(g.tab_ids, (std::vector<std::uint64_t>{1, 2, 4, 3}));
  EXPECT_EQ(g.dividers.size(), 3u);
  // 9 is not a member, so the group stays as it is.
  insert_after_in_split(g, 9, 5);
  EXPECT_EQ(g.tab_ids.size(), 4u);
  g.dividers[2].update([](auto& s) { s.size = 111.0f; });
  // Tab 4 is at index 2, so divider 2, the one just set to 111, goes with it and both remaining
  // dividers have their 350.
  remove_from_split(g, 4);
  EXPECT_EQ(g.tab_ids, (std::vector<std::uint64_t>{1, 2, 3}));
  ASSERT_EQ(g.dividers.size(), 2u);
  EXPECT_FLOAT_EQ(g.dividers[1].size(), 350.0f) << "the divider at the removed position went";
  // The last member has no divider at its own index: tab 3 is at index 2 while the dividers end at
  // index 1. One divider must still go with it. The group may shrink to a single member here;
  // ending such a group is left to the model.
  remove_from_split(g, 3);
  remove_from_split(g, 2);
  EXPECT_EQ(g.tab_ids, (std::vector<std::uint64_t>{1}));
  EXPECT_TRUE(g.dividers.empty());
}

}  // namespace
}  // namespace kelmora::workspace
