/*
 * Runs worker tasks to their end against the scripted backend. A worker creates a task, reads its
 * stream, passes each tool call to the run_tool callback, posts what that returns and joins the
 * text deltas into one answer. The call returns when the worker is finished, so the tests can
 * check the result, the callback's notes and the recorded requests right after it. Failures come
 * back as a result with is_error set and a text starting with "Worker failed: ".
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kelmora/agent/pipeline/worker.hpp"
#include "task_backend.hpp"

namespace kelmora::agent::pipeline {
namespace {

using testing::sse;
using testing::TaskBackend;
using testing::TestServices;
using Json = nlohmann::json;

class WorkerTest : public ::testing::Test {
 protected:
  TaskBackend backend_;
  TestServices env_{backend_};
  std::vector<std::string> tools_run_;

  WorkerTask task() {
    WorkerTask t{"claude-sonnet-4-6", "count files", nullptr, std::chrono::seconds(120)};
    // Notes each call as "name args" and gives a fixed answer. It captures this, so the task must
    // not outlive the fixture.
    t.run_tool = [this](const PipelineEvent& event) {
      tools_run_.push_back(event.tool_name.value_or("") + " " + event.tool_args.value_or(""));
      return ToolRun{"3 files", false};
    };
    return t;
  }
};

TEST_F(WorkerTest, RunsToolsAndCollectsTheAnswerOfAWorkerTask) {
  backend_.on_create([](const testing::Request&) { return testing::created("wtask"); });
  // The third piece waits for the result of c1, so the answer text is sent after the tool has run.
  // The two pieces beyond the end of the wait list do not wait.
  backend_.add_connection(
      {200,
       {sse(1, R"({"kind":"agent.thinking","text":"hmm"})"),
        sse(2,
            R"({"kind":"agent.tool_call","tool_id":"c1","tool_name":"list_dir","tool_args":"{}"})"),
        sse(3, R"({"kind":"agent.text_delta","text":"There are "})"),
        sse(4, R"({"kind":"agent.text_delta","text":"3."})"), sse(5, R"({"kind":"agent.done"})")},
       {"", "", "c1"}});
  WorkerResult result = run_worker_task(env_.services, task());
  EXPECT_FALSE(result.is_error);
  // The thinking text is left out; the two deltas are joined as they came.
  EXPECT_EQ(result.text, "There are 3.");
  EXPECT_EQ(tools_run_, std::vector<std::string>{"list_dir {}"});

  Json create = Json::parse(backend_.requests("/api/v1/agent/tasks").at(0).body);
  EXPECT_EQ(create["agent_mode"], "worker");
  EXPECT_EQ(create["system"], kWorkerPrompt);
  EXPECT_EQ(create["query"], "count files");
  // The prompt travels as the query alone, so the history is empty.
  EXPECT_EQ(create["messages"], Json::array());
  auto posted = backend_.requests("/api/v1/agent/tasks/wtask/tool_results");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].body, R"({"call_id":"c1","is_error":false,"output":"3 files"})");
}

TEST_F(WorkerTest, ATaskRunHandsEachCallWithItsIdToTheAnswererAndReturnsTheAnswer) {
  backend_.on_create([](const testing::Request&) { return testing::created("gtask"); });
  backend_.add_connection(
      {200,
       {sse(1,
            R"({"kind":"agent.tool_call","tool_id":"c7","tool_name":"run_command","tool_args":"{\"command\":\"rm -rf x\"}"})"),
        sse(2, R"({"kind":"agent.text_delta","text":"Refused."})"),
        sse(3, R"({"kind":"agent.done"})")},
       {"", "c7"}});
  std::vector<std::string> calls;
  WorkerTask task{"m", "clean up", nullptr, std::chrono::seconds(120)};
  task.run_tool = [&](const PipelineEvent& event) {
    calls.push_back(event.tool_id.value_or("") + " " + event.tool_name.value_or("") + " " +
                    event.tool_args.value_or(""));
    return ToolRun{"Operation permanently denied.", true};
  };
  WorkerResult result = run_worker_task(env_.services, task);
  // A tool result marked as an error is passed on to the backend but does not fail the worker,
  // which still ends with agent.done.
  EXPECT_FALSE(result.is_error);
  EXPECT_EQ(result.text, "Refused.");
  // tool_args is a JSON string inside the event; it reaches the callback decoded once, with its
  // inner quotes unescaped.
  EXPECT_EQ(calls, std::vector<std::string>{R"(c7 run_command {"command":"rm -rf x"})"});
  auto posted = backend_.requests("/api/v1/agent/tasks/gtask/tool_results");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].body,
            R"({"call_id":"c7","is_error":true,"output":"Operation permanently denied."})");

  // Same task, but creation now fails, so no stream is needed and no connection is queued.
  backend_.on_create([](const testing::Request&) { return testing::Reply{500, "down"}; });
  result = run_worker_task(env_.services, task);
  EXPECT_TRUE(result.is_error);
  EXPECT_EQ(result.text, "Worker failed: network error: server error 500: down");
}

TEST_F(WorkerTest, AnErrorEventFailsTheWorker) {
  backend_.add_connection(
      {200, {sse(1, R"({"kind":"agent.error","error":"model overloaded"})")}, {}});
  WorkerResult result = run_worker_task(env_.services, task());
  EXPECT_TRUE(result.is_error);
  // An error reported inside the stream is worded as a network error, like a failed request.
  EXPECT_EQ(result.text, "Worker failed: network error: model overloaded");
}

TEST_F(WorkerTest, ASilentStreamTimesTheWorkerOut) {
  // The stream waits for a result that never comes, so the worker hears nothing.
  backend_.add_connection({200, {": hello\n", sse(1, R"({"kind":"agent.done"})")}, {"", "never"}});
  WorkerTask t = task();
  // Far below the backend's 20-second hold and the 5-second read timeout, so the silence limit is
  // what ends the run. The message counts whole seconds, so 300 ms reads as 0s.
  t.silence_limit = std::chrono::milliseconds(300);
  WorkerResult result = run_worker_task(env_.services, t);
  EXPECT_TRUE(result.is_error);
  EXPECT_EQ(result.text,
            "Worker failed: timed out: worker stream went silent for 0s (no events or "
            "keepalives) — backend connection lost");
}

}  // namespace
}  // namespace kelmora::agent::pipeline
