// The real program on a private X server, signed in to the loopback backend that records
// every request. The pane opens in the home folder and the user changes into a project
// with `cd`: the agent's own tools, its memory and its transcript work in the project.
// After a restart the request's restore point is still there; "/clear" starts a
// conversation whose requests carry no earlier turn, also after the next restart.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "automation_client.hpp"
#include "fake_backend.hpp"
#include "kelmora/agent/memory/project_key.hpp"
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
using kelmora::testing::Recorded;
using kelmora::testing::Reply;

constexpr std::string_view kFirstQuery = "always answer briefly: what does main.c return";
constexpr std::string_view kFirstAnswer = "main.c returns seven.";
constexpr std::string_view kSecondQuery = "second question beta";
constexpr std::string_view kSecondAnswer = "second answer beta";
constexpr std::string_view kThirdQuery = "third question gamma";
constexpr std::string_view kThirdAnswer = "third answer gamma";
constexpr std::size_t kToolCalls = 3;

std::string sse_event(unsigned id, const nlohmann::json& event) {
  return "id: " + std::to_string(id) + "\ndata: " + event.dump() + "\n\n";
}

std::string reply_stream(std::string_view text, unsigned first_id) {
  return sse_event(first_id, {{"kind", "agent.text_delta"}, {"text", std::string(text)}}) +
         sse_event(first_id + 1,
                   {{"kind", "agent.done"}, {"total_input_tokens", 1}, {"total_output_tokens", 1}});
}

nlohmann::json tool_call(std::string id, std::string name, const nlohmann::json& args) {
  return {{"kind", "agent.tool_call"},
          {"tool_id", std::move(id)},
          {"tool_name", std::move(name)},
          {"tool_args", args.dump()}};
}

// The follow-up request the program sends by itself after a turn that edited a file and
// never checked it.
constexpr std::string_view kNudgeStart = "[system] You edited 1 file(s) (NOTES.md)";
constexpr std::size_t kNudges = 2;

std::string nudge_answer(std::size_t task) {
  return "Nothing here builds NOTES.md, reply " + std::to_string(task) + ".";
}

// The backend's side: the first request answers with tool calls and, once each has its
// result, a reply; every other request answers at once, a follow-up of the program's own
// with a reply naming its task.
class Backend {
 public:
  explicit Backend(kelmora::testing::FakeBackend& backend) {
    backend.route("POST", "/api/v1/agent/tasks", [this](const Recorded& r) {
      std::lock_guard lock(mutex_);
      bodies_.push_back(nlohmann::json::parse(r.body, nullptr, false));
      return Reply{200, nlohmann::json{{"task_id", "task-" + std::to_string(bodies_.size())},
                                       {"status", "running"}}
                            .dump()};
    });
    backend.route("POST", "/api/v1/agent/tasks/task-1/tool_results", [this](const Recorded& r) {
      {
        std::lock_guard lock(mutex_);
        results_.push_back(nlohmann::json::parse(r.body, nullptr, false));
      }
      changed_.notify_all();
      return Reply{200, "{}"};
    });
    for (std::size_t task = 1; task <= kTasks; ++task) {
      backend.route("GET", "/api/v1/agent/tasks/task-" + std::to_string(task) + "/stream",
                    [this, task](const Recorded&) { return stream(task); });
    }
    backend.route("POST", "/api/v1/agent/extract", [](const Recorded&) {
      return Reply{200, R"({"memories":[{"name":"brevity","description":"answer briefly",)"
                        R"("type":"feedback","body":"Answer briefly."}]})"};
    });
  }

  std::vector<nlohmann::json> bodies() {
    std::lock_guard lock(mutex_);
    return bodies_;
  }
  std::optional<nlohmann::json> result_for(std::string_view call) {
    std::lock_guard lock(mutex_);
    for (const auto& r : results_) {
      if (r.is_object() && r.value("call_id", "") == call) return r;
    }
    return std::nullopt;
  }

 private:
  static constexpr std::size_t kTasks = 12;

  Reply stream(std::size_t task) {
    std::unique_lock lock(mutex_);
    const std::string query =
        task <= bodies_.size() ? bodies_[task - 1].value("query", "") : std::string();
    if (query == kFirstQuery) {
      if (first_connections_++ == 0) {
        const std::string calls =
            sse_event(1, tool_call("c-read", "read_file", {{"path", "main.c"}})) +
            sse_event(2, tool_call("c-pwd", "run_command", {{"command", "pwd"}})) +
            sse_event(3, tool_call("c-write", "write_file",
                                   {{"path", "NOTES.md"}, {"content", "kumquat notes\n"}}));
        return Reply{200, calls, "text/event-stream"};
      }
      // The resumed stream goes on once every call has its answer: it ends each call with
      // the summary the program posted, then replies.
      changed_.wait_for(lock, 120s, [this] { return results_.size() >= kToolCalls; });
      std::string ends;
      unsigned id = 4;
      for (const auto& result : results_) {
        ends += sse_event(id++, {{"kind", "agent.tool_end"},
                                 {"tool_id", result.value("call_id", "")},
                                 {"result_summary", result.value("output", "")},
                                 {"duration_ms", 5}});
      }
      return Reply{200, ends + reply_stream(kFirstAnswer, id), "text/event-stream"};
    }
    std::string answer = nudge_answer(task);
    if (query == kSecondQuery) answer = kSecondAnswer;
    if (query == kThirdQuery) answer = kThirdAnswer;
    return Reply{200, reply_stream(answer, 1), "text/event-stream"};
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<nlohmann::json> bodies_;
  std::vector<nlohmann::json> results_;
  int first_connections_ = 0;
};

// The reply of one automation request, repeated until it holds `text`.
nlohmann::json ask_until(const ProgramRun& run, int port, const nlohmann::json& request,
                         std::string_view text) {
  const auto lines = at::run_client(
      port,
      {{{"open", "a"}},
       {{"on", "a"}, {"until", request.dump()}, {"contains", std::string(text)}, {"timeout", 60}}});
  EXPECT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines) << run.log();
  if (lines.size() != 1) return nullptr;
  const auto reply = at::reply_of(lines[0]);
  EXPECT_NE(reply.dump().find(text), std::string::npos) << reply.dump() << run.log();
  return reply;
}

// The pane's conversation as the automation port shows it, once it holds `text`.
std::string agent_blocks_holding(const ProgramRun& run, int port, std::string_view text) {
  const auto reply = ask_until(run, port, {{"cmd", "agent_state"}}, text);
  if (!reply.is_object()) return {};
  return reply["state"]["blocks"].dump();
}

// What the model was given as history with the request that asked `query`.
std::string history_of(const std::vector<nlohmann::json>& bodies, std::string_view query) {
  for (const auto& body : bodies) {
    if (body.value("query", "") == query) {
      return body.value("messages", nlohmann::json::array()).dump();
    }
  }
  return {};
}

// The queries of all requests, in the order they came.
std::vector<std::string> queries_of(const std::vector<nlohmann::json>& bodies) {
  std::vector<std::string> queries;
  for (const auto& body : bodies) {
    std::string query = body.value("query", "");
    // A follow-up's own text is long; its start tells what it is.
    queries.push_back(query.starts_with(kNudgeStart) ? std::string(kNudgeStart) : query);
  }
  return queries;
}

void ask_agent(std::string_view query) {
  type_command("/agent");
  type_command(std::string(query));
}

const Env& program_env(const kelmora::testing::FakeBackend& backend, bool first_start) {
  static Env env;
  // Later starts sign in with the token the first one was given in exchange and stored.
  env = loopback_backend_env(
      backend.origin(), first_start ? std::optional<std::string>("refresh-workdir") : std::nullopt);
  env.emplace_back("SHELL", "/bin/bash");
  env.emplace_back("KELMORA_AUTOMATION_PORT", "0");
  return env;
}

TEST(AgentWorkdirProgram, TheAgentWorksWhereThePaneIsAndKeepsItsRestorePoints) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  const fs::path proj = home.home() / "proj";
  kelmora_common::testing::write_text_file(proj / "main.c",
                                           "int main(void) { return 7; }  // kumquat\n");
  ASSERT_EQ(std::system(("git -C '" + proj.string() + "' init -q").c_str()), 0);
  kelmora::testing::FakeBackend fake;
  fake.add_refresh_token("refresh-workdir");
  Backend backend(fake);
  const std::string first_nudge = nudge_answer(2);
  const std::string last_nudge = nudge_answer(1 + kNudges);

  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, program_env(fake, true), run));
  const int port = at::listening_port(*run);
  ASSERT_GT(port, 0) << run->log();
  // The pane opened in the home folder; its real bash moves into the project.
  type_command("cd proj");
  const auto probe =
      ask_until(*run, port, {{"cmd", "context_probe"}, {"query", "main"}}, "/proj\"");
  ASSERT_TRUE(probe.is_object());
  const std::string cwd = probe.value("cwd", "");
  ASSERT_TRUE(cwd.ends_with("/proj")) << cwd;

  ASSERT_NO_FATAL_FAILURE(ask_agent(kFirstQuery));
  ASSERT_FALSE(agent_blocks_holding(*run, port, kFirstAnswer).empty());
  // The turn wrote a file and checked nothing, so the program asks the agent for evidence
  // by itself, twice at most, without showing those requests as the user's.
  const std::string first = agent_blocks_holding(*run, port, last_nudge);
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first.find(first_nudge), std::string::npos) << first;
  EXPECT_EQ(first.find("[system]"), std::string::npos) << first;

  // The prompt and the agent's own tools agree on the directory: the relative read and
  // the unasked `pwd` ran in the project, and the new file landed there.
  auto bodies = backend.bodies();
  ASSERT_GE(bodies.size(), 1u);
  EXPECT_NE(bodies[0].value("system", "").find("Working directory: " + cwd + "\n"),
            std::string::npos);
  const auto read = backend.result_for("c-read");
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->value("is_error", true)) << *read;
  EXPECT_NE(read->value("output", "").find("kumquat"), std::string::npos) << *read;
  const auto pwd = backend.result_for("c-pwd");
  ASSERT_TRUE(pwd.has_value());
  EXPECT_FALSE(pwd->value("is_error", true)) << *pwd;
  EXPECT_NE(pwd->value("output", "").find(cwd), std::string::npos) << *pwd;
  EXPECT_TRUE(fs::exists(proj / "NOTES.md"));
  // The standing instruction was filed under the project's key, where the prompt of the
  // next request in the project reads it, and so was the transcript.
  ASSERT_TRUE(wait_for_log(*run, "[memory-extract] saved 1/1 memories", 60s)) << run->log();
  const fs::path data = kelmora::agent::memory::data_dir();
  EXPECT_TRUE(fs::exists(kelmora::agent::memory::project_data_dir(cwd) / "memory" / "brevity.md"))
      << run->log();
  EXPECT_FALSE(fs::exists(kelmora::agent::memory::project_data_dir(home.home().string()) /
                          "memory" / "brevity.md"));
  EXPECT_TRUE(fs::is_directory(data / "sessions" / kelmora::agent::memory::project_key(cwd)));
  // The request that wrote a file has its restore point.
  EXPECT_NE(first.find("\"checkpoint\":\"msg-"), std::string::npos) << first;
  ASSERT_NO_FATAL_FAILURE(close_program(*run));

  // After a restart the request still has its restore point, saved beside the stored
  // conversation.
  std::optional<ProgramRun> again;
  ASSERT_NO_FATAL_FAILURE(start_program(home, program_env(fake, false), again));
  const int port2 = at::listening_port(*again);
  ASSERT_GT(port2, 0) << again->log();
  const std::string restored = agent_blocks_holding(*again, port2, kFirstAnswer);
  EXPECT_NE(restored.find("\"checkpoint\":\"msg-"), std::string::npos) << restored;
  // The step that wrote the file keeps the diff of its change through the stored row.
  EXPECT_NE(restored.find(R"({"kind":"Add","text":"kumquat notes"})"), std::string::npos)
      << restored;
  std::size_t saved = 0;
  for (const auto& entry : fs::directory_iterator(data / "checkpoints")) {
    saved += entry.path().extension() == ".json" ? 1 : 0;
  }
  EXPECT_EQ(saved, 1u);
  screenshot(*again, fs::current_path() / "workdir_restored_pane.png");

  // "/clear" starts afresh: the next request carries no earlier turn.
  ASSERT_NO_FATAL_FAILURE(type_command("/agent"));
  ASSERT_NO_FATAL_FAILURE(type_command("/clear"));
  ask_until(*again, port2, {{"cmd", "agent_state"}}, "\"blocks\":[]");
  ASSERT_NO_FATAL_FAILURE(ask_agent(kSecondQuery));
  ASSERT_FALSE(agent_blocks_holding(*again, port2, kSecondAnswer).empty());
  bodies = backend.bodies();
  const std::vector<std::string> asked = {std::string(kFirstQuery), std::string(kNudgeStart),
                                          std::string(kNudgeStart), std::string(kSecondQuery)};
  EXPECT_EQ(queries_of(bodies), asked);
  // The model is sent the earlier turns beside the query: none at all.
  std::string history = history_of(bodies, kSecondQuery);
  EXPECT_EQ(history, "[]");
  ASSERT_NO_FATAL_FAILURE(close_program(*again));

  // Nor does a restart bring the cleared turns back: the pane shows the fresh
  // conversation, and its next request carries only that conversation.
  std::optional<ProgramRun> third;
  ASSERT_NO_FATAL_FAILURE(start_program(home, program_env(fake, false), third));
  const int port3 = at::listening_port(*third);
  ASSERT_GT(port3, 0) << third->log();
  const std::string shown = agent_blocks_holding(*third, port3, kSecondAnswer);
  EXPECT_EQ(shown.find(kFirstAnswer), std::string::npos) << shown;
  ASSERT_NO_FATAL_FAILURE(ask_agent(kThirdQuery));
  ASSERT_FALSE(agent_blocks_holding(*third, port3, kThirdAnswer).empty());
  bodies = backend.bodies();
  ASSERT_EQ(bodies.size(), asked.size() + 1) << ::testing::PrintToString(queries_of(bodies));
  history = history_of(bodies, kThirdQuery);
  EXPECT_NE(history.find(kSecondQuery), std::string::npos) << history;
  EXPECT_NE(history.find(kSecondAnswer), std::string::npos) << history;
  for (std::string_view cleared : {kFirstQuery, kFirstAnswer, kNudgeStart}) {
    EXPECT_EQ(history.find(cleared), std::string::npos) << history;
  }
  ASSERT_NO_FATAL_FAILURE(close_program(*third));
  // Only what the user typed is searched for standing instructions: the follow-ups say
  // "Do not" and "Never", yet the one memory request is the first question's.
  EXPECT_EQ(fake.count("/api/v1/agent/extract"), 1u);
}

}  // namespace
}  // namespace kelmora::workspace
