/*
 * Runs a real /bin/sh behind PaneShell and checks what comes out at its three ends: the text in
 * the shared session, the notices of the wake signal, and the log. Input goes in through PtyWriter
 * using the pane's command sender, and output is read back from the session's screen. Shell output
 * arrives on its own time, so both tests poll against a 20 second deadline instead of expecting a
 * result at once.
 */
#include "kelmora/terminal/manager/pane_shell.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "kelmora/terminal/manager/pty_writer.hpp"
#include "kelmora_common/testing/log_capture.hpp"
#include "kelmora_common/testing/temp_home.hpp"

namespace kelmora::terminal::manager {
namespace {

using model::ColorTable;
using model::SessionConfig;
using model::SharedSession;

std::string screen_text(const model::SessionHandle& session) {
  // Held for the whole walk over the lines, since the shell's output can change the screen while
  // the test reads it.
  std::lock_guard lock(session->mutex);
  std::string text;
  for (const auto& line : session->state.terminal.active().visible_lines()) {
    text += line.text() + "\n";
  }
  return text;
}

TEST(PaneShellTest, OutputReachesTheSessionAndWakesOncePerBurst) {
  kelmora_common::testing::TempHome home;
  SessionConfig config;
  config.cwd = home.home();
  auto session = std::make_shared<SharedSession>(config);
  auto wake = std::make_shared<WakeSignal>();
  auto notices = wake->take_receiver();
  PaneShellConfig shell;
  shell.program = "/bin/sh";
  shell.cwd = home.home();
  shell.rows = 12;
  shell.cols = 50;
  auto pane = PaneShell::spawn(shell, session, ColorTable::default_dark(), wake);
  ASSERT_TRUE(pane.has_value()) << pane.error().message();

  // The shell joins ma''rker into "marker", so the terminal's echo of the typed line can't satisfy
  // the search; only the output of echo does. That also puts the result of stty on screen before
  // the loop ends.
  PtyWriter::write((*pane)->commands(), "stty size; echo ma''rker\r");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (screen_text(session).find("marker") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    // Without lowering the flag every further chunk stays silent.
    (void)notices.recv_for(std::chrono::milliseconds(50));
  }
  const std::string text = screen_text(session);
  EXPECT_NE(text.find("marker"), std::string::npos) << text;
  // stty size prints rows before columns, so this is the 12 by 50 asked for at spawn.
  EXPECT_NE(text.find("12 50"), std::string::npos) << text;
  EXPECT_FALSE(notices.try_recv().has_value());
  // Lowering the flag arms the signal again, so the output of the next command can send a notice.
  wake->lower();
  PtyWriter::write((*pane)->commands(), "echo again\r");
  EXPECT_TRUE(notices.recv_for(std::chrono::seconds(20)).has_value());
}

TEST(PaneShellTest, ClosedSessionLogsWritesButNotInterrupts) {
  kelmora_common::testing::TempHome home;
  auto session = std::make_shared<SharedSession>(SessionConfig{});
  PaneShellConfig shell;
  shell.program = "/bin/sh";
  auto pane = PaneShell::spawn(shell, session, ColorTable::default_dark(), nullptr);
  ASSERT_TRUE(pane.has_value());
  const kelmora_pty::PtyCommandSender commands = (*pane)->commands();
  auto events = (*pane)->take_events();
  ASSERT_TRUE(events.has_value());
  // The sender and the event receiver were taken out first, so both outlive the pane and can be
  // used on the closed session.
  pane->reset();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!events->is_closed() && std::chrono::steady_clock::now() < deadline) {
    (void)events->recv_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(events->is_closed());

  kelmora_common::testing::LogCapture logs;
  // The interrupt has to come before the write: the log must still be empty after it, and the
  // write adds a record.
  PtyWriter::notify_interrupt(commands);
  EXPECT_TRUE(logs.records().empty());
  PtyWriter::write(commands, "ls\r");
  EXPECT_TRUE(logs.contains("PTY write failed: "));
}

}  // namespace
}  // namespace kelmora::terminal::manager
