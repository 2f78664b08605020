// The real program on a private X server: the keys of a pane's own inputs while a command
// runs. A block's output filter, opened from the block's menu, holds the keyboard; Escape
// typed into it closes the filter bar, and the keys that follow go to the running program
// again, without that Escape.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "kelmora_common/paths.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "pixel_band.hpp"
#include "private_display.hpp"
#include "program_harness.hpp"

namespace kelmora::terminal::view {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace kelmora::testing::program;
using pembraui::testing::run_x_tool;

// The running block's header counts its time on the right: the shots are compared left of it.
constexpr int kClockWidth = 160;

PixelMask clock_of(const fs::path& shot) {
  const int width = image_width(shot);
  return PixelMask{width - kClockWidth, 0, width, 1 << 20};
}

// Shoots the window to `out` until two shots in a row agree left of the clock: what it
// shows once no frame is pending.
bool settled(const ProgramRun& run, const fs::path& out) {
  return shot_until_steady(run, out, clock_of);
}

// The box around the pixels in which two shots of one size differ; none when they agree.
std::optional<PixelBand> changed_box(const fs::path& a, const fs::path& b) {
  const std::string left_of_clock = std::to_string(image_width(a) - kClockWidth) + "x100000+0+0";
  const auto box =
      run_x_tool({"convert", "(",        a.string(),   "-crop",      left_of_clock, "+repage",
                  ")",       "(",        b.string(),   "-crop",      left_of_clock, "+repage",
                  ")",       "-compose", "difference", "-composite", "-threshold",  "8%",
                  "-format", "%@",       "info:"});
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  if (!box || std::sscanf(box->c_str(), "%dx%d+%d+%d", &width, &height, &x, &y) != 4 ||
      width <= 1 || height <= 1) {
    return std::nullopt;
  }
  return PixelBand{y, y + height - 1, x, x + width - 1};
}

bool red(int r, int g, int b) {
  return r > 150 && g < 110 && b < 110;
}

TEST(PaneInputsProgram, EscapeInABlocksFilterClosesItWhileACommandRuns) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  // A steady cursor: only the menu and the filter bar change the window.
  write_steady_cursor_settings();
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, {{"KELMORA_DEV_TERMINAL", std::nullopt}}, run));

  // A red line of output to open the block's menu on, then a program that keeps running and
  // writes what it is typed to a file.
  const fs::path typed = home.root() / "typed.txt";
  const std::string waiting = "printf '\\033[31mred_marker\\033[0m\\n'; cat > " + typed.string();
  ASSERT_NO_FATAL_FAILURE(type_command(waiting));
  const fs::path running = home.root() / "running.png";
  std::optional<PixelBand> line;
  const bool drawn = poll_until(
      [&] {
        if (!settled(*run, running)) return false;
        line = band_of(running, red);
        return line.has_value() && fs::exists(typed);
      },
      60s);
  ASSERT_TRUE(drawn) << "the running command's output was not drawn; the window showed " << running
                     << "\n"
                     << run->log();

  const int line_y = (line->top + line->bottom) / 2;
  ASSERT_TRUE(mouse(*run, line->left + 20, line_y, {"click", "3"}));
  const fs::path menu_shot = home.root() / "menu.png";
  std::optional<PixelBand> menu;
  const bool menu_shown = poll_until(
      [&] {
        if (!settled(*run, menu_shot)) return false;
        menu = changed_box(running, menu_shot);
        return menu && menu->bottom - menu->top > 100;
      },
      60s);
  ASSERT_TRUE(menu_shown) << "the block's menu did not open; the window showed " << menu_shot
                          << "\n"
                          << run->log();
  // "Filter output" is the menu's last row.
  ASSERT_TRUE(click_window(*run, menu->left + 40, menu->bottom - 20));
  const fs::path filter_shot = home.root() / "filter.png";
  std::optional<PixelBand> bar;
  const bool filtering = poll_until(
      [&] {
        if (!settled(*run, filter_shot)) return false;
        bar = changed_box(running, filter_shot);
        // The bar spans the block, wider than the menu was.
        return bar && bar->right - bar->left > menu->right - menu->left + 100;
      },
      60s);
  ASSERT_TRUE(filtering) << "the filter bar did not open; the window showed " << filter_shot << "\n"
                         << run->log();

  ASSERT_NO_FATAL_FAILURE(press_keys("Escape"));
  const fs::path closed = home.root() / "closed.png";
  std::optional<long> apart;
  const bool gone = poll_until(
      [&] {
        if (!settled(*run, closed)) return false;
        apart = differing_pixels(running, closed, clock_of(closed));
        return apart && *apart < 200;
      },
      60s);
  EXPECT_TRUE(gone) << "the filter bar stayed after Escape: " << apart.value_or(-1)
                    << " pixels differ from the window before it opened, shown in " << closed
                    << "\n"
                    << run->log();
  // The keyboard is the program's again, and the Escape that closed the bar never reached it.
  ASSERT_NO_FATAL_FAILURE(type_command("after"));
  EXPECT_TRUE(wait_for_file(typed, "after\n", 60s))
      << "the program was typed: " << read_text(typed) << "\n"
      << run->log();
  ASSERT_NO_FATAL_FAILURE(press_keys("ctrl+d"));
  EXPECT_TRUE(wait_for_finished_block(waiting, 60s)) << run->log();
  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

}  // namespace
}  // namespace kelmora::terminal::view
