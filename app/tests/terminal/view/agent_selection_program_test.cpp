// The real program on a private X server, signed in to the loopback backend: a command's
// output and the agent's answer below it are selected with one mouse drag and copied with
// Ctrl+Shift+C; the clipboard holds the command's output line and the agent's lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake_backend.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_persistence/database.hpp"
#include "pixel_band.hpp"
#include "private_display.hpp"
#include "program_harness.hpp"

namespace kelmora::terminal::view {
namespace {

namespace fs = std::filesystem;
namespace kp = kelmora_persistence;
using namespace std::chrono_literals;
using namespace kelmora::testing::program;
using pembraui::testing::run_x_tool;

constexpr std::string_view kQuery = "which pear ripens first";
constexpr std::string_view kAnswer = "The amber pear ripens first.";

std::string sse_event(unsigned id, const nlohmann::json& event) {
  return "id: " + std::to_string(id) + "\ndata: " + event.dump() + "\n\n";
}

// The one task the backend is asked for answers kAnswer and ends.
void answer_one_task(kelmora::testing::FakeBackend& backend) {
  backend.route("POST", "/api/v1/agent/tasks", [](const kelmora::testing::Recorded&) {
    return kelmora::testing::Reply{
        200, nlohmann::json{{"task_id", "task-1"}, {"status", "running"}}.dump()};
  });
  const std::string stream =
      sse_event(1, {{"kind", "agent.text_delta"}, {"text", std::string(kAnswer)}}) +
      sse_event(2, {{"kind", "agent.done"}, {"total_input_tokens", 1}, {"total_output_tokens", 1}});
  backend.route("GET", "/api/v1/agent/tasks/task-1/stream",
                [stream](const kelmora::testing::Recorded&) {
                  return kelmora::testing::Reply{200, stream, "text/event-stream"};
                });
}

// The stored conversation holds the answer as a reply of its own: the turn has ended.
bool answered(const kp::RestoredSession& s) {
  for (const auto& [pane, blocks] : s.agent_blocks) {
    for (const auto& block : blocks) {
      if (block.kind_json.starts_with("{\"AgentMessage\"") &&
          block.kind_json.find(kAnswer) != std::string::npos) {
        return true;
      }
    }
  }
  return false;
}

TEST(AgentSelectionProgram, ADragFromACommandsOutputOverTheAgentsAnswerCopiesBoth) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  const auto db_path = kp::default_db_path();
  ASSERT_TRUE(db_path.has_value());
  kelmora::testing::FakeBackend backend;
  backend.add_refresh_token("refresh-select");
  answer_one_task(backend);
  const Env env = loopback_backend_env(backend.origin(), "refresh-select");
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, env, run));
  // Red output, which the shot tells from the command in the block's header.
  const std::string command = "printf '\\033[31mred_out_line\\033[0m\\n'";
  ASSERT_NO_FATAL_FAILURE(type_command(command));
  ASSERT_TRUE(wait_for_finished_block(command, 60s)) << run->log();
  ASSERT_NO_FATAL_FAILURE(type_command("/agent"));
  ASSERT_NO_FATAL_FAILURE(type_command(std::string(kQuery)));
  ASSERT_TRUE(wait_for_session(*db_path, answered, 120s)) << run->log();

  // The output line is red; the answer's card has a bar in the theme's accent down its left
  // edge, the only accent at that edge below the output.
  const fs::path shot = home.root() / "answered.png";
  std::optional<PixelBand> red;
  std::optional<PixelBand> bar;
  std::optional<PixelBand> prompt;
  std::array<int, 3> seen = {-1, -1, -1};
  poll_until(
      [&] {
        screenshot(*run, shot);
        red = band_where(
            shot, [](int, int, int r, int g, int b) { return r > 150 && g < 110 && b < 110; });
        if (!red) return false;
        const int below = red->bottom;
        bar = band_where(shot, [&](int x, int y, int r, int g, int b) {
          return x < 30 && y > below && r < 60 && g > 140 && b > 180;
        });
        if (!bar || bar->bottom - bar->top < 20) return false;
        // The prompt's text is the only white at the left edge below the output: the
        // blocks' texts are indented.
        prompt = band_where(shot, [&](int x, int y, int r, int g, int b) {
          return x < 30 && y > below && r > 180 && g > 180 && b > 180;
        });
        if (!prompt) return false;
        // The same places in two shots in a row: the pane has settled (its input area
        // grows a line once the turn is counted).
        const std::array<int, 3> now = {red->top, bar->top, prompt->top};
        return std::exchange(seen, now) == now;
      },
      60s);
  ASSERT_TRUE(red && bar && prompt)
      << "the output, the answer and the prompt were not drawn (red " << red.has_value()
      << ", answer " << bar.has_value() << ", prompt " << prompt.has_value()
      << "); the window showed " << shot << "\n"
      << run->log();
  // A drag from the output line's first letter to (to_x, to_y), then the copy key; the
  // clipboard is read until it holds `expected`.
  const std::pair from{red->left + 1, (red->top + red->bottom) / 2};
  const auto copy_drag_to = [&](int to_x, int to_y, const std::string& expected) {
    ASSERT_NO_FATAL_FAILURE(drag_and_copy(*run, from, {to_x, to_y}));
    const auto copied = wait_for_clipboard(
        [&](const std::optional<std::string>& text) { return text == expected; }, 60s);
    std::string stored;
    if (const auto session = stored_session(*db_path)) {
      for (const auto& [pane, blocks] : session->agent_blocks) {
        for (const auto& block : blocks) stored += block.kind_json + "\n";
      }
    }
    EXPECT_EQ(copied, expected) << "the window showed " << shot << "; the stored blocks:\n"
                                << stored << run->log();
  };
  // Ending in the turn's header just above the answer, a block without text: the output
  // line, then the request's line whole, ended by a line feed.
  ASSERT_NO_FATAL_FAILURE(
      copy_drag_to(1200, bar->top - 16, "red_out_line\n" + std::string(kQuery) + "\n"));
  // Ending on the prompt: every line of the blocks on the way, the answer's too, each ended
  // by a line feed, and nothing of the prompt.
  ASSERT_NO_FATAL_FAILURE(
      copy_drag_to(prompt->left + 20, prompt->top + 3,
                   "red_out_line\n" + std::string(kQuery) + "\n" + std::string(kAnswer) + "\n"));
  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

}  // namespace
}  // namespace kelmora::terminal::view
