#pragma once

// The state of a workspace window (tabs, split group, active tab, focus, the pending close
// confirmation, panel and picker flags) and the handling of every workspace action over it.
// What needs the application (panes, focus, persistence, the platform window, the
// clipboard) goes through a `WorkspaceHost`, so the rules run the same headless.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "pembraui_core/core/ids.hpp"
#include "workspace/workspace_action.hpp"
#include "workspace/workspace_tabs.hpp"

namespace kelmora::workspace {

enum class WindowRequest : std::uint8_t {
  NewWindow,
  Minimize,
  ToggleMaximize,
  Close,
  SignIn,
};

class WorkspaceHost {
 public:
  virtual ~WorkspaceHost() = default;
  // A new terminal pane in the home folder (with `shell`, else the default one; in agent
  // mode when asked), attached to the workspace; answers its view.
  virtual pembraui_core::core::EntityId open_terminal_pane(const std::optional<std::string>& shell,
                                                           bool agent) = 0;
  // The window's one settings view.
  virtual pembraui_core::core::EntityId settings_view() = 0;
  // The tab left the window: its pane goes.
  virtual void release_tab(const WorkspaceTab& tab) = 0;
  // The command running in a terminal tab's pane, if any.
  virtual std::optional<std::string> running_command(const WorkspaceTab& tab) = 0;
  // A terminal tab closed for good: its running-command entry and stored blocks go.
  virtual void forget_pane(const WorkspaceTab& tab) = 0;
  // Gives the view the keyboard focus; none: the workspace itself.
  virtual void focus(std::optional<pembraui_core::core::EntityId> view) = 0;
  // The settings tab was opened (not merely selected again): the settings view refreshes.
  virtual void settings_opened() = 0;
  // The active tab changed or its pane did: window title, project sidebar.
  virtual void active_tab_changed() = 0;
  virtual void refresh_tab_titles() = 0;
  virtual void palette_changed(std::size_t tab_index) = 0;
  virtual void window_request(WindowRequest request) = 0;
  virtual void copy_text(std::string text) = 0;
  // The directory of a tab's pane as text; empty for the settings tab.
  virtual std::string tab_cwd_text(const WorkspaceTab& tab) = 0;
  // Types the action's command (its words quoted for the pane's shell when it has them).
  virtual void run_in_pane(const WorkspaceTab& tab, const action::RunActivePaneCommand& run) = 0;
  virtual void save_layout() = 0;
  virtual void notify() = 0;
};

struct RenameState {
  std::uint64_t tab_id = 0;
  std::string text;
};

struct WorkspaceModel {
  std::optional<pembraui_core::core::EntityId> focused_pane;
  std::vector<WorkspaceTab> tabs;
  std::optional<SplitGroup> split;
  std::uint64_t pending_close_tab = 0;
  std::optional<std::string> pending_close_command;  // present: the confirmation is shown
  // The confirmation's button that Enter and Space press: "Close & stop" when true, else
  // "Keep running".
  bool close_stop_focused = false;
  // Tabs with running commands that closing the other tabs still has to ask about.
  std::deque<std::uint64_t> close_queue;
  std::uint64_t active_tab_id = 0;
  std::uint64_t next_tab_id = 0;
  std::optional<std::uint64_t> tab_menu_tab;  // the tab whose context menu is open
  std::optional<RenameState> rename;
  action::SidebarViewMode sidebar_view_mode = action::SidebarViewMode::List;
  bool tab_drag_active = false;
  bool left_panel_open = false;
  bool right_panel_open = true;
  bool new_tab_picker_open = false;
  bool picker_from_sidebar = false;

  WorkspaceTab* find(std::uint64_t id);
  const WorkspaceTab* find(std::uint64_t id) const;
  const WorkspaceTab* active_tab() const { return find(active_tab_id); }
  std::optional<std::size_t> index_of(std::uint64_t id) const;

  // --- the tab operations the actions share
  WorkspaceTab new_terminal_tab(WorkspaceHost& host, std::optional<std::string> label,
                                const std::optional<std::string>& shell, bool agent);
  void open_settings_tab(WorkspaceHost& host);
  void close_settings_tab(WorkspaceHost& host);
  void split_active_tab(WorkspaceHost& host, bool side_by_side);
  void keep_split_if_member(std::uint64_t tab_id);
  void focus_active_tab(WorkspaceHost& host);

  void handle(const WorkspaceAction& action, WorkspaceHost& host);
};

}  // namespace kelmora::workspace
