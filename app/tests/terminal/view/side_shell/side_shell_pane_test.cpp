// The side shell behind "!" commands and its card, in panes with a real bash.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "drawn_text.hpp"
#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "kelmora/terminal/view/popups/close_confirmation.hpp"
#include "kelmora_common/testing/processes.hpp"
#include "terminal_view_fixture.hpp"

namespace kelmora::terminal::view {
namespace {

// The side shell's card ticks while its shell prints and while the Stop chip shows; then the
// tick rests and ten quiet seconds wake nothing, until the shell prints again by itself.
TEST_F(TerminalViewWatchdogTest, AQuietSideShellCardRestsUntilItsShellPrints) {
  ASSERT_TRUE(open_pane_at_prompt());
  // Past the one-off timers of the pane's start.
  for (int i = 0; i < 50; ++i) advance(100ms);
  submit_side("!(sleep 3; echo later-$((1 + 1))) &");
  ASSERT_TRUE(wait_for([&] { return side_card_mentions("[1]"); }));
  EXPECT_TRUE(view().side_shell.polling);
  const auto rests = [&] {
    for (int i = 0; i < 100 && view().side_shell.polling; ++i) advance(100ms);
    return !view().side_shell.polling;
  };
  // The prompt after the job's number may come a moment later and wake the tick once more.
  ASSERT_TRUE(rests());
  loop_->run_until([] { return false; }, 300ms);
  ASSERT_TRUE(rests());
  ASSERT_FALSE(side_card_mentions("later-2"));
  std::size_t woken = 0;
  for (int i = 0; i < 100; ++i) {
    clock_.advance(100ms);
    woken += loop_->run_until_idle();
  }
  EXPECT_EQ(woken, 0u);
  // A background job's line lands after the prompt.
  ASSERT_TRUE(wait_for([&] { return side_card_mentions("later-2"); }));
  EXPECT_TRUE(wait_for([&] { return view().side_shell.polling; }));
  EXPECT_TRUE(rests());
}

// --- the side shell behind "!" commands and its card

struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  std::string name;
  char state = '?';
};

std::vector<ProcessEntry> running_processes() {
  std::vector<ProcessEntry> all;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (name) state ppid …": the name may hold blanks and parentheses.
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    ProcessEntry process;
    process.pid = std::stoi(line.substr(0, open));
    process.name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 1));
    rest >> process.state >> process.parent;
    all.push_back(std::move(process));
  }
  return all;
}

// The shell started by this process that runs a program named `name`.
std::optional<pid_t> shell_running(std::string_view name) {
  const auto all = running_processes();
  for (const ProcessEntry& program : all) {
    if (program.name != name) continue;
    for (const ProcessEntry& shell : all) {
      if (shell.pid == program.parent && shell.parent == ::getpid()) return shell.pid;
    }
  }
  return std::nullopt;
}

bool process_alive(pid_t pid) {
  return std::ranges::any_of(running_processes(), [&](const ProcessEntry& process) {
    return process.pid == pid && process.state != 'Z';
  });
}

TEST_F(TerminalViewTest, BangCommandsRunInOneSideShellWhoseDirectoryHolds) {
  ASSERT_TRUE(open_pane_at_prompt());
  submit_side("!cd /tmp");
  EXPECT_EQ(rich_->text(), "");
  EXPECT_TRUE(view().side_shell.visible);
  ASSERT_TRUE(view().side_shell.shell);
  const SideTerminal* first = side_terminal();
  submit_side("  !  pwd");
  ASSERT_TRUE(wait_for([&] { return side_card_has_line("/tmp"); })) << side_card_text().size();
  EXPECT_EQ(side_terminal(), first);
  EXPECT_EQ(view().side_shell_history, (std::vector<std::string>{"cd /tmp", "pwd"}));
  // Neither command became a block of the pane's own shell, whose directory is unchanged.
  EXPECT_EQ(finished_count("pwd") + finished_count("!pwd") + finished_count("!cd /tmp"), 0u);
  EXPECT_EQ(with_state([](const auto& s) { return s.cwd; }), home_.home());
}

TEST_F(TerminalViewTest, ClearInCapitalsEmptiesTheSideCardAndIsRecordedAsClear) {
  open_pane();
  submit_side("!echo side-$((40 + 2))");
  ASSERT_TRUE(wait_for([&] { return side_card_has_line("side-42"); }));
  submit_side("!CLEAR");
  EXPECT_FALSE(side_card_mentions("side-42"));
  EXPECT_EQ(view().side_shell_history.back(), "clear");
  // The carriage return it sends brings a fresh prompt to the emptied card.
  EXPECT_TRUE(wait_for([&] { return !side_card_text().empty(); }));
  EXPECT_FALSE(side_card_mentions("side-42"));
  EXPECT_FALSE(side_card_mentions("CLEAR"));
}

TEST_F(TerminalViewTest, ABareBangShowsTheHiddenSideShellWithWhatItPrintedMeanwhile) {
  open_pane();
  submit_side("!");
  EXPECT_FALSE(view().side_shell.shell);
  EXPECT_FALSE(view().side_shell.visible);
  EXPECT_FALSE(view().input_notice);

  submit_side("!sleep 1; echo later-$((1 + 1))");
  const SideTerminal* shell = side_terminal();
  act(actions::CloseSideCommand{});
  EXPECT_FALSE(view().side_shell.visible);
  // The hidden shell goes on, and the poll tick stops.
  ASSERT_TRUE(wait_for([&] { return side_card_has_line("later-2"); }));
  EXPECT_FALSE(view().side_shell.visible);
  EXPECT_TRUE(wait_for([&] { return !view().side_shell.polling; }));
  submit_side("!");
  EXPECT_TRUE(view().side_shell.visible);
  EXPECT_TRUE(view().side_shell.polling);
  EXPECT_EQ(side_terminal(), shell);
}

TEST_F(TerminalViewTest, ResettingTheHiddenSideShellStartsAFreshOneInThePanesDirectory) {
  open_pane();
  submit_side("!cd /tmp");
  submit_side("!pwd");
  ASSERT_TRUE(wait_for([&] { return side_card_has_line("/tmp"); }));
  const SideTerminal* old = side_terminal();
  act(actions::CloseSideCommand{});
  act(actions::ResetSideShell{});
  EXPECT_FALSE(view().side_shell.visible);
  ASSERT_TRUE(view().side_shell.shell);
  EXPECT_NE(side_terminal(), old);
  EXPECT_FALSE(side_card_mentions("/tmp"));
  submit_side("!pwd");
  EXPECT_TRUE(wait_for([&] { return side_card_has_line(home_.home().string()); }));
}

TEST_F(TerminalViewTest, TheSideCardFollowsItsEndUntilToldNotToAndItsJumpButtonShowsThen) {
  register_fonts();
  open_pane();
  submit_side("!seq 1 300");
  ASSERT_TRUE(wait_for([&] { return side_card_has_line("300"); }));
  settle();
  EXPECT_TRUE(drawn("Shell").has_value());
  EXPECT_FALSE(view().element_states.mouse.contains("side-shell-jump"));
  // A scroll away is brought back to the end by the next tick. (Copies of the handle share
  // its state.)
  ScrollStateHandle scroll = view().side_shell.card_scroll;
  scroll.set_offset(0);
  EXPECT_TRUE(wait_for([&] { return view().side_shell.card_scroll.offset() > 0; }));

  act(actions::SideShellFollowTail{false});
  scroll.set_offset(0);
  settle();
  EXPECT_TRUE(view().element_states.mouse.contains("side-shell-jump"));
  loop_->run_until([] { return false; }, 300ms);
  EXPECT_EQ(view().side_shell.card_scroll.offset(), 0);
  act(actions::SideShellFollowTail{true});
  EXPECT_GT(view().side_shell.card_scroll.offset(), 0);
}

// The user's wheel over the card: turned down at the end it keeps following the shell's
// output; turned up it leaves the end, and the jump button offers the way back.
TEST_F(TerminalViewTest, AWheelTurnedUpOverTheSideCardStopsItFollowingItsEnd) {
  register_fonts();
  open_pane();
  submit_side("!seq 1 300");
  ASSERT_TRUE(wait_for([&] { return side_card_has_line("300"); }));
  ASSERT_TRUE(wait_for([&] { return view().side_shell.card_scroll.offset() > 0; }));
  settle();
  // Into the output, under the card's header.
  const auto header = drawn("Shell");
  ASSERT_TRUE(header.has_value());
  const core::Vector2F line{header->x, header->y + view().side_shell.card_height / 2};
  send_wheel(line, -1, false);
  settle();
  EXPECT_TRUE(view().side_shell.follow_tail);
  EXPECT_FALSE(view().element_states.mouse.contains("side-shell-jump"));
  const float end = view().side_shell.card_scroll.offset();

  send_wheel(line, 1, false);
  settle();
  EXPECT_FALSE(view().side_shell.follow_tail);
  EXPECT_TRUE(view().element_states.mouse.contains("side-shell-jump"));
  EXPECT_LT(view().side_shell.card_scroll.offset(), end);
}

TEST_F(TerminalViewTest, TheSideCardShowsItsPlaceholderUntilTheShellPrintsText) {
  register_fonts();
  open_pane();
  // A shell whose prompt is empty prints nothing but blanks.
  submit_side("!PS1= PS2=; echo ready-$((1 + 1))");
  ASSERT_TRUE(wait_for([&] { return side_card_has_line("ready-2"); }));
  submit_side("!CLEAR");
  loop_->run_until([] { return false; }, 500ms);
  ASSERT_TRUE(side_card_text().empty());
  settle();
  EXPECT_TRUE(drawn("Scratch").has_value());
}

TEST_F(TerminalViewTest, TheStopChipInterruptsTheSideCommand) {
  register_fonts();
  ASSERT_TRUE(open_pane_at_prompt());
  submit_side("!sleep 100");
  ASSERT_TRUE(wait_for([] { return kelmora_common::testing::shell_child_runs("sleep"); }));
  settle();
  const auto stop = drawn("Stop");
  ASSERT_TRUE(stop.has_value());
  click_at(*loop_, window_, {stop->x + 4, stop->y - 4});
  EXPECT_TRUE(wait_for([] { return !kelmora_common::testing::shell_child_runs("sleep"); }, 10s));
  // The same shell goes on with the next command.
  submit_side("!echo after-$((2 + 3))");
  EXPECT_TRUE(wait_for([&] { return side_card_has_line("after-5"); }));
  // With nothing new for a second and a half the chip goes.
  EXPECT_TRUE(wait_for(
      [&] {
        settle();
        return !drawn("Stop");
      },
      10s));
}

TEST_F(TerminalViewTest, DraggingTheSideCardsGripChangesItsHeight) {
  register_fonts();
  open_pane();
  submit_side("!echo grip");
  ASSERT_TRUE(wait_for([&] { return side_card_has_line("grip"); }));
  settle();
  const float before = view().side_shell.card_height;
  // The card's title, and the card's padding left of it, are no handle.
  const auto title = drawn("Shell");
  ASSERT_TRUE(title.has_value());
  const auto card = saved_rect_of("side-shell-grip");
  ASSERT_TRUE(card.has_value());
  for (const core::Vector2F from : {core::Vector2F{title->x + 4, title->y - 4},
                                    core::Vector2F{card->origin.x - 6, title->y - 4}}) {
    mouse_drag(from, {from.x, from.y - 50});
    EXPECT_EQ(view().side_shell.card_height, before) << from.x << "," << from.y;
  }
  ASSERT_TRUE(drag_up_from("side-shell-grip", 50));
  EXPECT_EQ(view().side_shell.card_height, before + 50);
  EXPECT_EQ(before + 50, 270.0f);

  // A drag over the output selects its text and leaves the height alone.
  settle();
  const auto output = drawn("grip");
  ASSERT_TRUE(output.has_value());
  core::LeftMouseDown down;
  core::LeftMouseDragged dragged;
  core::LeftMouseUp up;
  down.position = {output->x + 2, output->y - 4};
  loop_->send_event(window_, down);
  dragged.position = {output->x + 200, output->y + 40};
  loop_->send_event(window_, dragged);
  up.position = dragged.position;
  loop_->send_event(window_, up);
  loop_->run_until_idle();
  EXPECT_EQ(view().side_shell.card_height, 270.0f);
}

TEST_F(TerminalViewTest, ASideShellThatCannotStartLeavesItsNoticeAndNoCard) {
  // The user's default shell is a file that cannot run. The file is swapped for a real
  // shell later, so the environment is set once, before the pane's workers start.
  const auto user_shell = home_.home() / "user-shell";
  std::ofstream(user_shell) << "plain text\n";
  set_env_before_pane("SHELL", user_shell.string());
  ASSERT_TRUE(open_pane_at_prompt());
  submit_side("!echo never");
  EXPECT_EQ(view().input_notice, "Couldn't start the scratch shell.");
  EXPECT_FALSE(view().side_shell.shell);
  EXPECT_FALSE(view().side_shell.visible);
  // A reset that cannot start one says nothing.
  with_view([](TerminalView& v, TerminalView::Context&) { v.input_notice.reset(); });
  act(actions::ResetSideShell{});
  EXPECT_FALSE(view().side_shell.shell);
  EXPECT_FALSE(view().input_notice);
  const auto real_shell = home_.home() / "real-shell";
  std::filesystem::create_symlink("/bin/bash", real_shell);
  std::filesystem::rename(real_shell, user_shell);
  submit_side("!echo started-$((3 + 4))");
  EXPECT_FALSE(view().input_notice);
  EXPECT_TRUE(wait_for([&] { return side_card_has_line("started-7"); }));
}

TEST_F(TerminalViewTest, ClosingThePaneEndsItsSideShellAndTheCommandItRuns) {
  ASSERT_TRUE(open_pane_at_prompt());
  submit_side("!sleep 100");
  std::optional<pid_t> side;
  ASSERT_TRUE(wait_for([&] { return (side = shell_running("sleep")).has_value(); }));
  view_.reset();
  loop_->close_window(window_);
  loop_->run_until_idle();
  EXPECT_TRUE(wait_for([&] { return !process_alive(*side); }, 15s));
  EXPECT_TRUE(wait_for([] { return !kelmora_common::testing::shell_child_runs("sleep"); }, 15s));
}

TEST_F(TerminalViewTest, ConfirmingTheWindowsCloseEndsTheAgentsCommandsAndTheSideShell) {
  ASSERT_TRUE(open_pane_at_prompt());
  submit_side("!sleep 100");
  std::optional<pid_t> side;
  ASSERT_TRUE(wait_for([&] { return (side = shell_running("sleep")).has_value(); }));
  agent_->tasks = {{"bg-1", "npm test", 4, false}, {"worker-1", "worker: review", 2, true}};
  loop_->windowing().take_close_requests();
  act(actions::ConfirmCloseWindow{});
  // The agent's background command and its worker end with the window.
  EXPECT_EQ(agent_->cancelled, (std::vector<std::string>{"bg-1", "worker-1"}));
  EXPECT_FALSE(view().side_shell.shell);
  EXPECT_TRUE(wait_for([&] { return !process_alive(*side); }, 15s));
  EXPECT_TRUE(close_confirmation::take_confirmed(window_));
  EXPECT_EQ(loop_->windowing().take_close_requests(), std::vector<core::WindowId>{window_});
}

}  // namespace
}  // namespace kelmora::terminal::view
