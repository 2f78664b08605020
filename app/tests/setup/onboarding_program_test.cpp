// The real program's first start on a private X server: the onboarding pages as the user
// sees them (compared with golden images kept beside this test), clicked through with
// xdotool to the workspace, with the chosen theme saved (and shown even when saving it
// failed); a finished onboarding is not shown again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "kelmora/theme/colors.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_persistence/database.hpp"
#include "private_display.hpp"
#include "program_harness.hpp"
#include "settings/ui_settings.hpp"

namespace kelmora::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace kelmora::testing::program;
using pembraui::testing::run_x_tool;

fs::path onboarding_golden_dir() {
  return kelmora_common::testing::source_dir() / "app" / "tests" / "setup" / "golden";
}

std::optional<std::string> window_shot(const ProgramRun& run, const fs::path& out) {
  if (!run_x_tool({"import", "-window", run.window, out.string()})) return std::nullopt;
  return out.string();
}

// Waits until the window shows the golden page `name` (pictures load in the background,
// so the first frames of a page may still lack them). With KELMORA_UPDATE_GOLDEN=1 the
// page is written as the golden image once two shots in a row agree.
void expect_page(const ProgramRun& run, const fs::path& scratch, const std::string& name,
                 std::optional<PixelMask> mask = std::nullopt) {
  ASSERT_NO_FATAL_FAILURE(
      expect_window_like(run, onboarding_golden_dir() / (name + ".png"), scratch, mask));
}

// Where the buttons are in the program's first window (1280 x 800).
struct OnboardingPoint {
  int x, y;
};
constexpr OnboardingPoint kGetStarted{640, 513};
constexpr OnboardingPoint kLogIn{740, 555};
constexpr OnboardingPoint kNext{425, 732};
constexpr OnboardingPoint kNordCard{250, 599};
constexpr OnboardingPoint kContinueWithBrowser{256, 447};
constexpr OnboardingPoint kSkip{256, 497};
constexpr OnboardingPoint kSkipUnderMessage{256, 545};
constexpr OnboardingPoint kPasteCallback{256, 438};
// Below the refusal message, which pushes the buttons down.
constexpr OnboardingPoint kBackToOptionsUnderMessage{157, 520};

void click(const ProgramRun& run, OnboardingPoint at) {
  ASSERT_TRUE(click_window(run, at.x, at.y));
}

// The environment of a first start: no UI settings (the harness writes none when the test
// names the onboarding switch) and a browser that does nothing.
Env first_start(const kelmora_common::testing::TempHome& home) {
  const fs::path bin = home.root() / "bin";
  fs::create_directories(bin);
  EXPECT_TRUE(kelmora_common::write_file_atomically(bin / "xdg-open", "#!/bin/sh\nexit 0\n", 0755));
  return {{"KELMORA_DEV_TERMINAL", std::nullopt},
          {"KELMORA_SHOW_ONBOARDING", std::nullopt},
          {"PATH", bin.string() + ":" + std::getenv("PATH")}};
}

// Types into the workspace's terminal once its pane exists (its input keeps what is typed
// until the shell takes it) and waits for the shell to run it. Typing again while a first
// copy waits for a slow shell would leave a command running when the window is closed,
// and the close would then ask first.
void expect_workspace_terminal(const ProgramRun& run, const kelmora_common::testing::TempHome& home,
                               const fs::path& db) {
  const fs::path out = home.root() / "typed" / "after_onboarding.txt";
  fs::create_directories(out.parent_path());
  ASSERT_TRUE(wait_for_log(run, "[fonts] session cell metrics", 60s)) << run.log();
  const std::string command = "echo done > " + out.string();
  ASSERT_NO_FATAL_FAILURE(type_command(command));
  EXPECT_TRUE(wait_for_file(out, "done\n", 60s)) << run.log();
  // Closed only once the command has ended, or the window would ask first.
  EXPECT_TRUE(wait_for_finished_block(db, command, 60s)) << run.log();
}

fs::path session_db() {
  auto db = kelmora_persistence::default_db_path();
  EXPECT_TRUE(db.has_value());
  return db.value_or(fs::path());
}

class OnboardingProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& display = pembraui::testing::PrivateDisplay::get();
    ASSERT_FALSE(display.error()) << *display.error();
    fs::create_directories(scratch_);
  }

  // A first start through the pages to the account page, Nord picked on the way.
  void walk_to_the_account_page_in_nord() {
    ASSERT_NO_FATAL_FAILURE(start_program(home_, first_start(home_), run_));
    ASSERT_NO_FATAL_FAILURE(expect_page(*run_, scratch_, "welcome"));
    ASSERT_NO_FATAL_FAILURE(click(*run_, kGetStarted));
    ASSERT_NO_FATAL_FAILURE(expect_page(*run_, scratch_, "features"));
    ASSERT_NO_FATAL_FAILURE(click(*run_, kNext));
    ASSERT_NO_FATAL_FAILURE(expect_page(*run_, scratch_, "theme"));
    // Choosing Nord repaints the whole page in it at once.
    ASSERT_NO_FATAL_FAILURE(click(*run_, kNordCard));
    ASSERT_NO_FATAL_FAILURE(expect_page(*run_, scratch_, "theme_nord"));
    ASSERT_NO_FATAL_FAILURE(click(*run_, kNext));
    ASSERT_NO_FATAL_FAILURE(expect_page(*run_, scratch_, "account_nord"));
  }

  kelmora_common::testing::TempHome home_;
  const fs::path scratch_ = fs::current_path() / "onboarding_pages";
  std::optional<ProgramRun> run_;
};

TEST_F(OnboardingProgram, FirstStartWalksThePagesAndOpensTheWorkspaceInTheChosenTheme) {
  ASSERT_NO_FATAL_FAILURE(walk_to_the_account_page_in_nord());
  // Nothing is saved before the flow ends.
  EXPECT_FALSE(fs::exists(settings::ui_settings_path()));

  ASSERT_NO_FATAL_FAILURE(click(*run_, kSkip));
  EXPECT_TRUE(wait_for_file(settings::ui_settings_path(),
                            settings::serialize_ui_settings({true, "nord"}), 60s))
      << run_->log();
  ASSERT_NO_FATAL_FAILURE(expect_workspace_terminal(*run_, home_, session_db()));
  ASSERT_NO_FATAL_FAILURE(close_program(*run_));
}

TEST_F(OnboardingProgram, BrowserSignInRefusesAPastedCallbackOfAnotherSignIn) {
  ASSERT_NO_FATAL_FAILURE(start_program(home_, first_start(home_), run_));
  ASSERT_NO_FATAL_FAILURE(expect_page(*run_, scratch_, "welcome"));
  // "Log in" jumps to the account page.
  ASSERT_NO_FATAL_FAILURE(click(*run_, kLogIn));
  ASSERT_NO_FATAL_FAILURE(expect_page(*run_, scratch_, "account"));
  ASSERT_NO_FATAL_FAILURE(click(*run_, kContinueWithBrowser));
  ASSERT_NO_FATAL_FAILURE(expect_page(*run_, scratch_, "browser_sign_in"));

  // A callback URL left from some other sign-in, on the clipboard.
  const fs::path copied = home_.root() / "callback.txt";
  ASSERT_TRUE(kelmora_common::write_file_atomically(
      copied, "kelmora://auth/callback?refresh_token=stale-refresh-token-1&state=not-this-one"));
  ASSERT_TRUE(run_x_tool(
      {"sh", "-c", "xclip -selection clipboard -i < \"$0\" >/dev/null 2>&1", copied.string()}));
  ASSERT_NO_FATAL_FAILURE(click(*run_, kPasteCallback));
  ASSERT_NO_FATAL_FAILURE(expect_page(*run_, scratch_, "browser_sign_in_refused"));

  ASSERT_NO_FATAL_FAILURE(click(*run_, kBackToOptionsUnderMessage));
  ASSERT_NO_FATAL_FAILURE(expect_page(*run_, scratch_, "account"));
  ASSERT_NO_FATAL_FAILURE(close_program(*run_));
  // Closed before finishing: the next start shows onboarding again.
  EXPECT_FALSE(settings::UiSettings::load().onboarding_completed);
}

TEST_F(OnboardingProgram, AFailedSaveIsShownAndContinuingOpensTheWorkspace) {
  ASSERT_NO_FATAL_FAILURE(start_program(home_, first_start(home_), run_));
  ASSERT_NO_FATAL_FAILURE(expect_page(*run_, scratch_, "welcome"));
  ASSERT_NO_FATAL_FAILURE(click(*run_, kLogIn));
  ASSERT_NO_FATAL_FAILURE(expect_page(*run_, scratch_, "account"));
  // The settings folder gives way to a file of that name: the choice cannot be written.
  const fs::path folder = settings::ui_settings_path().parent_path();
  // The session database is in that folder too: the program keeps it open, set aside.
  const fs::path aside_db = fs::path(folder.string() + ".aside") / session_db().filename();
  fs::rename(folder, folder.string() + ".aside");
  ASSERT_TRUE(kelmora_common::write_file_atomically(folder, "not a folder"));
  ASSERT_NO_FATAL_FAILURE(click(*run_, kSkip));
  // The message names the settings folder, inside this test's temporary home.
  ASSERT_NO_FATAL_FAILURE(
      expect_page(*run_, scratch_, "account_save_failed", PixelMask{60, 396, 450, 412}));
  ASSERT_NO_FATAL_FAILURE(click(*run_, kSkipUnderMessage));
  ASSERT_NO_FATAL_FAILURE(expect_workspace_terminal(*run_, home_, aside_db));
  ASSERT_NO_FATAL_FAILURE(close_program(*run_));
}

// The share of the window's pixels within a few steps of `colour` (0 to 1); none when the
// shot cannot be read.
std::optional<double> share_of_colour(const fs::path& shot, theme::Rgba colour) {
  const std::string hex = fmt::format("#{:02x}{:02x}{:02x}", colour.r, colour.g, colour.b);
  const auto share =
      run_x_tool({"convert", shot.string(), "-fuzz", "2%", "-fill", "white", "-opaque", hex,
                  "-fill", "black", "+opaque", "white", "-format", "%[fx:mean]", "info:"});
  if (!share) return std::nullopt;
  return std::atof(share->c_str());
}

TEST_F(OnboardingProgram, AThemePickedWhoseSaveFailedIsTheWorkspacesTheme) {
  ASSERT_NO_FATAL_FAILURE(walk_to_the_account_page_in_nord());
  const fs::path folder = settings::ui_settings_path().parent_path();
  const fs::path aside_db = fs::path(folder.string() + ".aside") / session_db().filename();
  fs::rename(folder, folder.string() + ".aside");
  ASSERT_TRUE(kelmora_common::write_file_atomically(folder, "not a folder"));
  ASSERT_NO_FATAL_FAILURE(click(*run_, kSkip));
  ASSERT_TRUE(wait_for_log(*run_, "saving the onboarding choice failed", 60s)) << run_->log();
  ASSERT_NO_FATAL_FAILURE(click(*run_, kSkipUnderMessage));
  ASSERT_NO_FATAL_FAILURE(expect_workspace_terminal(*run_, home_, aside_db));
  // Nothing on disk names Nord, yet the workspace is drawn in it: most of the window is
  // Nord's background.
  const theme::Rgba nord = theme::theme_colors_for_id("nord").background;
  const fs::path shot = scratch_ / "workspace_after_failed_save.png";
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  std::optional<double> share;
  for (;;) {
    ASSERT_TRUE(window_shot(*run_, shot)) << run_->log();
    share = share_of_colour(shot, nord);
    if (share && *share > 0.3) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline)
        << "the workspace is not in Nord (" << share.value_or(-1) << " of the window); it shows "
        << shot << "\n"
        << run_->log();
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_NO_FATAL_FAILURE(close_program(*run_));
}

}  // namespace
}  // namespace kelmora::setup
