// The real program on a private X server: the window after two commands have finished, drawn
// frame over frame, shows exactly what a whole redraw of the same screen shows. The whole
// redraw comes from a round trip through another width, which the shell answers by drawing its
// prompt line again: a prompt drawn anywhere but where the shell draws it, or pixels a frame
// left undrawn, make the two pictures differ.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "automation_client.hpp"
#include "kelmora_common/paths.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "private_display.hpp"
#include "program_harness.hpp"

namespace kelmora::terminal::view {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace kelmora::testing::program;
using kelmora::automation::testing::listening_port;
using kelmora::automation::testing::run_client;
using nlohmann::json;
using pembraui::testing::run_x_tool;

const Env kDrivenWindow = {{"KELMORA_DEV_TERMINAL", std::nullopt},
                           {"KELMORA_AUTOMATION_PORT", "0"}};

json until(std::string line, std::string contains) {
  return {
      {"on", "a"}, {"until", std::move(line)}, {"contains", std::move(contains)}, {"timeout", 120}};
}

// Runs `command` in the pane in front and waits until its block finished well.
bool ran(int port, const std::string& command) {
  return run_client(port, {{{"open", "a"}},
                           until(json{{"cmd", "run"}, {"text", command}}.dump(), "\"ok\":true"),
                           until(R"({"cmd":"blocks"})", "\"command\":" + json(command).dump() +
                                                            ",\"complete\":true,\"exit_code\":0")})
             .size() == 2;
}

// Shoots the window to `out` until two shots in a row of `width` pixels agree: what it
// shows once no frame is pending.
bool settled(const ProgramRun& run, const fs::path& out, int width) {
  const bool done = shot_until_steady(
      run, out, {}, [width](const fs::path& shot) { return image_width(shot) == width; });
  if (!done) ADD_FAILURE() << "last shot " << image_width(out) << " px wide, wanted " << width;
  return done;
}

bool resize(const ProgramRun& run, int width, int height) {
  return run_x_tool({"xdotool", "windowsize", "--sync", run.window, std::to_string(width),
                     std::to_string(height)})
      .has_value();
}

int image_height(const fs::path& shot) {
  const auto height = run_x_tool({"identify", "-format", "%h", shot.string()});
  return height ? std::atoi(height->c_str()) : 0;
}

// The box (WxH+X+Y) around the pixels in which two shots of one size differ.
std::string differing_box(const fs::path& a, const fs::path& b) {
  return run_x_tool({"convert", a.string(), b.string(), "-compose", "difference", "-composite",
                     "-threshold", "0", "-format", "%@", "info:"})
      .value_or("?");
}

TEST(FinishedCommandFrameProgram, TheWindowAfterCommandsFinishShowsWhatAWholeRedrawShows) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  // A steady cursor: only the commands change the window.
  write_steady_cursor_settings();
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, kDrivenWindow, run));
  const int port = listening_port(*run);
  ASSERT_GT(port, 0) << run->log();

  const fs::path first = home.root() / "first.png";
  screenshot(*run, first);
  const int width = image_width(first);
  const int height = image_height(first);
  ASSERT_GT(width, 100);
  ASSERT_GT(height, 100);
  ASSERT_TRUE(ran(port, "printf 'one\\ntwo\\n'")) << run->log();
  ASSERT_TRUE(ran(port, "echo three")) << run->log();
  const fs::path drawn_over = home.root() / "drawn_over.png";
  ASSERT_TRUE(settled(*run, drawn_over, width)) << "the window did not settle after the commands";

  // Another size is drawn whole; so is the frame back at the old size.
  ASSERT_TRUE(resize(*run, width - 40, height));
  const fs::path narrower = home.root() / "narrower.png";
  ASSERT_TRUE(settled(*run, narrower, width - 40)) << "the window did not take its new width";
  ASSERT_TRUE(resize(*run, width, height));
  const fs::path whole = home.root() / "whole.png";
  ASSERT_TRUE(settled(*run, whole, width)) << "the window did not take its old width back";

  const auto apart = differing_pixels(drawn_over, whole);
  ASSERT_TRUE(apart.has_value());
  EXPECT_EQ(*apart, 0) << "the window drawn frame over frame differs from its whole redraw in "
                       << differing_box(drawn_over, whole);
  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

}  // namespace
}  // namespace kelmora::terminal::view
