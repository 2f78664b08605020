// The real program's workspace window on a private X server, as a user sees it: the title
// bar's icons are drawn, a split made from the keyboard shows its member headers and the
// accent bar between them, and the input copies to and pastes from the desktop's clipboard.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kelmora_common/files.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "private_display.hpp"
#include "program_harness.hpp"

namespace kelmora::workspace::window {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace kelmora::testing::program;
using pembraui::testing::run_x_tool;

// The brightest grey level (0 to 1) in the rectangle of the screenshot.
double brightest(const fs::path& shot, int x, int y, int w, int h) {
  const auto level =
      run_x_tool({"convert", shot.string(), "-crop",
                  std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" +
                      std::to_string(y),
                  "+repage", "-colorspace", "Gray", "-format", "%[fx:maxima]", "info:"});
  return level ? std::stod(*level) : -1;
}

// The pixels of one row of the screenshot, as ImageMagick's text listing.
std::string row_pixels(const fs::path& shot, int y, int width) {
  return run_x_tool({"convert", shot.string(), "-crop",
                     std::to_string(width) + "x1+0+" + std::to_string(y), "+repage", "txt:-"})
      .value_or("");
}

TEST(WindowProgram, TitleBarIconsShowAndASplitDrawsItsHeadersAndDivider) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, kWorkspaceWindow, run));

  const fs::path first = fs::current_path() / "workspace_window.png";
  const int width = image_width(screenshot(*run, first));
  ASSERT_GT(width, 0);
  // The sidebar toggle's icon at the bar's left and the close caption's at its right are
  // drawn strokes, not the bar's dark fill.
  EXPECT_TRUE(shot_until(*run, first, [&](const fs::path& shot) {
    return brightest(shot, 14, 8, 26, 26) > 0.4 && brightest(shot, width - 40, 8, 32, 26) > 0.4;
  })) << run->log();

  // Ctrl+D splits the pane side by side: a 3 px bar in the accent colour (#19AAD8) comes
  // between the two members, whose headers end in their close buttons' icons.
  ASSERT_NO_FATAL_FAILURE(press_keys("ctrl+d"));
  const fs::path split = fs::current_path() / "workspace_window_split.png";
  EXPECT_TRUE(shot_until(*run, split, [&](const fs::path& shot) {
    return row_pixels(shot, 400, width).find("#19AAD8") != std::string::npos &&
           brightest(shot, width - 30, 44, 24, 26) > 0.3;
  })) << run->log();

  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

TEST(WindowProgram, AClickIntoThePaneKeepsTheKeyboardThere) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, kWorkspaceWindow, run));

  // Every press in the window blurs first; the pane under the pointer must still end up
  // with the keyboard, so what is typed next runs in its shell.
  ASSERT_TRUE(
      run_x_tool({"xdotool", "mousemove", "--window", run->window, "400", "300", "click", "1"})
          .has_value());
  const fs::path out = home.root() / "clicked.txt";
  const std::string command = "echo clicked > " + out.string();
  ASSERT_NO_FATAL_FAILURE(type_command(command));
  EXPECT_TRUE(wait_for_file(out, "clicked\n", 60s)) << run->log();
  // Closed once the command has ended, or the window would ask first.
  EXPECT_TRUE(wait_for_finished_block(command, 60s)) << run->log();

  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

TEST(WindowProgram, TheInputCopiesToAndPastesFromTheDesktopClipboard) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, kWorkspaceWindow, run));
  ASSERT_TRUE(click_window(*run, 400, 300));

  // Typed, selected back to the line's start and copied with the terminal's copy key: other
  // programs read it from the CLIPBOARD selection.
  const std::string typed = "copied-by-the-input";
  ASSERT_TRUE(run_x_tool({"xdotool", "type", "--delay", "20", typed}).has_value());
  ASSERT_NO_FATAL_FAILURE(press_keys("shift+Home"));
  ASSERT_NO_FATAL_FAILURE(press_keys("ctrl+shift+c"));
  std::optional<std::string> copied;
  for (const auto deadline = std::chrono::steady_clock::now() + 60s;
       copied != typed && std::chrono::steady_clock::now() < deadline;) {
    copied = run_x_tool({"xclip", "-o", "-selection", "clipboard"});
  }
  EXPECT_EQ(copied, typed) << run->log();

  // What another program put on the clipboard is pasted into the emptied input and runs.
  ASSERT_NO_FATAL_FAILURE(press_keys("Delete"));
  const fs::path out = home.root() / "pasted.txt";
  const std::string command = "echo pasted > " + out.string();
  const fs::path offered = home.root() / "offered.txt";
  ASSERT_TRUE(kelmora_common::write_file_atomically(offered, command));
  ASSERT_TRUE(run_x_tool(
      {"sh", "-c", "xclip -selection clipboard -i < \"$0\" >/dev/null 2>&1", offered.string()}));
  ASSERT_NO_FATAL_FAILURE(press_keys("ctrl+shift+v"));
  ASSERT_NO_FATAL_FAILURE(press_keys("Return"));
  EXPECT_TRUE(wait_for_file(out, "pasted\n", 60s)) << run->log();
  EXPECT_TRUE(wait_for_finished_block(command, 60s)) << run->log();

  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

// The window at the top of `shot`: the title bar and the bar that names the tab above a
// single pane, written to `out`.
bool crop_header(const fs::path& shot, const fs::path& out) {
  return run_x_tool({"convert", shot.string(), "-crop", "1280x76+0+0", "+repage", out.string()})
      .has_value();
}

// The bar above a single pane names its tab as the tab's row in the left panel does,
// whatever title the shell sets: fish sets one at every prompt (a bare path, which is not
// taken, leaves the last command's title standing), bash none. In a folder named proj
// after a finished command, both windows show the same top.
TEST(WindowProgram, ThePaneHeaderNamesTheTabTheSameInFishAsInBash) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  std::vector<fs::path> tops;
  for (const std::string shell : {"/bin/bash", "/usr/bin/fish"}) {
    SCOPED_TRACE(shell);
    kelmora_common::testing::TempHome home;
    fs::create_directories(home.home() / "proj");
    std::optional<ProgramRun> run;
    ASSERT_NO_FATAL_FAILURE(
        start_program(home, {{"KELMORA_DEV_TERMINAL", std::nullopt}, {"SHELL", shell}}, run));
    ASSERT_NO_FATAL_FAILURE(run_typed(*run, "cd proj", "pane_header_cd.png"));
    ASSERT_NO_FATAL_FAILURE(run_typed(*run, "sleep 1", "pane_header_sleep.png"));
    const std::string name = fs::path(shell).filename().string();
    const fs::path shot = fs::current_path() / ("pane_header_" + name + ".png");
    ASSERT_TRUE(shot_until_steady(*run, shot)) << run->log();
    tops.push_back(fs::current_path() / ("pane_header_top_" + name + ".png"));
    ASSERT_TRUE(crop_header(shot, tops.back()));
    ASSERT_NO_FATAL_FAILURE(close_program(*run));
  }
  const auto differing = differing_pixels(tops[0], tops[1]);
  ASSERT_TRUE(differing.has_value());
  EXPECT_LT(*differing, 20) << "the tops differ; see " << tops[0] << " and " << tops[1];
}

bool resize(const ProgramRun& run, int width, int height) {
  return run_x_tool({"xdotool", "windowsize", "--sync", run.window, std::to_string(width),
                     std::to_string(height)})
      .has_value();
}

// The part of `shot` from `x`, `y`, `width` by `height` pixels, written to `out`.
bool crop(const fs::path& shot, int x, int y, int width, int height, const fs::path& out) {
  return run_x_tool({"convert", shot.string(), "-crop",
                     std::to_string(width) + "x" + std::to_string(height) + "+" +
                         std::to_string(x) + "+" + std::to_string(y),
                     "+repage", out.string()})
      .has_value();
}

// The project panel of a repository is drawn alike at 1280 and at 700 px: the bar above
// the pane gives way (its label and hint cut short) instead of running over the panel's
// "Project"; and the window does not get smaller than its parts fit (640 x 420).
TEST(WindowProgram, ANarrowWindowDrawsNothingOverTheProjectPanelAndKeepsItsMinimum) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  ASSERT_TRUE(run_x_tool({"git", "init", "-q", (home.home() / "proj").string()}));
  write_steady_cursor_settings();
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, kWorkspaceWindow, run));
  ASSERT_NO_FATAL_FAILURE(run_typed(*run, "cd proj", "narrow_cd.png"));

  constexpr int kPanel = 211;  // the panel's 210 px and the window's border
  const auto panel_shown = [&](const fs::path& shot) {
    const int width = image_width(shot);
    return width > 0 && bright_pixels(shot, {width - kPanel, 40, 200, 60}).value_or(0) > 40;
  };
  const fs::path wide = fs::current_path() / "narrow_wide.png";
  ASSERT_TRUE(shot_until(*run, wide, panel_shown)) << run->log();
  ASSERT_TRUE(shot_until_steady(*run, wide, {},
                                [](const fs::path& shot) { return image_width(shot) == 1280; }));
  const fs::path wide_panel = fs::current_path() / "narrow_wide_panel.png";
  ASSERT_TRUE(crop(wide, 1280 - kPanel, 39, kPanel, 150, wide_panel));

  ASSERT_TRUE(resize(*run, 700, 600));
  const fs::path narrow = fs::current_path() / "narrow_700.png";
  ASSERT_TRUE(shot_until_steady(*run, narrow, {},
                                [](const fs::path& shot) { return image_width(shot) == 700; }));
  const fs::path narrow_panel = fs::current_path() / "narrow_700_panel.png";
  ASSERT_TRUE(crop(narrow, 700 - kPanel, 39, kPanel, 150, narrow_panel));
  const auto differing = differing_pixels(wide_panel, narrow_panel);
  ASSERT_TRUE(differing.has_value());
  EXPECT_LT(*differing, 20) << "something is drawn over the panel; see " << narrow;

  ASSERT_TRUE(resize(*run, 300, 200));
  const fs::path smallest = fs::current_path() / "narrow_smallest.png";
  EXPECT_TRUE(shot_until(
      *run, smallest,
      [](const fs::path& shot) {
        return image_width(shot) == 640 &&
               run_x_tool({"identify", "-format", "%h", shot.string()}).value_or("") == "420";
      }))
      << "the window stays smaller than 640 x 420; see " << smallest;

  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

}  // namespace
}  // namespace kelmora::workspace::window
