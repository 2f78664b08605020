// Confirmations: the arms that ask before a destructive action, the dialog's answers, and
// the close-window confirmation's answers. Also the handler's frame, which every action
// goes through.

#include <fmt/format.h>

#include "actions/terminal_action_arms.hpp"
#include "kelmora/terminal/manager/pty_writer.hpp"
#include "kelmora/terminal/view/input/slash_commands.hpp"
#include "kelmora/terminal/view/popups/close_confirmation.hpp"
#include "kelmora/terminal/view/popups/confirm_dialog.hpp"
#include "kelmora/terminal/view/session/running_commands.hpp"
#include "kelmora_common/log.hpp"
#include "pembraui_core/core/window_manager.hpp"

namespace kelmora::terminal::view {

using Arms = TerminalActionArms;
using Context = TerminalActionArms::Context;
using kelmora_common::log_info;
using kelmora_common::log_warn;

void TerminalView::handle_action(const TerminalAction& action, Context& cx) {
  if (action.clears_block_hints()) {
    selected_dir_entry.reset();
    selected_link.reset();
  }
  action.visit([&](const auto& arm) { TerminalActionArms::run(*this, arm, cx); });
}

bool TerminalView::confirmation_allows(const TerminalAction& action) const {
  if (resolving_confirmation_ && *resolving_confirmation_ == action) return true;
  // Only the confirmation dialog's own answer runs these (the automation bridge and stale
  // buttons dispatch them too).
  log_warn(kViewLogTarget, "[confirm] {} without its confirmation; ignored", action.name());
  return false;
}

// --- asking first

void Arms::run(TerminalView& v, const actions::DiscardBranchFile& a, Context& cx) {
  v.popups.pending_confirm = PendingConfirm{
      "Discard changes to this file?",
      "'" + a.rel_path + "' will be restored to its last committed state. This cannot be undone.",
      "Discard", TerminalAction{actions::DiscardBranchFileConfirmed{a.rel_path}}, true};
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::DiscardAllBranchChanges&, Context& cx) {
  const auto* model = v.git_status();
  if (model == nullptr || !model->git_status_snapshot() ||
      model->git_status_snapshot()->files.empty()) {
    return;
  }
  v.popups.pending_confirm = PendingConfirm{
      "Discard all changes?",
      "Every tracked file will be restored to its last committed state. New (untracked) files "
      "are left alone. This cannot be undone.",
      "Discard All", TerminalAction{actions::DiscardAllBranchChangesConfirmed{}}, true};
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::RevertLastAgentTurn&, Context& cx) {
  std::optional<std::string> body;
  if (v.agent_) {
    if (const auto changes = agent_last_checkpoint(*v.agent_))
      body = checkpoint_revert_body(*changes);
  }
  // Without a restore point the controller answers the confirmed revert itself.
  v.popups.pending_confirm =
      PendingConfirm{"Revert agent edits?", body.value_or(std::string(kRevertAgentEditsText)),
                     "Revert", TerminalAction{actions::RevertLastAgentTurnConfirmed{}}, true};
  cx.notify();
}

// --- the dialog's answers

void Arms::run(TerminalView& v, const actions::DismissConfirm&, Context& cx) {
  v.popups.pending_confirm.reset();
  v.popups.confirm_button_focused = false;
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::ConfirmDialogKey& a, Context& cx) {
  auto answers = confirm_dialog_answers(v, cx.window_id());
  if (!answers) return;
  if (a.key == "escape") {
    v.handle_action(answers->cancel, cx);
  } else if (a.key == "tab" || a.key == "left" || a.key == "right") {
    v.popups.confirm_button_focused = !v.popups.confirm_button_focused;
    cx.notify();
  } else if (a.key == "enter" || a.key == "space") {
    v.handle_action(v.popups.confirm_button_focused ? answers->confirm : answers->cancel, cx);
  }
}

void Arms::run(TerminalView& v, const actions::ResolveConfirm& a, Context& cx) {
  std::optional<PendingConfirm> pending = std::exchange(v.popups.pending_confirm, std::nullopt);
  v.popups.confirm_button_focused = false;
  // The carried action runs only when it is the one the dialog on show asked about.
  if (a.confirm && pending && pending->action && a.action.action &&
      *a.action.action == *pending->action) {
    const TerminalAction carried = *a.action.action;
    v.resolving_confirmation_ = carried;
    v.handle_action(carried, cx);
    v.resolving_confirmation_.reset();
  }
  cx.notify();
}

// --- the close-window confirmation

void TerminalView::end_work_for_close() {
  // The agent's background commands and workers end with the window; the command it runs
  // in the pane's shell goes with the shell.
  if (agent_) {
    for (const BackgroundTask& task : agent_->running_background_tasks()) {
      if (agent_->cancel_background_task(task.task_id)) {
        log_info(kViewLogTarget, "[agent] window close ended task {}", task.task_id);
      }
    }
  }
  // A request at work ends as stopped, so the stored conversation says so after a restart.
  if (agent_) agent_->stop_run();
  if (shell_) manager::PtyWriter::notify_interrupt(shell_->commands());
  // The scratch shell's process tree ends now, not whenever the window's views are freed.
  side_shell.shell.reset();
  // Only this pane's entry: the panes of other windows still run theirs, and closing those
  // windows or quitting still asks about them.
  set_running_command(pane_id, std::nullopt);
}

void Arms::run(TerminalView& v, const actions::ConfirmCloseWindow&, Context& cx) {
  const pembraui_core::core::WindowId window = cx.window_id();
  const bool quit = close_confirmation::pending_quit(window);
  if (quit) {
    close_confirmation::confirm_quit(window);
  } else {
    close_confirmation::confirm(window);
  }
  // The other panes of the window end theirs as the window's close goes through.
  v.end_work_for_close();
  cx.notify();
  if (quit) {
    cx.app().request_quit(0, std::nullopt);
  } else if (cx.app().has_singleton<pembraui_core::core::WindowManager>()) {
    cx.app().window_manager().close_window(window);
  }
}

void Arms::run(TerminalView& v, const actions::CancelCloseWindow&, Context& cx) {
  close_confirmation::cancel(cx.window_id());
  v.popups.confirm_button_focused = false;
  // The question may have stood in another pane of the window.
  cx.app().invalidate_window_views(cx.window_id());
  cx.notify();
}

}  // namespace kelmora::terminal::view
