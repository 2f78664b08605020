#include "workspace/workspace_layout.hpp"

#include <algorithm>
#include <set>

namespace kelmora::workspace {
namespace {

namespace kp = kelmora_persistence;

const WorkspaceTab* find_tab(const std::vector<WorkspaceTab>& tabs, std::uint64_t id) {
  auto it = std::ranges::find(tabs, id, &WorkspaceTab::id);
  return it == tabs.end() ? nullptr : &*it;
}

kp::PaneLayout single(const PaneFacts& facts, const std::optional<kp::Uuid>& active) {
  kp::TerminalPaneLayout node;
  node.cwd = facts.cwd;
  node.shell_title = facts.shell_title;
  node.clear_gap_before_block_id = facts.clear_gap_before_block_id;
  node.uuid = facts.uuid;
  node.clear_gap_height_px = facts.clear_gap_height_px;
  node.clear_gap_after_all = facts.clear_gap_after_all;
  node.is_active = active && *active == facts.uuid;
  return kp::PaneLayout{std::move(node)};
}

kp::TabLayout tab_record(const WorkspaceTab& tab, kp::PaneLayout root) {
  kp::TabLayout out;
  out.title = tab.title;
  out.custom_label = tab.custom_label;
  if (tab.color) out.color = color_text(*tab.color);
  out.root = std::move(root);
  out.logical_id = tab.id;
  return out;
}

// The panes of a group as a chain nested to the right: (a, (b, c)).
kp::PaneLayout split_tree(std::vector<kp::PaneLayout> panes, const std::vector<float>& sizes,
                          kp::SplitDirection direction, std::size_t from) {
  if (from + 1 == panes.size()) return std::move(panes[from]);
  const float size = from < sizes.size() ? sizes[from] : kDividerStartSize;
  kp::PaneLayout first = std::move(panes[from]);
  kp::PaneLayout rest = split_tree(std::move(panes), sizes, direction, from + 1);
  return kp::PaneLayout{kp::SplitLayout(std::move(first), std::move(rest), size, direction)};
}

struct Flattened {
  std::vector<kp::TerminalPaneLayout> panes;
  std::vector<float> dividers;
};

void flatten(const kp::PaneLayout& node, Flattened& out) {
  if (const auto* leaf = std::get_if<kp::TerminalPaneLayout>(&node.node)) {
    out.panes.push_back(*leaf);
    return;
  }
  const auto& split = std::get<kp::SplitLayout>(node.node);
  if (split.first) flatten(*split.first, out);
  if (split.first && split.second) out.dividers.push_back(split.size);
  if (split.second) flatten(*split.second, out);
}

bool side_by_side_of(const kp::PaneLayout& root) {
  const auto* split = std::get_if<kp::SplitLayout>(&root.node);
  return split == nullptr || split->direction == kp::SplitDirection::Vertical;
}

}  // namespace

kp::SessionLayout snapshot_layout(const LayoutSource& source) {
  const auto& tabs = *source.tabs;
  const auto& split = *source.split;
  kp::SessionLayout layout;
  layout.active_tab_id = source.active_tab_id;
  layout.left_panel_width = source.left_panel_width;
  layout.right_panel_width = source.right_panel_width;
  layout.left_panel_open = source.left_panel_open;
  layout.right_panel_open = source.right_panel_open;

  std::vector<std::optional<PaneFacts>> facts;
  facts.reserve(tabs.size());
  for (const auto& tab : tabs) {
    facts.push_back(tab.content == TabContent::Terminal ? source.pane(tab) : std::nullopt);
  }
  if (source.focused_pane) {
    auto it = std::ranges::find(tabs, *source.focused_pane, &WorkspaceTab::view);
    if (it != tabs.end()) {
      const auto& f = facts[static_cast<std::size_t>(it - tabs.begin())];
      if (it->content == TabContent::Settings) {
        layout.active_pane_uuid = kp::Uuid{};
      } else if (f) {
        layout.active_pane_uuid = f->uuid;
      }
    }
  }
  auto facts_of = [&](std::uint64_t id) -> const std::optional<PaneFacts>* {
    auto it = std::ranges::find(tabs, id, &WorkspaceTab::id);
    if (it == tabs.end()) return nullptr;
    return &facts[static_cast<std::size_t>(it - tabs.begin())];
  };

  // The split group's terminal members in display order; fewer than two store as
  // ordinary tabs.
  std::vector<std::uint64_t> members;
  std::vector<float> sizes;
  if (split) {
    for (std::size_t i = 0; i < split->tab_ids.size(); ++i) {
      const auto* f = facts_of(split->tab_ids[i]);
      if (f == nullptr || !*f) continue;
      if (!members.empty()) {
        sizes.push_back(i > 0 && i - 1 < split->dividers.size() ? split->dividers[i - 1].size()
                                                                : kDividerStartSize);
      }
      members.push_back(split->tab_ids[i]);
    }
    if (members.size() < 2) members.clear();
  }
  bool group_stored = false;
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    const auto& tab = tabs[i];
    if (!facts[i]) continue;
    if (std::ranges::find(members, tab.id) == members.end()) {
      layout.tabs.push_back(tab_record(tab, single(*facts[i], layout.active_pane_uuid)));
      continue;
    }
    if (group_stored) continue;
    group_stored = true;
    std::vector<kp::PaneLayout> panes;
    for (auto id : members) panes.push_back(single(**facts_of(id), layout.active_pane_uuid));
    const auto direction =
        split->side_by_side ? kp::SplitDirection::Vertical : kp::SplitDirection::Horizontal;
    layout.tabs.push_back(tab_record(*find_tab(tabs, members.front()),
                                     split_tree(std::move(panes), sizes, direction, 0)));
  }
  // A group member is stored under the group's tab; the active pane names the member.
  if (std::ranges::find(members, layout.active_tab_id) != members.end()) {
    layout.active_tab_id = members.front();
  }
  return layout;
}

RestorePlan plan_restore(const kp::SessionLayout& layout) {
  RestorePlan plan;
  plan.left_panel_width = layout.left_panel_width;
  plan.right_panel_width = layout.right_panel_width;
  plan.left_panel_open = layout.left_panel_open;
  plan.right_panel_open = layout.right_panel_open;

  std::set<std::uint64_t> stored_ids;
  for (const auto& tab : layout.tabs) stored_ids.insert(tab.logical_id);
  std::set<std::uint64_t> used;
  auto fresh_id = [&] {
    while (stored_ids.contains(plan.next_tab_id) || used.contains(plan.next_tab_id)) {
      ++plan.next_tab_id;
    }
    return plan.next_tab_id;
  };

  for (const auto& stored : layout.tabs) {
    Flattened flat;
    flatten(stored.root, flat);
    std::vector<std::uint64_t> ids;
    for (std::size_t i = 0; i < flat.panes.size(); ++i) {
      RestoredTab tab;
      if (i == 0 && !used.contains(stored.logical_id)) {
        tab.id = stored.logical_id;
        tab.title = stored.title;
        tab.custom_label = stored.custom_label;
        if (stored.color) tab.color = parse_hex_color(*stored.color);
      } else {
        tab.id = fresh_id();
        tab.title = std::string(kNewSessionTitle);
      }
      used.insert(tab.id);
      plan.next_tab_id = std::max(plan.next_tab_id, tab.id + 1);
      tab.pane = std::move(flat.panes[i]);
      ids.push_back(tab.id);
      plan.tabs.push_back(std::move(tab));
    }
    if (ids.size() >= 2) {
      plan.split = RestoredSplit{ids, flat.dividers, side_by_side_of(stored.root)};
    }
    plan.next_tab_id = std::max(plan.next_tab_id, stored.logical_id + 1);
  }

  if (plan.tabs.empty()) return plan;
  std::optional<std::size_t> by_pane;
  if (layout.active_pane_uuid) {
    auto it = std::ranges::find(plan.tabs, *layout.active_pane_uuid,
                                [](const RestoredTab& t) { return t.pane.uuid; });
    if (it != plan.tabs.end()) by_pane = static_cast<std::size_t>(it - plan.tabs.begin());
  }
  auto by_id = std::ranges::find(plan.tabs, layout.active_tab_id, &RestoredTab::id);
  if (by_pane) {
    plan.active = by_pane;
  } else if (by_id != plan.tabs.end()) {
    plan.active = static_cast<std::size_t>(by_id - plan.tabs.begin());
  } else {
    plan.active = 0;
  }
  return plan;
}

}  // namespace kelmora::workspace
