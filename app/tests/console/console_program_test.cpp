// The real program on a private X server: what the command input and the fonts do at
// start-up and while the user types, read from the program's own log.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "kelmora_common/testing/temp_home.hpp"
#include "private_display.hpp"
#include "program_harness.hpp"

namespace kelmora::console {
namespace {

using namespace std::chrono_literals;
using namespace kelmora::testing::program;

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

}  // namespace
}  // namespace kelmora::console
