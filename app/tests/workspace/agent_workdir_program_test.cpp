// The real program on a private X server, signed in to the loopback backend that records
// every request. The pane opens in the home folder and the user changes into a project
// with `cd`: the agent's own tools, its memory and its transcript work in the project.
// After a restart the request's restore point is still there; "/clear" starts a
// conversation whose requests carry no earlier turn, also after the next restart. A build
// the user approves in the pane counts as the edits' check; a restore after a restart and
// a revert of the last turn leave the model exactly the conversation the pane shows.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "automation_client.hpp"
#include "fake_backend.hpp"
#include "kelmora/agent/memory/project_key.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_common/testing/text_files.hpp"
#include "pixel_band.hpp"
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

// The tasks the program creates: each request's body is kept, in order, and the n-th is
// answered as task-n.
class TaskRecorder {
 public:
  explicit TaskRecorder(kelmora::testing::FakeBackend& backend) {
    backend.route("POST", "/api/v1/agent/tasks", [this](const Recorded& r) {
      std::lock_guard lock(mutex_);
      bodies_.push_back(nlohmann::json::parse(r.body, nullptr, false));
      return Reply{200, nlohmann::json{{"task_id", "task-" + std::to_string(bodies_.size())},
                                       {"status", "running"}}
                            .dump()};
    });
  }

  std::vector<nlohmann::json> bodies() {
    std::lock_guard lock(mutex_);
    return bodies_;
  }

 protected:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<nlohmann::json> bodies_;
};

// The backend's side: the first request answers with tool calls and, once each has its
// result, a reply; every other request answers at once, a follow-up of the program's own
// with a reply naming its task.
class Backend : public TaskRecorder {
 public:
  explicit Backend(kelmora::testing::FakeBackend& backend) : TaskRecorder(backend) {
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

// --- restores, reverts and a build in the pane

constexpr std::string_view kBuildQuery = "add a usage note and build the project";
constexpr std::string_view kBuildAnswer = "I created USAGE.md and the build passed.";
constexpr std::string_view kFrenchQuery = "from now on answer in French";
constexpr std::string_view kFrenchAnswer = "D'accord, en francais.";
constexpr std::string_view kLeftQuery = "what is left in the project";
constexpr std::string_view kLeftAnswer = "Only main.c and the Makefile are left.";
constexpr std::string_view kCommentQuery = "comment the return value in main.c";
constexpr std::string_view kCommentAnswer = "I commented the return value.";
constexpr std::string_view kLastQuery = "and what comes next";
constexpr std::string_view kLastAnswer = "Nothing else is needed.";
constexpr std::string_view kPlainMain = "int main(void) { return 7; }\n";

// The backend of the second test: a request that changes files calls its tools and,
// once each has its result, replies; every other request replies at once.
class EditingBackend : public TaskRecorder {
 public:
  explicit EditingBackend(kelmora::testing::FakeBackend& backend) : TaskRecorder(backend) {
    for (std::size_t task = 1; task <= kTasks; ++task) {
      const std::string base = "/api/v1/agent/tasks/task-" + std::to_string(task);
      backend.route("GET", base + "/stream",
                    [this, task](const Recorded&) { return stream(task); });
      backend.route("POST", base + "/tool_results", [this, task](const Recorded& r) {
        {
          std::lock_guard lock(mutex_);
          results_[task].push_back(nlohmann::json::parse(r.body, nullptr, false));
        }
        changed_.notify_all();
        return Reply{200, "{}"};
      });
    }
    backend.route("POST", "/api/v1/agent/extract", [](const Recorded&) {
      return Reply{200, R"({"memories":[]})"};
    });
  }

  std::optional<nlohmann::json> result_for(std::string_view call) {
    std::lock_guard lock(mutex_);
    for (const auto& [task, results] : results_) {
      for (const auto& r : results) {
        if (r.is_object() && r.value("call_id", "") == call) return r;
      }
    }
    return std::nullopt;
  }

 private:
  static constexpr std::size_t kTasks = 16;

  // A task that calls tools names them in rounds, one round a connection: each resumed
  // connection waits until every call named so far has its result and ends those calls,
  // then names the next round, or replies after the last.
  Reply with_tools(std::size_t task, std::unique_lock<std::mutex>& lock,
                   const std::vector<std::vector<nlohmann::json>>& rounds,
                   std::string_view answer) {
    const std::size_t round = static_cast<std::size_t>(connections_[task]++);
    std::size_t named = 0;
    for (std::size_t i = 0; i < round && i < rounds.size(); ++i) named += rounds[i].size();
    changed_.wait_for(lock, 120s, [&] { return results_[task].size() >= named; });
    std::string events;
    // Event ids go on across the task's connections: a resumed stream skips those it saw.
    unsigned& id = next_id_.try_emplace(task, 1).first->second;
    for (std::size_t i = ended_[task]; i < results_[task].size(); ++i) {
      const auto& result = results_[task][i];
      events += sse_event(id++, {{"kind", "agent.tool_end"},
                                 {"tool_id", result.value("call_id", "")},
                                 {"result_summary", result.value("output", "")},
                                 {"duration_ms", 5}});
    }
    ended_[task] = results_[task].size();
    if (round < rounds.size()) {
      for (const auto& call : rounds[round]) events += sse_event(id++, call);
      return Reply{200, events, "text/event-stream"};
    }
    events += reply_stream(answer, id);
    id += 2;
    return Reply{200, events, "text/event-stream"};
  }

  Reply stream(std::size_t task) {
    std::unique_lock lock(mutex_);
    const std::string query =
        task <= bodies_.size() ? bodies_[task - 1].value("query", "") : std::string();
    if (query == kBuildQuery) {
      // The build asks for the user's approval, whatever the settings say of commands.
      nlohmann::json make = tool_call("c-make", "run_command", {{"command", "make"}});
      make["requires_approval"] = true;
      return with_tools(
          task, lock,
          {{tool_call("c-usage", "write_file", {{"path", "USAGE.md"}, {"content", "make\n"}}),
            make}},
          kBuildAnswer);
    }
    if (query == kCommentQuery) {
      // The file is read before it is written, as the write tool asks.
      return with_tools(task, lock,
                        {{tool_call("c-read-main", "read_file", {{"path", "main.c"}})},
                         {tool_call("c-comment", "write_file",
                                    {{"path", "main.c"},
                                     {"content", "int main(void) { return 7; }  // seven\n"}})}},
                        kCommentAnswer);
    }
    std::string answer = "Nothing builds here, reply " + std::to_string(task) + ".";
    if (query == kFrenchQuery) answer = kFrenchAnswer;
    if (query == kLeftQuery) answer = kLeftAnswer;
    if (query == kLastQuery) answer = kLastAnswer;
    return Reply{200, reply_stream(answer, 1), "text/event-stream"};
  }

  std::map<std::size_t, std::vector<nlohmann::json>> results_;
  std::map<std::size_t, int> connections_;
  std::map<std::size_t, std::size_t> ended_;
  std::map<std::size_t, unsigned> next_id_;
};

// The roles and texts of the earlier turns the request that asked `query` carried.
std::vector<std::pair<std::string, std::string>> sent_before(
    const std::vector<nlohmann::json>& bodies, std::string_view query) {
  std::vector<std::pair<std::string, std::string>> sent;
  for (const auto& body : bodies) {
    if (body.value("query", "") != query) continue;
    for (const auto& m : body.value("messages", nlohmann::json::array())) {
      sent.emplace_back(m.value("role", ""), m.value("content", ""));
    }
  }
  return sent;
}

// Waits until the pane's conversation no longer holds `text`; false after a minute.
bool agent_blocks_drop(int port, std::string_view text) {
  return poll_until(
      [&] {
        const auto lines = at::run_client(
            port, {{{"open", "a"}},
                   {{"on", "a"}, {"send", nlohmann::json{{"cmd", "agent_state"}}.dump()}}});
        if (lines.size() != 1) return false;
        const auto blocks = at::reply_of(lines[0])["state"]["blocks"].dump();
        return blocks != "null" && blocks.find(text) == std::string::npos;
      },
      60s, 500ms);
}

// The list scrolled back to its start, so that the conversation's first request shows.
void scroll_to_top(const ProgramRun& run) {
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(mouse(run, 500, 400, {"click", "4"}));
}

// Where the window shows a button whose label is drawn in grey at the right of the pane, as
// the restore button of a request is; none while no such button shows.
std::optional<std::pair<int, int>> grey_button_at_right(const ProgramRun& run,
                                                        const fs::path& shot) {
  screenshot(run, shot);
  const auto band = band_where(shot, [](int x, int y, int r, int g, int b) {
    // The label's start only: the command blocks' copy buttons further right are as grey.
    return x > 845 && x < 905 && y > 85 && y < 690 && r == g && g == b && r > 110 && r < 170;
  });
  if (!band) return std::nullopt;
  return std::pair{(band->left + band->right) / 2, (band->top + band->bottom) / 2};
}

// A part of the window: left, top, right, bottom.
struct WindowArea {
  int left, top, right, bottom;
};

// The middle of the lowest line of red text the window shows in `area`, as a destructive
// button's label is drawn; none while there is none.
std::optional<std::pair<int, int>> lowest_red_label(const ProgramRun& run, const fs::path& shot,
                                                    WindowArea area) {
  screenshot(run, shot);
  const auto red_in = [&](int top) {
    return band_where(shot, [&](int x, int y, int r, int g, int b) {
      return x >= area.left && x <= area.right && y >= top && y <= area.bottom && r > 150 &&
             g < 110 && b < 110;
    });
  };
  const auto all = red_in(area.top);
  if (!all) return std::nullopt;
  const auto line = red_in(all->bottom - 14);
  if (!line) return std::nullopt;
  return std::pair{(line->left + line->right) / 2, (line->top + line->bottom) / 2};
}

// Clicks the lowest red label in `area` once the window shows one. Use inside
// ASSERT_NO_FATAL_FAILURE.
void click_red_label(const ProgramRun& run, const fs::path& shot, WindowArea area,
                     std::string_view what) {
  std::optional<std::pair<int, int>> label;
  ASSERT_TRUE(
      poll_until([&] { return (label = lowest_red_label(run, shot, area)).has_value(); }, 60s))
      << "no " << what << "; see " << shot;
  ASSERT_TRUE(click_window(run, label->first, label->second));
}

void restore_first_request(const ProgramRun& run) {
  ASSERT_NO_FATAL_FAILURE(scroll_to_top(run));
  const fs::path shot = fs::current_path() / "workdir_restore.png";
  std::optional<std::pair<int, int>> button;
  ASSERT_TRUE(
      poll_until([&] { return (button = grey_button_at_right(run, shot)).has_value(); }, 60s))
      << "no restore button; see " << shot;
  ASSERT_TRUE(click_window(run, button->first, button->second));
  // The preview under the button asks first; its red "Restore" is the lowest red text in it.
  const int below = button->second + 20;
  ASSERT_NO_FATAL_FAILURE(click_red_label(
      run, shot, {button->first - 200, below, 1070, below + 300}, "restore question"));
}

void revert_last_edit(const ProgramRun& run) {
  // The card of the agent's edits shows once the repository's status names the file; its
  // red "Revert agent edits" is the lowest red text at the right of the pane.
  const fs::path shot = fs::current_path() / "workdir_revert.png";
  ASSERT_NO_FATAL_FAILURE(click_red_label(run, shot, {600, 90, 1060, 700}, "revert button"));
  // The question opens in the middle of the pane, over its dimmed rest; its red "Revert"
  // confirms.
  ASSERT_NO_FATAL_FAILURE(click_red_label(run, shot, {240, 200, 830, 620}, "revert question"));
}

TEST(AgentWorkdirProgram, RestoresRevertsAndAnApprovedBuildLeaveTheModelWhatThePaneShows) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  const fs::path proj = home.home() / "proj";
  kelmora_common::testing::write_text_file(proj / "main.c", std::string(kPlainMain));
  kelmora_common::testing::write_text_file(proj / "Makefile", "all:\n\t@echo build-ok\n");
  const std::string git = "git -C '" + proj.string() + "' ";
  ASSERT_EQ(std::system((git + "init -q && " + git + "add . && " + git +
                         "-c user.name=t -c user.email=t@example.com commit -qm start")
                            .c_str()),
            0);
  kelmora::testing::FakeBackend fake;
  fake.add_refresh_token("refresh-workdir");
  EditingBackend backend(fake);

  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, program_env(fake, true), run));
  const int port = at::listening_port(*run);
  ASSERT_GT(port, 0) << run->log();
  type_command("cd proj");
  ASSERT_TRUE(
      ask_until(*run, port, {{"cmd", "context_probe"}, {"query", "main"}}, "/proj\"").is_object());

  // The build waits for the user; approved, it runs in the pane and passes, which checks
  // the file the turn wrote: no follow-up asks for evidence.
  ASSERT_NO_FATAL_FAILURE(ask_agent(kBuildQuery));
  ASSERT_TRUE(
      ask_until(*run, port, {{"cmd", "agent_state"}}, "\"pending_approval\":\"").is_object());
  const auto approved = at::run_client(
      port, {{{"open", "a"}},
             {{"on", "a"},
              {"send", nlohmann::json{{"cmd", "resolve_approval"}, {"approve", true}}.dump()}}});
  ASSERT_EQ(approved.size(), 1u) << ::testing::PrintToString(approved) << run->log();
  EXPECT_TRUE(at::reply_of(approved[0]).value("ok", false)) << approved[0];
  ASSERT_FALSE(agent_blocks_holding(*run, port, kBuildAnswer).empty());
  const auto built = backend.result_for("c-make");
  ASSERT_TRUE(built.has_value()) << run->log();
  EXPECT_FALSE(built->value("is_error", true)) << *built;
  EXPECT_NE(built->value("output", "").find("build-ok"), std::string::npos) << *built;
  EXPECT_TRUE(fs::exists(proj / "USAGE.md"));
  ASSERT_NO_FATAL_FAILURE(ask_agent(kFrenchQuery));
  ASSERT_FALSE(agent_blocks_holding(*run, port, kFrenchAnswer).empty());
  EXPECT_EQ(queries_of(backend.bodies()),
            (std::vector<std::string>{std::string(kBuildQuery), std::string(kFrenchQuery)}));
  ASSERT_NO_FATAL_FAILURE(close_program(*run));

  // After a restart the user restores the build's request: its file goes, and with the
  // turns after it the standing instruction typed later.
  std::optional<ProgramRun> again;
  ASSERT_NO_FATAL_FAILURE(start_program(home, program_env(fake, false), again));
  const int port2 = at::listening_port(*again);
  ASSERT_GT(port2, 0) << again->log();
  ASSERT_FALSE(agent_blocks_holding(*again, port2, kFrenchAnswer).empty());
  ASSERT_NO_FATAL_FAILURE(restore_first_request(*again));
  ASSERT_TRUE(agent_blocks_drop(port2, kFrenchAnswer)) << again->log();
  EXPECT_FALSE(fs::exists(proj / "USAGE.md"));
  ASSERT_NO_FATAL_FAILURE(ask_agent(kLeftQuery));
  ASSERT_FALSE(agent_blocks_holding(*again, port2, kLeftAnswer).empty());
  using Sent = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(sent_before(backend.bodies(), kLeftQuery), (Sent{{"user", std::string(kBuildQuery)}}));

  // Without a restart the user reverts the agent's last edit: its answer goes too.
  ASSERT_NO_FATAL_FAILURE(ask_agent(kCommentQuery));
  ASSERT_FALSE(agent_blocks_holding(*again, port2, kCommentAnswer).empty());
  // The edit was not checked: the program asks twice for evidence, and the last answer
  // ends the run.
  ASSERT_FALSE(agent_blocks_holding(*again, port2, "Nothing builds here, reply 6.").empty());
  EXPECT_NE(read_text(proj / "main.c"), kPlainMain);
  ASSERT_NO_FATAL_FAILURE(revert_last_edit(*again));
  ASSERT_TRUE(agent_blocks_drop(port2, kCommentAnswer)) << again->log();
  EXPECT_EQ(read_text(proj / "main.c"), kPlainMain);
  ASSERT_NO_FATAL_FAILURE(ask_agent(kLastQuery));
  ASSERT_FALSE(agent_blocks_holding(*again, port2, kLastAnswer).empty());
  EXPECT_EQ(sent_before(backend.bodies(), kLastQuery),
            (Sent{{"user", std::string(kBuildQuery)},
                  {"user", std::string(kLeftQuery)},
                  {"assistant", std::string(kLeftAnswer)},
                  {"user", std::string(kCommentQuery)}}));
  ASSERT_NO_FATAL_FAILURE(close_program(*again));
}

}  // namespace
}  // namespace kelmora::workspace
