// The rich input over an AI command-line agent running in a pane with a real bash.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "kelmora/terminal/view/input/view_input_editor.hpp"
#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "kelmora_common/testing/processes.hpp"
#include "terminal_view_fixture.hpp"

namespace kelmora::terminal::view {
namespace {

// A program taking the alternate screen: an AI command-line agent gets the rich input
// with the focus, any other program the keys themselves.
TEST_F(TerminalViewTest, FullScreenAgentsGetTheRichInputAndOtherProgramsTheKeys) {
  open_rich_pane();
  ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
  // Stand-ins that wait for a line, take the alternate screen and echo until end of input.
  const std::string define =
      "fs() { head -n 1 >/dev/null; printf '\\033[?1049h'; cat; printf '\\033[?1049l'; }; "
      "claude() { fs; }; tui() { fs; }";
  with_view([&](TerminalView& v, TerminalView::Context& cx) { v.run_shell_input(define, cx); });
  ASSERT_TRUE(wait_for([&] { return finished_block(define).has_value(); }));

  auto focused = [&]() -> std::optional<core::EntityId> {
    return loop_->app().update([&](core::AppContext& cx) { return cx.focused_view(window_); });
  };
  auto view_of = [](const InputEditorPort& port) { return port.view_id(); };
  struct Case {
    const char* command;
    bool rich_input;
  };
  for (const Case c : {Case{"claude", true}, Case{"tui", false}}) {
    SCOPED_TRACE(c.command);
    ASSERT_TRUE(wait_for([&] { return prompt_ready(); }));
    with_view(
        [&](TerminalView& v, TerminalView::Context& cx) { v.run_shell_input(c.command, cx); });
    ASSERT_TRUE(wait_for([&] {
      return view().command_active() && kelmora_common::testing::shell_child_runs("head");
    }));
    loop_->run_until_idle();
    // The keys are with the main input when the program takes the screen.
    const auto& main = dynamic_cast<const ViewInputEditor&>(view().input_editor()).handle();
    loop_->app().update([&](core::AppContext& cx) {
      cx.update_view(main, [](auto&, auto& ecx) { ecx.focus_self(); });
    });
    loop_->run_until_idle();
    ASSERT_EQ(focused(), view_of(view().input_editor()));
    with_view([](TerminalView& v, TerminalView::Context&) { v.write_to_shell("\r"); });
    ASSERT_TRUE(wait_for([&] { return view().full_screen_use(); }));
    ASSERT_TRUE(wait_for([&] {
      return c.rich_input ? focused() == view_of(view().rich_input_editor())
                          : focused() == std::optional<core::EntityId>(view_->id());
    }));
    EXPECT_EQ(view().ai_cli_input_active, c.rich_input);
    with_view([](TerminalView& v, TerminalView::Context&) { v.write_to_shell("\x04"); });
    ASSERT_TRUE(wait_for([&] { return finished_block(c.command).has_value(); }));
    // Leaving the screen closes the rich input (the block can be cut before the pane has
    // handled the screen's end).
    EXPECT_TRUE(wait_for([&] { return !view().ai_cli_input_active; }));
  }
}

TEST_F(TerminalViewTest, RichInputOverAnAgentProgram) {
  ASSERT_TRUE(open_pane_at_prompt());
  // cat stands in for an agent program: it echoes what reaches it.
  with_view([](TerminalView& v, TerminalView::Context& cx) { v.run_shell_input("cat", cx); });
  ASSERT_TRUE(wait_for(
      [&] { return view().command_active() && kelmora_common::testing::shell_child_runs("cat"); }));
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.foreground_command = "codex";
    cx.focus_self();
    cx.notify();
  });
  loop_->run_until_idle();
  ASSERT_TRUE(pane_has_focus());
  // Ctrl+G opens the rich input over it.
  EXPECT_TRUE(press("ctrl-g"));
  EXPECT_TRUE(view().ai_cli_input_active);
  // The program under it was told the grid's size again, at once, for the rich input.
  EXPECT_TRUE(view().grid_size_valid);
  EXPECT_TRUE(view().grid_ai_cli_input);
  const int focused = rich_->focus_requests();

  // Dropped files are typed into the rich input instead of being attached.
  // A quote inside a path keeps the quoting whole; a name that is not UTF-8 comes as text.
  const std::vector<std::filesystem::path> dropped{"/p/a.txt", "/p/b c.txt", "/p/it's.txt",
                                                   "/p/caf\xff/x"};
  rich_->set_text("read");
  with_view([&](TerminalView& v, TerminalView::Context& cx) { v.attach_files(dropped, cx); });
  EXPECT_EQ(rich_->text(), "read '/p/a.txt' '/p/b c.txt' '/p/it'\\''s.txt' '/p/caf\uFFFD/x'");
  EXPECT_TRUE(view().pending_attachments.empty());

  // Pasted text goes into the rich input without its carriage returns.
  rich_->set_text("");
  with_view([](TerminalView& v, TerminalView::Context& cx) { v.paste("one\r\ntwo", cx); });
  EXPECT_EQ(rich_->text(), "one\ntwo");
  EXPECT_GT(rich_->focus_requests(), focused);

  // Submitting sends the text, then the carriage return that submits it.
  rich_->set_text("  hello agent  ");
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.proxy_typed_count = 4;
    v.handle_action(actions::SubmitRichInput{}, cx);
  });
  EXPECT_TRUE(rich_->text().empty());
  EXPECT_EQ(view().proxy_typed_count, 0u);
  // The echo of the text, then cat's copy of the line once the return arrived.
  ASSERT_TRUE(wait_for([&] {
    return with_state([](const model::TerminalSessionState& s) {
      const model::Block* cat = s.running_block ? s.find_block(*s.running_block) : nullptr;
      if (cat == nullptr || !cat->terminal) return false;
      return std::ranges::count_if(cat->terminal->active().visible_lines(), [](const auto& row) {
               return row.text().find("hello agent") != std::string::npos;
             }) >= 2;
    });
  }));
  // A side-shell command and blanks send nothing to the program.
  rich_->set_text("!touch " + (home_.home() / "side-ran").string());
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::SubmitRichInput{}, cx);
  });
  EXPECT_TRUE(rich_->text().empty());

  // Keys passed through the proxy move its count, never below zero.
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.proxy_typed_count = 2;
    v.handle_action({actions::ForwardRichInputProxyKey{"", -5}}, cx);
  });
  EXPECT_EQ(view().proxy_typed_count, 0u);

  // The rich input's up-arrow pop-up offers the scratch shell's commands (not the pane's
  // "cat"), previewed with "!"; down on its newest row leaves "!".
  rich_->set_text("!");
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::OpenSideCmdHistory{}, cx);
  });
  EXPECT_TRUE(view().cmd_history_open);
  EXPECT_TRUE(view().cmd_history_for_second_editor);
  EXPECT_EQ(rich_->text(), "!touch " + (home_.home() / "side-ran").string());
  EXPECT_EQ(view().cmd_history_entries.size(), 1u);
  EXPECT_TRUE(editor_->text().empty());
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.handle_action(actions::HistoryDown{}, cx);
  });
  EXPECT_FALSE(view().cmd_history_open);
  EXPECT_EQ(rich_->text(), "!");

  // Escape (through the routing) closes the rich input again.
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.proxy_typed_count = 3;
    v.handle_action(actions::ToggleRichInput{}, cx);
  });
  EXPECT_FALSE(view().ai_cli_input_active);
  EXPECT_EQ(view().proxy_typed_count, 0u);

  with_view([](TerminalView& v, TerminalView::Context&) { v.write_to_shell("\x04"); });
  ASSERT_TRUE(wait_for([&] { return finished_block("cat").has_value(); }));
  const std::string output = finished_block("cat")->output_text;
  EXPECT_NE(output.find("hello agent"), std::string::npos) << output;
  EXPECT_EQ(output.find("touch"), std::string::npos) << output;
  // The "!" command ran in the scratch shell instead.
  EXPECT_TRUE(wait_for([&] { return std::filesystem::exists(home_.home() / "side-ran"); }));
}

TEST_F(TerminalViewTest, FilesDroppedOverAnInlineFullScreenAgentAreAttached) {
  ASSERT_TRUE(open_pane_at_prompt());
  // Claude before it takes the alternate screen counts as an ordinary program.
  with_view([](TerminalView& v, TerminalView::Context& cx) {
    v.foreground_command = "claude";
    v.attach_files({"/p/a.txt"}, cx);
  });
  ASSERT_TRUE(wait_for([&] { return !view().pending_attachments.empty(); }));
  EXPECT_EQ(view().pending_attachments.size(), 1u);
  EXPECT_FALSE(view().ai_cli_input_active);
  EXPECT_TRUE(rich_->text().empty());
}

}  // namespace
}  // namespace kelmora::terminal::view
