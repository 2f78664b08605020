// The real program whose session database cannot be made: it starts all the same, and the
// window says, under its title bar, that session changes are not being saved.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "kelmora_common/testing/temp_home.hpp"
#include "private_display.hpp"
#include "program_harness.hpp"

namespace kelmora::workspace {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace kelmora::testing::program;
using pembraui::testing::run_x_tool;

// How many pixels of row `y` are clearly red (the notice strip's fill), read from
// ImageMagick's text listing of the row.
int red_pixels(const fs::path& shot, int y, int width) {
  const std::string text =
      run_x_tool({"convert", shot.string(), "-crop",
                  std::to_string(width) + "x1+0+" + std::to_string(y), "+repage", "txt:-"})
          .value_or("");
  int red = 0;
  for (std::size_t at = text.find('#'); at != std::string::npos; at = text.find('#', at + 1)) {
    if (at + 7 > text.size()) break;
    bool hex = true;
    for (std::size_t i = at + 1; i < at + 7; ++i) hex = hex && std::isxdigit(text[i]) != 0;
    if (!hex) continue;
    const unsigned long rgb = std::stoul(text.substr(at + 1, 6), nullptr, 16);
    const long r = static_cast<long>((rgb >> 16) & 0xff);
    const long g = static_cast<long>((rgb >> 8) & 0xff);
    const long b = static_cast<long>(rgb & 0xff);
    red += r > g + 50 && r > b + 50;
  }
  return red;
}

// Whether a row near the top of the window is mostly red.
bool shows_red_strip(const fs::path& shot) {
  const int width = image_width(shot);
  if (width == 0) return false;
  for (int y = 0; y < 160; y += 2) {
    if (red_pixels(shot, y, width) > width / 2) return true;
  }
  return false;
}

TEST(SaveNoticeProgram, ASessionThatCannotBeSavedIsToldOnScreen) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();

  // A start that can save draws no strip. The window is made once the session is read, so
  // its first frame already shows whether there is a notice.
  {
    kelmora_common::testing::TempHome home;
    std::optional<ProgramRun> run;
    ASSERT_NO_FATAL_FAILURE(start_program(home, kWorkspaceWindow, run));
    const fs::path shot = screenshot(*run, fs::current_path() / "save_notice_none.png");
    EXPECT_FALSE(shows_red_strip(shot));
    ASSERT_NO_FATAL_FAILURE(close_program(*run));
  }

  // A folder where the database file must be: the database cannot be opened (a read-only
  // folder would do the same for a user, but not for root, who writes there anyway).
  kelmora_common::testing::TempHome home;
  fs::create_directories(home.config() / "kelmora" / "kelmora.sqlite");
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, kWorkspaceWindow, run));
  ASSERT_TRUE(wait_for_log(*run, "failed to initialize persistence", 60s)) << run->log();
  const fs::path shot = fs::current_path() / "save_notice_shown.png";
  EXPECT_TRUE(shot_until(*run, shot, shows_red_strip))
      << "no notice strip in " << shot.string() << "\n"
      << run->log();
  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

}  // namespace
}  // namespace kelmora::workspace
