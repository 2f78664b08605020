// The block list of the real program on a private X server, seen in shots of its window:
// text selected with the mouse in a command's output stays selected on that text when the
// list lays itself out anew, as a new command's block below moves it up (the selected line
// is painted on a pure red background, which the selection's tint covers wherever it is
// drawn over it); while only a few rows of a long block are left at the top of the list,
// above the next block, the block's header stays pinned there, sliding up ahead of the next
// block's header instead of covering it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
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

// The ordinary window with a steady cursor, so that only what a test does changes its shots.
class BlockListProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& display = pembraui::testing::PrivateDisplay::get();
    ASSERT_FALSE(display.error()) << *display.error();
    write_steady_cursor_settings();
    ASSERT_NO_FATAL_FAILURE(start_program(home, kWorkspaceWindow, run));
  }

  kelmora_common::testing::TempHome home;
  std::optional<ProgramRun> run;
};

TEST_F(BlockListProgram, ASelectionStaysOnItsTextWhenANewBlockMovesIt) {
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

// The left bar of a block's header (x 1 to 3) in the colour of its status: green for a
// finished command, the accent while it runs.
bool bar_of(int x, int r, int g, int b, int want_r, int want_g, int want_b) {
  const auto near = [](int v, int want) { return v > want - 25 && v < want + 25; };
  return x >= 1 && x <= 3 && near(r, want_r) && near(g, want_g) && near(b, want_b);
}
std::optional<PixelBand> finished_bar(const fs::path& shot) {
  return band_where(
      shot, [](int x, int, int r, int g, int b) { return bar_of(x, r, g, b, 28, 160, 90); });
}
std::optional<PixelBand> failed_bar(const fs::path& shot) {
  return band_where(
      shot, [](int x, int, int r, int g, int b) { return bar_of(x, r, g, b, 188, 54, 42); });
}
std::optional<PixelBand> running_bar(const fs::path& shot) {
  return band_where(
      shot, [](int x, int, int r, int g, int b) { return bar_of(x, r, g, b, 25, 170, 216); });
}

// A double click on a word of output selects the whole run of non-blank characters
// around it, a path with its slashes, dots and colons: the copy reads exactly it.
TEST_F(BlockListProgram, ADoubleClickSelectsTheRunOfNonBlanksAroundIt) {
  const std::string word = "~/src/main.rs:12,";
  const std::string marked = "printf 'alpha \\033[48;2;255;0;0m%s\\033[0m omega\\n' '" + word + "'";
  ASSERT_NO_FATAL_FAILURE(type_command(marked));
  ASSERT_TRUE(wait_for_finished_block(marked, 120s)) << run->log();
  const fs::path shot = fs::current_path() / "double_click_word.png";
  std::optional<PixelBand> red;
  ASSERT_TRUE(shot_until(*run, shot,
                         [&](const fs::path& s) {
                           red = red_cells(s);
                           return red.has_value() && red->right - red->left > 40;
                         }))
      << "the marked word never showed; see " << shot;
  // On the word's "main", between slashes and dots.
  const int x = red->left + (red->right - red->left) / 2;
  ASSERT_TRUE(mouse(*run, x, (red->top + red->bottom) / 2, {"click", "--repeat", "2", "1"}));
  ASSERT_NO_FATAL_FAILURE(press_keys("ctrl+shift+c"));
  const auto copied = wait_for_clipboard(
      [&](const std::optional<std::string>& text) { return text && *text == word; }, 30s);
  screenshot(*run, shot);
  EXPECT_EQ(copied.value_or("(nothing)"), word) << "see " << shot;
  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

// A long finished block, then a running `cat` whose rows are typed one by one: its header
// climbs until only two rows of the long block are left at the top of the list, under the
// pinned header, and those rows keep the long block's header pinned over them.
TEST_F(BlockListProgram, TheLastRowsOfABlockAtTheTopKeepItsPinnedHeader) {
  ASSERT_NO_FATAL_FAILURE(type_command("seq 1 200"));
  ASSERT_TRUE(wait_for_finished_block("seq 1 200", 120s)) << run->log();
  const fs::path typed = home.home() / "rows.txt";
  ASSERT_NO_FATAL_FAILURE(type_command("cat > " + typed.string()));

  const fs::path shot = fs::current_path() / "pinned_header.png";
  std::optional<PixelBand> pinned;
  std::optional<PixelBand> below;
  ASSERT_TRUE(shot_until(*run, shot,
                         [&](const fs::path& s) {
                           pinned = finished_bar(s);
                           below = running_bar(s);
                           return pinned && below && below->top > pinned->bottom + 40;
                         }))
      << "no pinned header over the long block and the running one below; see " << shot;
  const int list_top = pinned->top;
  const int header = pinned->bottom - pinned->top;
  // One typed line is one row of cat's block, drawn once cat has read it.
  std::string lines;
  const auto type_row = [&] {
    ASSERT_NO_FATAL_FAILURE(type_command("x"));
    lines += "x\n";
    ASSERT_TRUE(wait_for_file(typed, lines, 60s)) << "cat read no line";
    ASSERT_TRUE(shot_until_steady(*run, shot)) << "the window never settled; see " << shot;
    below = running_bar(shot);
  };
  int last = below->top;
  int row = 0;
  // Up to where the running block's header meets the pinned one.
  for (int i = 0; i < 200 && below && below->top > list_top + header + row / 2; ++i) {
    ASSERT_NO_FATAL_FAILURE(type_row());
    if (below && row == 0) row = last - below->top;
    if (below) last = below->top;
  }
  ASSERT_GT(row, 8) << "see " << shot;
  // Two rows more: two rows of the long block are left above the running one, under the
  // pinned header.
  ASSERT_NO_FATAL_FAILURE(type_row());
  ASSERT_NO_FATAL_FAILURE(type_row());
  pinned = finished_bar(shot);
  ASSERT_TRUE(pinned.has_value()) << "the long block's last rows at the top carry no header; see "
                                  << shot;
  EXPECT_LE(std::abs(pinned->top - list_top), 2) << "see " << shot;
  ASSERT_NO_FATAL_FAILURE(press_keys("ctrl+d"));
  ASSERT_TRUE(wait_for_finished_block("cat > " + typed.string(), 120s)) << run->log();
  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

// A long finished block, a failed short one under it, then a running `cat` whose typed
// rows push both up one row at a time. While the failed block's header climbs into the
// top header's height, the long block's pinned header slides up ahead of it: the failed
// header shows whole, never half covered, and no pinned header lies over it.
TEST_F(BlockListProgram, ThePinnedHeaderSlidesAwayFromTheNextBlocksHeader) {
  ASSERT_NO_FATAL_FAILURE(type_command("seq 1 200"));
  ASSERT_TRUE(wait_for_finished_block("seq 1 200", 120s)) << run->log();
  ASSERT_NO_FATAL_FAILURE(type_command("false"));
  ASSERT_TRUE(wait_for_finished_block("false", 120s)) << run->log();
  const fs::path typed = home.home() / "rows.txt";
  ASSERT_NO_FATAL_FAILURE(type_command("cat > " + typed.string()));

  const fs::path shot = fs::current_path() / "pinned_slides.png";
  std::optional<PixelBand> pinned;
  std::optional<PixelBand> failed;
  ASSERT_TRUE(shot_until(*run, shot,
                         [&](const fs::path& s) {
                           pinned = finished_bar(s);
                           failed = failed_bar(s);
                           return pinned && failed && failed->top > pinned->bottom + 40;
                         }))
      << "no pinned header over the long block and the failed one below; see " << shot;
  const int list_top = pinned->top;
  const int header = pinned->bottom - pinned->top;
  const int failed_height = failed->bottom - failed->top;
  ASSERT_GT(header, 10) << "see " << shot;
  std::string lines;
  int inside = 0;
  for (int i = 0; i < 200 && failed && failed->top > list_top; ++i) {
    ASSERT_NO_FATAL_FAILURE(type_command("x"));
    lines += "x\n";
    ASSERT_TRUE(wait_for_file(typed, lines, 60s)) << "cat read no line";
    ASSERT_TRUE(shot_until_steady(*run, shot)) << "the window never settled; see " << shot;
    failed = failed_bar(shot);
    pinned = finished_bar(shot);
    if (!failed || failed->top >= list_top + header || failed->top <= list_top + 1) continue;
    // The failed block's header lies within the top header's height; the second such shot is
    // kept to look at.
    if (++inside == 2)
      fs::copy_file(shot, fs::current_path() / "pinned_sliding.png",
                    fs::copy_options::overwrite_existing);
    EXPECT_GE(failed->bottom - failed->top, failed_height - 1)
        << "the failed header at " << failed->top << " is partly covered; see " << shot;
    if (pinned) {
      EXPECT_LE(pinned->bottom, failed->top)
          << "the pinned header runs over the next block's; see " << shot;
    }
  }
  EXPECT_GT(inside, 0)
      << "the failed header never showed within the top header's height (a pinned header "
         "over it hides its top there); see "
      << shot;
  ASSERT_NO_FATAL_FAILURE(press_keys("ctrl+d"));
  ASSERT_TRUE(wait_for_finished_block("cat > " + typed.string(), 120s)) << run->log();
  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

}  // namespace
}  // namespace kelmora::terminal::view
