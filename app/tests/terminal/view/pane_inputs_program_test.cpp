// The real program on a private X server: the keys of a pane's own inputs while a command
// runs. A block's output filter, opened from the block's menu, holds the keyboard; Escape
// typed into it closes the filter bar, and the keys that follow go to the running program
// again, without that Escape.

#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "kelmora/theme/colors.hpp"
#include "kelmora_common/paths.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "pixel_band.hpp"
#include "private_display.hpp"
#include "program_harness.hpp"
#include "settings/ui_settings.hpp"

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

// Types `command`, whose output holds a red line, waits until it is drawn and `ready`
// holds, then opens its block's menu on that line. `before` gets the window before the menu
// opened; answers where the menu is drawn. Use inside ASSERT_NO_FATAL_FAILURE.
void open_block_menu(const ProgramRun& run, const fs::path& folder, const std::string& command,
                     const std::function<bool()>& ready, fs::path& before,
                     std::optional<PixelBand>& menu) {
  ASSERT_NO_FATAL_FAILURE(type_command(command));
  before = folder / "running.png";
  std::optional<PixelBand> line;
  const bool drawn = poll_until(
      [&] {
        if (!settled(run, before)) return false;
        line = band_of(before, red);
        return line.has_value() && ready();
      },
      60s);
  ASSERT_TRUE(drawn) << "the command's output was not drawn; the window showed " << before << "\n"
                     << run.log();

  const int line_y = (line->top + line->bottom) / 2;
  ASSERT_TRUE(mouse(run, line->left + 20, line_y, {"click", "3"}));
  const fs::path menu_shot = folder / "menu.png";
  const bool menu_shown = poll_until(
      [&] {
        if (!settled(run, menu_shot)) return false;
        menu = changed_box(before, menu_shot);
        return menu && menu->bottom - menu->top > 100;
      },
      60s);
  ASSERT_TRUE(menu_shown) << "the block's menu did not open; the window showed " << menu_shot
                          << "\n"
                          << run.log();
}

// The same, then opens the block's filter from the menu.
void open_block_filter(const ProgramRun& run, const fs::path& folder, const std::string& command,
                       const std::function<bool()>& ready, fs::path& before) {
  std::optional<PixelBand> menu;
  ASSERT_NO_FATAL_FAILURE(open_block_menu(run, folder, command, ready, before, menu));
  // "Filter output" is the menu's last row.
  ASSERT_TRUE(click_window(run, menu->left + 40, menu->bottom - 20));
  const fs::path filter_shot = folder / "filter.png";
  std::optional<PixelBand> bar;
  const bool filtering = poll_until(
      [&] {
        if (!settled(run, filter_shot)) return false;
        bar = changed_box(before, filter_shot);
        // The bar spans the block, wider than the menu was.
        return bar && bar->right - bar->left > menu->right - menu->left + 100;
      },
      60s);
  ASSERT_TRUE(filtering) << "the filter bar did not open; the window showed " << filter_shot << "\n"
                         << run.log();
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
  fs::path running;
  ASSERT_NO_FATAL_FAILURE(open_block_filter(
      *run, home.root(), waiting, [&] { return fs::exists(typed); }, running));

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

// A search field takes exactly what is typed: an opening parenthesis typed into the filter
// stays alone (no closing one joins it to find nothing), and Ctrl+A selects the filter's
// text, so a BackSpace after it empties the field.
TEST(PaneInputsProgram, TheFilterTakesWhatIsTypedAndCtrlASelectsIt) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  write_steady_cursor_settings();
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(
      home,
      {{"KELMORA_DEV_TERMINAL", std::nullopt}, {"KELMORA_LOG", "warn,kelmora::console=debug"}},
      run));
  fs::path before;
  ASSERT_NO_FATAL_FAILURE(open_block_filter(
      *run, home.root(), "printf '\\033[31mf17(x)\\033[0m\\nother\\n'", [] { return true; },
      before));

  std::size_t from = run->log().size();
  const auto drawn_after = [&](std::string_view text) {
    return wait_on_inotify(
        run->log_path, IN_MODIFY, [&] { return run->log().find(text, from) != std::string::npos; },
        60s);
  };
  ASSERT_TRUE(run_x_tool({"xdotool", "type", "--delay", "20", "f17("}).has_value());
  EXPECT_TRUE(drawn_after("drew the text of 4 bytes ending \"f17(\""))
      << "the filter did not show exactly what was typed; it showed "
      << screenshot(*run, home.root() / "typed.png") << "\n"
      << run->log().substr(from);
  from = run->log().size();
  ASSERT_NO_FATAL_FAILURE(press_keys("ctrl+a"));
  ASSERT_NO_FATAL_FAILURE(press_keys("BackSpace"));
  EXPECT_TRUE(drawn_after("drew the text of 0 bytes ending \"\""))
      << "Ctrl+A and BackSpace left text in the filter; it showed "
      << screenshot(*run, home.root() / "emptied.png") << "\n"
      << run->log().substr(from);
  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

// The colour the area `box` of the picture `shot` shows most (its background) and the
// contrast with it of the pixel that stands out most (its text drawn at full strength); none
// when the picture cannot be read.
std::optional<std::pair<theme::Rgba, double>> text_contrast(const fs::path& shot,
                                                            const PixelBand& box) {
  const std::string crop = std::to_string(box.right - box.left + 1) + "x" +
                           std::to_string(box.bottom - box.top + 1) + "+" +
                           std::to_string(box.left) + "+" + std::to_string(box.top);
  const auto rgb =
      run_x_tool({"convert", shot.string(), "-crop", crop, "+repage", "-depth", "8", "rgb:-"});
  if (!rgb || rgb->size() < 3) return std::nullopt;
  std::map<std::uint32_t, int> counts;
  const auto pixel = [&](std::size_t at) {
    return theme::Rgba{static_cast<std::uint8_t>((*rgb)[at]),
                       static_cast<std::uint8_t>((*rgb)[at + 1]),
                       static_cast<std::uint8_t>((*rgb)[at + 2]), 255};
  };
  for (std::size_t at = 0; at + 2 < rgb->size(); at += 3) {
    const theme::Rgba c = pixel(at);
    ++counts[(std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b];
  }
  const auto most = std::ranges::max_element(
      counts, [](const auto& a, const auto& b) { return a.second < b.second; });
  const theme::Rgba background = theme::rgb(most->first);
  double best = 1;
  for (std::size_t at = 0; at + 2 < rgb->size(); at += 3) {
    best = std::max(best, theme::contrast_ratio(pixel(at), background));
  }
  return std::pair{background, best};
}

// The block's menu reads on the built-in themes: its items' text stands at least 4.5:1
// against the menu, on Solarized Light (where it stood at 2:1) as on the dark theme.
TEST(PaneInputsProgram, TheBlockMenuReadsOnLightAndDarkThemes) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  for (const char* theme_id : {"solarized_light", "dark"}) {
    SCOPED_TRACE(theme_id);
    kelmora_common::testing::TempHome home;
    write_steady_cursor_settings();
    settings::UiSettings ui;
    ui.onboarding_completed = true;
    ui.theme_id = theme_id;
    ASSERT_TRUE(settings::UiSettings::save(ui).has_value());
    std::optional<ProgramRun> run;
    // Named, the onboarding variable leaves the settings written here as they are.
    ASSERT_NO_FATAL_FAILURE(start_program(
        home, {{"KELMORA_DEV_TERMINAL", std::nullopt}, {"KELMORA_SHOW_ONBOARDING", std::nullopt}},
        run));
    fs::path before;
    std::optional<PixelBand> menu;
    ASSERT_NO_FATAL_FAILURE(open_block_menu(
        *run, home.root(), "printf '\\033[31mmarked\\033[0m\\n'", [] { return true; }, before,
        menu));
    // The pointer leaves the menu, so that no item is lit.
    ASSERT_TRUE(mouse(*run, 2, 2));
    const fs::path shot = home.root() / "menu_unlit.png";
    ASSERT_TRUE(shot_until_steady(*run, shot));
    const auto measured = text_contrast(shot, *menu);
    ASSERT_TRUE(measured) << shot;
    EXPECT_GE(measured->second, 4.5) << "the menu's text stands " << measured->second
                                     << ":1 against its background, shown in " << shot;
    ASSERT_NO_FATAL_FAILURE(close_program(*run));
  }
}

}  // namespace
}  // namespace kelmora::terminal::view
