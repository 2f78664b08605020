// Terminal panes with a real bash in a real pseudo-terminal: what a fresh pane holds and
// what redraws it while it lives.

#include <gtest/gtest.h>

#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "terminal_view_fixture.hpp"

namespace kelmora::terminal::view {
namespace {

// Opens a terminal pane through the fixture and checks it from two sides: its state right after
// opening, and its answer to a change that comes from outside. The first two tests read the view's
// fields without typing anything or sending it events. The last one captures the callback the pane
// hands to the account hook, calls it while the pane lives and again once its window is closed,
// and runs the loop until idle after each call so that queued work is done before anything is
// judged.
TEST_F(TerminalViewTest, FreshPaneStartsAtItsNominalSize) {
  open_pane();
  const TerminalView& v = view();
  EXPECT_FALSE(v.spawn_error.has_value());
  EXPECT_TRUE(v.stick_to_bottom);
  EXPECT_TRUE(v.has_focus);
  EXPECT_TRUE(v.cursor_blink_on);
  EXPECT_EQ(v.pane_width, 760.0f);
  EXPECT_EQ(v.viewport_height, 480.0f);
  EXPECT_FALSE(v.agent_mode);
  EXPECT_EQ(v.pane_id.size(), 36u);
  EXPECT_EQ(editor_->placeholder(), "Ask AI or run a command");
  // The expected grid is worked out from the pane's own cell size, so the check holds whatever
  // font the cells were measured with.
  const GridSize nominal = grid_size_for(v.cell_size, 760, 480);
  EXPECT_EQ(with_state([](const auto& s) { return GridSize{s.cols, s.rows}; }), nominal);
  EXPECT_EQ(v.session_model().valid(), true);
}

TEST_F(TerminalViewTest, FreshPaneHasNothingOpenAndNothingSelected) {
  // Read before the pane opens: together with the later reading below, it brackets the side
  // shell's last activity, so that the time must fall within this test.
  const auto opened_at = kelmora_common::real_clock().now();
  open_pane();
  const TerminalView& v = view();
  // Pop-ups, menus, panels and dialogs.
  EXPECT_FALSE(v.popups.image_viewer || v.popups.block_menu || v.popups.checkpoint_preview ||
               v.popups.pending_confirm);
  EXPECT_FALSE(v.popups.mode_menu_open || v.popups.model_menu_open || v.popups.history_panel_open);
  EXPECT_FALSE(v.git_panel.branch_menu_open || v.git_panel.folder_menu_open ||
               v.git_panel.diff_open || v.git_panel.branch_diff_open ||
               v.git_panel.commit_error_copied);
  EXPECT_FALSE(v.cmd_history_open || v.history_search.open || v.workflow_search.open ||
               v.ai_cli_input_active || v.side_shell.visible || v.side_shell.polling);
  // Optional values and lists.
  EXPECT_FALSE(v.git_panel.error || v.git_panel.branch_list || v.git_panel.folder_list);
  // One chain covers them all: a failure tells that some value is set, but not which.
  EXPECT_FALSE(v.sticky_header || v.side_shell.shell || v.pointer.grid_press ||
               v.selected_dir_entry || v.selected_link || v.correction || v.block_filter ||
               v.pending_workflow || v.input_notice || v.foreground_command ||
               v.last_shell_command || v.dictation.handle || v.dictation.reanchor);
  EXPECT_FALSE(v.pointer.selected_text.get().has_value());
  EXPECT_TRUE(v.conversation_summaries.empty() && v.attached_blocks.empty() &&
              v.pending_attachments.empty() && v.model_search_query.empty());
  // Pointer, modifiers and modes.
  EXPECT_EQ(v.pointer.mouse_position, (core::Vector2F{0, 0}));
  EXPECT_FALSE(v.pointer.drag_selecting || v.pointer.shift_held || v.pointer.ctrl_held ||
               v.pointer.alt_held || v.pointer.cmd_held);
  EXPECT_EQ(v.dictation.voice, VoiceState::Idle);
  EXPECT_EQ(v.git_panel.op, GitOpState::None);
  EXPECT_EQ(v.chat_mode, ChatMode::Agent);
  EXPECT_FALSE(v.agent_submitted);
  // Sizes before the first layout and the side shell's idle clock.
  EXPECT_EQ(v.side_shell.card_height, 220.0f);
  EXPECT_EQ(v.popups.cmd_history_height, 240.0f);
  EXPECT_TRUE(v.side_shell.follow_tail);
  // No activity yet, and none to come: the Stop chip never counts from the future.
  EXPECT_LE(v.side_shell.last_activity, kelmora_common::real_clock().now());
  EXPECT_GE(v.side_shell.last_activity, opened_at);
  EXPECT_EQ(v.own_view.view, view_->id());
  EXPECT_EQ(v.own_view.window, window_);
}

TEST_F(TerminalViewTest, AccountChangesRedrawThePaneWhileItLives) {
  std::vector<std::function<void()>> subscribers;
  // Set before the pane opens, so that the subscription made while opening lands in the list.
  account_hook_ = [&](std::function<void()> on_change) {
    subscribers.push_back(std::move(on_change));
  };
  ASSERT_TRUE(open_pane_at_prompt());
  // Redraws still pending from the start are finished here; otherwise they could raise the count
  // below without any account change.
  loop_->run_until_idle();
  // One pane subscribes exactly once, and the calls to subscribers[0] rely on that entry.
  ASSERT_EQ(subscribers.size(), 1u);
  const auto window = loop_->windowing().window(window_);
  ASSERT_NE(window, nullptr);
  const int redraws = window->invalidation_count();
  subscribers[0]();
  loop_->run_until_idle();
  EXPECT_GT(window->invalidation_count(), redraws);

  // The store keeps the callback after the pane's window is gone.
  view_.reset();
  loop_->close_window(window_);
  loop_->run_until_idle();
  ASSERT_FALSE(
      loop_->app().read([&](const core::AppContext& cx) { return cx.has_window(window_); }));
  // No expectation follows: the test passes when the late call and the work it queues finish
  // without a crash.
  subscribers[0]();
  loop_->run_until_idle();
}

}  // namespace
}  // namespace kelmora::terminal::view
