/*
 * Owns a window's terminal panes and settings view, and joins them to the tab model, the side
 * panels, storage and drawing. User actions come in through handle_action, which lets the model
 * apply them; the model calls back through WorkspaceViewHost for whatever touches panes, focus or
 * the window. Session events from the panes travel the other way: finished blocks go to storage,
 * and titles, panels and the layout follow. Tabs refer to their content by view id, and `panes_`
 * maps that id to the terminal, its uuid and its shell. `render` gathers the current state into
 * one input for the window's drawing code, whose controls send actions back.
 */
#include "workspace/workspace_view.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "input_editor/input_editor.hpp"
#include "kelmora/terminal/view/rendering/typography.hpp"
#include "kelmora/terminal/view/session/running_commands.hpp"
#include "kelmora/terminal/view/session/session_ops.hpp"
#include "kelmora/theme/catalogue.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/paths.hpp"
#include "kelmora_common/utf8.hpp"
#include "kelmora_pty/shell_env.hpp"
#include "pembraui_core/core/window_manager.hpp"
#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/elements/hoverable.hpp"
#include "pembraui_core/elements/positions.hpp"
#include "pembraui_core/elements/text.hpp"
#include "pembraui_core/fonts/font_cache.hpp"
#include "settings/editor_settings.hpp"
#include "settings/font_families.hpp"
#include "settings/ui_settings.hpp"
#include "workspace/app_windows.hpp"
#include "workspace/left_panel.hpp"
#include "workspace/project_sidebar/shell_quote.hpp"
#include "workspace/tab_summaries.hpp"
#include "workspace/terminal_panes.hpp"
#include "workspace/window/split_panes.hpp"
#include "workspace/window/title_bar.hpp"
#include "workspace/window/workspace_window.hpp"
#include "workspace/workspace_bindings.hpp"
#include "workspace/workspace_titles.hpp"

namespace kelmora::workspace {

namespace core = pembraui_core::core;
namespace el = pembraui_core::elements;
namespace kp = kelmora_persistence;
using terminal::view::TerminalView;

namespace {

constexpr std::string_view kWorkspaceViewLog = "kelmora::workspace::view";
constexpr float kLeftPanelWidth = 218.0f;
constexpr float kRightPanelWidth = 210.0f;
constexpr auto kRightPanelRecheck = std::chrono::milliseconds(300);

std::int64_t unix_ms_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The process's resident memory from the kernel's page counts.
std::uint64_t resident_megabytes() {
  // The first two numbers are total and resident size in pages. With 4096-byte pages, 25600
  // resident pages give 25600 * 4096 / 1048576 = 100. An unreadable file gives 0.
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0;
  std::uint64_t resident = 0;
  if (!(statm >> size >> resident)) return 0;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) / (1024 * 1024);
}

std::filesystem::path start_dir() {
  auto home = kelmora_common::paths::home_dir();
  // With no known home folder a shell starts in the process's current folder.
  return home.empty() ? std::filesystem::path(".") : home;
}

// The interface font families (the configured family, then the fixed UI chain) when one
// loads, else none.
pembraui_core::fonts::FamilyId ui_font_family(core::AppContext& app) {
  // The font cache may not be registered, or may hold no store; either way the caller gets
  // kNoFamily and falls back to the panes' family.
  if (!app.has_singleton<pembraui_core::fonts::FontCache>()) return pembraui_core::fonts::kNoFamily;
  auto store = app.singleton<pembraui_core::fonts::FontCache>().store;
  if (!store) return pembraui_core::fonts::kNoFamily;
  return settings::register_ui_font_families(*store);
}

// The settings window's interface font: the UI families, else the terminal's, else the
// workspace's own.
pembraui_core::fonts::FamilyId settings_font(core::AppContext& app,
                                             pembraui_core::fonts::FamilyId fallback) {
  auto family = ui_font_family(app);
  if (family != pembraui_core::fonts::kNoFamily) return family;
  auto store = app.has_singleton<pembraui_core::fonts::FontCache>()
                   ? app.singleton<pembraui_core::fonts::FontCache>().store
                   : nullptr;
  if (store) family = settings::register_terminal_fonts(*store);
  return family == pembraui_core::fonts::kNoFamily ? fallback : family;
}

}  // namespace

// --- the host the model's rules work through -----------------------------------------------

class WorkspaceViewHost final : public WorkspaceHost {
 public:
  // Holds plain references to the view and to the context of the current call, so build one on the
  // stack per event and do not keep it past that call.
  WorkspaceViewHost(WorkspaceView& view, WorkspaceView::Context& cx) : v_(view), cx_(cx) {}

  core::EntityId open_terminal_pane(const std::optional<std::string>& shell, bool agent) override {
    return v_.open_fresh_pane(shell, agent, cx_);
  }
  core::EntityId settings_view() override {
    // Built on first use and kept in settings_, so opening the settings again shows the same view
    // after its tab was closed.
    if (!v_.settings_) {
      auto& app = cx_.app();
      auto services = app.has_singleton<SettingsServicesModel>()
                          ? app.singleton<SettingsServicesModel>().services
                          : nullptr;
      // Without registered services the view still gets an object, one that has only the settings
      // files filled in.
      if (!services) {
        auto files_only = std::make_shared<settings_window::SettingsServices>();
        files_only->files = settings_window::program_settings_files();
        services = std::move(files_only);
      }
      const auto font = settings_font(app, v_.ui_font_);
      v_.settings_ = cx_.add_view<settings_window::SettingsView>(
          [&](settings_window::SettingsView::Context& scx) {
            return std::make_unique<settings_window::SettingsView>(services, font, scx);
          });
      // Subscribed in the same block that creates the view, so reopening settings does not add a
      // second handler.
      cx_.subscribe_to_view(
          *v_.settings_,
          [](WorkspaceView& view, const auto&, const settings_window::SettingsEvent& event,
             WorkspaceView::Context& wcx) { view.on_settings_event(event, wcx); });
    }
    return v_.settings_->id();
  }
  // Drops the pane's entry and the view handle in it. A settings tab has no entry, so nothing is
  // erased and its view lives on.
  void release_tab(const WorkspaceTab& tab) override { v_.panes_.erase(tab.view); }
  std::optional<std::string> running_command(const WorkspaceTab& tab) override {
    // Only terminal panes have a uuid, so a settings tab reports no command.
    auto uuid = v_.pane_uuid(tab.view);
    if (!uuid) return std::nullopt;
    return workspace::running_command(*uuid);
  }
  void forget_pane(const WorkspaceTab& tab) override {
    auto uuid = v_.pane_uuid(tab.view);
    if (!uuid) return;
    // Clears the running mark first, then both kinds of stored blocks. The uuid comes from
    // `panes_`, so this has to run before release_tab erases the entry.
    terminal::view::set_running_command(uuid->to_string(), std::nullopt);
    v_.persistence_.clear_pane_blocks(*uuid);
    v_.persistence_.clear_pane_agent_blocks(*uuid);
  }
  void focus(std::optional<core::EntityId> view) override {
    // No view means that the window itself takes the keyboard, which is how the close question
    // keeps keys from the panes.
    if (!view) {
      cx_.focus_self();
      return;
    }
    // The id may be a pane's or the settings view's; one that is neither leaves the focus where it
    // is.
    if (auto pane = v_.pane(*view)) {
      cx_.focus_child(*pane);
    } else if (v_.settings_ && v_.settings_->id() == *view) {
      cx_.focus_child(*v_.settings_);
    }
  }
  void settings_opened() override {
    if (!v_.settings_) return;
    cx_.app().update_view(
        *v_.settings_, [](settings_window::SettingsView& opened,
                          settings_window::SettingsView::Context& scx) { opened.on_opened(scx); });
  }
  void active_tab_changed() override {
    // The panels are synced before the right panel's flag is checked, the same order as in the
    // other places that do both.
    v_.sync_side_panels(cx_);
    v_.check_right_panel(cx_);
    v_.update_window_title(cx_);
  }
  void refresh_tab_titles() override { v_.refresh_tab_titles(cx_.app()); }
  void palette_changed(std::size_t tab_index) override { v_.apply_palette(tab_index, cx_); }
  void window_request(WindowRequest request) override {
    switch (request) {
      case WindowRequest::NewWindow:
        open_workspace_window(cx_.app());
        break;
      case WindowRequest::Close:
        if (cx_.app().has_singleton<core::WindowManager>()) {
          cx_.app().window_manager().close_window(cx_.window_id());
        }
        break;
      case WindowRequest::SignIn:
        if (cx_.app().has_singleton<AuthManagerModel>()) {
          // The manager starts the sign-in and returns the address to open; without a registered
          // manager the request does nothing.
          cx_.app().open_url(
              cx_.app().singleton<AuthManagerModel>().manager->start_browser_sign_in());
        }
        break;
      case WindowRequest::Minimize:
        if (auto window = platform_window()) window->minimize();
        break;
      case WindowRequest::ToggleMaximize:
        if (auto window = platform_window()) window->toggle_maximized();
        break;
    }
  }
  void copy_text(std::string text) override {
    auto& app = cx_.app();
    if (!app.has_singleton<console::input_editor::InputEditorServices>()) return;
    auto& services = app.singleton<console::input_editor::InputEditorServices>();
    // Without a clipboard the text is dropped silently.
    if (services.clipboard) services.clipboard->write_text(std::move(text));
  }
  std::string tab_cwd_text(const WorkspaceTab& tab) override {
    auto pane = v_.pane(tab.view);
    if (!pane) return {};
    return path_text(pane_cwd(cx_.app(), *pane));
  }
  void run_in_pane(const WorkspaceTab& tab, const action::RunActivePaneCommand& run) override {
    auto found = v_.panes_.find(tab.view);
    if (found == v_.panes_.end()) return;
    const auto& pane = found->second.view;
    // Separate words are quoted for the kind of shell this pane runs; a command given as a single
    // text is sent as it is.
    const std::string command =
        run.words.empty() ? run.command
                          : project_sidebar::command_for_shell(run.words, found->second.shell_kind);
    cx_.app().update_view(pane, [&](TerminalView& view, TerminalView::Context& tcx) {
      view.run_command_text(command, tcx);
    });
  }
  void save_layout() override { v_.save_session(cx_.app()); }
  void notify() override { cx_.notify(); }

 private:
  std::shared_ptr<core::PlatformWindow> platform_window() {
    // Empty without a window manager, so minimising and maximising then do nothing.
    if (!cx_.app().has_singleton<core::WindowManager>()) return nullptr;
    return cx_.app().window_manager().platform_window(cx_.window_id());
  }

  WorkspaceView& v_;
  WorkspaceView::Context& cx_;
};

// --- construction ---------------------------------------------------------------------------

WorkspaceView::WorkspaceView(Seed seed, std::shared_ptr<ActivePane> active_pane, Context& cx)
    : active_pane_(std::move(active_pane)),
      persistence_(std::move(seed.writer)),
      palette_(theme::theme_colors_for_id(seed.theme_id ? *seed.theme_id
                                                        : settings::UiSettings::load().theme_id)),
      left_panel_width_(kLeftPanelWidth),
      right_panel_width_(kRightPanelWidth) {
  // Has to come before any pane is built: it sets git_loads_, which attach_terminal_tab copies
  // into each pane's observer.
  listen_to_status_changes(cx);
  // The window's own text is drawn in the interface families; without one, in the panes'
  // family (taken when the first pane is built).
  ui_font_ = ui_font_family(cx.app());
  if (seed.restored && !seed.restored->layout.tabs.empty()) {
    restore(*seed.restored, cx);
  } else {
    // Nothing stored, or only a settings tab was: a fresh pane.
    start_fresh(cx);
  }
  // The window gives the keyboard to its root once this view is built, and every pane
  // built here hands it to its own input: the pane in front takes it last.
  cx.spawn_timer(std::chrono::nanoseconds(0),
                 [](WorkspaceView& self, const std::optional<core::Instant>& fired, Context& cx) {
                   if (!fired) return;
                   // Goes through the model, so that focus, side panels and window title are all
                   // set the way a tab switch sets them.
                   WorkspaceViewHost host(self, cx);
                   self.model_.focus_active_tab(host);
                 });
  refresh_tab_titles(cx.app());
  // Needs the tabs and their panes in place; a tab's own colour takes effect on its pane only
  // here.
  for (std::size_t i = 0; i < model_.tabs.size(); ++i) apply_palette(i, cx);
  update_window_title(cx);
  // A press on the drawn title bar, all of it, moves the window; a double click there
  // maximises or restores it.
  if (auto window = cx.app().window_manager().platform_window(cx.window_id())) {
    window->set_title_bar_height(window::kTitleBarHeight);
    window->set_minimum_size({window::kMinimumWindowWidth, window::kMinimumWindowHeight});
  }
  // The panels must exist before the sync and the repository check that follow.
  side_panels_.create(cx, palette_, ui_font_, ui_font_, left_panel_width_);
  sync_side_panels(cx);
  // The stored flag gives way to what the active folder is now; the shell reports its folder
  // only once it runs, so it is looked at again shortly after.
  check_right_panel(cx);
  cx.spawn_timer(kRightPanelRecheck,
                 [](WorkspaceView& self, const std::optional<core::Instant>& fired, Context& wcx) {
                   if (!fired) return;
                   self.sync_side_panels(wcx);
                   self.check_right_panel(wcx);
                 });
}

// Replaces the right panel's open flag with what check_repository says about the active folder,
// and redraws only if what is on screen can differ.
void WorkspaceView::check_right_panel(Context& cx) {
  const bool was_open = model_.right_panel_open;
  // Taken before the check, which may bring up the project view. If the flag was already on but
  // there was no view to show, the flag stays true, yet was_shown is false and the window is still
  // redrawn.
  const bool was_shown = was_open && side_panels_.project_view().has_value();
  model_.right_panel_open = side_panels_.check_repository(cx);
  if (model_.right_panel_open != was_open || model_.right_panel_open != was_shown) cx.notify();
}

// The callbacks registered here only send on a channel; the matching stream handler then runs with
// the view and a live context. That keeps the callbacks from touching the view directly.
void WorkspaceView::listen_to_status_changes(Context& cx) {
  auto [loads_tx, loads_rx] = kelmora_common::make_channel<core::EntityId>();
  git_loads_ = std::move(loads_tx);
  cx.spawn_stream_local(
      std::move(loads_rx),
      [](WorkspaceView& self, core::EntityId view, Context& wcx) {
        self.on_pane_git_status(view, wcx);
      },
      [](WorkspaceView&, Context&) {});
  // The notice of session changes that cannot be saved comes and goes with the writer.
  auto [saves_tx, saves_rx] = kelmora_common::make_channel<bool>();
  // The value sent is just a signal. `render` reads the text of the problem from the writer when
  // it draws.
  persistence_.observe_save_problem([tx = std::move(saves_tx)]() mutable { tx.send(true); });
  cx.spawn_stream_local(
      std::move(saves_rx), [](WorkspaceView&, bool, Context& wcx) { wcx.notify(); },
      [](WorkspaceView&, Context&) {});
  // The title bar's sign-in button follows the manager's state, which it reads when drawn.
  auto& app = cx.app();
  // Ends the whole function when there is no sign-in manager, so listeners that do not depend on
  // it belong above this line.
  if (!app.has_singleton<AuthManagerModel>()) return;
  auto [auth_tx, auth_rx] = kelmora_common::make_channel<bool>();
  app.singleton<AuthManagerModel>().manager->subscribe(
      [tx = std::move(auth_tx)](const auth::AuthEvent&) mutable { tx.send(true); });
  cx.spawn_stream_local(
      std::move(auth_rx), [](WorkspaceView&, bool, Context& wcx) { wcx.notify(); },
      [](WorkspaceView&, Context&) {});
}

void WorkspaceView::on_pane_git_status(core::EntityId view, Context& cx) {
  // The side panels follow the focused pane, so a status from another pane needs no redraw.
  if (model_.focused_pane != view) return;
  sync_side_panels(cx);
  check_right_panel(cx);
  cx.notify();
}

// Gives a window without stored tabs one plain terminal. The counter starts at 0, so that tab gets
// id 0.
void WorkspaceView::start_fresh(Context& cx) {
  model_.next_tab_id = 0;
  WorkspaceViewHost host(*this, cx);
  model_.tabs.push_back(model_.new_terminal_tab(host, std::nullopt, std::nullopt, false));
  model_.active_tab_id = model_.tabs.back().id;
  model_.left_panel_open = false;
  model_.right_panel_open = true;
}

// Rebuilds the tabs from the plan, in its order, then the split, the active tab and the panels. It
// runs on an empty model, since it appends tabs and uses the plan's index into them.
void WorkspaceView::restore(const kp::RestoredSession& session, Context& cx) {
  RestorePlan plan = plan_restore(session.layout);
  // Shared empty lists, so the choice below can yield a reference in either case instead of
  // copying the stored blocks.
  static const std::vector<kp::PersistedBlock> kNoBlocks;
  static const std::vector<kp::ConversationBlock> kNoAgentBlocks;
  for (auto& stored : plan.tabs) {
    auto blocks = session.blocks.find(stored.pane.uuid);
    auto agent_blocks = session.agent_blocks.find(stored.pane.uuid);
    auto next_sort_order = session.next_block_sort_order.find(stored.pane.uuid);
    WorkspaceTab tab;
    // A pane without stored blocks starts empty with its order at 0. The call also registers the
    // pane, and the id it returns links the tab to it.
    tab.view = build_terminal_pane(
        stored.pane, blocks == session.blocks.end() ? kNoBlocks : blocks->second,
        next_sort_order == session.next_block_sort_order.end() ? 0 : next_sort_order->second,
        agent_blocks == session.agent_blocks.end() ? kNoAgentBlocks : agent_blocks->second,
        std::nullopt, cx);
    tab.title = std::move(stored.title);
    tab.custom_label = std::move(stored.custom_label);
    tab.id = stored.id;
    tab.color = stored.color;
    model_.tabs.push_back(std::move(tab));
  }
  // Restored tabs keep their stored ids, so the counter comes from the plan and not from the
  // number of tabs.
  model_.next_tab_id = plan.next_tab_id;
  if (plan.split) {
    SplitGroup group;
    group.tab_ids = plan.split->tab_ids;
    group.side_by_side = plan.split->side_by_side;
    // n tabs need n - 1 dividers. Three tabs with stored sizes [240] get 240 and the start size; a
    // stored size of zero or less is also replaced by the start size.
    for (std::size_t i = 0; i + 1 < group.tab_ids.size(); ++i) {
      const float size = i < plan.split->divider_sizes.size() && plan.split->divider_sizes[i] > 0
                             ? plan.split->divider_sizes[i]
                             : kDividerStartSize;
      group.dividers.emplace_back(size);
    }
    model_.split = std::move(group);
  }
  if (plan.active) {
    // The index counts the plan's tabs, and the loop above added one tab for each, so it fits
    // model_.tabs too.
    const WorkspaceTab& active = model_.tabs[*plan.active];
    model_.active_tab_id = active.id;
    model_.focused_pane = active.view;
    // `at` finds an entry, because build_terminal_pane registered each restored pane.
    cx.focus_child(panes_.at(active.view).view);
  } else {
    model_.active_tab_id = session.layout.active_tab_id;
  }
  // A width that was not stored falls back to the default, here and for the right panel.
  left_panel_width_.update(
      [&](el::ResizeState& s) { s.size = plan.left_panel_width.value_or(kLeftPanelWidth); });
  right_panel_width_.update(
      [&](el::ResizeState& s) { s.size = plan.right_panel_width.value_or(kRightPanelWidth); });
  model_.left_panel_open = plan.left_panel_open;
  model_.right_panel_open = plan.right_panel_open;
}

// Creates a pane, fills it with its stored state, registers it in `panes_` and subscribes to its
// events. The returned view id is the key for all later lookups; the caller makes the tab.
core::EntityId WorkspaceView::build_terminal_pane(
    const kp::TerminalPaneLayout& node, const std::vector<kp::PersistedBlock>& blocks,
    std::int64_t next_sort_order, const std::vector<kp::ConversationBlock>& agent_blocks,
    const std::optional<std::string>& shell, Context& cx) {
  // An empty stored folder means that the shell starts in the home folder.
  auto handle = add_terminal_pane(cx, node.cwd.empty() ? start_dir() : node.cwd, shell);
  cx.app().update_view(handle, [&](TerminalView& view, TerminalView::Context& tcx) {
    // The same text is the key of the running-command registry, so closing or asking about the tab
    // finds this pane's command.
    view.pane_id = node.uuid.to_string();
    // The agent's conversation is stored under the pane's uuid, so the next start finds it.
    if (auto* agent = view.agent_port()) agent->adopt_pane(node.uuid, agent_blocks);
    // Without an interface family the window's own text is set in the panes' family.
    if (ui_font_ == pembraui_core::fonts::kNoFamily) ui_font_ = view.font_family_id;
    if (node.shell_title && !node.shell_title->empty()) {
      cx.app().update_model(view.session_model(),
                            [&](terminal::view::TerminalSessionModel& model,
                                terminal::view::TerminalSessionModel::Context& mcx) {
                              model.mutate(mcx, [&](terminal::model::TerminalSessionState& s) {
                                s.set_title(*node.shell_title);
                              });
                            });
    }
    // A stored gap matters even without blocks, so either one is reason enough to restore.
    if (!blocks.empty() || node.clear_gap_height_px > 0) {
      std::optional<terminal::model::BlockId> before;
      // A negative id names no block, and the gap is then restored without one.
      if (node.clear_gap_before_block_id && *node.clear_gap_before_block_id >= 0) {
        before = static_cast<terminal::model::BlockId>(*node.clear_gap_before_block_id);
      }
      view.load_restored_session(blocks, node.clear_gap_height_px, before, node.clear_gap_after_all,
                                 tcx);
    }
  });
  // Read before the handle is moved into the entry below.
  const core::EntityId id = handle.id();
  // The shell the pane resolves: the one asked for, else the configured default, else $SHELL.
  std::optional<std::string> program = shell;
  if (!program) program = settings::EditorSettings::current()->terminal.default_shell;
  if (!program) {
    if (const char* env = std::getenv("SHELL")) program = std::string(env);
  }
  // The restored blocks take the session's first positions and keep their stored orders.
  const auto restored = static_cast<std::int64_t>(blocks.size());
  // The offset turns a session index into a stored order. With next order 12 and 5 restored blocks
  // it is 7, so the first new block, at index 5, is stored as 7 + 5 = 12, right after the old
  // ones. The maximum with 0 covers a stored counter smaller than the number of blocks.
  panes_.emplace(
      id, Pane{std::move(handle), node.uuid, std::nullopt,
               kelmora_shell_hooks::shell_kind_from_path(kelmora_pty::resolve_shell(program)),
               std::max<std::int64_t>(next_sort_order - restored, 0)});
  // Comes after the entry is added, because attaching looks the pane up in `panes_`.
  attach_terminal_tab(id, cx);
  return id;
}

// Opens a pane with no history: a new uuid, no blocks and order 0, so nothing stored for another
// pane is picked up.
core::EntityId WorkspaceView::open_fresh_pane(const std::optional<std::string>& shell, bool agent,
                                              Context& cx) {
  kp::TerminalPaneLayout node;
  node.cwd = start_dir();
  node.uuid = kp::Uuid::new_v4();
  const core::EntityId id = build_terminal_pane(node, {}, 0, {}, shell, cx);
  if (agent) {
    // Switched once the pane is complete and registered, on the same view that was just built.
    cx.app().update_view(panes_.at(id).view, [](TerminalView& view, TerminalView::Context& tcx) {
      view.open_in_agent_input(tcx);
    });
  }
  return id;
}

// --- the panes' events ------------------------------------------------------------------------

void WorkspaceView::attach_terminal_tab(core::EntityId view, Context& cx) {
  const Pane& pane = panes_.at(view);
  cx.subscribe_to_view(pane.view, [view](WorkspaceView& self, const auto&,
                                         const terminal::view::TerminalFocusEvent&, Context& cx) {
    auto it = std::ranges::find(self.model_.tabs, view, &WorkspaceTab::view);
    // A pane can report focus while it is being built and has no tab yet. The active tab is
    // skipped as well: SelectTab focuses the pane, and its event would otherwise select it again.
    if (it == self.model_.tabs.end() || it->id == self.model_.active_tab_id) return;
    self.handle_action(action::SelectTab{it->id}, cx);
  });
  cx.app().update_view(pane.view, [&](TerminalView& terminal, TerminalView::Context&) {
    // Sends only the pane's id; on_pane_git_status receives it and decides whether it concerns the
    // focused pane.
    terminal.observe_git_status([tx = git_loads_, view]() mutable { tx.send(view); });
  });
  const auto* terminal = cx.app().read_view(pane.view);
  if (terminal == nullptr) return;
  cx.subscribe_to_model(
      terminal->session_model(),
      [view](WorkspaceView& self, const auto&, const terminal::model::SessionEvent& event,
             Context& cx) { self.on_session_event(view, event, cx); });
}

// Handles an event in stages: a finished block and a changed gap are stored first, then content
// changes stop, and the other events go on to titles, panels, redraw and layout. Keep the storing
// steps above the early return, or they are lost for content changes.
void WorkspaceView::on_session_event(core::EntityId view,
                                     const terminal::model::SessionEvent& event, Context& cx) {
  auto found = panes_.find(view);
  // An event can still arrive after its tab was closed and the entry erased; it is then ignored.
  if (found == panes_.end()) return;
  Pane& pane = found->second;
  const auto* session = cx.app().read_view(pane.view);
  if (session == nullptr) return;
  const auto& model = cx.app().read_model(session->session_model());

  if (const auto* finished = std::get_if<terminal::model::session_event::BlockFinished>(&event);
      finished && finished->context) {
    const auto id = finished->context->block_id;
    auto stored = model.read([&](const terminal::model::TerminalSessionState& s) {
      return terminal::view::persisted_block_for(s, id, unix_ms_now());
    });
    // A block that yields no stored form is not written, though its output lines still go to the
    // side panels.
    if (stored) store_block(pane, std::move(*stored));
    side_panels_.record_output(block_output_lines(model, id), cx);
  }
  // A reply to the shell's query changes nothing of the pane's stored state.
  const bool reply = std::holds_alternative<terminal::model::session_event::PtyReply>(event);
  if (auto facts = reply ? std::nullopt : pane_facts(view, cx.app());
      facts &&
      (!pane.stored_gap || pane.stored_gap->clear_gap_height_px != facts->clear_gap_height_px ||
       pane.stored_gap->clear_gap_before_block_id != facts->clear_gap_before_block_id ||
       pane.stored_gap->clear_gap_after_all != facts->clear_gap_after_all)) {
    // Compared with the last gap sent, so an unchanged gap is not written again. The first event
    // that has facts writes one, since stored_gap starts empty.
    persistence_.send(kp::SaveClearGap{pane.uuid, facts->clear_gap_height_px,
                                       facts->clear_gap_before_block_id,
                                       facts->clear_gap_after_all});
    pane.stored_gap = std::move(facts);
  }
  // New output alone changes neither the title nor the layout, so the panel sync, redraw and save
  // below are skipped.
  if (std::holds_alternative<terminal::model::session_event::ContentChanged>(event)) return;
  if (std::holds_alternative<terminal::model::session_event::SessionInfoChanged>(event)) {
    auto title = pane_title(cx.app(), pane.view);
    auto tab = std::ranges::find(model_.tabs, view, &WorkspaceTab::view);
    if (tab != model_.tabs.end())
      tab->title = title.empty() ? std::string(kNewSessionTitle) : title;
    // The window's title names the focused pane's work; a title change in another pane shows only
    // on its tab.
    if (model_.focused_pane == view) update_window_title(cx);
  }
  sync_side_panels(cx);
  cx.notify();
  schedule_save(cx);
}

void WorkspaceView::store_block(const Pane& pane, terminal::view::PersistedBlockAt stored) {
  // The time the command started, or else the time the block was created.
  const std::int64_t at = stored.block.started_at_unix_ms.value_or(stored.block.created_at_unix_ms);
  // Copies the command out, so it has to be sent before the block itself is moved into the next
  // message.
  persistence_.send(kp::SaveCommand{stored.block.command, at});
  // The offset places this run's blocks behind the restored ones; build_terminal_pane works it
  // out.
  persistence_.send(
      kp::SaveBlock{std::move(stored.block), pane.uuid,
                    pane.sort_order_offset + static_cast<std::int64_t>(stored.index)});
}

void WorkspaceView::schedule_save(Context& cx) {
  // A zero delay puts the save after the handling of the current event, when tabs and session have
  // settled.
  cx.spawn_timer(std::chrono::nanoseconds(0),
                 [](WorkspaceView& self, const std::optional<core::Instant>& fired, Context& cx) {
                   if (fired) self.save_session(cx.app());
                 });
}

// --- reads ------------------------------------------------------------------------------------

std::optional<core::ViewHandle<TerminalView>> WorkspaceView::pane(core::EntityId view) const {
  // Empty for a settings tab and for a closed pane, so callers use this lookup to tell terminals
  // from other content.
  auto it = panes_.find(view);
  if (it == panes_.end()) return std::nullopt;
  return it->second.view;
}

std::optional<kp::Uuid> WorkspaceView::pane_uuid(core::EntityId view) const {
  auto it = panes_.find(view);
  if (it == panes_.end()) return std::nullopt;
  return it->second.uuid;
}

// A copy of the stored facts of a pane, taken from its live session. It serves both the layout
// snapshot and the check for a changed gap.
std::optional<PaneFacts> WorkspaceView::pane_facts(core::EntityId view,
                                                   core::AppContext& app) const {
  auto it = panes_.find(view);
  if (it == panes_.end()) return std::nullopt;
  const auto* pane = app.read_view(it->second.view);
  if (pane == nullptr) return std::nullopt;
  PaneFacts facts;
  facts.uuid = it->second.uuid;
  app.read_model(pane->session_model()).read([&](const terminal::model::TerminalSessionState& s) {
    facts.cwd = s.cwd;
    facts.shell_title = s.title;
    if (s.clear_gap) {
      if (s.clear_gap->after_block) {
        // The session's after_block and the stored before_block_id hold the same block's id, seen
        // from the two sides of the gap. Without such a block the field stays empty.
        facts.clear_gap_before_block_id = static_cast<std::int64_t>(*s.clear_gap->after_block);
      }
      facts.clear_gap_height_px = s.clear_gap->height;
      facts.clear_gap_after_all = s.clear_gap->after_all;
    }
  });
  return facts;
}

// Sends a full snapshot of tabs, split, widths and panel flags to the writer. It changes nothing
// in the view, so it may be called after any action.
void WorkspaceView::save_session(core::AppContext& app) const {
  LayoutSource source;
  // `source` only points at the model's tabs and split, and its callback captures locals by
  // reference, so it must not outlive this function.
  source.tabs = &model_.tabs;
  source.split = &model_.split;
  source.active_tab_id = model_.active_tab_id;
  source.focused_pane = model_.focused_pane;
  source.left_panel_width = left_panel_width_.size();
  source.right_panel_width = right_panel_width_.size();
  source.left_panel_open = model_.left_panel_open;
  source.right_panel_open = model_.right_panel_open;
  source.pane = [&](const WorkspaceTab& tab) { return pane_facts(tab.view, app); };
  auto layout = snapshot_layout(source);
  // Memory use is read only when this variable is set, so ordinary saves skip the file access.
  if (std::getenv("KELMORA_LOG_PTY") != nullptr) {
    kelmora_common::log_info(kWorkspaceViewLog, "[mem] save_session serialized {} tabs, rss={}MB",
                             layout.tabs.size(), resident_megabytes());
  }
  persistence_.send_layout(std::move(layout));
}

// --- titles and palette ---------------------------------------------------------------------

void WorkspaceView::refresh_tab_titles(core::AppContext& app) {
  for (auto& tab : model_.tabs) {
    if (tab.content == TabContent::Settings) {
      tab.title = std::string(kSettingsTitle);
      continue;
    }
    // A tab whose pane is not found keeps the title it has.
    if (auto handle = pane(tab.view)) {
      auto title = pane_title(app, *handle);
      tab.title = title.empty() ? std::string(kNewSessionTitle) : std::move(title);
    }
  }
}

std::string WorkspaceView::window_title(core::AppContext& app) const {
  const WorkspaceTab* tab = model_.active_tab();
  if (tab == nullptr) return std::string(kNewSessionTitle);
  std::optional<core::ViewHandle<TerminalView>> handle;
  // A settings tab leaves the handle empty, and workspace_window_title then uses the settings
  // title unless the tab has a custom one.
  if (tab->content == TabContent::Terminal) handle = pane(tab->view);
  return workspace_window_title(app, *tab, handle);
}

void WorkspaceView::update_window_title(Context& cx) {
  const WorkspaceTab* active = model_.active_tab();
  // active_pane_ is shared with its other holders, so it is updated before the window manager
  // check. For a settings tab it becomes empty.
  active_pane_->pane = active ? pane(active->view) : std::nullopt;
  if (!cx.app().has_singleton<core::WindowManager>()) return;
  cx.app().window_manager().set_window_title(cx.window_id(), window_title(cx.app()));
}

// `at` throws for an index past the end, so pass a current position. A settings tab has no pane to
// colour and is skipped.
void WorkspaceView::apply_palette(std::size_t tab_index, Context& cx) {
  const WorkspaceTab& tab = model_.tabs.at(tab_index);
  auto handle = pane(tab.view);
  if (!handle) return;
  // Starts from the plain palette each time, so changing or clearing a tab's colour does not mix
  // with the tint before it.
  const theme::ThemeColors tinted = tinted_palette(palette_, tab.color);
  cx.app().update_view(*handle, [&](TerminalView& view, TerminalView::Context& tcx) {
    view.apply_theme_colors(tinted, tcx);
  });
}

// While the close question is open, focus that lands on a child view is sent back to the window,
// so that the question keeps receiving keys.
void WorkspaceView::on_focus(std::optional<core::EntityId> descendant, core::ViewContextBase& cx) {
  if (descendant && model_.pending_close_command) {
    cx.app().push_effect(core::FocusEffect{cx.window_id(), cx.view_id()});
  }
}

core::KeymapContext WorkspaceView::keymap_context(const core::AppContext& app) const {
  core::KeymapContext context;
  context.identifiers.emplace(kWorkspaceViewName);
  // The close-tab question is modal: the window's shortcuts wait until it is answered.
  if (model_.pending_close_command) context.values.emplace(kModalDialogKey, "1");
  if (const WorkspaceTab* active = model_.active_tab()) {
    if (auto handle = pane(active->view)) {
      const auto* view = app.read_view(*handle);
      // An atomic flag shared with the key handler in `render`; its value is read at this moment
      // and not watched.
      if (view != nullptr && view->command_running->load()) {
        context.values.emplace(kProgramRunningKey, "1");
      }
    }
  }
  return context;
}

// --- actions ----------------------------------------------------------------------------------

void WorkspaceView::handle_action(const WorkspaceAction& action, Context& cx) {
  WorkspaceViewHost host(*this, cx);
  // Runs before the model changes, because the panels need to see the action against the state it
  // was asked in.
  side_panels_.before_action(action, model_, cx);
  model_.handle(action, host);
  // Covers actions that change tabs without a call to active_tab_changed, such as MoveTabUp or
  // SetTabColor.
  sync_side_panels(cx);
}

std::optional<std::string> WorkspaceView::running_work_in_window(
    const core::AppContext& app) const {
  for (const auto& [view, pane] : panes_) {
    // One answer is enough to hold up a close, so the first command found is returned and the rest
    // are not looked at.
    if (auto command = running_command(pane.uuid)) return command;
  }
  // An agent's background command or worker dies with its pane as a command does.
  for (const auto& [view, pane] : panes_) {
    const TerminalView* terminal = app.read_view(pane.view);
    const auto* agent = terminal ? terminal->agent_port() : nullptr;
    if (agent == nullptr) continue;
    auto tasks = agent->running_background_tasks();
    // Only the first background task of the agent is named, even if several are running.
    if (!tasks.empty()) return std::move(tasks.front().command);
  }
  return std::nullopt;
}

std::vector<std::string> WorkspaceView::panes_with_running_agent_turns(
    const core::AppContext& app) const {
  std::vector<std::string> panes;
  for (const auto& [view, pane] : panes_) {
    const TerminalView* terminal = app.read_view(pane.view);
    const auto* agent = terminal ? terminal->agent_port() : nullptr;
    // Gives pane ids, the text form of the pane's uuid, and not view ids.
    if (agent != nullptr && agent->turn_counts().run_active) panes.push_back(terminal->pane_id);
  }
  return panes;
}

// The pane id of the active tab's terminal; empty when there is no active tab or it is not a
// terminal.
std::optional<std::string> WorkspaceView::close_question_stand_in(
    const core::AppContext& app) const {
  const WorkspaceTab* active = model_.active_tab();
  auto handle = active ? pane(active->view) : std::nullopt;
  const TerminalView* view = handle ? app.read_view(*handle) : nullptr;
  if (view == nullptr) return std::nullopt;
  return view->pane_id;
}

// For each pane, the block of a command cut short is stored first and the work ended after that,
// while the session still shows the command as it ran.
void WorkspaceView::end_pane_work(core::AppContext& app) {
  for (const auto& [id, pane] : panes_) {
    if (const TerminalView* view = app.read_view(pane.view)) {
      auto stopped = app.read_model(view->session_model())
                         .read([&](const terminal::model::TerminalSessionState& s) {
                           return terminal::view::stopped_block_for(s, view->colors, unix_ms_now());
                         });
      if (stopped) store_block(pane, std::move(*stopped));
    }
    app.update_view(pane.view,
                    [](TerminalView& view, TerminalView::Context&) { view.end_work_for_close(); });
  }
}

// --- render -----------------------------------------------------------------------------------

namespace {

// Tab colours carry no alpha, so they are drawn fully opaque.
std::optional<theme::Rgba> rgba_of(std::optional<Rgb> color) {
  if (!color) return std::nullopt;
  return theme::Rgba{color->r, color->g, color->b, 255};
}

// What the window's controls ask, as the workspace's own action.
std::optional<WorkspaceAction> action_for(const window::WindowCommand& c) {
  using K = window::WindowCommandKind;
  switch (c.kind) {
    case K::ToggleLeftPanel:
      return action::ToggleLeftPanel{};
    case K::ToggleRightPanel:
      return action::ToggleRightPanel{};
    case K::OpenSearch:
      return action::OpenSearch{};
    case K::SignIn:
      return action::SignInFromHeader{};
    case K::OpenSettings:
      return action::OpenSettings{};
    case K::MinimizeWindow:
      return action::MinimizeWindow{};
    case K::ToggleMaximizeWindow:
      return action::ToggleMaximizeWindow{};
    case K::CloseWindow:
      return action::CloseWindow{};
    case K::NewAgentTab:
      return action::NewAgentTab{};
    case K::NewTab:
      return action::NewTab{};
    case K::NewTabWithShell:
      return action::NewTabWithShell{c.shell};
    case K::CloseNewTabPicker:
      return action::CloseNewTabPicker{};
    case K::SelectTab:
      return action::SelectTab{c.tab_id};
    case K::CloseTab:
      return action::CloseTab{c.tab_id};
    case K::RemoveTabFromSplit:
      return action::RemoveTabFromSplit{c.tab_id};
    case K::CloseTabMenu:
      return action::CloseTabMenu{};
    case K::CopyTabTitle:
      return action::CopyTabTitle{c.tab_id};
    case K::CopyTabCwd:
      return action::CopyTabCwd{c.tab_id};
    case K::StartRenameTab:
      return action::StartRenameTab{c.tab_id};
    case K::MoveTabUp:
      return action::MoveTabUp{c.tab_id};
    case K::MoveTabDown:
      return action::MoveTabDown{c.tab_id};
    case K::CloseOtherTabs:
      return action::CloseOtherTabs{c.tab_id};
    case K::SetTabColor: {
      std::optional<std::array<std::uint8_t, 4>> color;
      // No colour here means that the tab's colour is cleared, so the empty value is passed on and
      // not replaced.
      if (c.color)
        color = std::array<std::uint8_t, 4>{c.color->r, c.color->g, c.color->b, c.color->a};
      return action::SetTabColor{c.tab_id, color};
    }
    case K::CancelCloseTab:
      return action::CancelCloseTab{};
    case K::CloseTabConfirmed:
      return action::CloseTabConfirmed{c.tab_id};
    case K::BlurAll:
      return action::BlurAll{};
  }
  // A kind with no case above gives no action, and the caller then dispatches nothing.
  return std::nullopt;
}

}  // namespace

std::string WorkspaceView::pane_header_name(const WorkspaceTab& tab, core::AppContext& app) const {
  // A name the user gave wins; otherwise the header says what the tab's row in the left
  // panel says, so a tab has one name whatever title its shell sets (fish sets one at every
  // prompt, bash and zsh none).
  if (tab.custom_label && !kelmora_common::trim_unicode_white_space(*tab.custom_label).empty()) {
    return *tab.custom_label;
  }
  // A list of one tab run through the same summary as the panel's rows, so both places build the
  // name by the same steps. `front` relies on one summary coming back for the one tab.
  SummaryTab one{tab.id, tab.title, tab.custom_label, std::nullopt, std::nullopt};
  if (tab.content == TabContent::Terminal) one.terminal = pane(tab.view);
  const auto summaries = summarize_tabs(std::span(&one, 1), app);
  return left_panel::row_title(left_panel_entry(summaries.front()),
                               path_text(kelmora_common::paths::home_dir()));
}

// Reads the model, the panes and the services afresh for each drawing. Handlers made here must not
// keep pointers to tabs; they capture ids, flags and shared objects, since the tab list may have
// changed by the time they run.
core::ElementBox WorkspaceView::render(core::ViewContextBase& cx) {
  const core::EntityId self = cx.view_id();
  const core::WindowId window_id = cx.window_id();
  auto& app = cx.app();
  const WorkspaceTab* active = model_.active_tab();
  const std::optional<Rgb> active_color = active ? active->color : std::nullopt;

  window::WorkspaceWindowInput input;
  input.theme = palette_;
  // Passed beside the untinted palette, so the drawing code applies the active tab's colour
  // itself.
  input.active_tab_color = rgba_of(active_color);
  // The window's text follows the terminal font size the settings give every pane.
  input.font = window::WindowFont{ui_font_, terminal::view::terminal_font_size()};
  input.tab_label = active ? pane_header_name(*active, app) : std::string();
  input.hint = split_hint();
  // Session changes that cannot be saved are told on screen, not only in the log.
  if (auto problem = persistence_.save_problem()) {
    input.notice = "Session changes are not being saved: " + *problem;
  }
  input.settings_active = active != nullptr && active->content == TabContent::Settings;
  // The maximise caption shows restore while the window is maximised.
  if (app.has_singleton<core::WindowManager>()) {
    if (auto window = app.window_manager().platform_window(window_id)) {
      input.maximized = window->display_state() == core::WindowDisplayState::Maximized;
    }
  }

  const auto home = kelmora_common::paths::home_dir();
  const std::optional<std::string> home_text =
      home.empty() ? std::nullopt : std::optional(path_text(home));
  auto member = [&](const WorkspaceTab& tab) {
    window::PaneMember m;
    m.tab_id = tab.id;
    std::string directory;
    if (auto handle = pane(tab.view)) directory = path_text(pane_cwd(app, *handle));
    m.label = window::split_member_label(tab.custom_label, directory, home_text);
    m.content = std::make_unique<el::ChildView>(tab.view);
    // Keyed by tab id, so the hover and press state of a button stays with its tab when the
    // members change places.
    m.close_state = mouse_states_.general.get("split_close_" + std::to_string(tab.id));
    m.leave_state = mouse_states_.general.get("split_leave_" + std::to_string(tab.id));
    return m;
  };
  // The split is drawn only while the active tab belongs to it; otherwise the active tab has the
  // window to itself.
  if (model_.split && active != nullptr && model_.split->contains(active->id)) {
    for (auto id : model_.split->tab_ids) {
      // An id whose tab is no longer in the list is left out.
      if (const WorkspaceTab* tab = model_.find(id)) input.panes.push_back(member(*tab));
    }
    input.dividers = model_.split->dividers;
    input.side_by_side = model_.split->side_by_side;
  } else if (active != nullptr) {
    input.panes.push_back(member(*active));
  }
  input.focused_tab_id = model_.active_tab_id;
  input.tab_drag_active = model_.tab_drag_active;
  input.left_panel_open = model_.left_panel_open;
  input.right_panel_open = model_.right_panel_open;
  if (model_.left_panel_open) {
    // The open flag alone is not enough: without a view no panel is drawn.
    if (auto panel = side_panels_.left_view()) {
      input.left_panel =
          window::SidePanel{std::make_unique<el::ChildView>(*panel), left_panel_width_};
    }
  }
  if (model_.right_panel_open) {
    if (auto sidebar = side_panels_.project_view()) {
      input.right_panel =
          window::SidePanel{std::make_unique<el::ChildView>(*sidebar), right_panel_width_};
    }
  }
  input.background = window::theme_background(theme::theme_list(), palette_.id);
  input.signed_in = app.has_singleton<AuthManagerModel>() &&
                    app.singleton<AuthManagerModel>().manager->signed_in();
  input.picker_open = model_.new_tab_picker_open;
  input.picker_from_sidebar = model_.picker_from_sidebar;
  input.shells = kelmora_pty::available_shells();
  input.picker_shortcuts = {binding_label(action::NewAgentTab{}), binding_label(action::NewTab{})};
  if (model_.tab_menu_tab) {
    // A menu whose tab has been closed is not drawn, even if tab_menu_tab still holds its id.
    if (const WorkspaceTab* tab = model_.find(*model_.tab_menu_tab)) {
      // The menu is coloured by the active tab, while the colour it marks as chosen is that of the
      // tab it belongs to.
      input.tab_menu =
          window::TabMenuInput{window::window_palette(palette_, rgba_of(active_color)), input.font,
                               tab->id, rgba_of(tab->color), left_panel_width_.size()};
      input.tab_menu_states = side_panels_.menu_states(app);
    }
  }
  if (model_.pending_close_command) {
    input.pending_close = window::PendingClose{
        model_.pending_close_tab, *model_.pending_close_command, model_.close_stop_focused};
    input.on_dialog_key = [self](core::EventContext& ecx, const std::string& key) {
      // Goes out as an action and not as a direct change, so the answer passes through
      // handle_action like other input.
      ecx.dispatch_typed_action(self, WorkspaceAction(action::CloseTabDialogKey{key}));
    };
  }
  // The side panels draw from their widths (the left panel shows its sliders only when wide
  // enough): a drag of an edge changes a width without any event of theirs, so they are
  // drawn again with the window.
  input.on_resized = [window_id, self, left = side_panels_.left_view(),
                      project = side_panels_.project_view()](core::EventContext&,
                                                             core::AppContext& a) {
    a.notify_view(window_id, self);
    if (left) a.notify_view(window_id, *left);
    if (project) a.notify_view(window_id, *project);
  };
  const bool settings_active = input.settings_active;
  // A program running in the active pane gets its keys first (Ctrl+D ends its input): the
  // pane's own routing sees them after this handler.
  std::shared_ptr<std::atomic<bool>> running;
  if (active != nullptr) {
    if (auto handle = pane(active->view)) {
      // The shared flag itself is kept, so the handler sees whether a program runs when the key is
      // pressed and not when the window was drawn.
      if (const auto* view = app.read_view(*handle)) running = view->command_running;
    }
  }
  input.on_key_down = [self, settings_active, running](core::EventContext& ecx, core::AppContext&,
                                                       const core::KeyDown& key) {
    if (running && running->load()) return false;
    auto act = window_key_action(key.keystroke, settings_active);
    // False leaves the key unhandled here, so it can go on to the pane.
    if (!act) return false;
    ecx.dispatch_typed_action(self, std::move(*act));
    return true;
  };
  return window::render_workspace_window(
      std::move(input), mouse_states_,
      [self](core::EventContext& ecx, const window::WindowCommand& command) {
        if (auto act = action_for(command)) ecx.dispatch_typed_action(self, std::move(*act));
      });
}

void WorkspaceView::on_settings_event(const settings_window::SettingsEvent& event, Context& cx) {
  namespace se = settings_window::settings_event;
  if (const auto* theme = std::get_if<se::ThemeSelected>(&event)) {
    palette_ = theme::theme_colors_for_id(theme->theme_id);
    const WorkspaceTab* active = model_.active_tab();
    // The panels take the active tab's tint, while each pane below takes the tint of its own tab.
    side_panels_.set_colors(tinted_palette(palette_, active ? active->color : std::nullopt), cx);
    for (std::size_t i = 0; i < model_.tabs.size(); ++i) apply_palette(i, cx);
    cx.notify();
  } else if (std::holds_alternative<se::EditorSettingsChanged>(event)) {
    kelmora_common::log_info(
        kWorkspaceViewLog,
        "[settings] EditorSettingsChanged received — syncing all terminal panes");
    // The settings view exists only once settings were opened; before that there is nothing to
    // update.
    if (settings_) {
      const auto font = settings_font(cx.app(), ui_font_);
      cx.app().update_view(*settings_, [font](settings_window::SettingsView& view,
                                              settings_window::SettingsView::Context& scx) {
        view.apply_font(font, scx);
      });
    }
    for (const auto& [id, pane] : panes_) {
      cx.app().update_view(pane.view, [](TerminalView& view, TerminalView::Context& tcx) {
        view.apply_typography(tcx);
      });
    }
    // The settings may have changed the interface family, or, without one, the panes'.
    ui_font_ = ui_font_family(cx.app());
    for (const auto& tab : model_.tabs) {
      // Leaves at once when an interface family has loaded. Otherwise the first tab with a pane
      // supplies the family; settings tabs are passed over.
      if (ui_font_ != pembraui_core::fonts::kNoFamily) break;
      auto handle = pane(tab.view);
      if (!handle) continue;
      if (const auto* view = cx.app().read_view(*handle)) ui_font_ = view->font_family_id;
      break;
    }
    // The panels' texts that follow the terminal font size, which the panes have just set.
    side_panels_.redraw(cx);
    cx.notify();
  } else if (std::holds_alternative<se::CloseRequested>(event)) {
    WorkspaceViewHost host(*this, cx);
    // The model hands focus to the tab that is left, or to a new terminal if settings was the only
    // one.
    model_.close_settings_tab(host);
  }
}

}  // namespace kelmora::workspace
