// The side panels in the real program on a private X server, as a user meets them: the
// title bar's button opens the left panel with the window's tab as its active row
// (outlined in the accent colour), typing into its search field hides the rows that do not
// match, and Escape brings them back; the project sidebar of a repository the bash pane
// has moved into runs its quick actions in that pane, a hostile script name quoted; the
// sliders of a widened left panel switch its rows to the compact layout and back.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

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

struct Rgb {
  int r, g, b;
};

// For each row (y) of the screenshot's band from `x` to `x + w`, how many of its pixels lie
// within a small distance of `colour` (anti-aliased icons rarely hit it exactly).
std::map<int, int> pixels_near(const fs::path& shot, int x, int w, Rgb colour) {
  const auto pixels = run_x_tool({"convert", shot.string(), "-crop",
                                  std::to_string(w) + "x10000+" + std::to_string(x) + "+0",
                                  "+repage", "-depth", "8", "txt:-"});
  std::map<int, int> rows;
  if (!pixels) return rows;
  std::istringstream in(*pixels);
  std::string line;
  while (std::getline(in, line)) {
    // "x,y: (r,g,b...)  #RRGGBB..."
    const auto comma = line.find(',');
    const auto hash = line.find('#');
    if (line.starts_with('#') || comma == std::string::npos || hash == std::string::npos ||
        hash + 7 > line.size())
      continue;
    const auto channel = [&](std::size_t at) {
      return static_cast<int>(std::stoul(line.substr(hash + 1 + at, 2), nullptr, 16));
    };
    if (std::abs(channel(0) - colour.r) <= 24 && std::abs(channel(2) - colour.g) <= 24 &&
        std::abs(channel(4) - colour.b) <= 24) {
      ++rows[std::atoi(line.c_str() + comma + 1)];
    }
  }
  return rows;
}

// The middle rows of the icons below the last row that is the colour across the whole
// band (the accent rule under the project's details); rows less than 4 apart belong to
// one icon.
std::vector<int> icon_centres(const std::map<int, int>& rows, int band) {
  std::vector<std::pair<int, int>> runs;
  for (const auto& [y, count] : rows) {
    if (count >= band) {
      runs.clear();
    } else if (!runs.empty() && y <= runs.back().second + 4) {
      runs.back().second = y;
    } else {
      runs.emplace_back(y, y);
    }
  }
  std::vector<int> centres;
  for (const auto& [top, bottom] : runs) centres.push_back((top + bottom) / 2);
  return centres;
}

TEST(SidePanelsProgram, TheLeftPanelListsTheTabAndItsSearchNarrowsTheList) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, kWorkspaceWindow, run));

  // The panel's rows start below the title bar and the panel's search header.
  const auto row_outlined = [](const fs::path& shot) {
    return holds_colour(shot, {8, 96, 200, 60}, kAccent);
  };
  const fs::path shot = home.root() / "left_panel.png";
  ASSERT_TRUE(click_window(*run, 27, 21));
  EXPECT_TRUE(shot_until(*run, shot, row_outlined)) << run->log();

  // The search field sits in the panel's header; a query no tab matches leaves no row.
  ASSERT_TRUE(click_window(*run, 100, 62));
  ASSERT_TRUE(run_x_tool({"xdotool", "type", "--delay", "30", "zzzq"}).has_value());
  EXPECT_TRUE(shot_until(*run, shot, [&](const fs::path& s) { return !row_outlined(s); }))
      << run->log();
  ASSERT_NO_FATAL_FAILURE(press_keys("Escape"));
  EXPECT_TRUE(shot_until(*run, shot, row_outlined)) << run->log();

  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

// The longest run of pixel rows below the panel's header in which the band from `x` to
// `x + w` holds the accent colour: the height of a vertical side of the active row's
// outline (its 1-pixel top and bottom lines may fall between two pixel rows).
int accent_run(const fs::path& shot, int x, int w) {
  int longest = 0;
  int run = 0;
  int last = -2;
  for (const auto& [y, count] : pixels_near(shot, x, w, {0x19, 0xAA, 0xD8})) {
    if (y < 80) continue;
    run = y == last + 1 ? run + 1 : 1;
    last = y;
    longest = std::max(longest, run);
  }
  return longest;
}

TEST(SidePanelsProgram, TheSlidersButtonOfAWidenedLeftPanelMakesItsRowsCompact) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, kWorkspaceWindow, run));
  const fs::path shot = home.root() / "compact.png";
  ASSERT_TRUE(click_window(*run, 27, 21));
  // The row's height once two shots in a row agree on it (the first frames may still be
  // laying the panel out).
  int list_height = 0;
  EXPECT_TRUE(shot_until(*run, shot, [&](const fs::path& s) {
    const int height = accent_run(s, 5, 3);
    const bool settled = height > 0 && height == list_height;
    list_height = height;
    return settled;
  })) << run->log();

  // The panel opens 218 wide, too narrow for the sliders; its edge is dragged to 300.
  const std::string& window = run->window;
  ASSERT_TRUE(
      run_x_tool({"xdotool", "mousemove", "--window", window, "216", "400", "mousedown", "1"}));
  ASSERT_TRUE(run_x_tool({"xdotool", "mousemove", "--window", window, "250", "400"}));
  ASSERT_TRUE(
      run_x_tool({"xdotool", "mousemove", "--window", window, "300", "400", "mouseup", "1"}));
  const fs::path wide = home.root() / "wide.png";
  // Widened, the row's right side has moved out to about 281 (from about 199).
  EXPECT_TRUE(shot_until(*run, wide, [&](const fs::path& s) {
    return accent_run(s, 274, 12) >= 20;
  })) << run->log();
  // The sliders sit left of the new-session button at the header's right end, on the
  // search field's line; the compact rows are 8 pixels lower.
  ASSERT_TRUE(click_window(*run, 250, 62));
  EXPECT_TRUE(shot_until(*run, shot,
                         [&](const fs::path& s) { return accent_run(s, 5, 3) == list_height - 8; }))
      << run->log() << " list row height " << list_height;

  ASSERT_TRUE(click_window(*run, 250, 62));
  EXPECT_TRUE(shot_until(*run, shot, [&](const fs::path& s) {
    return accent_run(s, 5, 3) == list_height;
  })) << run->log();

  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

TEST(SidePanelsProgram, AQuickActionOfTheProjectSidebarRunsInTheBashPaneWithItsNameQuoted) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  const fs::path project = home.home() / "shop";
  fs::create_directories(project);
  kelmora_common::SpawnOptions init;
  init.argv = {"git", "init", "-q", project.string()};
  ASSERT_TRUE(kelmora_common::run_process(init));
  std::ofstream(project / "package.json") << R"({"name": "shop", "scripts": {
    "x; touch pwned #": "true", "dev": "touch ran-dev"}})";
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, kWorkspaceWindow, run));
  ASSERT_NO_FATAL_FAILURE(type_command("cd shop"));
  ASSERT_TRUE(wait_for_finished_block("cd shop", 60s)) << run->log();

  // The sidebar (210 pixels at the window's right edge) shows the project once detected;
  // each quick-action button starts with an accent terminal icon about 21 pixels inside it.
  const fs::path shot = home.root() / "sidebar.png";
  std::vector<int> buttons;
  int icon_x = 0;
  EXPECT_TRUE(shot_until(*run, shot, [&](const fs::path& s) {
    icon_x = image_width(s) - 210 + 19;
    buttons = icon_centres(pixels_near(s, icon_x, 16, {0x19, 0xAA, 0xD8}), 16);
    return buttons.size() == 2;
  })) << run->log();
  ASSERT_EQ(buttons.size(), 2u);

  // Scripts are offered "dev" first; its button types the command into the bash pane.
  ASSERT_TRUE(click_window(*run, icon_x + 40, buttons[0]));
  EXPECT_TRUE(wait_for_finished_block("npm run dev", 60s)) << run->log();
  EXPECT_TRUE(fs::exists(project / "ran-dev"));

  ASSERT_TRUE(click_window(*run, icon_x + 40, buttons[1]));
  EXPECT_TRUE(wait_for_finished_block("npm run 'x; touch pwned #'", 60s)) << run->log();
  EXPECT_FALSE(fs::exists(project / "pwned"));

  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

}  // namespace
}  // namespace kelmora::workspace
