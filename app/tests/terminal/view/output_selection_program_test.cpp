// The real program on a private X server: text selected with the mouse in a command's
// output stays selected on that text when the list lays itself out anew, as a new command's
// block below moves it up. The selected line is painted on a pure red background, which the
// selection's tint covers wherever it is drawn over it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "kelmora_common/testing/temp_home.hpp"
#include "pixel_band.hpp"
#include "private_display.hpp"
#include "program_harness.hpp"

namespace kelmora::terminal::view {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace kelmora::testing::program;

// Output cells on the background the line asks for, not under the selection's tint.
bool pure_red(int r, int g, int b) {
  return r > 240 && g < 15 && b < 15;
}

std::optional<PixelBand> red_cells(const fs::path& shot) {
  return band_of(shot, pure_red);
}

TEST(OutputSelectionProgram, ASelectionStaysOnItsTextWhenANewBlockMovesIt) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  write_steady_cursor_settings();
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, kWorkspaceWindow, run));
  const std::string marked = "printf '\\033[48;2;255;0;0m%s\\033[0m\\n' MARKEDLINE";
  ASSERT_NO_FATAL_FAILURE(type_command(marked));
  ASSERT_TRUE(wait_for_finished_block(marked, 120s)) << run->log();

  const fs::path shot = fs::current_path() / "output_selection.png";
  std::optional<PixelBand> red;
  ASSERT_TRUE(shot_until(*run, shot,
                         [&](const fs::path& s) {
                           red = red_cells(s);
                           return red.has_value() && red->right - red->left > 40;
                         }))
      << "the marked line never showed; see " << shot;
  const int row = (red->top + red->bottom) / 2;
  // From the first cell to past the last: a drag ends before the cell it ends in.
  ASSERT_NO_FATAL_FAILURE(drag_and_copy(*run, {red->left + 2, row}, {red->right + 12, row}));
  const auto copied = wait_for_clipboard(
      [](const std::optional<std::string>& text) {
        return text && text->find("MARKED") != std::string::npos;
      },
      30s);
  ASSERT_TRUE(copied && copied->find("MARKED") != std::string::npos)
      << "the drag selected nothing: " << copied.value_or("(nothing)");
  // The selection covers the line: no red is left untinted.
  EXPECT_TRUE(shot_until(*run, shot, [](const fs::path& s) { return !red_cells(s); }))
      << "the selection is not drawn over the line; see " << shot;

  // A new block below moves the marked line up; its selection goes with it.
  const std::string next = "echo next-block";
  ASSERT_NO_FATAL_FAILURE(type_command(next));
  ASSERT_TRUE(wait_for_finished_block(next, 120s)) << run->log();
  ASSERT_TRUE(shot_until_steady(*run, shot)) << "the window never settled; see " << shot;
  const auto left_bare = red_cells(shot);
  EXPECT_FALSE(left_bare.has_value())
      << "the marked line shows untinted at rows " << left_bare->top << " to " << left_bare->bottom
      << " (selected at row " << row << "); see " << shot;
  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

}  // namespace
}  // namespace kelmora::terminal::view
