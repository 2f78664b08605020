// The real program with zsh as the user's shell: the hooks load, a typed command becomes a
// finished block, and the zsh history file holds what the user typed and nothing of ours.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kelmora_pty/shell_env.hpp"
#include "private_display.hpp"
#include "program_harness.hpp"

namespace kelmora_shell_hooks {
namespace {

namespace fs = std::filesystem;
using namespace kelmora::testing::program;
using namespace std::chrono_literals;

// The panes' hook folders left in the shared runtime folder (the single-instance socket
// and its lock live there too).
std::string hook_folders_left(const fs::path& shared) {
  std::string left;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(shared, ec)) {
    if (entry.path().filename().string().starts_with("kelmora-hooks-")) {
      left += entry.path().string() + "\n";
    }
  }
  return left;
}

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

  // The ordinary window: its workspace stores finished blocks in the session database.
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(
      start_program(home, {{"SHELL", *zsh}, {"KELMORA_DEV_TERMINAL", std::nullopt}}, run));
  type_command("echo zsh-program-check");
  EXPECT_TRUE(wait_for_finished_block("echo zsh-program-check", 60s)) << run->log();
  // The hooks reported the block, so the shell has read them: they removed their folder.
  const auto shared = home.runtime() / "kelmora";
  EXPECT_EQ(hook_folders_left(shared), "");
  ASSERT_NO_FATAL_FAILURE(close_program(*run));

  const std::string text = read_text(history);
  EXPECT_NE(text.find("echo zsh-program-check"), std::string::npos) << text;
  EXPECT_EQ(text.find("kelmora_hooks"), std::string::npos) << text;
  EXPECT_EQ(text.find("source"), std::string::npos) << text;
  EXPECT_EQ(hook_folders_left(shared), "");
}

}  // namespace
}  // namespace kelmora_shell_hooks
