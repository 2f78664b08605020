// The real program on a private X server: what the command input and the fonts do at
// start-up and while the user types, read from the program's own log.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_persistence/session_store.hpp"
#include "kelmora_pty/shell_env.hpp"
#include "private_display.hpp"
#include "program_harness.hpp"

namespace kelmora::console {
namespace {

using namespace std::chrono_literals;
using namespace kelmora::testing::program;
namespace fs = std::filesystem;
namespace kp = kelmora_persistence;

// Types `text` into the focused window as keys.
void type_keys(const std::string& text) {
  ASSERT_TRUE(pembraui::testing::run_x_tool({"xdotool", "type", "--delay", "20", text}));
}

// Waits until the session holds a finished block of `command` that ended with status 0;
// fails saying which commands ran instead.
void expect_ran_well(const ProgramRun& run, const std::string& command, const std::string& shot) {
  const auto db = kp::default_db_path();
  ASSERT_TRUE(db.has_value());
  std::vector<std::string> seen;
  const bool ran = wait_for_session(
      *db,
      [&](const kp::RestoredSession& session) {
        seen.clear();
        for (const auto& [pane, blocks] : session.blocks) {
          for (const auto& block : blocks) {
            seen.push_back(block.command + " (" +
                           (block.exit_code ? std::to_string(*block.exit_code) : "?") + ")");
            if (block.command == command && block.exit_code == 0) return true;
          }
        }
        return false;
      },
      60s);
  screenshot(run, fs::current_path() / shot);
  ASSERT_TRUE(ran) << "\"" << command
                   << "\" never ran well; the blocks: " << ::testing::PrintToString(seen)
                   << "; see " << shot << "\n"
                   << run.log();
}

TEST(ConsoleProgram, TypedWordsGetTheirHintAndInstalledFontsAreRegistered) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(
      home, {{"KELMORA_LOG", "warn,kelmora::console=debug,pembraui_core::fonts=info"}}, run));
  EXPECT_TRUE(wait_for_log(*run, "installed font families registered", 60s)) << run->log();

  // The flag under the cursor of the pane's input, then the command once the cursor is
  // back on it.
  ASSERT_TRUE(pembraui::testing::run_x_tool({"xdotool", "type", "--delay", "20", "git commit -m"}));
  EXPECT_TRUE(wait_for_log(*run, "command hint: Commit message", 60s)) << run->log();
  ASSERT_NO_FATAL_FAILURE(press_keys("Home"));
  EXPECT_TRUE(wait_for_log(*run, "command hint: Version control system", 60s)) << run->log();
  ASSERT_NO_FATAL_FAILURE(press_keys("ctrl+u"));
  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

// A selection key with nothing to select leaves no selection behind: everything typed
// after it arrives.
TEST(ConsoleProgram, KeysTypedAfterASelectionKeyThatSelectsNothingAllArrive) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, kWorkspaceWindow, run));
  ASSERT_NO_FATAL_FAILURE(type_keys("echo ab"));
  ASSERT_NO_FATAL_FAILURE(press_keys("shift+End"));
  ASSERT_NO_FATAL_FAILURE(type_command("XYZ"));
  ASSERT_NO_FATAL_FAILURE(expect_ran_well(*run, "echo abXYZ", "selection_end.png"));
  ASSERT_NO_FATAL_FAILURE(press_keys("shift+End"));
  ASSERT_NO_FATAL_FAILURE(type_command("echo pwd3"));
  ASSERT_NO_FATAL_FAILURE(expect_ran_well(*run, "echo pwd3", "selection_empty.png"));
  ASSERT_NO_FATAL_FAILURE(press_keys("Home"));
  ASSERT_NO_FATAL_FAILURE(press_keys("shift+End"));
  ASSERT_NO_FATAL_FAILURE(press_keys("BackSpace"));
  ASSERT_NO_FATAL_FAILURE(type_command("echo python3"));
  ASSERT_NO_FATAL_FAILURE(expect_ran_well(*run, "echo python3", "selection_backspace.png"));
  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

// Tab completes inside a folder whose name has blanks, in each shell, however the path was
// written: as the completer escaped or quoted it, or typed in quotes; the completed line
// runs in that shell as the file's path. Without a path, Tab takes the suggestion shown.
TEST(ConsoleProgram, TabCompletesInsideAFolderWithBlanksInEachShell) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  const char* path = std::getenv("PATH");
  const struct {
    const char* shell;
    const char* completed;
  } shells[] = {
      {"bash", "cat ~/my\\ project\\ files/readme.txt"},
      {"zsh", "cat ~/my\\ project\\ files/readme.txt"},
      {"fish", "cat ~/'my project files'/readme.txt"},
  };
  for (const auto& c : shells) {
    SCOPED_TRACE(c.shell);
    const auto shell = kelmora_pty::find_executable(c.shell, path ? path : "");
    if (!shell) {
      ADD_FAILURE() << c.shell << " is not installed";
      continue;
    }
    kelmora_common::testing::TempHome home;
    fs::create_directories(home.home() / "my project files");
    std::ofstream(home.home() / "my project files" / "readme.txt") << "in the folder\n";
    // zsh asks a new user to set it up when there is no startup file.
    std::ofstream(home.home() / ".zshrc") << "\n";
    std::optional<ProgramRun> run;
    ASSERT_NO_FATAL_FAILURE(
        start_program(home, {{"SHELL", *shell}, {"KELMORA_DEV_TERMINAL", std::nullopt}}, run));
    // The shell's first prompt has come once a command of it finished.
    ASSERT_NO_FATAL_FAILURE(type_command("echo ready"));
    ASSERT_NO_FATAL_FAILURE(expect_ran_well(*run, "echo ready", "completion_ready.png"));
    ASSERT_NO_FATAL_FAILURE(type_keys("cat ~/my"));
    ASSERT_NO_FATAL_FAILURE(press_keys("Tab"));
    ASSERT_NO_FATAL_FAILURE(type_keys("r"));
    ASSERT_NO_FATAL_FAILURE(press_keys("Tab"));
    ASSERT_NO_FATAL_FAILURE(press_keys("Return"));
    ASSERT_NO_FATAL_FAILURE(
        expect_ran_well(*run, c.completed, std::string("completion_") + c.shell + ".png"));
    // A path typed in quotes, completed inside them.
    ASSERT_NO_FATAL_FAILURE(type_keys("cat \"my project files/re"));
    ASSERT_NO_FATAL_FAILURE(press_keys("Tab"));
    ASSERT_NO_FATAL_FAILURE(press_keys("Return"));
    ASSERT_NO_FATAL_FAILURE(expect_ran_well(*run, "cat \"my project files/readme.txt\"",
                                            std::string("completion_quoted_") + c.shell + ".png"));
    // No path to complete: Tab takes the suggestion shown after the command's word.
    ASSERT_NO_FATAL_FAILURE(type_keys("git chec"));
    ASSERT_NO_FATAL_FAILURE(press_keys("Tab"));
    ASSERT_NO_FATAL_FAILURE(press_keys("Return"));
    const bool suggested = wait_for_finished_block("git checkout", 60s);
    screenshot(*run, fs::current_path() / (std::string("completion_git_") + c.shell + ".png"));
    EXPECT_TRUE(suggested) << "Tab did not take the suggestion for \"git chec\"\n" << run->log();
    ASSERT_NO_FATAL_FAILURE(close_program(*run));
  }
}

// A workflow argument used twice is typed once and filled at both places of the command
// that runs.
TEST(ConsoleProgram, AWorkflowArgumentUsedTwiceIsFilledAtEveryPlace) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, kWorkspaceWindow, run));
  ASSERT_NO_FATAL_FAILURE(press_keys("ctrl+shift+p"));
  ASSERT_NO_FATAL_FAILURE(type_keys("Delete a local and remote branch"));
  ASSERT_NO_FATAL_FAILURE(press_keys("Return"));
  ASSERT_NO_FATAL_FAILURE(type_keys("feature"));
  ASSERT_NO_FATAL_FAILURE(press_keys("Return"));
  const std::string command = "git branch -d feature && git push origin --delete feature";
  const bool ran = wait_for_finished_block(command, 60s);
  screenshot(*run, fs::current_path() / "workflow_twice.png");
  ASSERT_TRUE(ran) << "\"" << command << "\" never ran; see workflow_twice.png\n" << run->log();
  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

}  // namespace
}  // namespace kelmora::console
