#pragma once

// The workspace of a window: its tabs of terminal panes (and the settings tab), the split
// group, the focus, titles that follow the shells, the window's actions and the session
// written to the session database as it changes. The first window rebuilds the session
// restored at start-up; later windows start fresh.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "kelmora/terminal/view/session/session_ops.hpp"
#include "kelmora/theme/colors.hpp"
#include "kelmora_common/channel.hpp"
#include "kelmora_persistence/persistence.hpp"
#include "kelmora_shell_hooks/shell_hooks.hpp"
#include "pembraui_core/core/app.hpp"
#include "pembraui_core/elements/resizable.hpp"
#include "settings_window/settings_view.hpp"
#include "workspace/side_panels.hpp"
#include "workspace/window/workspace_window.hpp"
#include "workspace/workspace_bindings.hpp"
#include "workspace/workspace_layout.hpp"
#include "workspace/workspace_model.hpp"

namespace kelmora::workspace {

// Where a workspace tells its window which pane is active.
struct ActivePane {
  std::optional<pembraui_core::core::ViewHandle<terminal::view::TerminalView>> pane;
};

class WorkspaceView final : public pembraui_core::core::View {
 public:
  using Context = pembraui_core::core::ViewContext<WorkspaceView>;
  using Action = WorkspaceAction;

  // What a workspace starts from: the session to rebuild (none: a fresh pane) and the
  // writer its changes go to.
  struct Seed {
    std::optional<kelmora_persistence::RestoredSession> restored;
    kelmora_persistence::PersistenceWriter writer;
    // The theme just picked (at the end of onboarding); else the stored one.
    std::optional<std::string> theme_id;
  };
  WorkspaceView(Seed seed, std::shared_ptr<ActivePane> active_pane, Context& cx);

  std::string_view ui_name() const override { return kWorkspaceViewName; }
  pembraui_core::core::ElementBox render(pembraui_core::core::ViewContextBase& cx) override;
  pembraui_core::core::KeymapContext keymap_context(
      const pembraui_core::core::AppContext& app) const override;
  // While the close-tab question is on show it keeps the keyboard: a pane that takes it
  // (its input, when the pane is focused) gives it back to the workspace.
  void on_focus(std::optional<pembraui_core::core::EntityId> descendant,
                pembraui_core::core::ViewContextBase& cx) override;

  void handle_action(const WorkspaceAction& action, Context& cx);

  // Queues the window's layout to the session database (the last one sent wins).
  void save_session(pembraui_core::core::AppContext& app) const;

  const WorkspaceModel& model() const { return model_; }
  // The terminal pane shown by a tab's content view, none for the settings tab.
  std::optional<pembraui_core::core::ViewHandle<terminal::view::TerminalView>> pane(
      pembraui_core::core::EntityId view) const;
  std::optional<kelmora_persistence::Uuid> pane_uuid(pembraui_core::core::EntityId view) const;
  // The window title as the active tab makes it.
  std::string window_title(pembraui_core::core::AppContext& app) const;

  // What closing this window would stop: a command running in one of its panes, else a
  // background task of a pane's agent (by its command); none while nothing runs.
  std::optional<std::string> running_work_in_window(
      const pembraui_core::core::AppContext& app) const;
  // The panes of this window that have an agent request at work, by pane id.
  std::vector<std::string> panes_with_running_agent_turns(
      const pembraui_core::core::AppContext& app) const;
  // The pane that shows the close-window question: the active one, wherever the keyboard
  // is when it is asked (a side panel's field) or goes while it is on show.
  std::optional<std::string> close_question_stand_in(
      const pembraui_core::core::AppContext& app) const;
  // The window closes: each pane ends its agent's tasks, its command and its scratch shell;
  // the command is stored as it stands, to come back stopped at the next start.
  void end_pane_work(pembraui_core::core::AppContext& app);

  // The project sidebar shows exactly while the active terminal's folder lies in a
  // repository: looked at again when the tab, the folder or its repository changes.
  void check_right_panel(Context& cx);

  SidePanels& side_panels() { return side_panels_; }
  const SidePanels& side_panels() const { return side_panels_; }

 private:
  friend class WorkspaceViewHost;

  struct Pane {
    pembraui_core::core::ViewHandle<terminal::view::TerminalView> view;
    kelmora_persistence::Uuid uuid;
    // The clear gap last stored, so unchanged gaps are not written again.
    std::optional<PaneFacts> stored_gap;
    // What the pane's shell reads a quick action's words in.
    kelmora_shell_hooks::ShellKind shell_kind = kelmora_shell_hooks::ShellKind::Unknown;
    // Added to a block's position in the session to give its stored sort order, so the
    // blocks of this session follow the newest one stored before it.
    std::int64_t sort_order_offset = 0;
  };

  // A pane in the home folder, or one rebuilt from its stored node, blocks (whose next
  // stored sort order is `next_sort_order`) and agent conversation.
  pembraui_core::core::EntityId build_terminal_pane(
      const kelmora_persistence::TerminalPaneLayout& node,
      const std::vector<kelmora_persistence::PersistedBlock>& blocks, std::int64_t next_sort_order,
      const std::vector<kelmora_persistence::ConversationBlock>& agent_blocks,
      const std::optional<std::string>& shell, Context& cx);
  pembraui_core::core::EntityId open_fresh_pane(const std::optional<std::string>& shell, bool agent,
                                                Context& cx);
  // Subscribes to the pane's clicks and session events; its finished blocks, commands and
  // clear gap are stored from here.
  void attach_terminal_tab(pembraui_core::core::EntityId view, Context& cx);
  void on_session_event(pembraui_core::core::EntityId view,
                        const terminal::model::SessionEvent& event, Context& cx);
  void schedule_save(Context& cx);
  // Stores a block of `pane` and its command line in the history.
  void store_block(const Pane& pane, terminal::view::PersistedBlockAt stored);
  std::optional<PaneFacts> pane_facts(pembraui_core::core::EntityId view,
                                      pembraui_core::core::AppContext& app) const;
  void refresh_tab_titles(pembraui_core::core::AppContext& app);
  // The name the hint bar above a single pane gives its tab.
  std::string pane_header_name(const WorkspaceTab& tab, pembraui_core::core::AppContext& app) const;
  void update_window_title(Context& cx);
  void apply_palette(std::size_t tab_index, Context& cx);
  void restore(const kelmora_persistence::RestoredSession& session, Context& cx);
  // Pushes the tabs and the active terminal's folder into the side panels.
  void sync_side_panels(Context& cx);
  void start_fresh(Context& cx);
  void on_settings_event(const settings_window::SettingsEvent& event, Context& cx);
  // The git status of a pane finished loading.
  void on_pane_git_status(pembraui_core::core::EntityId view, Context& cx);
  // Loads of the panes' git status and changes of the sign-in reach the workspace through
  // these, each delivered in an update of its own.
  void listen_to_status_changes(Context& cx);

  WorkspaceModel model_;
  std::shared_ptr<ActivePane> active_pane_;
  kelmora_persistence::PersistenceWriter persistence_;
  theme::ThemeColors palette_;
  pembraui_core::fonts::FamilyId ui_font_ = 0;
  pembraui_core::elements::ResizeStateHandle left_panel_width_;
  pembraui_core::elements::ResizeStateHandle right_panel_width_;
  std::map<pembraui_core::core::EntityId, Pane> panes_;
  // The content of the settings tab: one per window, kept while the tab is closed.
  std::optional<pembraui_core::core::ViewHandle<settings_window::SettingsView>> settings_;
  window::WindowMouseStates mouse_states_;
  SidePanels side_panels_;
  kelmora_common::Sender<pembraui_core::core::EntityId> git_loads_;
};

}  // namespace kelmora::workspace
