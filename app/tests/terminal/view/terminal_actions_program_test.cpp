// The real program on a private X server, a pane's action reached from its key: Tab
// completes a folder name in the input bar, and Enter then runs the completed line; an
// open completion list marks the word it would replace; a mouse drag over the output of
// two blocks copied with Ctrl+Shift+C; and a listing and a failed command drawn as two
// blocks, the failed one marked red; Up and Down through the commands that begin with a
// typed prefix; the input left alone by the editing keys pressed while a command runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_persistence/database.hpp"
#include "pixel_band.hpp"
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
  // The pane's own records at debug, so a failure shows where the keys went.
  ASSERT_NO_FATAL_FAILURE(
      start_program(home,
                    {{"KELMORA_DEV_TERMINAL", std::nullopt},
                     {"KELMORA_LOG", "warn,kelmora=info,kelmora::terminal=debug"}},
                    run));
  // The shell starts in the home folder; "cd ~/zeb" has one completion.
  ASSERT_NO_FATAL_FAILURE(type_command("cd " + home.home().string()));
  ASSERT_TRUE(wait_for_finished_block("cd " + home.home().string(), 60s)) << run->log();
  ASSERT_TRUE(run_x_tool({"xdotool", "type", "--delay", "20", "cd zeb"}).has_value());
  ASSERT_NO_FATAL_FAILURE(press_keys("Tab"));
  ASSERT_NO_FATAL_FAILURE(press_keys("Return"));
  // The completed line has run (its end reached the program) before the next is typed: a
  // line typed while a command runs goes to that command, not to the input bar.
  const auto db = kelmora_persistence::default_db_path();
  ASSERT_TRUE(db.has_value());
  EXPECT_TRUE(wait_for_session(
      *db,
      [](const kelmora_persistence::RestoredSession& session) {
        for (const auto& [pane, blocks] : session.blocks) {
          for (const auto& block : blocks) {
            if (block.command.starts_with("cd zebra_folder_only")) return true;
          }
        }
        return false;
      },
      60s))
      << run->log();
  const fs::path out = home.root() / "where.txt";
  const std::string command = "pwd > " + out.string();
  ASSERT_NO_FATAL_FAILURE(type_command(command));
  EXPECT_TRUE(wait_for_file(out, folder.string() + "\n", 60s)) << run->log();
  EXPECT_TRUE(wait_for_finished_block(command, 60s)) << run->log();
  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

TEST(TerminalActionsProgram, ADragOverTwoBlocksCopiesTheirLinesToTheClipboard) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, {{"KELMORA_DEV_TERMINAL", std::nullopt}}, run));
  // Coloured output, so that the shot tells the two output lines from the commands shown
  // in the block headers; in colours the frame around them does not use (block bars and
  // badges are green).
  const std::string first = "printf '\\033[31mred_line_one\\033[0m\\n'";
  const std::string second = "printf '\\033[35mmagenta_line_two\\033[0m\\n'";
  ASSERT_NO_FATAL_FAILURE(type_command(first));
  ASSERT_TRUE(wait_for_finished_block(first, 60s)) << run->log();
  ASSERT_NO_FATAL_FAILURE(type_command(second));
  ASSERT_TRUE(wait_for_finished_block(second, 60s)) << run->log();
  std::optional<PixelBand> red;
  std::optional<PixelBand> magenta;
  const fs::path shot = home.root() / "shot.png";
  // The press goes where the lines are drawn once the pane has settled: a frame drawn
  // before the last relayout can show them where the pane no longer has them.
  const auto same = [](const std::optional<PixelBand>& a, const std::optional<PixelBand>& b) {
    return a && b && a->top == b->top && a->bottom == b->bottom && a->left == b->left;
  };
  const bool drawn = poll_until(
      [&] {
        screenshot(*run, shot);
        const auto last_red = red;
        const auto last_magenta = magenta;
        red = band_of(shot, [](int r, int g, int b) { return r > 150 && g < 110 && b < 110; });
        magenta = band_of(shot, [](int r, int g, int b) { return r > 140 && b > 110 && g < 120; });
        return same(red, last_red) && same(magenta, last_magenta);
      },
      60s);
  ASSERT_TRUE(drawn) << "the coloured lines were not drawn (red " << red.has_value() << ", magenta "
                     << magenta.has_value() << "); the window showed " << shot << "\n"
                     << run->log();
  ASSERT_LT(red->bottom, magenta->top);
  // From the first line's first letter to past the end of the second line.
  const int y1 = (red->top + red->bottom) / 2;
  const int y2 = (magenta->top + magenta->bottom) / 2;
  ASSERT_NO_FATAL_FAILURE(drag_and_copy(*run, {red->left + 1, y1}, {red->left + 601, y2}));
  const auto copied = wait_for_clipboard(
      [](const std::optional<std::string>& text) {
        return text == "red_line_one\nmagenta_line_two";
      },
      60s);
  EXPECT_EQ(copied, "red_line_one\nmagenta_line_two") << run->log();
  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

// Within a few levels of the colour `rgb` (0xRRGGBB) in each channel.
bool near_colour(int r, int g, int b, unsigned rgb) {
  const auto close = [](int v, unsigned want) { return std::abs(v - static_cast<int>(want)) <= 6; };
  return close(r, (rgb >> 16) & 0xff) && close(g, (rgb >> 8) & 0xff) && close(b, rgb & 0xff);
}

// With the completion list open the input bar marks the word an entry would replace, in
// the dark theme's accent (#19aad8) at 20 % over its black background; Escape closes the
// list and takes the mark away.
TEST(TerminalActionsProgram, AnOpenCompletionListMarksTheWordItWouldReplace) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  fs::create_directories(home.home() / "docs");
  fs::create_directories(home.home() / "downloads");
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, {{"KELMORA_DEV_TERMINAL", std::nullopt}}, run));
  ASSERT_NO_FATAL_FAILURE(type_command("cd " + home.home().string()));
  ASSERT_TRUE(wait_for_finished_block("cd " + home.home().string(), 60s)) << run->log();
  ASSERT_TRUE(run_x_tool({"xdotool", "type", "--delay", "20", "cd d"}).has_value());
  ASSERT_NO_FATAL_FAILURE(press_keys("Tab"));
  const fs::path shot = home.root() / "shot.png";
  // The mark is a filled box: only pixels of its colour whose right and lower neighbours
  // have it too count, so a rounded chip's anti-aliased corner in a nearby shade (the
  // command's description beside the input has such) is not taken for it.
  const auto mark = [&] {
    screenshot(*run, shot);
    std::set<std::pair<int, int>> taken;
    band_where(shot, [&](int x, int y, int r, int g, int b) {
      if (near_colour(r, g, b, 0x05222b)) taken.insert({x, y});
      return false;
    });
    std::optional<PixelBand> band;
    for (const auto& [x, y] : taken) {
      if (!taken.contains({x + 1, y}) || !taken.contains({x, y + 1})) continue;
      if (!band) band = PixelBand{y, y + 1, x, x + 1};
      band->top = std::min(band->top, y);
      band->bottom = std::max(band->bottom, y + 1);
      band->left = std::min(band->left, x);
      band->right = std::max(band->right, x + 1);
    }
    return band;
  };
  std::optional<PixelBand> marked;
  const bool shown = poll_until(
      [&] {
        marked = mark();
        return marked.has_value();
      },
      60s);
  ASSERT_TRUE(shown) << "no marked word; the window showed " << shot << "\n" << run->log();
  // One character wide ("d"), one line high.
  const int width = marked->right - marked->left + 1;
  const int height = marked->bottom - marked->top + 1;
  EXPECT_GE(width, 5);
  EXPECT_LE(width, 16);
  EXPECT_GE(height, 12);
  EXPECT_LE(height, 30);
  ASSERT_NO_FATAL_FAILURE(press_keys("Escape"));
  const bool cleared = poll_until([&] { return !mark().has_value(); }, 60s);
  EXPECT_TRUE(cleared) << "the mark stayed after Escape; the window showed " << shot;
  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

TEST(TerminalActionsProgram, AColouredListingAndAFailedCommandShowAsTwoBlocksTheSecondFailed) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  fs::create_directories(home.home() / "blue_folder");
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, {{"KELMORA_DEV_TERMINAL", std::nullopt}}, run));
  // One command line is one block ("ls --color=always; false" would be a single failed
  // one): the listing and the failure are typed as two.
  // The shell starts in the home folder, where the listing finds the one folder.
  ASSERT_NO_FATAL_FAILURE(type_command("ls --color=always"));
  ASSERT_TRUE(wait_for_finished_block("ls --color=always", 60s)) << run->log();
  ASSERT_NO_FATAL_FAILURE(type_command("false"));
  ASSERT_TRUE(wait_for_finished_block("false", 60s)) << run->log();
  // Each block's header marks its end with a dot in the theme's green (0) or red (other
  // exit codes); the folder of the listing is drawn in blue between them.
  std::optional<PixelBand> green;
  std::optional<PixelBand> red;
  std::optional<PixelBand> blue;
  const fs::path shot = home.root() / "two_blocks.png";
  const auto shows_both = [&] {
    return green && red && blue && green->top < blue->top && blue->bottom < red->top;
  };
  poll_until(
      [&] {
        screenshot(*run, shot);
        green = band_of(shot, [](int r, int g, int b) { return near_colour(r, g, b, 0x1ca05a); });
        red = band_of(shot, [](int r, int g, int b) { return near_colour(r, g, b, 0xbc362a); });
        blue = band_of(shot, [](int r, int g, int b) {
          return near_colour(r, g, b, 0x3d85e0) || near_colour(r, g, b, 0xa5d5fe);
        });
        return shows_both();
      },
      60s);
  ASSERT_TRUE(green && red && blue)
      << "the two blocks were not drawn (green " << green.has_value() << ", red " << red.has_value()
      << ", blue " << blue.has_value() << "); the window showed " << shot << "\n"
      << run->log();
  EXPECT_LT(green->top, blue->top);
  EXPECT_LT(blue->bottom, red->top);
  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

// A drag across a listing card copies the entries' names, one a line, not the columns `ls`
// printed them in. Both entries are folders, whose icons and names are drawn in blue: the
// drag starts left of the first icon and above the row, which picks the first name's first
// character, and ends at the end of the second name.
TEST(TerminalActionsProgram, ADragOverAListingCardCopiesTheEntriesNames) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  fs::create_directories(home.home() / "alpha_folder");
  fs::create_directories(home.home() / "beta_folder");
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, {{"KELMORA_DEV_TERMINAL", std::nullopt}}, run));
  ASSERT_NO_FATAL_FAILURE(type_command("ls"));
  ASSERT_TRUE(wait_for_finished_block("ls", 60s)) << run->log();
  std::optional<PixelBand> blue;
  const fs::path shot = home.root() / "listing.png";
  poll_until(
      [&] {
        screenshot(*run, shot);
        blue = band_of(shot, [](int r, int g, int b) {
          return near_colour(r, g, b, 0x3d85e0) || near_colour(r, g, b, 0xa5d5fe);
        });
        return blue.has_value();
      },
      60s);
  ASSERT_TRUE(blue) << "the listing card was not drawn; the window showed " << shot << "\n"
                    << run->log();
  const int row = (blue->top + blue->bottom) / 2;
  ASSERT_NO_FATAL_FAILURE(
      drag_and_copy(*run, {blue->left - 6, blue->top - 30}, {blue->right - 2, row}));
  // The drawn names are a little wider than the card's character grid, so the end may land
  // on the second name's "/" or just after it.
  const auto names = [](const std::optional<std::string>& text) {
    return text == "alpha_folder/\nbeta_folder" || text == "alpha_folder/\nbeta_folder/";
  };
  const auto copied = wait_for_clipboard(names, 60s);
  EXPECT_TRUE(names(copied)) << (copied ? *copied : std::string("(nothing copied)")) << "\n"
                             << run->log();
  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

// Up with a typed prefix recalls only the commands that begin with it; Down past the newest
// of them puts the typed prefix back, so the line goes on from what was typed.
TEST(TerminalActionsProgram, UpRecallsTheCommandsThatBeginWithTheTypedPrefix) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  const fs::path out = home.root() / "said.txt";
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, {{"KELMORA_DEV_TERMINAL", std::nullopt}}, run));
  const std::string alpha = "echo alpha >> " + out.string();
  const std::string beta = "echo beta >> " + out.string();
  for (const std::string& command : {alpha, std::string("pwd"), beta}) {
    ASSERT_NO_FATAL_FAILURE(type_command(command));
    ASSERT_TRUE(wait_for_finished_block(command, 60s)) << command << "\n" << run->log();
  }
  // "pwd" lies between the two echoes but does not begin with the prefix: the second Up
  // reaches the older echo.
  ASSERT_TRUE(run_x_tool({"xdotool", "type", "--delay", "20", "echo "}).has_value());
  ASSERT_NO_FATAL_FAILURE(press_keys("Up"));
  ASSERT_NO_FATAL_FAILURE(press_keys("Up"));
  ASSERT_NO_FATAL_FAILURE(press_keys("Return"));
  EXPECT_TRUE(wait_for_file(out, "alpha\nbeta\nalpha\n", 60s))
      << "after two Ups: " << read_text(out) << "\n"
      << run->log();
  // The recalled line has finished before the next is typed, or the keys would go to it.
  const auto db = kelmora_persistence::default_db_path();
  ASSERT_TRUE(db.has_value());
  ASSERT_TRUE(wait_for_session(
      *db,
      [&](const kelmora_persistence::RestoredSession& session) {
        std::size_t runs = 0;
        for (const auto& [pane, blocks] : session.blocks) {
          runs += std::ranges::count(blocks, alpha, &kelmora_persistence::PersistedBlock::command);
        }
        return runs == 2;
      },
      60s))
      << run->log();
  ASSERT_TRUE(run_x_tool({"xdotool", "type", "--delay", "20", "echo "}).has_value());
  for (const char* key : {"Up", "Up", "Down", "Down"}) ASSERT_NO_FATAL_FAILURE(press_keys(key));
  ASSERT_NO_FATAL_FAILURE(type_command("gamma >> " + out.string()));
  EXPECT_TRUE(wait_for_file(out, "alpha\nbeta\nalpha\ngamma\n", 60s))
      << "after Down past the newest: " << read_text(out) << "\n"
      << run->log();
  // A window closed while a command runs asks first.
  EXPECT_TRUE(wait_for_finished_block("echo gamma >> " + out.string(), 60s)) << run->log();
  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

// While a command runs the keyboard is the program's: an editing key that has no bytes for
// it (Super+Z, the input's undo) must not change the input behind the running command.
TEST(TerminalActionsProgram, EditingKeysPressedWhileACommandRunsLeaveTheInputAlone) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  const fs::path out = home.root() / "said.txt";
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, {{"KELMORA_DEV_TERMINAL", std::nullopt}}, run));
  const std::string waiting = "echo run >> " + out.string() + "; cat";
  ASSERT_NO_FATAL_FAILURE(type_command(waiting));
  ASSERT_TRUE(wait_for_file(out, "run\n", 60s)) << read_text(out) << "\n" << run->log();
  for (const char* key : {"super+z", "super+z"}) {
    ASSERT_NO_FATAL_FAILURE(press_keys(key));
  }
  ASSERT_NO_FATAL_FAILURE(press_keys("ctrl+c"));
  ASSERT_TRUE(wait_for_finished_block(waiting, 60s)) << run->log();
  // An input that the keys had changed would run something else than this line.
  ASSERT_NO_FATAL_FAILURE(type_command("echo done >> " + out.string()));
  EXPECT_TRUE(wait_for_file(out, "run\ndone\n", 60s))
      << "the file holds: " << read_text(out) << "\n"
      << run->log();
  EXPECT_TRUE(wait_for_finished_block("echo done >> " + out.string(), 60s)) << run->log();
  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

}  // namespace
}  // namespace kelmora::terminal::view
