// The real program on a private X server, a pane's action reached from its key: Tab
// completes a folder name in the input bar, and Enter then runs the completed line.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "kelmora_common/testing/temp_home.hpp"
#include "private_display.hpp"
#include "program_harness.hpp"

namespace kelmora::terminal::view {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace kelmora::testing::program;
using pembraui::testing::run_x_tool;

TEST(TerminalActionsProgram, TabFromTheKeyboardCompletesAFolderThatEnterThenEnters) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  const fs::path folder = home.home() / "zebra_folder_only";
  fs::create_directories(folder);
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, {{"KELMORA_DEV_TERMINAL", std::nullopt}}, run));
  // The shell starts in the home folder; "cd ~/zeb" has one completion.
  ASSERT_NO_FATAL_FAILURE(type_command("cd " + home.home().string()));
  ASSERT_TRUE(wait_for_finished_block("cd " + home.home().string(), 60s)) << run->log();
  ASSERT_TRUE(run_x_tool({"xdotool", "type", "--delay", "20", "cd zeb"}).has_value());
  ASSERT_NO_FATAL_FAILURE(press_keys("Tab"));
  ASSERT_NO_FATAL_FAILURE(press_keys("Return"));
  const fs::path out = home.root() / "where.txt";
  const std::string command = "pwd > " + out.string();
  ASSERT_NO_FATAL_FAILURE(type_command(command));
  EXPECT_TRUE(wait_for_file(out, folder.string() + "\n", 60s)) << run->log();
  EXPECT_TRUE(wait_for_finished_block(command, 60s)) << run->log();
  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

}  // namespace
}  // namespace kelmora::terminal::view
