// The real program on a private X server asking before it closes a tab whose pane runs a
// command: the question takes the keyboard as soon as it shows (what is typed, Ctrl+C and
// Ctrl+D never reach the command under it), Escape keeps the tab and gives the keyboard
// back, Tab moves the accent ring to "Close & stop" and Space then closes the tab.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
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

// The window is 1280 x 800; the question's card sits in its middle.
constexpr Area kMiddle{340, 200, 600, 400};

// The red "Close & stop" of the question on show; none while no question is.
std::optional<std::pair<int, int>> stop_button(const fs::path& shot) {
  const auto text = bright_pixels(shot, kMiddle);
  if (!text || *text < 200) return std::nullopt;
  return red_middle(shot, kMiddle);
}

// Where the accent ring is: around "Close & stop" (true), around "Keep running" to its
// left (false), or nowhere.
std::optional<bool> ring_on_stop(const fs::path& shot) {
  const auto stop = stop_button(shot);
  if (!stop) return std::nullopt;
  const bool on_stop = holds_colour(shot, {stop->first - 55, stop->second - 18, 110, 36}, kAccent);
  const bool on_keep = holds_colour(shot, {stop->first - 190, stop->second - 18, 120, 36}, kAccent);
  if (on_stop == on_keep) return std::nullopt;
  return on_stop;
}

// Clicks the × of the first row of the open left panel, then waits for the question with
// its ring on "Keep running".
void ask_to_close(const ProgramRun& run, const fs::path& shot) {
  ASSERT_TRUE(click_window(run, 179, 116));
  ASSERT_TRUE(shot_until(run, shot, [](const fs::path& s) { return ring_on_stop(s) == false; }))
      << "no question with its ring on \"Keep running\"; see " << shot << "\n"
      << run.log();
}

TEST(CloseTabProgram, TheQuestionTakesTheKeyboardAndAnswersFromIt) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, kWorkspaceWindow, run));

  // A command that keeps every line it reads: what reaches it shows in the file.
  const fs::path typed = home.home() / "typed.txt";
  ASSERT_NO_FATAL_FAILURE(type_command("cat > typed.txt"));
  ASSERT_TRUE(poll_until([&] { return fs::exists(typed); }, 60s)) << run->log();

  const fs::path shot = fs::current_path() / "close_tab_question.png";
  ASSERT_TRUE(click_window(*run, 27, 21));  // the left panel
  ASSERT_TRUE(shot_until(*run, shot, [](const fs::path& s) {
    return bright_pixels(s, {8, 96, 200, 60}).value_or(0) > 50;
  })) << run->log();
  ASSERT_NO_FATAL_FAILURE(ask_to_close(*run, shot));

  // Nothing typed while the question shows reaches cat, Ctrl+C and Ctrl+D included.
  ASSERT_TRUE(run_x_tool({"xdotool", "type", "--delay", "30", "yes"}).has_value());
  ASSERT_NO_FATAL_FAILURE(press_keys("ctrl+c"));
  ASSERT_NO_FATAL_FAILURE(press_keys("ctrl+d"));
  // Escape keeps the tab and gives the keyboard back to cat.
  ASSERT_NO_FATAL_FAILURE(press_keys("Escape"));
  EXPECT_TRUE(shot_until(*run, shot, [](const fs::path& s) { return !stop_button(s); }))
      << "the question stayed; see " << shot;
  ASSERT_NO_FATAL_FAILURE(type_command("after"));
  EXPECT_TRUE(wait_for_file(typed, "after\n", 60s)) << "cat read \"" << read_text(typed) << "\"\n"
                                                    << run->log();

  // Tab moves the ring to "Close & stop"; Space presses it: the tab and its cat go, and a
  // fresh tab's shell has the keyboard.
  ASSERT_NO_FATAL_FAILURE(ask_to_close(*run, shot));
  ASSERT_NO_FATAL_FAILURE(press_keys("Tab"));
  EXPECT_TRUE(shot_until(*run, shot, [](const fs::path& s) { return ring_on_stop(s) == true; }))
      << "the ring stayed on \"Keep running\"; see " << shot;
  ASSERT_NO_FATAL_FAILURE(press_keys("space"));
  EXPECT_TRUE(shot_until(*run, shot, [](const fs::path& s) { return !stop_button(s); }))
      << "the question stayed; see " << shot;
  ASSERT_NO_FATAL_FAILURE(run_typed(*run, "echo fresh > fresh.txt", "close_tab_fresh.png"));
  EXPECT_TRUE(wait_for_file(home.home() / "fresh.txt", "fresh\n", 60s)) << run->log();
  EXPECT_EQ(read_text(typed), "after\n");

  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

}  // namespace
}  // namespace kelmora::workspace
