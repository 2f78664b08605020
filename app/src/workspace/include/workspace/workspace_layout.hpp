#pragma once

// A workspace window's layout as the session database stores it, and back: the tabs with
// their panes, the split group as one stored tab whose panes form a tree, the active tab
// and pane, and the side panels.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "kelmora_persistence/records.hpp"
#include "workspace/workspace_tabs.hpp"

namespace kelmora::workspace {

// What a save reads of one terminal pane (from its session, under its lock).
struct PaneFacts {
  kelmora_persistence::Uuid uuid;
  std::filesystem::path cwd;
  std::optional<std::string> shell_title;
  std::optional<std::int64_t> clear_gap_before_block_id;
  float clear_gap_height_px = 0.0f;
  bool clear_gap_after_all = false;
};

struct LayoutSource {
  const std::vector<WorkspaceTab>* tabs = nullptr;
  const std::optional<SplitGroup>* split = nullptr;
  std::uint64_t active_tab_id = 0;
  std::optional<pembraui_core::core::EntityId> focused_pane;
  float left_panel_width = 0.0f;
  float right_panel_width = 0.0f;
  bool left_panel_open = false;
  bool right_panel_open = false;
  // The facts of a terminal tab's pane; none leaves the tab out.
  std::function<std::optional<PaneFacts>(const WorkspaceTab&)> pane;
};

// Terminal tabs in tab order (settings tabs are not stored); the split group is stored
// once, where its first member sits in the tab list, under its first member's id, title,
// label and colour. The focused settings view is stored as the nil pane uuid.
kelmora_persistence::SessionLayout snapshot_layout(const LayoutSource& source);

// A tab to build from a stored layout.
struct RestoredTab {
  std::uint64_t id = 0;
  std::string title;
  std::optional<std::string> custom_label;
  std::optional<Rgb> color;
  kelmora_persistence::TerminalPaneLayout pane;
};

struct RestoredSplit {
  std::vector<std::uint64_t> tab_ids;
  std::vector<float> divider_sizes;  // one per member but the last
  bool side_by_side = true;
};

struct RestorePlan {
  std::vector<RestoredTab> tabs;
  std::optional<RestoredSplit> split;  // the last stored tab that held several panes
  std::uint64_t next_tab_id = 1;
  // Index into `tabs` of the tab to show: the stored active pane's, else the stored
  // active tab's, else the first tab (a settings tab focused at the save is not stored).
  std::optional<std::size_t> active;
  std::optional<float> left_panel_width;
  std::optional<float> right_panel_width;
  bool left_panel_open = false;
  bool right_panel_open = false;
};

// Each stored tab's panes become tabs in order: the first keeps the stored id, title,
// label and colour; the others are "New session" tabs with ids no stored tab uses.
RestorePlan plan_restore(const kelmora_persistence::SessionLayout& layout);

}  // namespace kelmora::workspace
