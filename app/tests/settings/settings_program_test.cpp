// The settings window in the real program on a private X server, as a user meets it:
// Ctrl+, opens it, a click on "Models & keys" shows that page, and a click on its
// fallback switch turns the setting off in the settings file at once; on Terminal & input
// a click on "Vim" turns vim mode on in its file, and About's "Copy version" puts the
// version on the desktop's clipboard.

#include <sys/inotify.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "kelmora_common/testing/temp_home.hpp"
#include "private_display.hpp"
#include "program_harness.hpp"
#include "settings/app_settings.hpp"
#include "settings/editor_settings.hpp"

namespace kelmora::settings {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace kelmora::testing::program;
using pembraui::testing::run_x_tool;

// Waits until the pixel at (x, y) of the window's screenshot begins with `colour` (hex).
bool pixel_shown(const ProgramRun& run, const fs::path& shot, const std::string& colour, int x,
                 int y) {
  for (const auto deadline = std::chrono::steady_clock::now() + 60s;
       std::chrono::steady_clock::now() < deadline;) {
    const auto pixel =
        run_x_tool({"convert", screenshot(run, shot).string(), "-format",
                    "%[hex:p{" + std::to_string(x) + "," + std::to_string(y) + "}]", "info:"});
    if (pixel && pixel->starts_with(colour)) return true;
  }
  return false;
}

struct Point {
  int x, y;
};
// Where the window (1280 x 800) draws them: the navigation entries, the "Vim" choice of
// Terminal & input's keybindings and About's "Copy version".
constexpr Point kTerminalEntry{96, 428};
constexpr Point kAboutEntry{96, 620};
constexpr Point kVimSegment{1062, 684};
constexpr Point kCopyVersion{492, 487};

TEST(SettingsProgram, CtrlCommaOpensSettingsAndASwitchClickedThereIsSavedAtOnce) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, {{"KELMORA_DEV_TERMINAL", std::nullopt}}, run));

  ASSERT_TRUE(AppSettings::load().allow_kelmora_fallback);
  const fs::path folder = home.config() / "kelmora";
  fs::create_directories(folder);

  // Ctrl+, opens the settings tab; its navigation sits below the title bar, and on the
  // Models & keys page the fallback switch ends the page's last card.
  ASSERT_NO_FATAL_FAILURE(press_keys("ctrl+comma"));
  const fs::path shot = home.root() / "settings.png";
  // The selected entry's accent-tinted fill, then the switch's accent knob track.
  ASSERT_TRUE(click_window(*run, 96, 272));
  ASSERT_TRUE(pixel_shown(*run, shot, "19AAD8", 1068, 447)) << run->log();

  ASSERT_TRUE(click_window(*run, 1080, 447));
  EXPECT_TRUE(wait_on_inotify(
      folder, IN_CLOSE_WRITE | IN_MOVED_TO,
      [] { return !AppSettings::load().allow_kelmora_fallback; }, 30s))
      << run->log();

  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

TEST(SettingsProgram, VimModeIsChosenOnTerminalAndInputAndAboutCopiesTheVersion) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, {{"KELMORA_DEV_TERMINAL", std::nullopt}}, run));
  ASSERT_FALSE(EditorSettings::load().vim_mode_enabled);
  const fs::path folder = home.config() / "kelmora";
  fs::create_directories(folder);
  const fs::path shot = home.root() / "settings.png";
  // A selected navigation entry is filled with the background moved toward the accent.
  constexpr const char* kSelectedEntry = "051F27";

  ASSERT_NO_FATAL_FAILURE(press_keys("ctrl+comma"));
  ASSERT_TRUE(click_window(*run, kTerminalEntry.x, kTerminalEntry.y));
  ASSERT_TRUE(pixel_shown(*run, shot, kSelectedEntry, 200, kTerminalEntry.y)) << run->log();
  ASSERT_TRUE(click_window(*run, kVimSegment.x, kVimSegment.y));
  EXPECT_TRUE(wait_on_inotify(
      folder, IN_CLOSE_WRITE | IN_MOVED_TO, [] { return EditorSettings::load().vim_mode_enabled; },
      30s))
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

}  // namespace
}  // namespace kelmora::settings
