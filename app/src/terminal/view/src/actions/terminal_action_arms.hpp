/*
 * Gives each action type its own overload of run, so the static type of the action alone picks the
 * arm and no switch is needed. An arm gets the view, the action's payload and the view's context,
 * changes the view or calls its agent, session or editors, and calls cx.notify() where it has
 * changed something the view must show. Nothing is kept between calls except in the view itself.
 * Arms such as OpenDirEntry and CopyBlockOutput hold the session mutex just long enough to take
 * what they need, and act on it after the lock is gone.
 */
#pragma once

// The arms of the terminal view's action handler, one per action, defined by family in
// the terminal_actions_*.cpp files. A friend of the view: the arms change its state.

#include <functional>
#include <string>
#include <utility>

#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "kelmora_common/thread.hpp"

namespace kelmora::terminal::view {

// Has no data and only static functions, so it is never constructed; as one type, a single friend
// declaration covers all the arms. An overload declared here without a definition compiles and
// fails at link time once it is called.
struct TerminalActionArms {
  using Context = TerminalView::Context;

  // Starts a git task's worker as the pane was built to.
  static void start_git_worker(TerminalView& v, std::string name,
                               std::move_only_function<void()> job) {
    // The pane may have been given its own starter; an empty one falls back to a plain thread.
    // Name and job are moved in one branch only, so neither may be used after this test.
    if (v.start_git_worker_) {
      v.start_git_worker_(std::move(name), std::move(job));
    } else {
      // Nothing joins a detached thread, so the job may outlive this call and the view. It must
      // own what it uses and not hold references to v or to the caller's locals.
      kelmora_common::spawn_thread(std::move(name), std::move(job)).detach();
    }
  }

  // Registers a git task of the pane with its status model until the handle goes.
  static git_status::GitRepoStatusModel::OperationHandle begin_git_operation(TerminalView& v);

  static void run(TerminalView& v, const actions::FocusOutput& a, Context& cx);
  static void run(TerminalView& v, const actions::FocusInput& a, Context& cx);
  static void run(TerminalView& v, const actions::RemovePendingAttachment& a, Context& cx);
  static void run(TerminalView& v, const actions::CloseCmdHistory& a, Context& cx);
  static void run(TerminalView& v, const actions::CmdHistResizeBy& a, Context& cx);
  static void run(TerminalView& v, const actions::CmdHistoryClick& a, Context& cx);
  static void run(TerminalView& v, const actions::OpenSideCmdHistory& a, Context& cx);
  static void run(TerminalView& v, const actions::AcceptRichGhost& a, Context& cx);
  static void run(TerminalView& v, const actions::CloseSideCommand& a, Context& cx);
  static void run(TerminalView& v, const actions::ResetSideShell& a, Context& cx);
  static void run(TerminalView& v, const actions::CancelSideCommand& a, Context& cx);
  static void run(TerminalView& v, const actions::SideCardResizeBy& a, Context& cx);
  static void run(TerminalView& v, const actions::SideShellFollowTail& a, Context& cx);
  static void run(TerminalView& v, const actions::AttachDroppedFiles& a, Context& cx);
  static void run(TerminalView& v, const actions::OpenImageViewer& a, Context& cx);
  static void run(TerminalView& v, const actions::CloseImageViewer& a, Context& cx);
  static void run(TerminalView& v, const actions::ImageViewerNav& a, Context& cx);
  // Drops both hints, the selected listing entry and the selected link.
  static void run(TerminalView& v, const actions::ClearBlockHints& a, Context& cx);
  static void run(TerminalView& v, const actions::HistoryUp& a, Context& cx);
  static void run(TerminalView& v, const actions::HistoryDown& a, Context& cx);
  static void run(TerminalView& v, const actions::HistorySearchOpen& a, Context& cx);
  static void run(TerminalView& v, const actions::HistorySearchUp& a, Context& cx);
  static void run(TerminalView& v, const actions::HistorySearchDown& a, Context& cx);
  static void run(TerminalView& v, const actions::HistorySearchAccept& a, Context& cx);
  static void run(TerminalView& v, const actions::HistorySearchClose& a, Context& cx);
  static void run(TerminalView& v, const actions::HistorySearchClick& a, Context& cx);
  static void run(TerminalView& v, const actions::HistorySearchBackspace& a, Context& cx);
  static void run(TerminalView& v, const actions::HistorySearchQueryAppend& a, Context& cx);
  static void run(TerminalView& v, const actions::WorkflowSearchOpen& a, Context& cx);
  static void run(TerminalView& v, const actions::WorkflowSearchUp& a, Context& cx);
  static void run(TerminalView& v, const actions::WorkflowSearchDown& a, Context& cx);
  static void run(TerminalView& v, const actions::WorkflowSearchAccept& a, Context& cx);
  static void run(TerminalView& v, const actions::WorkflowSearchClose& a, Context& cx);
  static void run(TerminalView& v, const actions::WorkflowSearchClick& a, Context& cx);
  static void run(TerminalView& v, const actions::WorkflowSearchBackspace& a, Context& cx);
  static void run(TerminalView& v, const actions::WorkflowSearchQueryAppend& a, Context& cx);
  static void run(TerminalView& v, const actions::WorkflowArgPrev& a, Context& cx);
  static void run(TerminalView& v, const actions::WorkflowArgNext& a, Context& cx);
  static void run(TerminalView& v, const actions::ToggleVimMode& a, Context& cx);
  static void run(TerminalView& v, const actions::TabComplete& a, Context& cx);
  static void run(TerminalView& v, const actions::TabCompletePrev& a, Context& cx);
  static void run(TerminalView& v, const actions::AcceptCompletion& a, Context& cx);
  static void run(TerminalView& v, const actions::DismissCompletion& a, Context& cx);
  static void run(TerminalView& v, const actions::ClickPathCompletion& a, Context& cx);
  static void run(TerminalView& v, const actions::AcceptGhost& a, Context& cx);
  static void run(TerminalView& v, const actions::Submit& a, Context& cx);
  static void run(TerminalView& v, const actions::InsertNewline& a, Context& cx);
  static void run(TerminalView& v, const actions::Interrupt& a, Context& cx);
  static void run(TerminalView& v, const actions::ToggleRichInput& a, Context& cx);
  static void run(TerminalView& v, const actions::SubmitRichInput& a, Context& cx);
  static void run(TerminalView& v, const actions::ToggleVoiceInput& a, Context& cx);
  static void run(TerminalView& v, const actions::OpenFilePicker& a, Context& cx);
  // Clears the selected link first: the two hints exclude each other, and SelectLink does the
  // reverse.
  static void run(TerminalView& v, const actions::SelectDirEntry& a, Context& cx);
  // Resolves the name against the folder the block listed, then changes directory, shows the file
  // in its folder or opens it. With home /h, a block folder of ~/repo becomes /h/repo, and a bare
  // ~ becomes /h. Trailing slashes are cut from the name, but a lone / stays, and an absolute name
  // ignores the folder. A file whose status can't be read counts as a program, so it is shown and
  // not opened.
  static void run(TerminalView& v, const actions::OpenDirEntry& a, Context& cx);
  static void run(TerminalView& v, const actions::SelectLink& a, Context& cx);
  // Both hints are cleared before the link is tested, so a refused link also loses its selection.
  static void run(TerminalView& v, const actions::OpenLink& a, Context& cx);
  // The agent is asked first: if toggle_expanded returns true, the id was one of its groups and
  // the session is left alone. Otherwise the block's flag is flipped in the session and the
  // heights are rebuilt, since scrolling and hit tests work from them.
  static void run(TerminalView& v, const actions::ToggleBlockExpansion& a, Context& cx);
  static void run(TerminalView& v, const actions::ToggleAgentThinking& a, Context& cx);
  static void run(TerminalView& v, const actions::ToggleToolStep& a, Context& cx);
  // Erase doubles as the test: if it removes nothing, the diff was closed and its id is inserted.
  // The heights are rebuilt in both cases.
  static void run(TerminalView& v, const actions::ToggleDiffExpand& a, Context& cx);
  static void run(TerminalView& v, const actions::CopyText& a, Context& cx);
  static void run(TerminalView& v, const actions::ClearInputEditorSelection& a, Context& cx);
  static void run(TerminalView& v, const actions::SetDirSort& a, Context& cx);
  // Sets dir_view and listing_as_list together; a change to one alone would leave the two in
  // disagreement.
  static void run(TerminalView& v, const actions::SetDirView& a, Context& cx);
  static void run(TerminalView& v, const actions::SendPty& a, Context& cx);
  static void run(TerminalView& v, const actions::Copy& a, Context& cx);
  static void run(TerminalView& v, const actions::Paste& a, Context& cx);
  static void run(TerminalView& v, const actions::ShiftHeld& a, Context& cx);
  static void run(TerminalView& v, const actions::CtrlHeld& a, Context& cx);
  static void run(TerminalView& v, const actions::AltHeld& a, Context& cx);
  static void run(TerminalView& v, const actions::CmdHeld& a, Context& cx);
  static void run(TerminalView& v, const actions::TerminalMouse& a, Context& cx);
  static void run(TerminalView& v, const actions::TerminalWheel& a, Context& cx);
  // An empty scroll offset means the list follows its end, so stick_to_bottom is derived from it,
  // under the scroll mutex.
  static void run(TerminalView& v, const actions::BlockScroll& a, Context& cx);
  // Scrolls while a selection is dragged past an edge, by the distance outside but at most 40 per
  // call: 30 below gives 30, 100 below gives 40. With content 1000 and viewport 400 the largest
  // offset is 600. From there a step of -30 stores 570 and stops following; a step of +30 then
  // reaches 600, within 2 of the end, so the offset is emptied and the list follows again. A
  // cursor inside the viewport changes nothing.
  static void run(TerminalView& v, const actions::DragSelectScrollCheck& a, Context& cx);
  // Moves nothing itself; it only schedules the check on whether the list should stick to its end.
  static void run(TerminalView& v, const actions::UserScrollInteraction& a, Context& cx);
  static void run(TerminalView& v, const actions::ToggleInputTypeLock& a, Context& cx);
  static void run(TerminalView& v, const actions::ToggleModeMenu& a, Context& cx);
  static void run(TerminalView& v, const actions::SetChatMode& a, Context& cx);
  static void run(TerminalView& v, const actions::ToggleModelMenu& a, Context& cx);
  static void run(TerminalView& v, const actions::SetAgentModel& a, Context& cx);
  static void run(TerminalView& v, const actions::SlashPaletteMove& a, Context& cx);
  static void run(TerminalView& v, const actions::RunSlashCommand& a, Context& cx);
  static void run(TerminalView& v, const actions::ToggleHistoryPanel& a, Context& cx);
  static void run(TerminalView& v, const actions::ResumeConversation& a, Context& cx);
  static void run(TerminalView& v, const actions::ForwardRichInputProxyKey& a, Context& cx);
  // Approval may hand back a command line, which is then run in this pane's shell; without one
  // there is nothing to run here.
  static void run(TerminalView& v, const actions::ApproveAgentAction& a, Context& cx);
  static void run(TerminalView& v, const actions::AllowToolAlways& a, Context& cx);
  // The reason sent to the agent comes from the action's feedback, not from the editor, which is
  // only emptied.
  static void run(TerminalView& v, const actions::RejectAgentAction& a, Context& cx);
  static void run(TerminalView& v, const actions::PickAgentQuestionOption& a, Context& cx);
  static void run(TerminalView& v, const actions::ConfirmAgentQuestion& a, Context& cx);
  // Reads the answer from the editor, not from the action. A blank answer or a missing agent
  // returns early and leaves the typed text in place.
  static void run(TerminalView& v, const actions::SubmitAgentQuestionText& a, Context& cx);
  static void run(TerminalView& v, const actions::CancelQueuedMessage& a, Context& cx);
  // Clears the agent's pending changes, then the view's own diff panel flag and change count,
  // which are separate copies of that state.
  static void run(TerminalView& v, const actions::AcceptAllAgentChanges& a, Context& cx);
  static void run(TerminalView& v, const actions::ApprovePlan& a, Context& cx);
  // Moves the focus to the input even when there is no agent.
  static void run(TerminalView& v, const actions::RefinePlan& a, Context& cx);
  // Closes the checkpoint preview before the reset, so it can't go on naming a block of the old
  // conversation.
  static void run(TerminalView& v, const actions::ClearAgentConversation& a, Context& cx);
  // Interrupts the shell only if an agent command is bound to it and a command is active, so a
  // command of the user's own is left running. The entries are marked as stopped before stop_run
  // ends the run.
  static void run(TerminalView& v, const actions::StopAgentStream& a, Context& cx);
  static void run(TerminalView& v, const actions::ContinueAgent& a, Context& cx);
  // Removes the block's mark from analyzing_blocks before asking again, so a repeated request
  // doesn't start with the mark of an earlier one.
  static void run(TerminalView& v, const actions::AnalyzeBlock& a, Context& cx);
  // Puts the suggested command in the input editor, replacing its text, and leaves it there unrun.
  // Without a suggestion the editor keeps its text.
  static void run(TerminalView& v, const actions::RunBlockFix& a, Context& cx);
  static void run(TerminalView& v, const actions::DismissBlockFix& a, Context& cx);
  static void run(TerminalView& v, const actions::RevealBlockFix& a, Context& cx);
  // Looks for the task among the pane's own commands first. If it isn't there, or no command is
  // active, the agent is asked to cancel it as a background task. The result only decides whether
  // a log line is written.
  static void run(TerminalView& v, const actions::CancelAgentCommand& a, Context& cx);
  static void run(TerminalView& v, const actions::AutoFixBlock& a, Context& cx);
  // An unknown block is ignored, but a running one is accepted: its context is a null pointer
  // inside a filled optional. A block already attached is not added twice.
  static void run(TerminalView& v, const actions::OpenInAgent& a, Context& cx);
  static void run(TerminalView& v, const actions::DetachBlock& a, Context& cx);
  static void run(TerminalView& v, const actions::ApplyCorrection& a, Context& cx);
  static void run(TerminalView& v, const actions::DismissCorrection& a, Context& cx);
  static void run(TerminalView& v, const actions::ToggleGitDiff& a, Context& cx);
  static void run(TerminalView& v, const actions::ToggleBranchDiff& a, Context& cx);
  static void run(TerminalView& v, const actions::StageBranchFile& a, Context& cx);
  static void run(TerminalView& v, const actions::StageAllBranchFiles& a, Context& cx);
  static void run(TerminalView& v, const actions::UnstageAllBranchFiles& a, Context& cx);
  static void run(TerminalView& v, const actions::DiscardBranchFile& a, Context& cx);
  static void run(TerminalView& v, const actions::DiscardBranchFileConfirmed& a, Context& cx);
  static void run(TerminalView& v, const actions::DiscardAllBranchChanges& a, Context& cx);
  static void run(TerminalView& v, const actions::DiscardAllBranchChangesConfirmed& a, Context& cx);
  static void run(TerminalView& v, const actions::GenerateBranchCommitMsg& a, Context& cx);
  static void run(TerminalView& v, const actions::CommitBranchChanges& a, Context& cx);
  static void run(TerminalView& v, const actions::DismissCommitError& a, Context& cx);
  static void run(TerminalView& v, const actions::CopyCommitError& a, Context& cx);
  static void run(TerminalView& v, const actions::PushBranchChanges& a, Context& cx);
  static void run(TerminalView& v, const actions::CommitAndPushBranch& a, Context& cx);
  static void run(TerminalView& v, const actions::PullBranchChanges& a, Context& cx);
  static void run(TerminalView& v, const actions::ToggleBranchMenu& a, Context& cx);
  static void run(TerminalView& v, const actions::CloseBranchMenu& a, Context& cx);
  static void run(TerminalView& v, const actions::BranchListLoaded& a, Context& cx);
  static void run(TerminalView& v, const actions::SwitchBranch& a, Context& cx);
  static void run(TerminalView& v, const actions::CreateBranchFromInput& a, Context& cx);
  static void run(TerminalView& v, const actions::ToggleFolderMenu& a, Context& cx);
  static void run(TerminalView& v, const actions::CloseFolderMenu& a, Context& cx);
  static void run(TerminalView& v, const actions::FolderListLoaded& a, Context& cx);
  static void run(TerminalView& v, const actions::ChangeDirectory& a, Context& cx);
  static void run(TerminalView& v, const actions::RevertLastAgentTurn& a, Context& cx);
  static void run(TerminalView& v, const actions::ToggleCheckpointPreview& a, Context& cx);
  static void run(TerminalView& v, const actions::CloseCheckpointPreview& a, Context& cx);
  static void run(TerminalView& v, const actions::DismissConfirm& a, Context& cx);
  static void run(TerminalView& v, const actions::ResolveConfirm& a, Context& cx);
  // Does nothing unless the confirmation dialog allows this action. The git status is then
  // refreshed for the session's current folder, even when there was no agent to revert.
  static void run(TerminalView& v, const actions::RevertLastAgentTurnConfirmed& a, Context& cx);
  // The preview is compared with the request before it is reset; the other way round, a
  // confirmation given in the preview would be lost. A refused request leaves the open preview
  // alone.
  static void run(TerminalView& v, const actions::RestoreToMessageConfirmed& a, Context& cx);
  static void run(TerminalView& v, const actions::ConfirmCloseWindow& a, Context& cx);
  static void run(TerminalView& v, const actions::CancelCloseWindow& a, Context& cx);
  static void run(TerminalView& v, const actions::ToggleBlockMenu& a, Context& cx);
  static void run(TerminalView& v, const actions::CloseBlockMenu& a, Context& cx);
  // The text is built under the session mutex and copied after it is released. If the block yields
  // no text, nothing is copied but the menu still closes.
  static void run(TerminalView& v, const actions::CopyBlockOutput& a, Context& cx);
  static void run(TerminalView& v, const actions::CopyBlockCommandAndOutput& a, Context& cx);
  static void run(TerminalView& v, const actions::ScrollBlockToTop& a, Context& cx);
  static void run(TerminalView& v, const actions::ScrollBlockToBottom& a, Context& cx);
  // Turns the click into a position in the whole list. With content 1000, viewport 400 and no
  // stored offset, a click at 50 is at 600 + 50 = 650. With content 300 and viewport 500, the list
  // starts 200 down, so a click at 250 is at 50. No menu opens where no block is found.
  static void run(TerminalView& v, const actions::OpenBlockMenuAtClick& a, Context& cx);
  // A second toggle on the same block closes the filter; on another block it moves there with an
  // empty query, as only one filter exists. The editor is focused from a zero-delay timer and not
  // within this call.
  static void run(TerminalView& v, const actions::ToggleBlockFilter& a, Context& cx);
  static void run(TerminalView& v, const actions::CloseBlockFilter& a, Context& cx);
  // Compiles the current query on entering regex mode and drops the pattern on leaving it. The
  // filter is marked invalid only if a non-empty query gives no pattern, so an empty query is no
  // error. A block other than the filtered one changes no filter.
  static void run(TerminalView& v, const actions::ToggleBlockFilterRegex& a, Context& cx);
  static void run(TerminalView& v, const actions::ConfirmDialogKey& a, Context& cx);
};

}  // namespace kelmora::terminal::view
