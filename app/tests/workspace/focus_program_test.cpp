// The real program on a private X server with a fresh HOME, driven as a user drives it:
// keys typed after a restart that brings two tabs back, after a tab switch, a split, a
// closed pane and a press on the output all reach the input of the pane in front; text
// sent as text events (characters the keyboard map lacks) arrives as typed; the block menu
// closes on Escape and on a press elsewhere; a selection becomes X11's PRIMARY and a
// middle click pastes it. Each step is seen in the session database (the command ran as
// typed) and in a shot of the window kept beside the test.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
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

// Types `command`, whose characters beyond the keyboard map xdotool sends by binding them
// to a spare key for a moment, and waits until it ran as typed. When the X server has
// taken a binding back before the program looked the key up, that character never reaches
// it and a command without it runs: that attempt tells nothing of the program and is made
// again. Each attempt ends in its own comment, which bash ignores, to tell them apart. A
// doubled quote leaves bash waiting for the string's end, and no attempt ever runs.
void run_text_events(const ProgramRun& run, const std::string& command, const std::string& shot) {
  const auto db = kp::default_db_path();
  ASSERT_TRUE(db.has_value());
  for (int attempt = 1; attempt <= 6; ++attempt) {
    const std::string marker = " # attempt " + std::to_string(attempt);
    // Slowly: xdotool takes a binding back a little after the key's release, and the
    // longer the program has to look the key up, the fewer characters are lost.
    ASSERT_TRUE(
        pembraui::testing::run_x_tool({"xdotool", "type", "--delay", "150", command + marker}));
    ASSERT_NO_FATAL_FAILURE(press_keys("Return"));
    std::optional<std::string> ran;
    wait_for_session(
        *db,
        [&](const kp::RestoredSession& session) {
          for (const auto& [pane, blocks] : session.blocks) {
            for (const auto& block : blocks) {
              if (block.command.ends_with(marker)) ran = block.command;
            }
          }
          return ran.has_value();
        },
        60s);
    screenshot(run, fs::current_path() / shot);
    ASSERT_TRUE(ran) << "\"" << command << marker << "\" never ran; see " << shot << "\n"
                     << run.log();
    if (*ran == command + marker) return;
  }
  FAIL() << "the characters of \"" << command << "\" beyond the keyboard map never arrived";
}

TEST(FocusProgram, KeysReachTheFrontInputAfterRestoreSwitchSplitCloseAndAPressOnTheOutput) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  auto db = kp::default_db_path();
  ASSERT_TRUE(db.has_value());

  std::optional<ProgramRun> first;
  ASSERT_NO_FATAL_FAILURE(start_program(home, kWorkspaceWindow, first));
  ASSERT_NO_FATAL_FAILURE(run_typed(*first, "echo first-tab", "focus_first_tab.png"));
  ASSERT_NO_FATAL_FAILURE(press_keys("ctrl+t"));
  ASSERT_TRUE(wait_for_session(
      *db, [](const kp::RestoredSession& s) { return s.layout.tabs.size() == 2; }, 60s))
      << first->log();
  // Back to the first tab, so that the restored window has a tab behind the front one
  // built after it.
  ASSERT_NO_FATAL_FAILURE(press_keys("ctrl+shift+bracketleft"));
  ASSERT_TRUE(wait_for_session(
      *db,
      [](const kp::RestoredSession& s) {
        return s.layout.tabs.size() == 2 && s.layout.active_tab_id == s.layout.tabs[0].logical_id;
      },
      60s))
      << first->log();
  ASSERT_NO_FATAL_FAILURE(close_program(*first));

  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, kWorkspaceWindow, run));
  ASSERT_NO_FATAL_FAILURE(run_typed(*run, "echo after-restore", "focus_after_restore.png"));
  ASSERT_NO_FATAL_FAILURE(press_keys("ctrl+shift+bracketright"));
  ASSERT_NO_FATAL_FAILURE(run_typed(*run, "echo after-switch", "focus_after_switch.png"));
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
  ASSERT_NO_FATAL_FAILURE(run_typed(*run, "echo after-split", "focus_after_split.png"));
  ASSERT_NO_FATAL_FAILURE(press_keys("ctrl+w"));
  ASSERT_TRUE(wait_for_session(
      *db,
      [](const kp::RestoredSession& s) {
        for (const auto& tab : s.layout.tabs) {
          if (!tab.root.is_terminal()) return false;
        }
        return true;
      },
      60s))
      << run->log();
  ASSERT_NO_FATAL_FAILURE(run_typed(*run, "echo after-close", "focus_after_close.png"));

  // A press on the output gives the keyboard to the output; the first key typed after it
  // still belongs to the command line.
  ASSERT_TRUE(click_window(*run, 400, 200));
  ASSERT_NO_FATAL_FAILURE(run_typed(*run, "seq 1 3", "focus_after_output_press.png"));

  // Characters the keyboard map lacks reach the window as text events, in between keys:
  // the line holds exactly what was typed, so the shell runs it and does not wait for a
  // closing quote.
  ASSERT_NO_FATAL_FAILURE(run_text_events(*run, "echo 'é'", "focus_text_events.png"));
  ASSERT_NO_FATAL_FAILURE(
      run_text_events(*run, "printf '日本語 é 🎉\\n' \"(ü)\"", "focus_text_events_wide.png"));
  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

// Presses that focus no input of their own (the title bar's left-panel button, opening and
// then closing the panel, and the bar's empty middle) leave the keyboard with the input:
// every key typed between them arrives.
TEST(FocusProgram, KeysReachTheInputAfterPressesOnTheTitleBar) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, kWorkspaceWindow, run));
  ASSERT_NO_FATAL_FAILURE(run_typed(*run, "echo ready", "title_bar_ready.png"));
  // The left-panel button is the bar's first, 26 px square after its 12 px padding.
  const int panel_button_x = 26;
  const int bar_y = 20;
  const auto type_text = [](const std::string& text) {
    ASSERT_TRUE(pembraui::testing::run_x_tool({"xdotool", "type", "--delay", "20", text}));
  };
  ASSERT_NO_FATAL_FAILURE(type_text("echo abc"));
  ASSERT_TRUE(click_window(*run, panel_button_x, bar_y));
  ASSERT_NO_FATAL_FAILURE(type_text("def"));
  screenshot(*run, fs::current_path() / "title_bar_panel_open.png");
  ASSERT_TRUE(click_window(*run, panel_button_x, bar_y));
  ASSERT_NO_FATAL_FAILURE(type_text("ghi"));
  ASSERT_TRUE(click_window(*run, 600, bar_y));
  ASSERT_NO_FATAL_FAILURE(type_command("jkl"));
  const bool ran = wait_for_finished_block("echo abcdefghijkl", 60s);
  screenshot(*run, fs::current_path() / "title_bar_typed.png");
  ASSERT_TRUE(ran) << "\"echo abcdefghijkl\" never ran; see title_bar_typed.png\n" << run->log();
  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

// A shot of the window now, with how many of its pixels differ from `reference`.
std::optional<long> pixels_apart(const ProgramRun& run, const fs::path& reference,
                                 const fs::path& shot) {
  screenshot(run, shot);
  return differing_pixels(shot, reference);
}

// Waits until the window differs from `reference` by more (`apart`) or by at most
// `threshold` pixels (not `apart`), keeping the last shot in `shot`.
bool wait_for_window(const ProgramRun& run, const fs::path& reference, const fs::path& shot,
                     bool apart, long threshold) {
  std::optional<long> n;
  const bool seen = poll_until(
      [&] {
        n = pixels_apart(run, reference, shot);
        return n && (apart ? *n > threshold : *n <= threshold);
      },
      60s);
  if (!seen) {
    ADD_FAILURE() << "the window stays " << (n ? std::to_string(*n) : "?") << " pixels from "
                  << reference << " (" << (apart ? "more than " : "at most ") << threshold
                  << " wanted)";
  }
  return seen;
}

// Waits until the window has settled (two shots in a row at most `threshold` pixels apart)
// and keeps the last shot in `reference`: a first shot right after input may still show
// the window before that input was drawn.
bool settle_window(const ProgramRun& run, const fs::path& reference, const fs::path& shot,
                   long threshold) {
  screenshot(run, reference);
  std::optional<long> n;
  const bool seen = poll_until(
      [&] {
        n = pixels_apart(run, reference, shot);
        if (n && *n <= threshold) return true;
        fs::copy_file(shot, reference, fs::copy_options::overwrite_existing);
        return false;
      },
      60s);
  if (!seen) {
    ADD_FAILURE() << "the window kept changing: the last two shots were "
                  << (n ? std::to_string(*n) : "?") << " pixels apart (at most " << threshold
                  << " wanted); see " << reference << " and " << shot;
  }
  return seen;
}

// The block menu closes on Escape and on a right press elsewhere; a drag over the output
// makes X11's PRIMARY hold the dragged text, and a middle click on the input pastes it.
TEST(FocusProgram, BlockMenuClosesOnEscapeAndOtherButtonsAndASelectionIsPrimary) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, kWorkspaceWindow, run));
  ASSERT_NO_FATAL_FAILURE(run_typed(*run, "seq 1 3", "menu_first.png"));
  ASSERT_NO_FATAL_FAILURE(run_typed(*run, "echo primary-words", "menu_blocks.png"));

  // The last block's output line sits just above the input, at the window's bottom.
  const int output_y = 646;
  const int input_y = 768;
  const fs::path dir = fs::current_path();
  const fs::path at_input = dir / "menu_reference_input.png";
  const fs::path at_block = dir / "menu_reference_block.png";
  const fs::path shot = dir / "menu_now.png";
  ASSERT_TRUE(mouse(*run, 600, input_y));
  ASSERT_TRUE(settle_window(*run, at_input, shot, 200));
  ASSERT_TRUE(mouse(*run, 600, output_y));
  ASSERT_TRUE(settle_window(*run, at_block, shot, 200));

  ASSERT_TRUE(mouse(*run, 600, output_y, {"click", "3"}));
  ASSERT_TRUE(wait_for_window(*run, at_block, shot, true, 2000))
      << "no block menu opened on a right click; see " << shot << "\n"
      << run->log();
  screenshot(*run, dir / "menu_open.png");
  ASSERT_NO_FATAL_FAILURE(press_keys("Escape"));
  EXPECT_TRUE(wait_for_window(*run, at_block, shot, false, 200))
      << "Escape left the block menu open; see " << shot;

  ASSERT_TRUE(mouse(*run, 600, output_y, {"click", "3"}));
  ASSERT_TRUE(wait_for_window(*run, at_block, shot, true, 2000)) << run->log();
  ASSERT_TRUE(mouse(*run, 600, input_y, {"click", "3"}));
  EXPECT_TRUE(wait_for_window(*run, at_input, shot, false, 200))
      << "a right click elsewhere left the block menu open; see " << shot;

  // Dragged over the last block's output, the words become the primary selection.
  ASSERT_TRUE(mouse(*run, 4, output_y, {"mousedown", "1"}));
  ASSERT_TRUE(mouse(*run, 300, output_y, {"mouseup", "1"}));
  std::optional<std::string> primary;
  const bool owned = poll_until(
      [&] {
        primary = pembraui::testing::run_x_tool({"xclip", "-o", "-selection", "primary"});
        return primary && primary->find("primary-words") != std::string::npos;
      },
      60s);
  screenshot(*run, dir / "primary_selected.png");
  ASSERT_TRUE(owned) << "PRIMARY holds \"" << primary.value_or("(nothing)") << "\"\n" << run->log();
  // The clipboard gets something else; a middle click on the input still pastes the
  // selection, which then runs as a command.
  // (xclip stays behind to serve it; its output goes nowhere, so the call returns.)
  ASSERT_TRUE(pembraui::testing::run_x_tool(
      {"sh", "-c", "printf the-clipboard-text | xclip -i -selection clipboard >/dev/null 2>&1"}));
  ASSERT_TRUE(mouse(*run, 600, input_y, {"click", "2"}));
  ASSERT_NO_FATAL_FAILURE(press_keys("Return"));
  const bool ran = wait_for_finished_block("primary-words", 60s);
  screenshot(*run, dir / "primary_pasted.png");
  EXPECT_TRUE(ran) << "the middle click did not paste the selection; see primary_pasted.png\n"
                   << run->log();

  // Tab offers the hundreds of programs in /usr/bin in a list above the line being edited,
  // which stays in view as typed. (A command that succeeds first: after a failed one, Tab
  // takes the offered correction.)
  ASSERT_NO_FATAL_FAILURE(run_typed(*run, "echo fine", "completion_before.png"));
  ASSERT_TRUE(pembraui::testing::run_x_tool({"xdotool", "type", "--delay", "20", "ls /usr/bin/"}));
  const fs::path typed = dir / "completion_typed.png";
  // The cursor blinks over the ghost text's first character: several hundred pixels.
  ASSERT_TRUE(settle_window(*run, typed, shot, 1500));
  ASSERT_NO_FATAL_FAILURE(press_keys("Tab"));
  ASSERT_TRUE(wait_for_window(*run, typed, shot, true, 5000))
      << "no completion list; see " << shot << "\n"
      << run->log();
  const fs::path listed = dir / "completion_list.png";
  fs::copy_file(shot, listed, fs::copy_options::overwrite_existing);
  // The prompt and the command word stay as they were: the open list marks the word it
  // would replace and the ghost text goes, but nothing covers the line.
  const auto line_of = [&](const fs::path& from, const std::string& name) {
    const fs::path out = dir / name;
    EXPECT_TRUE(pembraui::testing::run_x_tool(
        {"convert", from.string(), "-crop", "55x60+0+740", "+repage", out.string()}));
    return out;
  };
  const auto line_apart =
      differing_pixels(line_of(typed, "line_typed.png"), line_of(listed, "line_listed.png"));
  EXPECT_TRUE(line_apart && *line_apart <= 50)
      << "the completion list covers the line being edited; see " << listed;
  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

}  // namespace
}  // namespace kelmora::workspace
