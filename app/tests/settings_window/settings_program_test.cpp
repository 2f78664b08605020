// The settings window in the real program on a private X server, as a user meets it:
// Ctrl+, opens it, a click on "Models & keys" shows that page, and a click on its
// fallback switch turns the setting off in the settings file at once, the pointing hand
// showing over that switch and not over the rest of its row; on Terminal & input
// a click on "Vim" turns vim mode on in its file, About's "Copy version" puts the version
// on the desktop's clipboard, a theme card of Appearance applies its theme, and an MCP
// server saved from its edit form is switched on in mcp.json.

#include <sys/inotify.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "kelmora_common/files.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "pointer_image.hpp"
#include "private_display.hpp"
#include "program_harness.hpp"
#include "settings/app_settings.hpp"
#include "settings/editor_settings.hpp"
#include "settings/ui_settings.hpp"

namespace kelmora::settings {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace kelmora::testing::program;
using pembraui::testing::run_x_tool;

// The colour (hex) of the pixel at (x, y) of the window's screenshot now.
std::optional<std::string> pixel_at(const ProgramRun& run, const fs::path& shot, int x, int y) {
  return run_x_tool({"convert", screenshot(run, shot).string(), "-format",
                     "%[hex:p{" + std::to_string(x) + "," + std::to_string(y) + "}]", "info:"});
}

// Waits until the pixel at (x, y) of the window's screenshot begins with `colour` (hex).
bool pixel_shown(const ProgramRun& run, const fs::path& shot, const std::string& colour, int x,
                 int y) {
  for (const auto deadline = std::chrono::steady_clock::now() + 60s;
       std::chrono::steady_clock::now() < deadline;) {
    const auto pixel = pixel_at(run, shot, x, y);
    if (pixel && pixel->starts_with(colour)) return true;
  }
  return false;
}

// Waits until the cursor the X server shows is (or, with `same` false, is not) `shape`.
bool cursor_becomes(const kelmora::testing::PointerImage& shape, bool same) {
  for (const auto deadline = std::chrono::steady_clock::now() + 60s;
       std::chrono::steady_clock::now() < deadline;) {
    const auto now = kelmora::testing::current_pointer_image();
    if (now && (*now == shape) == same) return true;
    std::this_thread::yield();
  }
  return false;
}

struct Point {
  int x, y;
};
// Where the window (1280 x 800) draws them: the navigation entries, the "Vim" choice of
// Terminal & input's keybindings and About's "Copy version".
constexpr Point kTerminalEntry{96, 415};
constexpr Point kAboutEntry{96, 608};
constexpr Point kVimSegment{1062, 684};
constexpr Point kCopyVersion{492, 487};
constexpr Point kAppearanceEntry{96, 380};
constexpr Point kThemeSearch{760, 235};
constexpr Point kFirstThemeCard{760, 360};
constexpr Point kBelowTwoCards{760, 700};
// The MCP servers entry, the first server row's "Edit" and the form's "Save server".
constexpr Point kMcpEntry{96, 293};
constexpr Point kFirstServerEdit{994, 333};
constexpr Point kSaveServer{815, 597};
constexpr Point kSaveServerFill{765, 590};
constexpr const char* kAccent = "19AAD8";
// Models & keys: a point of the fallback row left of its switch and clear of its texts, and
// the row's hovered fill there.
constexpr Point kBesideSwitch{1050, 425};

constexpr const char* kHoveredRow = "1A1A1A";

// The program started on the private display with a test HOME, its settings folder made.
class SettingsProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& display = pembraui::testing::PrivateDisplay::get();
    ASSERT_FALSE(display.error()) << *display.error();
    ASSERT_NO_FATAL_FAILURE(start_program(home, {{"KELMORA_DEV_TERMINAL", std::nullopt}}, run));
    fs::create_directories(folder);
  }

  kelmora_common::testing::TempHome home;
  std::optional<ProgramRun> run;
  const fs::path folder = home.config() / "kelmora";
  const fs::path shot = home.root() / "settings.png";
};

TEST_F(SettingsProgram, CtrlCommaOpensSettingsAndASwitchClickedThereIsSavedAtOnce) {
  ASSERT_TRUE(settings::AppSettings::load().allow_kelmora_fallback);

  // Ctrl+, opens the settings tab; its navigation sits below the title bar, and on the
  // Models & keys page the fallback switch ends the page's last card.
  ASSERT_NO_FATAL_FAILURE(press_keys("ctrl+comma"));
  // The selected entry's accent-tinted fill, then the switch's accent knob track.
  ASSERT_TRUE(click_window(*run, 96, 272));
  ASSERT_TRUE(pixel_shown(*run, shot, "19AAD8", 1068, 447)) << run->log();

  ASSERT_TRUE(click_window(*run, 1080, 447));
  EXPECT_TRUE(wait_on_inotify(
      folder, IN_CLOSE_WRITE | IN_MOVED_TO,
      [] { return !settings::AppSettings::load().allow_kelmora_fallback; }, 30s))
      << run->log();

  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

TEST_F(SettingsProgram, ThePointingHandShowsOverASwitchAndNotOverTheRestOfItsRow) {
  ASSERT_NO_FATAL_FAILURE(press_keys("ctrl+comma"));
  ASSERT_TRUE(click_window(*run, 96, 272));
  ASSERT_TRUE(pixel_shown(*run, shot, "19AAD8", 1068, 447)) << run->log();

  // Beside the switch the row is drawn hovered (tint 10) once the move has reached it, and
  // the cursor then is the one the row shows.
  ASSERT_TRUE(mouse(*run, kBesideSwitch.x, kBesideSwitch.y));
  ASSERT_TRUE(pixel_shown(*run, shot, kHoveredRow, kBesideSwitch.x, kBesideSwitch.y)) << run->log();
  const auto plain = kelmora::testing::current_pointer_image();
  ASSERT_TRUE(plain) << "no XFixes cursor on the display";

  ASSERT_TRUE(mouse(*run, 1080, 447));
  EXPECT_TRUE(cursor_becomes(*plain, false)) << "the switch shows the cursor of the row beside it";
  ASSERT_TRUE(mouse(*run, kBesideSwitch.x, kBesideSwitch.y));
  EXPECT_TRUE(cursor_becomes(*plain, true)) << "the hand stayed over the row beside the switch";

  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

TEST_F(SettingsProgram, VimModeIsChosenOnTerminalAndInputAndAboutCopiesTheVersion) {
  ASSERT_FALSE(settings::EditorSettings::load().vim_mode_enabled);
  // A selected navigation entry is filled with the background moved toward the accent.
  constexpr const char* kSelectedEntry = "051F27";

  ASSERT_NO_FATAL_FAILURE(press_keys("ctrl+comma"));
  ASSERT_TRUE(click_window(*run, kTerminalEntry.x, kTerminalEntry.y));
  ASSERT_TRUE(pixel_shown(*run, shot, kSelectedEntry, 200, kTerminalEntry.y)) << run->log();
  ASSERT_TRUE(click_window(*run, kVimSegment.x, kVimSegment.y));
  EXPECT_TRUE(wait_on_inotify(
      folder, IN_CLOSE_WRITE | IN_MOVED_TO,
      [] { return settings::EditorSettings::load().vim_mode_enabled; }, 30s))
      << run->log();

  ASSERT_TRUE(click_window(*run, kAboutEntry.x, kAboutEntry.y));
  ASSERT_TRUE(pixel_shown(*run, shot, kSelectedEntry, 200, kAboutEntry.y)) << run->log();
  ASSERT_TRUE(click_window(*run, kCopyVersion.x, kCopyVersion.y));
  std::optional<std::string> copied;
  for (const auto deadline = std::chrono::steady_clock::now() + 30s;
       std::chrono::steady_clock::now() < deadline && copied != "0.1.5";) {
    copied = run_x_tool({"xclip", "-selection", "clipboard", "-o"});
  }
  EXPECT_EQ(copied, "0.1.5") << run->log();

  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

// The settings tab of the real window, as the user sees it on the private X server: its
// navigation, the About page and the window's own title bar and tabs around them.
TEST_F(SettingsProgram, TheAboutPageInTheWindowLooksAsItsGolden) {
  ASSERT_NO_FATAL_FAILURE(press_keys("ctrl+comma"));
  ASSERT_TRUE(click_window(*run, kAboutEntry.x, kAboutEntry.y));
  ASSERT_TRUE(pixel_shown(*run, shot, "051F27", 200, kAboutEntry.y)) << run->log();
  const fs::path golden =
      kelmora_common::testing::source_dir() / "app/tests/settings_window/golden/window_about.png";
  ASSERT_NO_FATAL_FAILURE(expect_window_like(*run, golden, home.root()));
  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

TEST_F(SettingsProgram, AThemeCardClickedOnAppearanceRethemesTheWindowAndIsSaved) {
  ASSERT_EQ(settings::UiSettings::load().theme_id, "dark");

  ASSERT_NO_FATAL_FAILURE(press_keys("ctrl+comma"));
  ASSERT_TRUE(click_window(*run, kAppearanceEntry.x, kAppearanceEntry.y));
  ASSERT_TRUE(pixel_shown(*run, shot, "051F27", 200, kAppearanceEntry.y)) << run->log();
  // The page's own background, black in the dark theme, below the card of themes.
  ASSERT_TRUE(pixel_shown(*run, shot, "000000", 1200, 780)) << run->log();
  // Unsearched, the list of themes runs on past the place where the two Nord themes end.
  const auto below_two_cards = pixel_at(*run, shot, kBelowTwoCards.x, kBelowTwoCards.y);
  ASSERT_TRUE(below_two_cards);
  ASSERT_FALSE(below_two_cards->starts_with("000000")) << *below_two_cards;
  // Searching keeps the two Nord themes; once the list is drawn narrowed, the page's black
  // background shows below them, and the first card applies its theme.
  ASSERT_TRUE(click_window(*run, kThemeSearch.x, kThemeSearch.y));
  ASSERT_NO_FATAL_FAILURE(type_command("nord"));
  ASSERT_TRUE(pixel_shown(*run, shot, "000000", kBelowTwoCards.x, kBelowTwoCards.y)) << run->log();
  ASSERT_TRUE(click_window(*run, kFirstThemeCard.x, kFirstThemeCard.y));
  EXPECT_TRUE(wait_on_inotify(
      folder, IN_CLOSE_WRITE | IN_MOVED_TO,
      [] { return settings::UiSettings::load().theme_id.find("nord") != std::string::npos; }, 30s))
      << settings::UiSettings::load().theme_id << "\n"
      << run->log();
  // The window is drawn in the chosen theme at once.
  std::optional<std::string> background;
  for (const auto deadline = std::chrono::steady_clock::now() + 30s;
       std::chrono::steady_clock::now() < deadline &&
       (!background || background->starts_with("000000"));) {
    background = pixel_at(*run, shot, 1200, 780);
  }
  EXPECT_FALSE(background.value_or("000000").starts_with("000000"))
      << background.value_or("no screenshot");

  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

// A server switched off in mcp.json, opened with Edit on the MCP servers page and saved
// unchanged, is switched on again in the file: saving a server always enables it.
TEST_F(SettingsProgram, SavingAnEditedMcpServerSwitchesItOnInItsFile) {
  const fs::path mcp_folder = home.home() / ".kelmora";
  const fs::path mcp_json = mcp_folder / "mcp.json";
  fs::create_directories(mcp_folder);
  ASSERT_TRUE(kelmora_common::write_file_atomically(
      mcp_json,
      R"({"mcpServers": {"docs": {"command": "kelmora-no-such-server", "args": ["--stdio\u00A0"],
                                  "disabled": true}}})",
      0600));
  // The form saves what it shows, its texts trimmed of white space: the no-break space
  // at the end of the argument goes.
  const auto switched_on = [&] {
    const auto text = kelmora_common::read_file(mcp_json);
    return text && text->find("\"docs\"") != std::string::npos &&
           text->find("\"disabled\"") == std::string::npos &&
           text->find("\"--stdio\"") != std::string::npos;
  };

  ASSERT_NO_FATAL_FAILURE(press_keys("ctrl+comma"));
  ASSERT_TRUE(click_window(*run, kMcpEntry.x, kMcpEntry.y));
  ASSERT_TRUE(pixel_shown(*run, shot, "051F27", 200, kMcpEntry.y)) << run->log();
  ASSERT_TRUE(click_window(*run, kFirstServerEdit.x, kFirstServerEdit.y));
  // The form's accent "Save server" button, drawn over the page.
  ASSERT_TRUE(pixel_shown(*run, shot, kAccent, kSaveServerFill.x, kSaveServerFill.y)) << run->log();
  ASSERT_FALSE(switched_on());
  ASSERT_TRUE(click_window(*run, kSaveServer.x, kSaveServer.y));
  EXPECT_TRUE(wait_on_inotify(mcp_folder, IN_CLOSE_WRITE | IN_MOVED_TO, switched_on, 30s))
      << kelmora_common::read_file(mcp_json).value_or("(no mcp.json)") << "\n"
      << run->log();

  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

}  // namespace
}  // namespace kelmora::settings
