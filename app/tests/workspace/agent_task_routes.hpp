#pragma once

// The loopback backend's agent task routes for tests of the real program: each created task
// and each tool result is recorded, and each task's event stream is answered by the test.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "automation_client.hpp"
#include "fake_backend.hpp"
#include "program_harness.hpp"

namespace kelmora::testing {

// What the backend was sent; a test's own state derives from it.
struct AgentTaskLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<nlohmann::json> bodies;                          // task n is bodies[n - 1]
  std::map<std::size_t, std::vector<nlohmann::json>> results;  // by task number
};

// Routes tasks "task-1" to "task-<tasks>": creation, tool results (which wake `log.changed`),
// the stream answered by `stream(task)`, and an empty memory extraction.
inline void route_agent_tasks(FakeBackend& backend, std::shared_ptr<AgentTaskLog> log,
                              std::size_t tasks, std::function<Reply(std::size_t)> stream) {
  backend.route("POST", "/api/v1/agent/tasks", [log](const Recorded& r) {
    std::lock_guard lock(log->mutex);
    log->bodies.push_back(nlohmann::json::parse(r.body, nullptr, false));
    return Reply{200, nlohmann::json{{"task_id", "task-" + std::to_string(log->bodies.size())},
                                     {"status", "running"}}
                          .dump()};
  });
  for (std::size_t task = 1; task <= tasks; ++task) {
    const std::string id = "task-" + std::to_string(task);
    backend.route("POST", "/api/v1/agent/tasks/" + id + "/tool_results",
                  [log, task](const Recorded& r) {
                    {
                      std::lock_guard lock(log->mutex);
                      log->results[task].push_back(nlohmann::json::parse(r.body, nullptr, false));
                    }
                    log->changed.notify_all();
                    return Reply{200, "{}"};
                  });
    backend.route("GET", "/api/v1/agent/tasks/" + id + "/stream",
                  [stream, task](const Recorded&) { return stream(task); });
  }
  backend.route("POST", "/api/v1/agent/extract", [](const Recorded&) {
    return Reply{200, R"({"memories":[]})"};
  });
}

// A tool call event of the stream.
inline nlohmann::json call_event(std::string id, std::string name, const nlohmann::json& args) {
  return {{"kind", "agent.tool_call"},
          {"tool_id", std::move(id)},
          {"tool_name", std::move(name)},
          {"tool_args", args.dump()}};
}

// The reply of one automation request, asked again until it holds `text`.
inline nlohmann::json reply_holding(const program::ProgramRun& run, int port,
                                    const nlohmann::json& request, std::string_view text) {
  namespace at = kelmora::automation::testing;
  const auto lines = at::run_client(
      port,
      {{{"open", "a"}},
       {{"on", "a"}, {"until", request.dump()}, {"contains", std::string(text)}, {"timeout", 90}}});
  EXPECT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines) << run.log();
  if (lines.size() != 1) return nullptr;
  const auto reply = at::reply_of(lines[0]);
  EXPECT_NE(reply.dump().find(text), std::string::npos) << reply.dump() << run.log();
  return reply;
}

}  // namespace kelmora::testing
