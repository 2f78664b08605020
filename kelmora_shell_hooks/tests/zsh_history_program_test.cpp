// The real program with zsh as the user's shell: the hooks load, a typed command becomes a
// finished block, and the zsh history file holds what the user typed and nothing of ours.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "kelmora_pty/shell_env.hpp"
#include "private_display.hpp"
#include "program_harness.hpp"

namespace kelmora_shell_hooks {
namespace {

using namespace kelmora::testing::program;
using namespace std::chrono_literals;

TEST(ZshHistoryProgram, TheLineThatLoadsTheHooksNeverReachesTheHistoryFile) {
  const char* path = std::getenv("PATH");
  const auto zsh = kelmora_pty::find_executable("zsh", path ? path : "");
  if (!zsh) GTEST_SKIP() << "zsh is not installed";
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  const auto history = home.home() / ".zsh_history";
  std::ofstream(home.home() / ".zshrc")
      << "HISTFILE=\"$HOME/.zsh_history\"\nHISTSIZE=100\nSAVEHIST=100\n"
      << "setopt INC_APPEND_HISTORY\n";

  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, {{"SHELL", *zsh}}, run));
  type_command("echo zsh-program-check");
  EXPECT_TRUE(wait_for_finished_block("echo zsh-program-check", 60s)) << run->log();
  ASSERT_NO_FATAL_FAILURE(close_program(*run));

  const std::string text = read_text(history);
  EXPECT_NE(text.find("echo zsh-program-check"), std::string::npos) << text;
  EXPECT_EQ(text.find("kelmora_hooks"), std::string::npos) << text;
  EXPECT_EQ(text.find("source"), std::string::npos) << text;
  // The pane's hook folder went once the shell had read the hooks, and with the pane.
  const auto shared = home.runtime() / "kelmora";
  EXPECT_TRUE(!std::filesystem::exists(shared) || std::filesystem::is_empty(shared));
}

}  // namespace
}  // namespace kelmora_shell_hooks
