// Keys typed while a command runs, in the real program on a private X server with each
// shell: what the shell holds at its next prompt comes into the input, where the user
// finishes it and runs it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_pty/shell_env.hpp"
#include "private_display.hpp"
#include "program_harness.hpp"

namespace kelmora::terminal::view {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace kelmora::testing::program;

void type_keys(const std::string& text) {
  ASSERT_TRUE(pembraui::testing::run_x_tool({"xdotool", "type", "--delay", "20", text}));
}

// `echo typed-ahead` typed without Enter while `sleep` runs; once it ended, the rest of
// the line is typed and Enter runs the whole of it. The rest may be typed before the
// shell has handed its line over: the typed-ahead part still comes first.
TEST(TypeaheadProgram, TextTypedWhileACommandRunsEndsUpInTheInputInEachShell) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  const char* path = std::getenv("PATH");
  for (const char* name : {"bash", "zsh", "fish"}) {
    SCOPED_TRACE(name);
    const auto shell = kelmora_pty::find_executable(name, path ? path : "");
    if (!shell) {
      ADD_FAILURE() << name << " is not installed";
      continue;
    }
    kelmora_common::testing::TempHome home;
    // zsh asks a new user to set it up when there is no startup file.
    std::ofstream(home.home() / ".zshrc") << "\n";
    write_steady_cursor_settings();
    std::optional<ProgramRun> run;
    ASSERT_NO_FATAL_FAILURE(start_program(
        home, {{"SHELL", *shell}, {"KELMORA_DEV_TERMINAL", std::nullopt}, {"KELMORA_LOG_PTY", "1"}},
        run));
    ASSERT_NO_FATAL_FAILURE(
        run_typed(*run, "echo ready", std::string("typeahead_ready_") + name + ".png"));
    ASSERT_NO_FATAL_FAILURE(type_command("sleep 3"));
    // The keys go to the command once its block runs.
    ASSERT_TRUE(wait_for_log(*run, "on_preexec cmd=sleep 3", 60s)) << run->log();
    ASSERT_NO_FATAL_FAILURE(type_keys("echo typed-ahead"));
    ASSERT_TRUE(wait_for_finished_block("sleep 3", 60s)) << run->log();
    ASSERT_NO_FATAL_FAILURE(type_command(" finished"));
    const bool ran = wait_for_finished_block("echo typed-ahead finished", 60s);
    screenshot(*run, fs::current_path() / (std::string("typeahead_") + name + ".png"));
    EXPECT_TRUE(ran) << "the line typed ahead did not reach the input; see typeahead_" << name
                     << ".png\n"
                     << run->log();
    ASSERT_NO_FATAL_FAILURE(close_program(*run));
  }
}

}  // namespace
}  // namespace kelmora::terminal::view
