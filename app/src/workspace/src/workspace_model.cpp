/*
 * Applies a requested action to a window's tabs, split, dialogs and panel flags, and reaches
 * panes, focus, title and storage through the WorkspaceHost it is given. `handle` picks a branch
 * by the action's type; a branch that changes tabs usually edits the list and the split first,
 * then sets the active id, then calls focus_active_tab to move the keyboard and tell the host.
 * Some branches call `handle` again with another action, and each such call decides on its own
 * whether to save the layout. Tabs are carried between steps by id, because adding or erasing a
 * tab can invalidate pointers and iterators into the list.
 */
#include "workspace/workspace_model.hpp"

#include <algorithm>

#include "kelmora_common/overloaded.hpp"
#include "kelmora_common/utf8.hpp"

namespace kelmora::workspace {
namespace {

// A split needs two tabs. Taking 4 out of [4, 7] leaves [7], so the group is reset and tab 7 is
// shown alone. Call this after a removal, before the split is used again.
void dissolve_if_small(std::optional<SplitGroup>& split) {
  if (split && split->tab_ids.size() < 2) split.reset();
}

}  // namespace

// Null for an unknown id. The pointer is into `tabs`, so use it before the list is next changed.
WorkspaceTab* WorkspaceModel::find(std::uint64_t id) {
  auto it = std::ranges::find(tabs, id, &WorkspaceTab::id);
  return it == tabs.end() ? nullptr : &*it;
}

const WorkspaceTab* WorkspaceModel::find(std::uint64_t id) const {
  auto it = std::ranges::find(tabs, id, &WorkspaceTab::id);
  return it == tabs.end() ? nullptr : &*it;
}

// The position holds only until a tab is added, erased or moved; keep the id when the position is
// needed across such a step.
std::optional<std::size_t> WorkspaceModel::index_of(std::uint64_t id) const {
  auto it = std::ranges::find(tabs, id, &WorkspaceTab::id);
  if (it == tabs.end()) return std::nullopt;
  return static_cast<std::size_t>(it - tabs.begin());
}

// Returns a tab that is not yet in `tabs`: the caller adds it and sets active_tab_id. The keyboard
// and focused_pane have already moved to its pane by then.
WorkspaceTab WorkspaceModel::new_terminal_tab(WorkspaceHost& host, std::optional<std::string> label,
                                              const std::optional<std::string>& shell, bool agent) {
  WorkspaceTab tab;
  // The counter only goes up here, so the id of a closed tab is not handed to a later one.
  tab.id = next_tab_id++;
  tab.view = host.open_terminal_pane(shell, agent);
  tab.title = std::string(agent ? kAgentTitle : kNewSessionTitle);
  tab.custom_label = std::move(label);
  focused_pane = tab.view;
  host.focus(tab.view);
  return tab;
}

// Run this after active_tab_id and `tabs` agree: it does nothing when there is no active tab.
void WorkspaceModel::focus_active_tab(WorkspaceHost& host) {
  const WorkspaceTab* tab = active_tab();
  if (tab == nullptr) return;
  // Recorded even while the close question holds the keyboard, because side panels and the window
  // title go by the focused pane.
  focused_pane = tab->view;
  // While the close-tab question is on show it keeps the keyboard.
  host.focus(pending_close_command ? std::nullopt : std::optional(tab->view));
  host.active_tab_changed();
  host.notify();
}

// Shows the settings tab that is already open, and adds one only when there is none, so repeated
// calls do not pile up settings tabs.
void WorkspaceModel::open_settings_tab(WorkspaceHost& host) {
  new_tab_picker_open = false;
  auto settings = std::ranges::find(tabs, TabContent::Settings, &WorkspaceTab::content);
  if (settings != tabs.end()) {
    // The split stays only when settings is one of its members; otherwise the settings tab takes
    // the whole window.
    if (split && !split->contains(settings->id)) split.reset();
    active_tab_id = settings->id;
    focus_active_tab(host);
  } else {
    split.reset();
    WorkspaceTab tab;
    tab.content = TabContent::Settings;
    tab.view = host.settings_view();
    tab.title = std::string(kSettingsTitle);
    tab.custom_label = std::string(kSettingsTitle);
    tab.id = next_tab_id++;
    focused_pane = tab.view;
    host.focus(tab.view);
    active_tab_id = tab.id;
    tabs.push_back(std::move(tab));
    // The host looks up the active tab in this call, so the tab has to be in the list already.
    host.active_tab_changed();
  }
  // Set after active_tab_changed, because the view's host recomputes this flag in that call and
  // would overwrite an earlier value.
  right_panel_open = false;
  host.settings_opened();
  host.notify();
}

void WorkspaceModel::close_settings_tab(WorkspaceHost& host) {
  auto settings = std::ranges::find(tabs, TabContent::Settings, &WorkspaceTab::content);
  if (settings == tabs.end()) return;
  // Copied now: the erase below invalidates `settings`, and the id is still compared after it.
  const std::uint64_t id = settings->id;
  if (split) {
    remove_from_split(*split, id);
    dissolve_if_small(split);
  }
  tabs.erase(settings);
  if (tabs.empty()) {
    // A window keeps at least one tab, so closing the last one opens a plain terminal in its
    // place.
    tabs.push_back(new_terminal_tab(host, std::nullopt, std::nullopt, false));
    active_tab_id = tabs.back().id;
  } else if (active_tab_id == id) {
    // The last tab in the list takes over here, while CloseTabConfirmed picks the neighbour of the
    // closed one. A tab other than settings that was active stays active.
    active_tab_id = tabs.back().id;
  }
  focus_active_tab(host);
  host.notify();
}

// Opens a terminal next to the active tab. Without a split the two form one, [a, b]; in a split
// [1, 2] with 1 active, new tab 9 gives [1, 9, 2]. An existing split keeps its direction, so
// `side_by_side` counts only for a new one.
void WorkspaceModel::split_active_tab(WorkspaceHost& host, bool side_by_side) {
  const std::uint64_t a = active_tab_id;
  tabs.push_back(new_terminal_tab(host, std::nullopt, std::nullopt, false));
  const std::uint64_t b = tabs.back().id;
  if (!split) {
    split = new_split(a, b, side_by_side);
  } else {
    insert_after_in_split(*split, a, b);
  }
  active_tab_id = b;
  focus_active_tab(host);
  host.refresh_tab_titles();
  tab_menu_tab.reset();
  host.save_layout();
  host.notify();
}

// With a split of [2, 3], selecting 3 keeps both on screen, while selecting 5 ends the split and
// shows 5 alone.
void WorkspaceModel::keep_split_if_member(std::uint64_t tab_id) {
  if (split && !split->contains(tab_id)) split.reset();
}

// Runs one action to its end, including the nested actions it leads to. The visitor's answer says
// whether the layout is saved afterwards; a nested call saves for itself, whatever the outer
// branch answers.
void WorkspaceModel::handle(const WorkspaceAction& request, WorkspaceHost& host) {
  // A handler that returns early answers false: it ends without saving.
  auto step = [&](const auto& a) -> bool {
    using A = std::decay_t<decltype(a)>;
    namespace ac = action;
    if constexpr (std::is_same_v<A, ac::NewWindow>) {
      host.window_request(WindowRequest::NewWindow);
    } else if constexpr (std::is_same_v<A, ac::MinimizeWindow>) {
      host.window_request(WindowRequest::Minimize);
    } else if constexpr (std::is_same_v<A, ac::ToggleMaximizeWindow>) {
      host.window_request(WindowRequest::ToggleMaximize);
    } else if constexpr (std::is_same_v<A, ac::CloseWindow>) {
      host.window_request(WindowRequest::Close);
    } else if constexpr (std::is_same_v<A, ac::SignInFromHeader>) {
      host.window_request(WindowRequest::SignIn);
      host.notify();
    } else if constexpr (std::is_same_v<A, ac::OpenSettings>) {
      // Asking for settings while they are the active tab closes them, so one shortcut or button
      // works as a toggle.
      const WorkspaceTab* active = active_tab();
      if (active != nullptr && active->content == TabContent::Settings) {
        close_settings_tab(host);
      } else {
        open_settings_tab(host);
      }
    } else if constexpr (std::is_same_v<A, ac::CloseSettings>) {
      close_settings_tab(host);
    } else if constexpr (std::is_same_v<A, ac::NewTab> || std::is_same_v<A, ac::NewTabWithShell> ||
                         std::is_same_v<A, ac::NewAgentTab>) {
      new_tab_picker_open = false;
      std::optional<std::string> shell;
      // Only NewTabWithShell has a `shell` member; `if constexpr` keeps this line from being
      // compiled for the other two actions.
      if constexpr (std::is_same_v<A, ac::NewTabWithShell>) shell = a.shell;
      constexpr bool agent = std::is_same_v<A, ac::NewAgentTab>;
      auto tab = new_terminal_tab(
          host, agent ? std::optional<std::string>(kAgentTitle) : std::nullopt, shell, agent);
      active_tab_id = tab.id;
      // A new tab is shown alone, so any split ends.
      split.reset();
      tabs.push_back(std::move(tab));
      focus_active_tab(host);
      host.refresh_tab_titles();
      tab_menu_tab.reset();
      host.notify();
    } else if constexpr (std::is_same_v<A, ac::SplitActiveTabHorizontal>) {
      split_active_tab(host, false);
    } else if constexpr (std::is_same_v<A, ac::SplitActiveTabVertical>) {
      split_active_tab(host, true);
    } else if constexpr (std::is_same_v<A, ac::SelectTab>) {
      // An unknown id changes nothing, such as a tab closed between the click and this call.
      if (find(a.tab_id) == nullptr) return true;
      keep_split_if_member(a.tab_id);
      active_tab_id = a.tab_id;
      focus_active_tab(host);
      host.refresh_tab_titles();
      tab_menu_tab.reset();
      rename.reset();
      host.notify();
    } else if constexpr (std::is_same_v<A, ac::SwitchTabNext> ||
                         std::is_same_v<A, ac::SwitchTabPrev>) {
      auto at = index_of(active_tab_id);
      if (tabs.empty() || !at) return true;
      const std::size_t n = tabs.size();
      // Wraps at both ends. With 3 tabs, next from index 2 is (2 + 1) % 3 = 0, and previous from 0
      // is (0 + 3 - 1) % 3 = 2. Adding n before subtracting keeps the unsigned value from going
      // below zero.
      const std::size_t next =
          std::is_same_v<A, ac::SwitchTabNext> ? (*at + 1) % n : (*at + n - 1) % n;
      handle(ac::SelectTab{tabs[next].id}, host);
    } else if constexpr (std::is_same_v<A, ac::MoveTabUp> || std::is_same_v<A, ac::MoveTabDown>) {
      auto at = index_of(a.tab_id);
      if (!at) return true;
      constexpr bool up = std::is_same_v<A, ac::MoveTabUp>;
      // Moving does not wrap: the first tab cannot go up, nor the last one down.
      if (up ? *at == 0 : *at + 1 == tabs.size()) return true;
      // The active tab, the split and the menus refer to tabs by id, so swapping positions leaves
      // them pointing at the same tabs.
      std::swap(tabs[*at], tabs[up ? *at - 1 : *at + 1]);
      tab_menu_tab.reset();
      host.notify();
    } else if constexpr (std::is_same_v<A, ac::BeginTabDrag>) {
      // Redraws only on a change, so repeated begin events during one drag cost nothing.
      if (!tab_drag_active) {
        tab_drag_active = true;
        host.notify();
      }
    } else if constexpr (std::is_same_v<A, ac::EndTabDrag>) {
      if (tab_drag_active) {
        tab_drag_active = false;
        host.notify();
      }
    } else if constexpr (std::is_same_v<A, ac::CloseActive>) {
      handle(ac::CloseTab{active_tab_id}, host);
    } else if constexpr (std::is_same_v<A, ac::CloseTab>) {
      const WorkspaceTab* tab = find(a.tab_id);
      if (tab != nullptr && tab->content == TabContent::Terminal) {
        if (auto command = host.running_command(*tab)) {
          // pending_close_command being set is what marks the question as open; pending_close_tab
          // has a meaning only while it is.
          pending_close_tab = a.tab_id;
          pending_close_command = std::move(command);
          // The question opens with the cancelling choice focused, so pressing Enter at once keeps
          // the command running.
          close_stop_focused = false;
          // The question takes the keyboard: nothing typed reaches the pane under it.
          host.focus(std::nullopt);
          host.notify();
          return false;
        }
      }
      handle(ac::CloseTabConfirmed{a.tab_id}, host);
    } else if constexpr (std::is_same_v<A, ac::CloseTabConfirmed>) {
      // Cleared first: focus_active_tab would otherwise leave the keyboard with the window, and
      // the queue loop at the end would not run.
      pending_close_command.reset();
      auto at = index_of(a.tab_id);
      // Has to come before release_tab, since the host finds the pane's stored data through the
      // entry that release_tab removes.
      if (at && tabs[*at].content == TabContent::Terminal) host.forget_pane(tabs[*at]);
      if (split) {
        remove_from_split(*split, a.tab_id);
        dissolve_if_small(split);
      }
      if (!at) return true;
      const bool was_active = active_tab_id == a.tab_id;
      // Taken out of the list before the host drops its pane, so no lookup during the release
      // finds a tab whose pane is going away.
      WorkspaceTab closed = std::move(tabs[*at]);
      tabs.erase(tabs.begin() + static_cast<std::ptrdiff_t>(*at));
      host.release_tab(closed);
      if (tabs.empty()) {
        tabs.push_back(new_terminal_tab(host, std::nullopt, std::nullopt, false));
        active_tab_id = tabs.back().id;
      } else if (was_active) {
        // The tab that slid into the freed place becomes active. Of four tabs, closing index 1
        // activates the new index 1; closing index 3 leaves three, and min(3, 2) gives index 2.
        active_tab_id = tabs[std::min(*at, tabs.size() - 1)].id;
      }
      focus_active_tab(host);
      host.notify();
      // Closing the other tabs goes on with the next tab that runs a command.
      while (!close_queue.empty() && !pending_close_command) {
        // Popped before the nested call, because that call may come back to this loop and drain
        // the same queue. The loop stops once a question opens, and the answer to it resumes the
        // rest.
        const std::uint64_t next = close_queue.front();
        close_queue.pop_front();
        if (find(next) != nullptr) handle(ac::CloseTab{next}, host);
      }
    } else if constexpr (std::is_same_v<A, ac::CancelCloseTab>) {
      if (!pending_close_command) return false;
      pending_close_command.reset();
      // Cancelling one question drops the remaining ones too: tabs still waiting in the queue stay
      // open.
      close_queue.clear();
      focus_active_tab(host);
      host.notify();
    } else if constexpr (std::is_same_v<A, ac::CloseTabDialogKey>) {
      if (!pending_close_command) return false;
      if (a.key == "escape") {
        handle(ac::CancelCloseTab{}, host);
      } else if (a.key == "tab" || a.key == "left" || a.key == "right") {
        // There are two choices, so Tab and either arrow all do the same: switch to the other one.
        close_stop_focused = !close_stop_focused;
        host.notify();
        return false;
      } else if (a.key == "enter" || a.key == "space") {
        if (close_stop_focused) {
          handle(ac::CloseTabConfirmed{pending_close_tab}, host);
        } else {
          handle(ac::CancelCloseTab{}, host);
        }
      }
    } else if constexpr (std::is_same_v<A, ac::CloseOtherTabs>) {
      if (find(a.tab_id) == nullptr) return true;
      // The kept tab is made active first, so closing the others does not count as closing the
      // active tab and moves no activity between neighbours.
      active_tab_id = a.tab_id;
      // Idle tabs close at once; each tab that runs a command asks first, one at a time.
      std::vector<std::uint64_t> idle;
      std::deque<std::uint64_t> busy;
      for (const auto& tab : tabs) {
        if (tab.id == a.tab_id) continue;
        // A settings tab runs no command and so counts as idle. Only ids are collected, since each
        // close below erases from `tabs`.
        const bool running = tab.content == TabContent::Terminal && host.running_command(tab);
        if (running) {
          busy.push_back(tab.id);
        } else {
          idle.push_back(tab.id);
        }
      }
      // Each confirmed close drains close_queue, so entries left from an earlier round must be
      // gone before the idle tabs are closed.
      close_queue.clear();
      for (auto id : idle) handle(ac::CloseTabConfirmed{id}, host);
      // Filled only after the idle tabs are closed; earlier, the first idle close would already
      // start asking about the busy ones.
      close_queue = std::move(busy);
      if (!close_queue.empty()) {
        const std::uint64_t first = close_queue.front();
        close_queue.pop_front();
        // Checks the command again: if it has ended by now, the tab closes without a question and
        // the queue moves on to the next.
        handle(ac::CloseTab{first}, host);
      }
      active_tab_id = a.tab_id;
      focus_active_tab(host);
      tab_menu_tab.reset();
      host.notify();
    } else if constexpr (std::is_same_v<A, ac::DropTabIntoSplit>) {
      // The drag is over whether or not the drop is accepted, so a refused drop still redraws.
      tab_drag_active = false;
      if (find(a.src_tab_id) == nullptr || find(a.target_tab_id) == nullptr ||
          a.src_tab_id == a.target_tab_id) {
        host.notify();
        return true;
      }
      // Dropping 5 on the right of 3 gives [3, 5] side by side; dropping it on the top of 3 gives
      // [5, 3] stacked.
      const bool after = a.side == ac::DropSide::Right || a.side == ac::DropSide::Bottom;
      const bool side_by_side = a.side == ac::DropSide::Left || a.side == ac::DropSide::Right;
      if (!split) {
        split = after ? new_split(a.target_tab_id, a.src_tab_id, side_by_side)
                      : new_split(a.src_tab_id, a.target_tab_id, side_by_side);
      } else {
        // Removed before it is inserted, so a tab moved within the split is not listed twice: in
        // [1, 2, 3], dropping 1 to the right of 3 gives [2, 3] and then [2, 3, 1].
        remove_from_split(*split, a.src_tab_id);
        if (after) {
          insert_after_in_split(*split, a.target_tab_id, a.src_tab_id);
        } else {
          insert_before_in_split(*split, a.target_tab_id, a.src_tab_id);
        }
      }
      dissolve_if_small(split);
      active_tab_id = a.src_tab_id;
      focus_active_tab(host);
      host.refresh_tab_titles();
      host.notify();
    } else if constexpr (std::is_same_v<A, ac::RemoveTabFromSplit>) {
      if (!split) return true;
      // The members that stay, in order; the first becomes active. Taking 4 out of [4, 6, 8]
      // activates 6, and taking 4 out of [4, 6] also ends the split.
      std::vector<std::uint64_t> rest;
      for (auto id : split->tab_ids) {
        if (id != a.tab_id) rest.push_back(id);
      }
      if (rest.empty()) return true;
      remove_from_split(*split, a.tab_id);
      dissolve_if_small(split);
      active_tab_id = rest.front();
      focus_active_tab(host);
      host.refresh_tab_titles();
      host.notify();
    } else if constexpr (std::is_same_v<A, ac::ToggleTabMenu>) {
      if (tab_menu_tab == a.tab_id) {
        tab_menu_tab.reset();
      } else {
        tab_menu_tab = a.tab_id;
      }
      host.notify();
    } else if constexpr (std::is_same_v<A, ac::CloseTabMenu>) {
      tab_menu_tab.reset();
      host.notify();
    } else if constexpr (std::is_same_v<A, ac::StartRenameTab>) {
      const WorkspaceTab* tab = find(a.tab_id);
      if (tab == nullptr) return true;
      // Editing starts from the name the tab has now: the user's own, or else the title from the
      // shell.
      rename = RenameState{a.tab_id, tab->custom_label.value_or(tab->title)};
      host.notify();
    } else if constexpr (std::is_same_v<A, ac::CommitRenameTab>) {
      // Copied into its own string, because `rename` is reset before the text is used.
      std::string text =
          rename ? std::string(kelmora_common::trim_unicode_white_space(rename->text)) : "";
      rename.reset();
      if (WorkspaceTab* tab = find(a.tab_id)) {
        // A name that is empty after trimming removes the custom label, so the tab follows its
        // shell's title again.
        tab->custom_label = text.empty() ? std::nullopt : std::optional(std::move(text));
      }
      focus_active_tab(host);
      host.notify();
    } else if constexpr (std::is_same_v<A, ac::CancelRenameTab>) {
      rename.reset();
      focus_active_tab(host);
      host.notify();
    } else if constexpr (std::is_same_v<A, ac::SetTabColor>) {
      if (auto at = index_of(a.tab_id)) {
        // Only the first three components are taken; the fourth, alpha, has no place in a tab
        // colour.
        tabs[*at].color = a.color ? std::optional(Rgb{(*a.color)[0], (*a.color)[1], (*a.color)[2]})
                                  : std::nullopt;
        host.palette_changed(*at);
      }
      tab_menu_tab.reset();
      host.notify();
    } else if constexpr (std::is_same_v<A, ac::CopyTabTitle>) {
      if (const WorkspaceTab* tab = find(a.tab_id)) {
        host.copy_text(tab->custom_label.value_or(tab->title));
      }
      tab_menu_tab.reset();
      host.notify();
    } else if constexpr (std::is_same_v<A, ac::CopyTabCwd>) {
      if (const WorkspaceTab* tab = find(a.tab_id)) host.copy_text(host.tab_cwd_text(*tab));
      tab_menu_tab.reset();
      host.notify();
    } else if constexpr (std::is_same_v<A, ac::SetSidebarViewMode>) {
      sidebar_view_mode = a.mode;
    } else if constexpr (std::is_same_v<A, ac::FocusSidebarSearch>) {
      tab_menu_tab.reset();
      host.notify();
    } else if constexpr (std::is_same_v<A, ac::ToggleLeftPanel>) {
      left_panel_open = !left_panel_open;
      host.notify();
    } else if constexpr (std::is_same_v<A, ac::ToggleRightPanel>) {
      right_panel_open = !right_panel_open;
      host.notify();
    } else if constexpr (std::is_same_v<A, ac::ToggleNewTabPicker>) {
      picker_from_sidebar = false;
      new_tab_picker_open = !new_tab_picker_open;
      host.notify();
    } else if constexpr (std::is_same_v<A, ac::ToggleNewTabPickerFromSidebar>) {
      // Closes the picker only if the sidebar opened it. A picker opened from elsewhere stays open
      // on the first press and is marked as the sidebar's; a second press closes it.
      if (new_tab_picker_open && picker_from_sidebar) {
        new_tab_picker_open = false;
      } else {
        new_tab_picker_open = true;
        picker_from_sidebar = true;
      }
      host.notify();
    } else if constexpr (std::is_same_v<A, ac::CloseNewTabPicker>) {
      new_tab_picker_open = false;
      host.notify();
    } else if constexpr (std::is_same_v<A, ac::BlurAll>) {
      new_tab_picker_open = false;
      rename.reset();
      tab_menu_tab.reset();
      // The keyboard goes back to the active tab: a press that does not focus an input of
      // its own (a title-bar button, the panel's background) must not leave the typing
      // going nowhere; a press on an input focuses that input after this. The tab stays
      // the active one, so nothing the window shows of it changes.
      if (pending_close_command) {
        // The close-tab question keeps the keyboard until it is answered.
        host.focus(std::nullopt);
      } else if (const WorkspaceTab* tab = active_tab()) {
        focused_pane = tab->view;
        host.focus(tab->view);
      }
      host.notify();
    } else if constexpr (std::is_same_v<A, ac::RunActivePaneCommand>) {
      const WorkspaceTab* tab = active_tab();
      if (tab == nullptr) return true;
      focused_pane = tab->view;
      host.focus(tab->view);
      host.run_in_pane(*tab, a);
    }
    // OpenSearch and SidebarSearchInput change nothing of the workspace.
    return true;
  };
  if (std::visit(step, request.value)) host.save_layout();
}

}  // namespace kelmora::workspace
