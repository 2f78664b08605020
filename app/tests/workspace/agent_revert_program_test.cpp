// The real program on a private X server, signed in to the loopback backend that records
// every request, in a small git project. A write the agent was refused offers no restore
// point; a revert of the agent's edits keeps what the user wrote by hand after them and
// counts only the agent's lines; Stop ends an approved command that runs outside the pane
// at once; and a command refused in Ask mode stays on screen as a failed step.

#include <gtest/gtest.h>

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
constexpr std::string_view kEditQuery = "greet in the readme and add notes";
constexpr std::string_view kStopQuery = "run the slow build";
constexpr std::string_view kAskQuery = "clean the build folder";
constexpr std::string_view kReadme = "# demo\n";
constexpr std::string_view kAnswer = "All done.";

// The calls the backend asks for, one at a time, for each request.
std::vector<nlohmann::json> calls_for(std::string_view query) {
  if (query == kRefusedQuery) {
    return {call_event("c-refused", "write_file", {{"path", "README.md"}, {"content", "# new\n"}})};
  }
  if (query == kEditQuery) {
    return {call_event("c-read", "read_file", {{"path", "README.md"}}),
            call_event("c-edit", "write_file",
                       {{"path", "README.md"}, {"content", "# demo\nHello from the agent.\n"}}),
            call_event("c-notes", "write_file",
                       {{"path", "NOTES.txt"}, {"content", "one\ntwo\nthree\nfour\n"}})};
  }
  if (query == kStopQuery) {
    // A folder named: the command runs as the agent's tool, not in the pane.
    return {
        call_event("c-slow", "run_command",
                   {{"command", "touch started.txt; sleep 60; touch built.txt"}, {"cwd", "."}})};
  }
  if (query == kAskQuery) {
    return {call_event("c-rm", "run_command", {{"command", "rm -rf build"}})};
  }
  return {};
}

// The backend's side. A request's stream asks for its first call; each stream after that
// waits for the next result, reports the call's end and asks for the next call, and the
// last one answers and ends the turn.
class ScriptedBackend {
 public:
  explicit ScriptedBackend(kelmora::testing::FakeBackend& backend)
      : state_(std::make_shared<State>()) {
    auto state = state_;
    kelmora::testing::route_agent_tasks(backend, state_, kTasks,
                                        [state](std::size_t task) { return stream(*state, task); });
  }
  ~ScriptedBackend() { release(); }
  ScriptedBackend(const ScriptedBackend&) = delete;
  ScriptedBackend& operator=(const ScriptedBackend&) = delete;

  // Waits until the request that asked `query` was given a result holding `text`; the
  // results it was given either way.
  std::vector<nlohmann::json> wait_for_result(std::string_view query, std::string_view text,
                                              std::chrono::seconds timeout) {
    std::unique_lock lock(state_->mutex);
    std::vector<nlohmann::json> seen;
    state_->changed.wait_for(lock, timeout, [&] {
      seen.clear();
      for (std::size_t i = 0; i < state_->bodies.size(); ++i) {
        if (state_->bodies[i].value("query", "") == query) seen = state_->results[i + 1];
      }
      for (const auto& r : seen) {
        if (r.value("output", "").find(text) != std::string::npos) return true;
      }
      return false;
    });
    return seen;
  }
  void release() {
    {
      std::lock_guard lock(state_->mutex);
      state_->released = true;
    }
    state_->changed.notify_all();
  }

 private:
  static constexpr std::size_t kTasks = 12;
  struct State : kelmora::testing::AgentTaskLog {
    std::map<std::size_t, std::size_t> connections;
    bool released = false;
  };

  static std::string event(std::size_t id, const nlohmann::json& e) {
    return "id: " + std::to_string(id) + "\ndata: " + e.dump() + "\n\n";
  }

  static Reply stream(State& s, std::size_t task) {
    std::unique_lock lock(s.mutex);
    const std::string query =
        task <= s.bodies.size() ? s.bodies[task - 1].value("query", "") : std::string();
    const auto calls = calls_for(query);
    const std::size_t step = s.connections[task]++;
    std::size_t id = step * 4 + 1;
    if (calls.empty()) {
      return Reply{200,
                   event(id, {{"kind", "agent.text_delta"}, {"text", "Nothing to do."}}) +
                       event(id + 1, {{"kind", "agent.done"},
                                      {"total_input_tokens", 1},
                                      {"total_output_tokens", 1}}),
                   "text/event-stream"};
    }
    if (step == 0) return Reply{200, event(id, calls[0]), "text/event-stream"};
    s.changed.wait_for(lock, 300s, [&] { return s.released || s.results[task].size() >= step; });
    if (s.results[task].size() < step) return Reply{200, "", "text/event-stream"};
    const nlohmann::json& result = s.results[task][step - 1];
    std::string body = event(id, {{"kind", "agent.tool_end"},
                                  {"tool_id", result.value("call_id", "")},
                                  {"result_summary", result.value("output", "")},
                                  {"duration_ms", 5}});
    if (step < calls.size())
      return Reply{200, body + event(id + 1, calls[step]), "text/event-stream"};
    body += event(id + 1, {{"kind", "agent.text_delta"}, {"text", std::string(kAnswer)}}) +
            event(id + 2,
                  {{"kind", "agent.done"}, {"total_input_tokens", 1}, {"total_output_tokens", 1}});
    return Reply{200, body, "text/event-stream"};
  }

  std::shared_ptr<State> state_;
};

// One request, sent once; its reply.
nlohmann::json send_request(int port, const nlohmann::json& request) {
  const auto lines =
      at::run_client(port, {{{"open", "a"}}, {{"on", "a"}, {"send", request.dump()}}});
  return lines.size() == 1 ? at::reply_of(lines[0]) : nlohmann::json();
}

nlohmann::json agent_state(int port) {
  const auto reply = send_request(port, {{"cmd", "agent_state"}});
  return reply.is_object() ? reply["state"] : nlohmann::json();
}

// Answers every approval the request asks for until its turn has ended with the answer.
nlohmann::json finish_turn(const ProgramRun& run, int port) {
  nlohmann::json state;
  const bool ended = poll_until(
      [&] {
        state = agent_state(port);
        if (!state.is_object()) return false;
        if (state["pending_approval"].is_string()) {
          send_request(port, {{"cmd", "resolve_approval"}, {"approve", true}});
          return false;
        }
        return !state.value("streaming", true) &&
               state["blocks"].dump().find(kAnswer) != std::string::npos;
      },
      120s, 300ms);
  EXPECT_TRUE(ended) << state.dump() << run.log();
  return state;
}

// Every block kind of the blocks that follow the request `query`, inner ones included.
std::vector<nlohmann::json> kinds_after(const nlohmann::json& blocks, std::string_view query) {
  std::vector<nlohmann::json> kinds;
  if (!blocks.is_array()) return kinds;
  bool asked = false;
  for (const auto& block : blocks) {
    const auto& kind = block["kind"];
    if (kind.is_object() && kind.contains("UserQuery")) {
      if (asked) break;
      asked = kind["UserQuery"].value("text", "") == query;
      continue;
    }
    if (!asked) continue;
    kinds.push_back(kind);
    if (!kind.is_object() || !kind.contains("TurnGroup")) continue;
    for (const auto& child : kind["TurnGroup"]["children"]) {
      kinds.push_back(child["kind"]);
      if (child["kind"].is_object() && child["kind"].contains("ActivityGroup")) {
        for (const auto& inner : child["kind"]["ActivityGroup"]["blocks"]) {
          kinds.push_back(inner["kind"]);
        }
      }
    }
  }
  return kinds;
}

std::optional<nlohmann::json> step_of(const std::vector<nlohmann::json>& kinds,
                                      std::string_view call_id) {
  for (const auto& kind : kinds) {
    if (kind.is_object() && kind.contains("ToolStep") &&
        kind["ToolStep"].value("tool_id", "") == call_id) {
      return kind["ToolStep"];
    }
  }
  return std::nullopt;
}

std::optional<nlohmann::json> request_of(const nlohmann::json& blocks, std::string_view query) {
  if (!blocks.is_array()) return std::nullopt;
  for (const auto& block : blocks) {
    const auto& kind = block["kind"];
    if (kind.is_object() && kind.contains("UserQuery") &&
        kind["UserQuery"].value("text", "") == query) {
      return kind["UserQuery"];
    }
  }
  return std::nullopt;
}

void ask_agent(std::string_view query) {
  type_command("/agent");
  type_command(std::string(query));
}

void ui(int port, std::string_view action) {
  const auto reply = send_request(port, {{"cmd", "ui"}, {"action", action}});
  EXPECT_TRUE(reply.is_object() && reply.value("ok", false)) << reply.dump();
}

TEST(AgentRevertProgram, RevertsKeepTheUsersWorkAndStopsAndRefusalsShowAsTheyEnded) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  const fs::path proj = home.home() / "proj";
  kelmora_common::testing::write_text_file(proj / "README.md", std::string(kReadme));
  ASSERT_EQ(std::system(("git -C '" + proj.string() + "' init -q").c_str()), 0);
  write_steady_cursor_settings();
  kelmora::testing::FakeBackend fake;
  fake.add_refresh_token("refresh-revert");
  ScriptedBackend backend(fake);

  Env env = loopback_backend_env(fake.origin(), std::string("refresh-revert"));
  env.emplace_back("SHELL", "/bin/bash");
  env.emplace_back("KELMORA_AUTOMATION_PORT", "0");
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, env, run));
  const int port = at::listening_port(*run);
  ASSERT_GT(port, 0) << run->log();
  type_command("cd proj");
  ASSERT_TRUE(reply_holding(*run, port, {{"cmd", "context_probe"}, {"query", "readme"}}, "/proj\"")
                  .is_object());

  // A write the tool refused changed nothing: its request offers no restore point.
  ASSERT_NO_FATAL_FAILURE(ask_agent(kRefusedQuery));
  auto state = finish_turn(*run, port);
  const auto refused = request_of(state["blocks"], kRefusedQuery);
  ASSERT_TRUE(refused.has_value()) << state.dump();
  EXPECT_TRUE((*refused)["checkpoint"].is_null()) << refused->dump();
  EXPECT_EQ(step_of(kinds_after(state["blocks"], kRefusedQuery), "c-refused")
                .value_or(nullptr)
                .value("status", ""),
            "Error")
      << state.dump();

  // The agent edits the readme and creates the notes; the step of the file it created
  // counts that file's four lines.
  ASSERT_NO_FATAL_FAILURE(ask_agent(kEditQuery));
  state = finish_turn(*run, port);
  const auto edited = kinds_after(state["blocks"], kEditQuery);
  const auto notes = step_of(edited, "c-notes");
  ASSERT_TRUE(notes.has_value()) << state.dump();
  EXPECT_EQ(notes->value("status", ""), "Done");
  ASSERT_TRUE((*notes)["diff"].is_object()) << notes->dump();
  EXPECT_NE((*notes)["diff"].dump().find("\"added\":4"), std::string::npos) << notes->dump();
  ASSERT_EQ(kelmora_common::read_file(proj / "NOTES.txt").value_or(""), "one\ntwo\nthree\nfour\n");

  // The user then writes into the readme by hand; the revert puts the notes back (removes
  // them) and keeps the readme with the user's lines.
  const std::string by_hand = "# demo\nHello from the agent.\nmine 1\nmine 2\nmine 3\n";
  ASSERT_TRUE(kelmora_common::write_file_atomically(proj / "README.md", by_hand));
  // The question opens as the request is answered; its picture is kept for a look.
  ui(port, "revert_agent_edits");
  EXPECT_TRUE(shot_until_steady(*run, fs::current_path() / "revert_dialog.png"));
  press_keys("Tab");
  press_keys("Return");
  EXPECT_TRUE(wait_for_log(*run,
                           "[checkpoint] Restored checkpoint: 1 created file removed, 1 file kept "
                           "as changed since the agent's edit.",
                           60s))
      << run->log();
  EXPECT_FALSE(fs::exists(proj / "NOTES.txt"));
  EXPECT_EQ(kelmora_common::read_file(proj / "README.md").value_or(""), by_hand);

  // Stop ends an approved command that runs outside the pane at once, and its row shows it
  // did not finish.
  ASSERT_NO_FATAL_FAILURE(ask_agent(kStopQuery));
  ASSERT_TRUE(poll_until(
      [&] {
        state = agent_state(port);
        if (state.is_object() && state["pending_approval"].is_string()) {
          send_request(port, {{"cmd", "resolve_approval"}, {"approve", true}});
        }
        return fs::exists(proj / "started.txt");
      },
      90s, 300ms))
      << "the approved command never started" << state.dump() << run->log();
  ui(port, "stop_agent");
  const auto results = backend.wait_for_result(kStopQuery, "Command cancelled", 30s);
  ASSERT_EQ(results.size(), 1u) << "no answer for the stopped command within 30 s" << run->log();
  EXPECT_TRUE(results[0].value("is_error", false)) << results[0];
  state = reply_holding(*run, port, {{"cmd", "agent_state"}}, "\"streaming\":false")["state"];
  const auto slow = step_of(kinds_after(state["blocks"], kStopQuery), "c-slow");
  ASSERT_TRUE(slow.has_value()) << state.dump();
  EXPECT_EQ(slow->value("status", ""), "Error");
  EXPECT_FALSE(fs::exists(proj / "built.txt"));

  // A command refused in Ask mode is a step that failed, shown like any other.
  type_command("/ask");
  type_command(std::string(kAskQuery));
  state = finish_turn(*run, port);
  const auto rm = step_of(kinds_after(state["blocks"], kAskQuery), "c-rm");
  ASSERT_TRUE(rm.has_value()) << state.dump();
  EXPECT_EQ(rm->value("status", ""), "Error");
  screenshot(*run, fs::current_path() / "revert_program_end.png");
  backend.release();
  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

}  // namespace
}  // namespace kelmora::workspace
