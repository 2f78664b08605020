// The left panel in the real program on a private X server, as a user meets it: the title
// bar's button opens it with the window's tab as its active row (outlined in the accent
// colour), typing into its search field hides the rows that do not match, and Escape
// brings them back.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "kelmora_common/testing/temp_home.hpp"
#include "private_display.hpp"
#include "program_harness.hpp"

namespace kelmora::workspace {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace kelmora::testing::program;
using pembraui::testing::run_x_tool;

// The accent colour of the default theme.
constexpr const char* kAccent = "#19AAD8";

fs::path screenshot(const ProgramRun& run, const fs::path& out) {
  EXPECT_TRUE(run_x_tool({"import", "-window", run.window, out.string()}).has_value());
  return out;
}

// Whether the rectangle of the screenshot holds a pixel of `colour`.
bool holds_colour(const fs::path& shot, int x, int y, int w, int h, const char* colour) {
  const auto pixels = run_x_tool({"convert", shot.string(), "-crop",
                                  std::to_string(w) + "x" + std::to_string(h) + "+" +
                                      std::to_string(x) + "+" + std::to_string(y),
                                  "+repage", "txt:-"});
  return pixels && pixels->find(colour) != std::string::npos;
}

bool shot_until(const ProgramRun& run, const fs::path& out,
                const std::function<bool(const fs::path&)>& shows) {
  for (const auto deadline = std::chrono::steady_clock::now() + 60s;
       std::chrono::steady_clock::now() < deadline;) {
    if (shows(screenshot(run, out))) return true;
  }
  return false;
}

bool click(const ProgramRun& run, int x, int y) {
  return run_x_tool({"xdotool", "mousemove", "--window", run.window, std::to_string(x),
                     std::to_string(y), "click", "1"})
      .has_value();
}

TEST(SidePanelsProgram, TheLeftPanelListsTheTabAndItsSearchNarrowsTheList) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, {{"KELMORA_DEV_TERMINAL", std::nullopt}}, run));

  // The panel's rows start below the title bar and the panel's search header.
  const auto row_outlined = [](const fs::path& shot) {
    return holds_colour(shot, 8, 96, 200, 60, kAccent);
  };
  const fs::path shot = home.root() / "left_panel.png";
  ASSERT_TRUE(click(*run, 27, 21));
  EXPECT_TRUE(shot_until(*run, shot, row_outlined)) << run->log();

  // The search field sits in the panel's header; a query no tab matches leaves no row.
  ASSERT_TRUE(click(*run, 100, 62));
  ASSERT_TRUE(run_x_tool({"xdotool", "type", "--delay", "30", "zzzq"}).has_value());
  EXPECT_TRUE(shot_until(*run, shot, [&](const fs::path& s) { return !row_outlined(s); }))
      << run->log();
  ASSERT_NO_FATAL_FAILURE(press_keys("Escape"));
  EXPECT_TRUE(shot_until(*run, shot, row_outlined)) << run->log();

  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

}  // namespace
}  // namespace kelmora::workspace
