// The pop-ups on the input bar: the command-history pop-up, the history and workflow
// searches with the workflow's arguments, the conversation panel and the side command card.

#include <algorithm>
#include <cmath>
#include <limits>

#include "actions/terminal_action_arms.hpp"
#include "kelmora/terminal/view/agent/conversation_loads.hpp"
#include "kelmora/terminal/view/side_shell/side_shell.hpp"

namespace kelmora::terminal::view {

using Arms = TerminalActionArms;
using Context = TerminalActionArms::Context;

namespace {

// A panel height after a drag of `dy` (a drag up makes it taller); true when it changed.
bool resize_panel_height(float& height, float dy, float lowest, float highest) {
  const float next = std::clamp(height - dy, lowest, highest);
  if (!(std::abs(next - height) > std::numeric_limits<float>::epsilon())) return false;
  height = next;
  return true;
}

}  // namespace

// --- the command-history pop-up

void Arms::run(TerminalView& v, const actions::OpenSideCmdHistory&, Context& cx) {
  v.open_rich_input_history(cx);
}

void Arms::run(TerminalView& v, const actions::CloseCmdHistory&, Context& cx) {
  v.close_cmd_history(true, cx);
}

void Arms::run(TerminalView& v, const actions::CmdHistoryClick& a, Context& cx) {
  if (a.index >= v.cmd_history_entries.size()) return;
  v.cmd_history_selected = a.index;
  v.preview_cmd_history();
  const bool rich = v.cmd_history_for_second_editor;
  v.close_cmd_history(false, cx);
  if (rich) {
    v.handle_action(actions::ClearBlockHints{}, cx);
    v.submit_rich_input(cx);
  } else {
    v.submit_input(cx);
  }
}

void Arms::run(TerminalView& v, const actions::CmdHistResizeBy& a, Context& cx) {
  if (resize_panel_height(v.popups.cmd_history_height, a.dy, 160.0f, 640.0f)) cx.notify();
}

void Arms::run(TerminalView& v, const actions::HistoryUp&, Context& cx) {
  v.navigate_history(HistoryDirection::Up, cx);
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::HistoryDown&, Context& cx) {
  v.navigate_history(HistoryDirection::Down, cx);
  cx.notify();
}

// --- the history search

void Arms::run(TerminalView& v, const actions::HistorySearchOpen&, Context& cx) {
  v.open_history_search(cx);
}

void Arms::run(TerminalView& v, const actions::HistorySearchUp&, Context& cx) {
  v.move_search_selection(false, false, cx);
  if (v.history_search.open) cx.notify();
}

void Arms::run(TerminalView& v, const actions::HistorySearchDown&, Context& cx) {
  v.move_search_selection(false, true, cx);
  if (v.history_search.open) cx.notify();
}

void Arms::run(TerminalView& v, const actions::HistorySearchAccept&, Context& cx) {
  v.accept_history_search(cx);
}

void Arms::run(TerminalView& v, const actions::HistorySearchClick& a, Context& cx) {
  if (!v.history_search.open) return;
  v.history_search.selected = a.index;
  v.accept_history_search(cx);
}

void Arms::run(TerminalView& v, const actions::HistorySearchClose&, Context& cx) {
  v.restore_input_text(true, cx);
}

void Arms::run(TerminalView& v, const actions::HistorySearchBackspace&, Context& cx) {
  v.history_search_backspace(cx);
}

void Arms::run(TerminalView& v, const actions::HistorySearchQueryAppend& a, Context& cx) {
  v.append_history_query(a.value, cx);
}

// --- the workflow search and the workflow's arguments

void Arms::run(TerminalView& v, const actions::WorkflowSearchOpen&, Context& cx) {
  v.open_workflow_search(cx);
}

void Arms::run(TerminalView& v, const actions::WorkflowSearchUp&, Context& cx) {
  v.move_search_selection(true, false, cx);
  if (v.workflow_search.open) cx.notify();
}

void Arms::run(TerminalView& v, const actions::WorkflowSearchDown&, Context& cx) {
  v.move_search_selection(true, true, cx);
  if (v.workflow_search.open) cx.notify();
}

void Arms::run(TerminalView& v, const actions::WorkflowSearchAccept&, Context& cx) {
  v.accept_workflow(cx);
}

void Arms::run(TerminalView& v, const actions::WorkflowSearchClick& a, Context& cx) {
  if (!v.workflow_search.open) return;
  v.workflow_search.selected = a.index;
  v.accept_workflow(cx);
}

void Arms::run(TerminalView& v, const actions::WorkflowSearchClose&, Context& cx) {
  v.apply_input_buffer(true, cx);
}

void Arms::run(TerminalView& v, const actions::WorkflowSearchBackspace&, Context& cx) {
  v.workflow_search_backspace(cx);
}

void Arms::run(TerminalView& v, const actions::WorkflowSearchQueryAppend& a, Context& cx) {
  v.workflow_search_query_append(a.value, cx);
}

void Arms::run(TerminalView& v, const actions::WorkflowArgPrev&, Context& cx) {
  v.workflow_arg_step(false, cx);
}

void Arms::run(TerminalView& v, const actions::WorkflowArgNext&, Context& cx) {
  v.workflow_arg_step(true, cx);
}

void TerminalView::workflow_arg_step(bool forward, Context& cx) {
  if (pending_workflow && !pending_workflow->arg_ranges.empty()) {
    const std::size_t n = pending_workflow->arg_ranges.size();
    workflow_arg_index = forward ? (workflow_arg_index + 1) % n : (workflow_arg_index + n - 1) % n;
    show_workflow_argument();
  }
  cx.notify();
}

// --- the conversation panel

void TerminalView::load_conversation_summaries(Context& cx) {
  const auto pane = pane_uuid_of(pane_id);
  if (!pane) return;
  cx.spawn_local(
      [pane = *pane] { return fetch_conversation_summaries(pane); },
      [](TerminalView& view,
         std::optional<std::vector<kelmora_persistence::ConversationSummary>> found, Context& cx) {
        if (!found) return;
        view.conversation_summaries = std::move(*found);
        cx.notify();
      });
}

void TerminalView::resume_conversation(const kelmora_persistence::Uuid& conversation, Context& cx) {
  const auto pane = pane_uuid_of(pane_id);
  if (!pane) return;
  cx.spawn_local(
      [pane = *pane, conversation] { return fetch_conversation(pane, conversation); },
      [conversation](TerminalView& view, std::optional<std::optional<LoadedConversation>> done,
                     Context& cx) {
        // A load that failed changes nothing: the conversation shown stays.
        if (!done || !*done || !view.agent_) return;
        const auto& loaded = **done;
        view.agent_->resume_conversation(conversation, loaded.blocks, loaded.max_sort_order);
        cx.notify();
      });
}

void Arms::run(TerminalView& v, const actions::ToggleHistoryPanel&, Context& cx) {
  v.popups.history_panel_open = !v.popups.history_panel_open;
  if (v.popups.history_panel_open) v.load_conversation_summaries(cx);
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::ResumeConversation& a, Context& cx) {
  v.popups.history_panel_open = false;
  v.popups.checkpoint_preview.reset();
  v.resume_conversation(a.conversation_id, cx);
  cx.notify();
}

// --- the side command card

void Arms::run(TerminalView& v, const actions::CloseSideCommand&, Context& cx) {
  v.side_shell.visible = false;
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::ResetSideShell&, Context& cx) {
  v.reset_side_shell(cx);
}

void Arms::run(TerminalView& v, const actions::CancelSideCommand&, Context& cx) {
  v.cancel_side_command(cx);
}

void Arms::run(TerminalView& v, const actions::SideCardResizeBy& a, Context& cx) {
  if (resize_panel_height(v.side_shell.card_height, a.dy, kSideCardMinHeight, kSideCardMaxHeight)) {
    cx.notify();
  }
}

void Arms::run(TerminalView& v, const actions::SideShellFollowTail& a, Context& cx) {
  v.side_shell.follow_tail = a.follow;
  if (a.follow) {
    v.side_shell.card_scroll.set_offset(std::numeric_limits<float>::max());
  }
  cx.notify();
}

void Arms::run(TerminalView& v, const actions::AcceptRichGhost&, Context& cx) {
  v.rich_editor().accept_ghost();
  cx.notify();
}

}  // namespace kelmora::terminal::view
