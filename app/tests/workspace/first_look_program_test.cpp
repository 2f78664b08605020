// The real program on a private X server with a fresh HOME, looked at as a new user looks
// at it: a long output line wraps before the block list's scroll bar instead of running
// under it; the home folder's tab is "~" wherever the tab is named; a split pane too
// narrow for the input's placeholder ends it in "…"; and text selected in the input, from
// the keyboard or with the mouse, becomes X11's PRIMARY as a selection over the output
// does; while a command runs the input is gone and its keys go to the command; closing the
// window then asks in the pane. Each step is seen in the session database, in X's
// selection or in a shot of the window kept beside the test.

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_persistence/session_store.hpp"
#include "private_display.hpp"
#include "program_harness.hpp"

namespace kelmora::workspace {
namespace {

namespace fs = std::filesystem;
namespace kp = kelmora_persistence;
using namespace std::chrono_literals;
using namespace kelmora::testing::program;

// The input's line in the program's first window (1280 x 800), and its text's start.
constexpr int kInputY = 768;
constexpr int kInputTextX = 35;
// The input line of the narrow first pane after Ctrl+D, as ImageMagick crops it.
constexpr const char* kNarrowInputLine = "340x40+0+740";

// The input's mode chip ("auto · shell") at the right end of the input line, as a shot of
// the window crops it, and the grey level (in per cent) above which its text and frame
// are lit. A running block's rows leave that corner dark.
Area mode_chip(int width, int height) {
  return {width - 180, height - 45, 170, 37};
}
constexpr int kChipLevel = 20;

struct WindowSize {
  int width = 0;
  int height = 0;
};

std::optional<WindowSize> size_of(const fs::path& shot) {
  const auto size = pembraui::testing::run_x_tool({"identify", "-format", "%w %h", shot.string()});
  if (!size) return std::nullopt;
  WindowSize s;
  if (std::sscanf(size->c_str(), "%d %d", &s.width, &s.height) != 2) return std::nullopt;
  return s;
}

// The block list keeps its scroll bar's strip at the pane's right edge for the bar alone:
// a line of full blocks four hundred cells long wraps into rows that end before it.
TEST(FirstLookProgram, LongOutputWrapsBeforeTheScrollBar) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, kWorkspaceWindow, run));
  // Enough lines before it that the list scrolls and has a bar.
  ASSERT_NO_FATAL_FAILURE(run_typed(*run, "seq 1 80", "long_output_before.png"));
  ASSERT_NO_FATAL_FAILURE(
      run_typed(*run, "printf '\\342\\226\\210%.0s' $(seq 400); echo", "long_output_typed.png"));
  // The pointer away from the list, so that neither the thumb nor the track shows.
  ASSERT_TRUE(mouse(*run, 2, 2));
  const fs::path shot = fs::current_path() / "long_output.png";
  std::optional<long> beside_bar;
  std::optional<long> under_bar;
  const bool drawn = poll_until(
      [&] {
        screenshot(*run, shot);
        const auto size = size_of(shot);
        if (!size) return false;
        // The rows of the block list between the tab's bar and the input.
        const int top = 120;
        const int bottom = size->height - 110;
        beside_bar = bright_pixels(shot, {size->width - 60, top, 40, bottom - top});
        under_bar = bright_pixels(shot, {size->width - 12, top, 12, bottom - top});
        // The wrapped rows have reached the pane's right side.
        return beside_bar && *beside_bar > 200;
      },
      60s);
  ASSERT_TRUE(drawn) << "the long line never showed near the pane's right edge ("
                     << beside_bar.value_or(-1) << " bright pixels); see " << shot;
  EXPECT_EQ(under_bar.value_or(-1), 0) << "output is drawn in the scroll bar's strip; see " << shot;
  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

// A tab in the home folder is "~" in the bar above its pane as it is in the tab list, the
// split headers and the window's title (and the stored tab keeps that name).
TEST(FirstLookProgram, TheHomeFolderTabIsATildeAboveItsPane) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  const auto db = kp::default_db_path();
  ASSERT_TRUE(db.has_value());
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, kWorkspaceWindow, run));
  ASSERT_NO_FATAL_FAILURE(run_typed(*run, "echo at-home", "home_tab.png"));
  std::string title;
  const bool named = wait_for_session(
      *db,
      [&](const kp::RestoredSession& s) {
        if (s.layout.tabs.empty()) return false;
        title = s.layout.tabs[0].title;
        return title == "~";
      },
      60s);
  screenshot(*run, fs::current_path() / "home_tab.png");
  EXPECT_TRUE(named) << "the home folder's tab is named \"" << title << "\"; see home_tab.png\n"
                     << run->log();
  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

// Ctrl+D splits the pane and keeps the first one narrow; its input's placeholder does not
// fit there and ends in "…" after the characters that do, not cut through a glyph at the
// input's edge. Compared with a golden image of that input line (the pane is not focused,
// so no cursor blinks in it).
TEST(FirstLookProgram, ANarrowSplitPaneEndsItsPlaceholderInAnEllipsis) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  const auto db = kp::default_db_path();
  ASSERT_TRUE(db.has_value());
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, kWorkspaceWindow, run));
  ASSERT_NO_FATAL_FAILURE(run_typed(*run, "echo before-split", "narrow_before.png"));
  ASSERT_NO_FATAL_FAILURE(press_keys("ctrl+d"));
  ASSERT_TRUE(wait_for_session(
      *db,
      [](const kp::RestoredSession& s) {
        for (const auto& tab : s.layout.tabs) {
          if (!tab.root.is_terminal()) return true;
        }
        return false;
      },
      60s))
      << run->log();
  ASSERT_TRUE(mouse(*run, 2, 2));
  const fs::path dir = fs::current_path();
  const fs::path golden = kelmora_common::testing::source_dir() / "app" / "tests" / "workspace" /
                          "golden" / "narrow_placeholder.png";
  const fs::path shot = dir / "narrow_split.png";
  const fs::path line = dir / "narrow_placeholder.png";
  const fs::path previous = dir / "narrow_placeholder.previous.png";
  const char* update = std::getenv("KELMORA_UPDATE_GOLDEN");
  const bool updating = update != nullptr && std::string_view(update) == "1";
  std::optional<long> apart;
  const bool matched = poll_until(
      [&] {
        screenshot(*run, shot);
        if (!pembraui::testing::run_x_tool(
                {"convert", shot.string(), "-crop", kNarrowInputLine, "+repage", line.string()})) {
          return false;
        }
        if (updating) {
          const bool settled = fs::exists(previous) && differing_pixels(line, previous) == 0;
          fs::copy_file(line, settled ? golden : previous, fs::copy_options::overwrite_existing);
          return settled;
        }
        apart = differing_pixels(line, golden);
        return apart && *apart <= 60;
      },
      60s);
  EXPECT_TRUE(matched) << "the narrow pane's input line differs from " << golden << " by "
                       << apart.value_or(-1) << " pixels; see " << line << " and " << shot;
  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

// Text selected in the input becomes the primary selection: by Shift+Home from the
// keyboard, and by a drag across it with the mouse.
TEST(FirstLookProgram, TextSelectedInTheInputIsThePrimarySelection) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, kWorkspaceWindow, run));
  ASSERT_NO_FATAL_FAILURE(run_typed(*run, "echo ready", "input_primary_ready.png"));
  const fs::path dir = fs::current_path();
  const auto primary_holds = [&](const std::string& text, const std::string& shot) {
    std::optional<std::string> primary;
    const bool held = poll_until(
        [&] {
          primary = pembraui::testing::run_x_tool({"xclip", "-o", "-selection", "primary"});
          return primary == text;
        },
        60s);
    screenshot(*run, dir / shot);
    EXPECT_TRUE(held) << "PRIMARY holds \"" << primary.value_or("(nothing)") << "\", not \"" << text
                      << "\"; see " << shot << "\n"
                      << run->log();
  };

  const int input_y = kInputY;
  ASSERT_TRUE(pembraui::testing::run_x_tool({"xdotool", "type", "--delay", "20", "echo keys"}));
  ASSERT_NO_FATAL_FAILURE(press_keys("shift+Home"));
  primary_holds("echo keys", "input_primary_keys.png");

  // Something else takes PRIMARY; a drag over the whole line takes it back.
  ASSERT_TRUE(pembraui::testing::run_x_tool(
      {"sh", "-c", "printf elsewhere | xclip -i -selection primary >/dev/null 2>&1"}));
  ASSERT_NO_FATAL_FAILURE(press_keys("End"));
  ASSERT_TRUE(pembraui::testing::run_x_tool({"xdotool", "type", "--delay", "20", " mouse"}));
  ASSERT_TRUE(mouse(*run, kInputTextX, input_y, {"mousedown", "1"}));
  ASSERT_TRUE(mouse(*run, 700, input_y, {"mouseup", "1"}));
  primary_holds("echo keys mouse", "input_primary_mouse.png");
  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

// While a command's output has the pane, the input with its chips is gone and what is typed
// goes to the command; at the next prompt the input is back.
TEST(FirstLookProgram, TheInputGoesWhileACommandRunsAndComesBackAtThePrompt) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, kWorkspaceWindow, run));
  ASSERT_NO_FATAL_FAILURE(run_typed(*run, "echo ready", "input_hides_ready.png"));
  const fs::path shot = fs::current_path() / "input_hides.png";
  std::optional<long> lit;
  const auto input_lit = [&] {
    screenshot(*run, shot);
    const auto size = size_of(shot);
    if (!size) return false;
    lit = bright_pixels(shot, mode_chip(size->width, size->height), kChipLevel);
    return lit.has_value();
  };
  ASSERT_TRUE(poll_until([&] { return input_lit() && *lit > 50; }, 60s))
      << "the input never showed at the prompt (" << lit.value_or(-1) << " lit pixels); see "
      << shot;

  const fs::path out = home.root() / "read.txt";
  const std::string command = "read -r line && echo \"$line\" > " + out.string();
  ASSERT_NO_FATAL_FAILURE(type_command(command));
  ASSERT_TRUE(poll_until([&] { return input_lit() && *lit == 0; }, 60s))
      << "the input stayed while the command ran (" << lit.value_or(-1) << " lit pixels); see "
      << shot;
  // Typed while the input is gone: the command reads it.
  ASSERT_NO_FATAL_FAILURE(type_command("typed-ahead"));
  EXPECT_TRUE(wait_for_file(out, "typed-ahead\n", 60s)) << run->log();
  ASSERT_TRUE(wait_for_finished_block(command, 60s)) << run->log();
  EXPECT_TRUE(poll_until([&] { return input_lit() && *lit > 50; }, 60s))
      << "the input did not come back at the prompt (" << lit.value_or(-1) << " lit pixels); see "
      << shot;
  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

// Closing the window while a command runs asks in the pane; its "Terminate & Close" ends
// the command and the program.
TEST(FirstLookProgram, ClosingWhileACommandRunsAsksInThePane) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, kWorkspaceWindow, run));
  ASSERT_NO_FATAL_FAILURE(run_typed(*run, "echo ready", "close_question_ready.png"));
  ASSERT_NO_FATAL_FAILURE(type_command("sleep 600"));
  const fs::path shot = fs::current_path() / "close_question.png";
  // The command runs once the input is gone.
  std::optional<WindowSize> size;
  ASSERT_TRUE(poll_until(
      [&] {
        screenshot(*run, shot);
        size = size_of(shot);
        const auto lit = size
                             ? bright_pixels(shot, mode_chip(size->width, size->height), kChipLevel)
                             : std::nullopt;
        return lit == 0;
      },
      60s))
      << "sleep never ran; see " << shot;

  ASSERT_TRUE(send_delete_window(static_cast<std::uint32_t>(std::stoul(run->window))));
  // The question in the middle of the pane: its title and text, and the red button.
  const Area middle{size->width / 2 - 300, size->height / 2 - 200, 600, 400};
  std::optional<std::pair<int, int>> terminate;
  ASSERT_TRUE(poll_until(
      [&] {
        screenshot(*run, shot);
        const auto text = bright_pixels(shot, middle);
        terminate = red_middle(shot, middle);
        return text && *text > 200 && terminate;
      },
      60s))
      << "no question in the pane; see " << shot << "\n"
      << run->log();
  pollfd exited{run->child.pidfd(), POLLIN, 0};
  EXPECT_EQ(::poll(&exited, 1, 0), 0) << "the program ended without an answer";

  ASSERT_TRUE(click_window(*run, terminate->first, terminate->second));
  ASSERT_EQ(::poll(&exited, 1, 60'000), 1) << "see " << shot << "\n" << run->log();
  const auto status = run->child.wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0) << run->log();
}

}  // namespace
}  // namespace kelmora::workspace
