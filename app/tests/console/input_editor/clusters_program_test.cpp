// The real program on a private X server: the input bar moves and deletes by what a reader
// takes for one character. An emoji with its skin tone, a joined family and a letter with
// two marks are each one step of the arrow keys and one BackSpace, so the command the shell
// runs holds no half of one.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "kelmora_common/files.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "private_display.hpp"
#include "program_harness.hpp"

namespace kelmora::console::input_editor {
namespace {

using namespace std::chrono_literals;
using namespace kelmora::testing::program;
using pembraui::testing::run_x_tool;

TEST(ClustersProgram, ArrowsAndBackSpaceTakeWholeClusters) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  write_steady_cursor_settings();
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, kWorkspaceWindow, run));
  ASSERT_NO_FATAL_FAILURE(type_command("echo ready"));
  ASSERT_TRUE(wait_for_finished_block("echo ready", 120s)) << run->log();

  struct Case {
    const char* name;
    std::string typed;
    std::vector<std::string> keys;
    std::string ran;
  };
  const Case cases[] = {
      {"the skin tone stays on its emoji",
       "echo x\U0001F44D\U0001F3FDy",
       {"Left", "Left", "BackSpace"},
       "echo \U0001F44D\U0001F3FDy"},
      {"a family goes whole",
       "echo a\U0001F468\u200D\U0001F469\u200D\U0001F467b",
       {"Left", "BackSpace"},
       "echo ab"},
      {"a letter goes with its marks", "echo pZ\u030C\u0323q", {"Left", "BackSpace"}, "echo pq"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Pasted, not typed: xdotool types a character missing from the keyboard map by
    // remapping a key for it, which a program still reading the one before may read wrong.
    const auto offered = home.root() / "offered.txt";
    ASSERT_TRUE(kelmora_common::write_file_atomically(offered, c.typed));
    ASSERT_TRUE(run_x_tool({"sh", "-c", "xclip -selection clipboard -i < \"$0\" >/dev/null 2>&1",
                            offered.string()}));
    ASSERT_TRUE(poll_until(
        [&] { return run_x_tool({"xclip", "-o", "-selection", "clipboard"}) == c.typed; }, 60s));
    ASSERT_NO_FATAL_FAILURE(press_keys("ctrl+shift+v"));
    for (const auto& key : c.keys) ASSERT_NO_FATAL_FAILURE(press_keys(key));
    ASSERT_NO_FATAL_FAILURE(press_keys("Return"));
    EXPECT_TRUE(wait_for_finished_block(c.ran, 120s))
        << "expected the shell to run \"" << c.ran << "\"; the window showed "
        << screenshot(*run, home.root() / "ran.png") << "\n"
        << run->log();
  }

  // The family drawn in the input as the one picture the output shows for it.
  ASSERT_TRUE(run_x_tool({"xdotool", "type", "--delay", "20",
                          "a\U0001F468\u200D\U0001F469\u200D\U0001F467b"})
                  .has_value());
  screenshot(*run, home.root() / "family.png");
  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

}  // namespace
}  // namespace kelmora::console::input_editor
