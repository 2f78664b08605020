// The real program on a private X server, signed in to the loopback backend that records
// every request, in a small git project. A write the agent was refused is a failed step of
// its turn; Ctrl+C on the command the agent had run in the pane stops the agent's run; and
// a program ended in the middle of a turn (after the close asked about the turn) comes
// back with that turn stopped and its approval no longer waiting.

#include <gtest/gtest.h>

#include <cstdio>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "agent_task_routes.hpp"
#include "automation_client.hpp"
#include "fake_backend.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_common/testing/text_files.hpp"
#include "kelmora_persistence/database.hpp"
#include "private_display.hpp"
#include "program_harness.hpp"

namespace kelmora::workspace {
namespace {

namespace fs = std::filesystem;
namespace at = kelmora::automation::testing;
using namespace std::chrono_literals;
using namespace kelmora::testing::program;
using kelmora::testing::call_event;
using kelmora::testing::Recorded;
using kelmora::testing::Reply;
using kelmora::testing::reply_holding;

constexpr std::string_view kRefusedQuery = "rewrite the readme";
constexpr std::string_view kRefusedAnswer = "The readme stays as it was.";
constexpr std::string_view kStopQuery = "build the project";
constexpr std::string_view kRestartQuery = "tidy the notes";
constexpr std::string_view kReadme = "# demo\n";

std::string turn_event(unsigned id, const nlohmann::json& event) {
  return "id: " + std::to_string(id) + "\ndata: " + event.dump() + "\n\n";
}

// The backend's side. Each request's first connection asks for one tool call; the resumed
// stream waits for that call's result, ends it and replies. The stream of the request
// the program is ended in waits until the test lets every stream go.
class TurnBackend {
 public:
  explicit TurnBackend(kelmora::testing::FakeBackend& backend) : state_(std::make_shared<State>()) {
    auto state = state_;
    kelmora::testing::route_agent_tasks(backend, state_, kTasks,
                                        [state](std::size_t task) { return stream(*state, task); });
  }
  ~TurnBackend() { release(); }
  TurnBackend(const TurnBackend&) = delete;
  TurnBackend& operator=(const TurnBackend&) = delete;

  // The tool results the request that asked `query` was given.
  std::vector<nlohmann::json> results_of(std::string_view query) {
    std::lock_guard lock(state_->mutex);
    for (std::size_t i = 0; i < state_->bodies.size(); ++i) {
      if (state_->bodies[i].value("query", "") == query) return state_->results[i + 1];
    }
    return {};
  }
  // Every stream still waiting answers and ends.
  void release() {
    {
      std::lock_guard lock(state_->mutex);
      state_->released = true;
    }
    state_->changed.notify_all();
  }

 private:
  static constexpr std::size_t kTasks = 8;
  struct State : kelmora::testing::AgentTaskLog {
    std::map<std::size_t, int> connections;
    bool released = false;
  };

  static Reply stream(State& s, std::size_t task) {
    std::unique_lock lock(s.mutex);
    const std::string query =
        task <= s.bodies.size() ? s.bodies[task - 1].value("query", "") : std::string();
    nlohmann::json call;
    if (query == kRefusedQuery) {
      call = call_event("c-write", "write_file", {{"path", "README.md"}, {"content", "# new\n"}});
    } else if (query == kStopQuery) {
      call = call_event("c-build", "run_command",
                        {{"command", "touch started.txt && sleep 60 && touch built.txt"}});
    } else if (query == kRestartQuery) {
      call = call_event("c-rm", "run_command", {{"command", "rm -f NOTES.txt"}});
    } else {
      return Reply{200,
                   turn_event(1, {{"kind", "agent.text_delta"}, {"text", "Nothing to do."}}) +
                       turn_event(2, {{"kind", "agent.done"},
                                      {"total_input_tokens", 1},
                                      {"total_output_tokens", 1}}),
                   "text/event-stream"};
    }
    if (s.connections[task]++ == 0) return Reply{200, turn_event(1, call), "text/event-stream"};
    // The request the program is ended in never gets its answer.
    s.changed.wait_for(lock, 300s, [&] {
      return s.released || (query != kRestartQuery && !s.results[task].empty());
    });
    if (s.results[task].empty()) return Reply{200, "", "text/event-stream"};
    const nlohmann::json& result = s.results[task].front();
    const std::string answer = query == kRefusedQuery ? std::string(kRefusedAnswer) : "Built.";
    return Reply{
        200,
        turn_event(2, {{"kind", "agent.tool_end"},
                       {"tool_id", result.value("call_id", "")},
                       {"result_summary", result.value("output", "")},
                       {"duration_ms", 5}}) +
            turn_event(3, {{"kind", "agent.text_delta"}, {"text", answer}}) +
            turn_event(
                4, {{"kind", "agent.done"}, {"total_input_tokens", 1}, {"total_output_tokens", 1}}),
        "text/event-stream"};
  }

  std::shared_ptr<State> state_;
};

// The pane's agent state once it holds `text`.
nlohmann::json state_holding(const ProgramRun& run, int port, std::string_view text) {
  const auto reply = reply_holding(run, port, {{"cmd", "agent_state"}}, text);
  return reply.is_object() ? reply["state"] : nlohmann::json();
}

// The blocks of the turn that `query` started, each at its own depth: the request, then
// its turn group's children and what their activity groups fold.
struct TurnSeen {
  nlohmann::json turn;                  // the TurnGroup's own fields
  std::vector<nlohmann::json> members;  // every block kind inside it
  std::vector<nlohmann::json> after;    // top-level blocks that follow the turn
};
std::optional<TurnSeen> turn_of(const nlohmann::json& blocks, std::string_view query) {
  if (!blocks.is_array()) return std::nullopt;
  std::optional<TurnSeen> seen;
  bool asked = false;
  for (const auto& block : blocks) {
    const auto& kind = block["kind"];
    if (kind.is_object() && kind.contains("UserQuery")) {
      if (seen) break;
      asked = kind["UserQuery"].value("text", "") == query;
      continue;
    }
    if (!asked) continue;
    if (kind.is_object() && kind.contains("TurnGroup") && !seen) {
      seen.emplace();
      seen->turn = kind["TurnGroup"];
      for (const auto& child : seen->turn["children"]) {
        seen->members.push_back(child["kind"]);
        if (child["kind"].is_object() && child["kind"].contains("ActivityGroup")) {
          for (const auto& inner : child["kind"]["ActivityGroup"]["blocks"]) {
            seen->members.push_back(inner["kind"]);
          }
        }
      }
    } else if (seen) {
      seen->after.push_back(kind);
    }
  }
  return seen;
}

// A turn's note ("Stopped", "Failed"); empty while it has none.
std::string note_of(const nlohmann::json& turn) {
  const auto note = turn.find("status_note");
  return note != turn.end() && note->is_string() ? note->get<std::string>() : std::string();
}

bool holds_kind(const std::vector<nlohmann::json>& kinds, std::string_view name) {
  for (const auto& kind : kinds) {
    if (kind == name || (kind.is_object() && kind.contains(std::string(name)))) return true;
  }
  return false;
}

void ask_agent(std::string_view query) {
  type_command("/agent");
  type_command(std::string(query));
}

Env turn_env(const kelmora::testing::FakeBackend& backend, bool first_start) {
  // Later starts sign in with the token the first one was given in exchange and stored.
  Env env = loopback_backend_env(
      backend.origin(), first_start ? std::optional<std::string>("refresh-turns") : std::nullopt);
  env.emplace_back("SHELL", "/bin/bash");
  env.emplace_back("KELMORA_AUTOMATION_PORT", "0");
  return env;
}

TEST(AgentTurnProgram, RefusedWritesStopsAndARestartMidTurnAreShownAsTheyEnded) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  const fs::path proj = home.home() / "proj";
  kelmora_common::testing::write_text_file(proj / "README.md", std::string(kReadme));
  ASSERT_EQ(std::system(("git -C '" + proj.string() + "' init -q").c_str()), 0);
  const auto db_path = kelmora_persistence::default_db_path();
  ASSERT_TRUE(db_path.has_value());
  write_steady_cursor_settings();
  kelmora::testing::FakeBackend fake;
  fake.add_refresh_token("refresh-turns");
  TurnBackend backend(fake);

  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, turn_env(fake, true), run));
  const int port = at::listening_port(*run);
  ASSERT_GT(port, 0) << run->log();
  type_command("cd proj");
  ASSERT_TRUE(reply_holding(*run, port, {{"cmd", "context_probe"}, {"query", "readme"}}, "/proj\"")
                  .is_object());

  // The agent writes over a file it never read: the tool refuses, the step shows it failed
  // and the file is as it was.
  ASSERT_NO_FATAL_FAILURE(ask_agent(kRefusedQuery));
  auto state = state_holding(*run, port, kRefusedAnswer);
  const auto refused = turn_of(state["blocks"], kRefusedQuery);
  ASSERT_TRUE(refused.has_value()) << state.dump();
  bool write_failed = false;
  for (const auto& kind : refused->members) {
    if (kind.is_object() && kind.contains("ToolStep") &&
        kind["ToolStep"].value("tool_id", "") == "c-write") {
      write_failed = kind["ToolStep"].value("status", "") == "Error";
    }
  }
  EXPECT_TRUE(write_failed) << state.dump();
  const auto write_result = backend.results_of(kRefusedQuery);
  ASSERT_EQ(write_result.size(), 1u);
  EXPECT_TRUE(write_result[0].value("is_error", false)) << write_result[0];
  EXPECT_EQ(kelmora_common::read_file(proj / "README.md").value_or(""), kReadme);

  // The agent's command runs in the pane once approved; Ctrl+C on it stops the agent's
  // run: the turn ends as stopped, nothing shows it still at work.
  ASSERT_NO_FATAL_FAILURE(ask_agent(kStopQuery));
  ASSERT_TRUE(state_holding(*run, port, "\"pending_approval\":\"").is_object());
  ASSERT_TRUE(
      reply_holding(*run, port, {{"cmd", "resolve_approval"}, {"approve", true}}, "\"ok\":true")
          .is_object());
  ASSERT_TRUE(poll_until([&] { return fs::exists(proj / "started.txt"); }, 60s))
      << "the approved command never started in the pane" << run->log();
  ASSERT_NO_FATAL_FAILURE(press_keys("ctrl+c"));
  state = state_holding(*run, port, "\"streaming\":false");
  const auto stopped = turn_of(state["blocks"], kStopQuery);
  ASSERT_TRUE(stopped.has_value()) << state.dump();
  EXPECT_EQ(note_of(stopped->turn), "Stopped") << state.dump();
  EXPECT_FALSE(holds_kind(stopped->members, "Loading")) << state.dump();
  EXPECT_FALSE(holds_kind(stopped->after, "Loading")) << state.dump();
  EXPECT_FALSE(fs::exists(proj / "built.txt"));

  // A request waits for its approval when the window is closed: the close asks first
  // (the window stays up, darkened under the question), and the program then ends
  // without an answer, as when it is killed or the session ends.
  ASSERT_NO_FATAL_FAILURE(ask_agent(kRestartQuery));
  ASSERT_TRUE(state_holding(*run, port, "rm -f NOTES.txt").is_object());
  ASSERT_TRUE(wait_for_session(
      *db_path,
      [](const auto& s) {
        for (const auto& [pane, blocks] : s.agent_blocks) {
          for (const auto& block : blocks) {
            if (block.kind_json.find("rm -f NOTES.txt") != std::string::npos &&
                block.kind_json.find("\"Pending\"") != std::string::npos) {
              return true;
            }
          }
        }
        return false;
      },
      120s))
      << run->log();
  const fs::path before = screenshot(*run, fs::current_path() / "turn_before_close.png");
  ASSERT_TRUE(send_delete_window(static_cast<std::uint32_t>(std::stoul(run->window))));
  // The question darkens the window, and stays while the request it counts waits.
  EXPECT_TRUE(shot_until(*run, fs::current_path() / "turn_close_question.png",
                         [&](const fs::path& shot) {
                           const auto changed = differing_pixels(before, shot);
                           return changed && *changed > 50'000;
                         }))
      << "no darkened frame of the close question was seen" << run->log();
  const auto still = run->child.try_wait();
  ASSERT_TRUE(still.has_value());
  EXPECT_FALSE(still->has_value()) << "the window closed without asking" << run->log();
  ASSERT_TRUE(run->child.kill_tree().has_value());

  // After the restart the turn shows as ended and its approval as no longer answerable.
  std::optional<ProgramRun> again;
  ASSERT_NO_FATAL_FAILURE(start_program(home, turn_env(fake, false), again));
  const int port2 = at::listening_port(*again);
  ASSERT_GT(port2, 0) << again->log();
  state = state_holding(*again, port2, std::string(kRestartQuery));
  EXPECT_EQ(state.value("streaming", true), false) << state.dump();
  EXPECT_TRUE(state["pending_approval"].is_null()) << state.dump();
  const auto restored = turn_of(state["blocks"], kRestartQuery);
  ASSERT_TRUE(restored.has_value()) << state.dump();
  EXPECT_TRUE(restored->turn["duration_ms"].is_number()) << "no longer working";
  EXPECT_EQ(note_of(restored->turn), "Stopped") << state.dump();
  EXPECT_FALSE(holds_kind(restored->members, "Loading")) << state.dump();
  std::size_t approvals = 0;
  for (const auto& kind : restored->after) {
    if (!kind.is_object() || !kind.contains("ApprovalRequest")) continue;
    ++approvals;
    EXPECT_NE(kind["ApprovalRequest"].value("status", ""), "Pending") << state.dump();
  }
  EXPECT_EQ(approvals, 1u) << state.dump();
  screenshot(*again, fs::current_path() / "turn_restored_pane.png");
  backend.release();
  ASSERT_NO_FATAL_FAILURE(close_program(*again));
}

}  // namespace
}  // namespace kelmora::workspace
