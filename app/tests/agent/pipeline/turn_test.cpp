/*
 * Drives whole turns against the scripted backend, from system prompt and optional compaction
 * through task creation to the last stream event. A turn sends its events, or one error, over a
 * channel, and most tests collect these messages until the turn is over and then inspect the
 * recorded requests. The compaction tests choose history lengths around the token threshold and
 * follow a failure counter that outlives a single turn. Each turn that reaches the stream uses up
 * one queued connection, so a connection has to be queued before every such run.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "collect.hpp"
#include "kelmora/agent/pipeline/turn.hpp"
#include "kelmora_common/testing/log_capture.hpp"
#include "task_backend.hpp"

namespace kelmora::agent::pipeline {
namespace {

using testing::Reply;
using testing::sse;
using testing::TaskBackend;
using testing::TestServices;
using Json = nlohmann::json;

class TurnTest : public ::testing::Test {
 protected:
  TaskBackend backend_;
  TestServices env_{backend_};
  // The cache and the failure counter are shared by all requests of one test, which lets the
  // effects of one turn reach the next.
  std::shared_ptr<SystemPromptCache> cache_ = std::make_shared<SystemPromptCache>();
  std::shared_ptr<std::atomic<std::uint32_t>> failures_ =
      std::make_shared<std::atomic<std::uint32_t>>(0);

  TurnRequest request(std::vector<ChatMessage> history, std::string model = "claude-sonnet-4-6") {
    TurnRequest r;
    // Must come before the move of history in the next statement, which would leave nothing to
    // copy. An empty history gives an empty query.
    r.query = history.empty() ? "" : history.back().content;
    r.history = std::move(history);
    r.model = std::move(model);
    r.submitted_at = std::chrono::steady_clock::now();
    r.build_system_prompt = [] { return std::string("You are helpful."); };
    r.system_prompt_cache = cache_;
    r.compaction_failures = failures_;
    return r;
  }

  std::vector<PipelineMsg> run(TurnRequest r) {
    auto [sender, receiver] = kelmora_common::make_channel<PipelineMsg>();
    // The sender moves into the job, so none stays behind here to hold the channel open. The turn
    // runs on its own thread while this one receives, and is joined once the messages are in.
    std::thread thread([&, job = PipelineJob{std::move(sender), std::move(r)}]() mutable {
      run_turn_pipeline(env_.services, std::move(job));
    });
    auto msgs = testing::collect(receiver);
    thread.join();
    return msgs;
  }

  void finish_stream() { backend_.add_connection({200, {sse(1, R"({"kind":"agent.done"})")}, {}}); }
};

TEST_F(TurnTest, AFullTurnWithThinkingTextAndAnAnsweredToolCall) {
  backend_.on_create([](const testing::Request&) { return testing::created("task-42"); });
  // The wait list lines up with the pieces: the fourth, agent.tool_end, is held back until a
  // result for call-1 is posted, so the stream cannot run ahead of the answer.
  backend_.add_connection(
      {200,
       {sse(1, R"({"kind":"agent.thinking","text":"Let me look."})"),
        sse(2, R"({"kind":"agent.tool_call_started","tool_name":"read_file"})"),
        sse(3,
            R"({"kind":"agent.tool_call","tool_id":"call-1","tool_name":"read_file","tool_args":"{\"path\":\"a.txt\"}"})"),
        sse(4,
            R"({"kind":"agent.tool_end","tool_id":"call-1","result_summary":"1 line","duration_ms":12})"),
        sse(5, R"({"kind":"agent.text_delta","text":"It says "})"),
        sse(6, R"({"kind":"agent.text_delta","text":"hello."})"),
        sse(7,
            R"({"kind":"agent.done","total_input_tokens":100,"total_output_tokens":20,"context_tokens":300})")},
       {"", "", "", "call-1"}});

  auto receiver = start_turn(env_.services, request({{"user", "what is in a.txt?", {}}}));
  std::vector<PipelineEvent> events;
  std::optional<std::string> task_id;
  // Longer than the 20 seconds the backend holds a piece back, so a missing tool result shows up
  // as a failed check on the recorded posts and not as a loop cut short.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    auto msg = receiver.recv_for(std::chrono::milliseconds(200));
    if (!msg) {
      // No message means either a quiet 200 ms or a closed channel; only the second ends the loop.
      if (receiver.is_closed()) break;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<PipelineEvent>(*msg));
    auto& event = std::get<PipelineEvent>(*msg);
    // The marker carries the task id and is not counted as an event. It has to arrive before the
    // tool call, whose answer needs that id.
    if (auto id = marker_task_id(event)) {
      task_id = std::string(*id);
      continue;
    }
    if (event.kind == PipelineEventKind::ToolCall) {
      // The controller answers from a thread of its own.
      ASSERT_TRUE(post_tool_result(*env_.services, *task_id, *event.tool_id, "hello.", false));
    }
    events.push_back(event);
  }
  ASSERT_EQ(task_id, "task-42");
  // Seven stream events, seven pipeline events; the marker was skipped above.
  ASSERT_EQ(events.size(), 7u);
  EXPECT_EQ(events[0].kind, PipelineEventKind::Thinking);
  EXPECT_EQ(events[3].duration_ms, 12);
  EXPECT_EQ(*events[4].text + *events[5].text, "It says hello.");
  EXPECT_EQ(events[6].kind, PipelineEventKind::Done);
  EXPECT_EQ(events[6].context_tokens, 300);
  {
    std::lock_guard lock(cache_->mutex);
    EXPECT_EQ(cache_->text, "You are helpful.");
  }
  auto results = backend_.requests("/api/v1/agent/tasks/task-42/tool_results");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(Json::parse(results[0].body)["call_id"], "call-1");
  // Stream and tool-result requests match this prefix too, but the creation comes first, so index
  // 0 is the right one.
  auto create = Json::parse(backend_.requests("/api/v1/agent/tasks").at(0).body);
  EXPECT_EQ(create["system"], "You are helpful.");
  EXPECT_EQ(create["agent_mode"], "");
  EXPECT_TRUE(backend_.requests("/api/v1/agent/compact").empty());
}

TEST_F(TurnTest, ACreateFailureSendsExactlyOneFailedAndOpensNoStream) {
  backend_.on_create([](const testing::Request&) { return Reply{402, ""}; });
  auto msgs = run(request({{"user", "hi", {}}}));
  ASSERT_EQ(msgs.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<PipelineError>(msgs[0]));
  EXPECT_EQ(std::get<PipelineError>(msgs[0]).kind, PipelineError::Kind::InsufficientCredits);
  // The trailing slash leaves out the creation itself, so an empty list means that no stream was
  // opened.
  EXPECT_TRUE(backend_.requests("/api/v1/agent/tasks/").empty());
}

TEST_F(TurnTest, AReceiverDroppedAtOnceEndsTheThreadAtItsFirstSend) {
  backend_.add_connection({200,
                           {sse(1, R"({"kind":"agent.text_delta","text":"x"})"),
                            sse(2, R"({"kind":"agent.text_delta","text":"y"})")},
                           {}});
  auto [sender, receiver] = kelmora_common::make_channel<PipelineMsg>();
  // Dropping the receiver before the turn starts makes sends fail. The turn then runs on this
  // thread, so the test gets past the next line only if the turn ends by itself.
  receiver = {};
  run_turn_pipeline(env_.services, PipelineJob{std::move(sender), request({{"user", "hi", {}}})});
  // The scripted connection drops without agent.done; an attempt to resume it would show up here
  // as a second request.
  EXPECT_EQ(backend_.requests("/api/v1/agent/tasks/task-1/stream").size(), 1u);
}

TEST(CompactionThresholdTest, WindowFollowsTheModelName) {
  EXPECT_EQ(compaction_threshold(context_window("")), 180000u);
  EXPECT_EQ(compaction_threshold(context_window("claude-sonnet-4-6")), 180000u);
  // The match is case-sensitive: with a capital C the name gets the smaller window.
  EXPECT_EQ(compaction_threshold(context_window("Claude-3")), 90000u);
  EXPECT_EQ(compaction_threshold(context_window("gpt-4o")), 90000u);
  // 8 + 1 characters make 9, and 9 / 3 = 3. Dividing each message separately and rounding down
  // would give 2 + 0.
  EXPECT_EQ(estimate_tokens({{"user", std::string(8, 'x'), {}}, {"assistant", "y", {}}}), 3u);
}

TEST_F(TurnTest, AHistoryAtTheThresholdIsCompactedAndTheImagesOfTheRequestKept) {
  backend_.on_compact([](const testing::Request&) {
    return Reply{
        200,
        R"({"messages":[{"role":"user","content":"summary"},{"role":"user","content":"look"}]})"};
  });
  finish_stream();
  // 269,996 characters plus the 4 of "look" make 270,000, or exactly 90,000 tokens, the threshold
  // for gpt-4o; reaching it is enough to compact.
  std::vector<ChatMessage> history{{"assistant", std::string(90000 * 3 - 4, 'x'), {}},
                                   {"user", "look", {{"image/png", "IMG", "shot.png", {}}}}};
  auto msgs = run(request(history, "gpt-4o"));
  ASSERT_EQ(testing::failure_of(msgs), nullptr);

  auto compacts = backend_.requests("/api/v1/agent/compact");
  ASSERT_EQ(compacts.size(), 1u);
  Json body = Json::parse(compacts[0].body);
  EXPECT_EQ(body["model_name"], "gpt-4o");
  EXPECT_EQ(body["system"], "You are helpful.");
  ASSERT_EQ(body["messages"].size(), 2u);
  // Images are left out of the compaction request, so they have to be put back from the original
  // message when the task is created.
  EXPECT_FALSE(body["messages"][1].contains("attachments"));
  EXPECT_EQ(compacts[0].body.rfind(R"({"messages":)", 0), 0u);

  Json create = Json::parse(backend_.requests("/api/v1/agent/tasks").at(0).body);
  // The reply's last message, "look", is the current one again, so it becomes the query and just
  // the summary remains as history.
  EXPECT_EQ(create["messages"], Json::parse(R"([{"content":"summary","role":"user"}])"));
  EXPECT_EQ(create["attachments"][0]["data"], "IMG");
  EXPECT_EQ(failures_->load(), 0u);
}

TEST_F(TurnTest, FailedCompactionsOpenTheBreakerAfterThree) {
  kelmora_common::testing::LogCapture logs;
  // 600,000 characters count as 200,000 tokens, above the 180,000 threshold of the default model.
  // The backend's default compact reply is a 500, so each attempt fails.
  std::vector<ChatMessage> big{{"user", std::string(600000, 'x'), {}}};
  // Starting at 1 leaves two failures to the limit of three.
  failures_->store(1);
  finish_stream();
  run(request(big));
  EXPECT_EQ(failures_->load(), 2u);
  EXPECT_TRUE(
      logs.contains("[compact] LLM compact failed (2/3): network error: server error 500: {}"));

  finish_stream();
  run(request(big));
  EXPECT_EQ(failures_->load(), 3u);
  EXPECT_TRUE(logs.contains("[compact] LLM compact failed 3x — disabling for this session: "));

  finish_stream();
  // This history is far below the threshold, yet the breaker message is still logged: the breaker
  // is checked before the size. The compact count stays at 2.
  auto msgs = run(request({{"user", "small", {}}}));
  EXPECT_EQ(backend_.requests("/api/v1/agent/compact").size(), 2u);
  EXPECT_TRUE(logs.contains(
      "[compact] LLM compact disabled (circuit breaker) — using local history (1 msgs)"));
  EXPECT_EQ(testing::failure_of(msgs), nullptr);
}

// A 200 without "messages" counts like a refused compaction. The turn then goes on with the local
// history, so the query arrives at its full 600,000 characters.
TEST_F(TurnTest, AnUnreadableCompactReplyCountsAsAFailureAndTheTurnGoesOn) {
  backend_.on_compact([](const testing::Request&) { return Reply{200, R"({"msgs":[]})"}; });
  finish_stream();
  auto msgs = run(request({{"user", std::string(600000, 'x'), {}}}));
  EXPECT_EQ(failures_->load(), 1u);
  EXPECT_EQ(testing::events_of(msgs).size(), 1u);
  EXPECT_EQ(Json::parse(backend_.requests("/api/v1/agent/tasks").at(0).body)["query"]
                .get<std::string>()
                .size(),
            600000u);
}

TEST_F(TurnTest, CoordinatorTurnsAskForTheCoordinatorMode) {
  finish_stream();
  auto r = request({{"user", "plan", {}}});
  r.coordinator = true;
  run(std::move(r));
  // An ordinary turn sends an empty string here.
  EXPECT_EQ(Json::parse(backend_.requests("/api/v1/agent/tasks").at(0).body)["agent_mode"],
            "coordinator");
}

}  // namespace
}  // namespace kelmora::agent::pipeline
