// The user's answers to the agent (approvals, questions, plans, the queue, stop and
// continue, checkpoints) and the self-heal and correction actions on failed blocks.

#include "actions/terminal_action_arms.hpp"
#include "kelmora_common/log.hpp"
#include "pane/pane_support.hpp"
#include "settings/app_settings.hpp"

namespace kelmora::terminal::view {

using Arms = TerminalActionArms;
using Context = TerminalActionArms::Context;
using kelmora_common::log_info;

namespace {

std::filesystem::path agent_session_cwd(const TerminalView& v) {
  std::lock_guard lock(v.session()->mutex);
  return v.session()->state.cwd;
}

}  // namespace

// --- approvals

// The approval's editor holds a reason for the card on show only: whichever way that card
// is decided, the next one opens with an empty editor.
void Arms::run(TerminalView& v, const actions::ApproveAgentAction& a, Context& cx) {
  v.feedback_editor_->set_text("");
  if (!v.agent_) return;
  if (auto line = v.agent_->approve_action(a.action_id)) v.run_shell_input(std::move(*line), cx);
}

void Arms::run(TerminalView& v, const actions::AllowToolAlways& a, Context& cx) {
  v.feedback_editor_->set_text("");
  if (!v.agent_) return;
  if (auto line = v.agent_->allow_tool_always(a.action_id)) {
    v.run_shell_input(std::move(*line), cx);
  }
}

void Arms::run(TerminalView& v, const actions::RejectAgentAction& a, Context&) {
  if (v.agent_) v.agent_->reject_action(a.action_id, a.feedback);
  v.feedback_editor_->set_text("");
}

// --- questions

void Arms::run(TerminalView& v, const actions::PickAgentQuestionOption& a, Context&) {
  if (v.agent_) v.agent_->pick_question_option(a.action_id, a.option);
  v.answer_editor_->set_text("");
}

void Arms::run(TerminalView& v, const actions::ConfirmAgentQuestion& a, Context&) {
  if (v.agent_) v.agent_->submit_question_answers(a.action_id);
  v.answer_editor_->set_text("");
}

void Arms::run(TerminalView& v, const actions::SubmitAgentQuestionText& a, Context&) {
  const std::string text = pane_support::trimmed(v.answer_editor().text());
  if (text.empty() || !v.agent_) return;
  v.agent_->submit_question_text(a.action_id, text);
  v.answer_editor_->set_text("");
}

// --- the run and plans

void Arms::run(TerminalView& v, const actions::CancelQueuedMessage& a, Context&) {
  if (v.agent_) v.agent_->cancel_queued_message(a.queue_id);
}

void Arms::run(TerminalView& v, const actions::ApprovePlan& a, Context&) {
  if (v.agent_) v.agent_->approve_plan(a.plan_id);
}

void Arms::run(TerminalView& v, const actions::RefinePlan& a, Context& cx) {
  if (v.agent_) v.agent_->refine_plan(a.plan_id);
  v.focus_input_target(cx);
}

void Arms::run(TerminalView& v, const actions::AcceptAllAgentChanges&, Context& cx) {
  if (v.agent_) v.agent_->clear_pending_changes();
  v.git_panel.diff_open = false;
  v.agent_change_count = 0;
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::ClearAgentConversation&, Context&) {
  v.popups.checkpoint_preview.reset();
  if (v.agent_) v.agent_->reset_conversation();
}

void Arms::run(TerminalView& v, const actions::StopAgentStream&, Context& cx) {
  // Stopping the agent also ends the command it has running in this pane's shell (its
  // entry goes once the block finishes, so a listed command is still running). A command
  // whose block has only just opened is found first.
  v.bind_agent_commands();
  if (v.runs_agent_command() && v.command_active()) {
    v.interrupt(cx);
    for (auto& [block, command] : v.agent_commands_) {
      command.stopped = true;
      log_info(kViewLogTarget, "[agent] stop button killed foreground command task {}",
               command.task_id);
    }
    for (auto& command : v.unbound_agent_commands_) command.stopped = true;
  }
  v.feedback_editor_->set_text("");
  if (v.agent_) v.agent_->stop_run();
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::CancelAgentCommand& a, Context& cx) {
  // A command the agent runs in this pane's shell is interrupted there; one it runs in
  // the background (or a worker) is ended by the agent.
  bool cancelled = false;
  for (const auto& [block, command] : v.agent_commands_) {
    if (command.task_id != a.task_id) continue;
    if (v.command_active()) {
      v.interrupt(cx);
      cancelled = true;
    }
    break;
  }
  if (!cancelled && v.agent_) cancelled = v.agent_->cancel_background_task(a.task_id);
  if (cancelled) log_info(kViewLogTarget, "[agent] user cancelled command task {}", a.task_id);
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::ContinueAgent&, Context& cx) {
  v.submit_agent_query("continue", cx);
}

// --- checkpoints

void Arms::run(TerminalView& v, const actions::RevertLastAgentTurnConfirmed&, Context& cx) {
  if (!v.confirmation_allows(actions::RevertLastAgentTurnConfirmed{})) return;
  const std::string message =
      v.agent_ ? v.agent_->revert_last_agent_turn() : "No agent checkpoint to revert.";
  log_info(kViewLogTarget, "[checkpoint] {}", message);
  v.refresh_git_status(agent_session_cwd(v));
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::RestoreToMessageConfirmed& a, Context& cx) {
  // The open preview of this very request is where the user confirms; anything else (a
  // stale button, the automation bridge) needs the confirmation dialog's answer.
  const bool from_preview = v.popups.checkpoint_preview == a.block_id;
  if (!from_preview && !v.confirmation_allows(a)) return;
  v.popups.checkpoint_preview.reset();
  const std::string message =
      v.agent_ ? v.agent_->restore_to_message(a.block_id) : "No agent checkpoint to restore.";
  log_info(kViewLogTarget, "[checkpoint] restore-to-message: {}", message);
  v.refresh_git_status(agent_session_cwd(v));
  cx.notify();
}

// --- self-heal and corrections

void Arms::run(TerminalView& v, const actions::AnalyzeBlock& a, Context& cx) {
  v.analyzing_blocks.erase(a.block_id);
  v.request_block_analysis(a.block_id, cx);
}

void Arms::run(TerminalView& v, const actions::RunBlockFix& a, Context& cx) {
  if (!v.self_heal_) return;
  if (auto fix = v.self_heal_->suggested_command(a.block_id)) {
    v.editor().set_text(std::move(*fix));
    cx.notify();
  }
}

void Arms::run(TerminalView& v, const actions::DismissBlockFix& a, Context& cx) {
  if (v.self_heal_) v.self_heal_->dismiss_fix(a.block_id);
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::RevealBlockFix& a, Context& cx) {
  v.revealed_fixes.insert(a.block_id);
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::AutoFixBlock& a, Context& cx) {
  auto request = v.block_analysis_request(a.block_id);
  if (!request) return;
  // The fix agent thinks with the model the user picked for the agent.
  v.self_heal_->start_fix(std::move(*request), settings::AppSettings::current()->selected_model);
  v.poll_self_heal(cx);
}

void Arms::run(TerminalView& v, const actions::ApplyCorrection&, Context& cx) {
  v.apply_correction(cx);
}

void Arms::run(TerminalView& v, const actions::DismissCorrection&, Context& cx) {
  v.correction.reset();
  cx.notify();
}

}  // namespace kelmora::terminal::view
