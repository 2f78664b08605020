// Requests, the queue, turn start and the run's events, against a scripted pipeline.

#include <gtest/gtest.h>

#include "fake_services.hpp"
#include "kelmora_common/testing/log_capture.hpp"

namespace kelmora::agent::controller::testing {
namespace {

using namespace std::chrono_literals;
using pipeline::PipelineError;

// Plays the agent service to a controller: a test submits requests, sends pipeline messages into a
// numbered turn, advances the fake clock so that the controller takes them in, and then checks
// blocks, history, events and run state. Turns are numbered from 0 in the order they start, so a
// queued request gets its number only when the run before it ends. Results of tools arrive by
// another path and are waited for separately. Checks made before the clock has moved would see the
// state from before the messages.
template <typename E>
std::size_t count_events(const ControllerFixture& f) {
  return static_cast<std::size_t>(
      std::count_if(f.events().begin(), f.events().end(),
                    [](const AgentControllerEvent& e) { return std::holds_alternative<E>(e); }));
}

void send(ControllerFixture& f, std::size_t turn, pipeline::PipelineMsg msg) {
  f.services().turn(turn).send(std::move(msg));
}

TEST(Turn, TextAndAnAutoApprovedToolCallMakeOneTurn) {
  ControllerFixture f;
  f.submit("list the files");
  // The turn starts within the submit itself; the clock has not moved yet.
  ASSERT_EQ(f.services().turn_count(), 1u);
  const auto& request = f.services().request(0);
  EXPECT_EQ(request.query, "list the files");
  // The history sent along already ends with the new request, so a first request comes with one
  // message.
  ASSERT_EQ(request.history.size(), 1u);
  EXPECT_EQ(request.history[0].role, "user");
  EXPECT_EQ(f.services().consolidations(), 1u);
  EXPECT_EQ(f.controller().run_state(), RunState::Running);

  send(f, 0, task_marker("task-1"));
  send(f, 0, text("Let me "));
  send(f, 0, text("look."));
  f.advance(60ms);
  EXPECT_EQ(f.controller().task_id(), "task-1");
  auto messages = all_of<AgentMessage>(f.controller().blocks());
  ASSERT_EQ(messages.size(), 1u);
  // Text parts that follow each other are joined into one message, which stays marked as streaming
  // while more may come.
  EXPECT_EQ(messages[0]->text, "Let me look.");
  EXPECT_TRUE(messages[0]->is_streaming);

  send(f, 0, tool_call("call-1", "list_directory", R"({"path":"."})", "."));
  f.advance(60ms);
  auto posted = f.services().wait_for_results(1);
  // The result is posted under the id from the task marker, which is why the marker has to come
  // before the tool call.
  EXPECT_EQ(posted[0].task_id, "task-1");
  EXPECT_EQ(posted[0].call_id, "call-1");
  EXPECT_EQ(posted[0].output, "ran list_directory");
  EXPECT_FALSE(posted[0].is_error);

  send(f, 0, tool_end("call-1", "3 entries", 12));
  send(f, 0, text("Three files."));
  send(f, 0, done(100, 20));
  f.advance(60ms);

  const auto& c = f.controller();
  EXPECT_EQ(c.run_state(), RunState::Idle);
  EXPECT_EQ(c.input_tokens(), 100u);
  ASSERT_EQ(c.blocks().size(), 3u);  // request, turn group, final answer
  EXPECT_TRUE(std::holds_alternative<UserQuery>(c.blocks()[0].kind));
  const auto& turn = std::get<TurnGroup>(c.blocks()[1].kind);
  EXPECT_TRUE(turn.duration_ms.has_value());
  // Only the text after the last tool call becomes the answer below the turn. The earlier "Let me
  // look." is not a top-level block.
  EXPECT_EQ(std::get<AgentMessage>(c.blocks()[2].kind).text, "Three files.");
  // None of the three top-level blocks is a tool step, so all_of also finds blocks inside a turn
  // group.
  auto steps = all_of<ToolStep>(c.blocks());
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0]->status, ToolStepStatus::Done);
  EXPECT_EQ(steps[0]->name, "List Directory");
  EXPECT_EQ(steps[0]->result_summary, "3 entries");
  EXPECT_TRUE(all_of<Loading>(c.blocks()).empty());
  // One entry for the request and one for the final answer; the text before the tool call gets no
  // entry of its own.
  ASSERT_EQ(c.history().size(), 2u);
  EXPECT_EQ(c.history()[1].content, "Three files.");
  EXPECT_EQ(count_events<event::BudgetUpdated>(f), 1u);

  auto changes = f.count_blocks_changed();
  // After a run ends, the blocks are refreshed five more times, 220 ms apart. The extra 20 ms
  // makes sure the fifth tick is due, and the 660 ms after it must bring no sixth.
  f.advance(220ms * 5 + 20ms);
  EXPECT_EQ(f.count_blocks_changed(), changes + 5);
  f.advance(220ms * 3);
  EXPECT_EQ(f.count_blocks_changed(), changes + 5);
}

TEST(Turn, ARunThatHandsOverToAQueuedRequestStillTicks) {
  ControllerFixture f;
  f.submit("first");
  // The first run has not ended, so this request waits in the queue as a block of its own.
  f.submit("second");
  ASSERT_EQ(all_of<QueuedMessage>(f.controller().blocks()).size(), 1u);
  send(f, 0, done());
  f.advance(60ms);
  ASSERT_EQ(f.services().turn_count(), 2u);
  ASSERT_EQ(f.controller().run_state(), RunState::Running);
  // The second run is quiet, so every change seen now is a tick of the run that ended.
  auto changes = f.count_blocks_changed();
  // Starting the next run must not cancel the closing ticks of the one before: 1,120 ms still hold
  // five.
  f.advance(220ms * 5 + 20ms);
  EXPECT_EQ(f.count_blocks_changed(), changes + 5);
  f.advance(220ms * 3);
  EXPECT_EQ(f.count_blocks_changed(), changes + 5);
}

TEST(Turn, AttachedImagesAreShownByNameAndPathAndSentWithTheRequest) {
  ControllerFixture f;
  // One image has a file path and the other was pasted and has none, so both forms of the
  // attachment are covered.
  std::vector<pipeline::ChatAttachment> images{
      {"image/png", "AAA", "shot.png", std::filesystem::path("/tmp/shots/shot.png")},
      {"image/jpeg", "BBB", "pasted", std::nullopt}};
  f.update([&](AgentController& c, auto& cx) {
    c.submit(
        "what is this", images, "claude-test", [] { return std::string("sys"); }, cx);
  });
  const auto& query = std::get<UserQuery>(f.controller().blocks()[0].kind);
  ASSERT_EQ(query.attachments.size(), 2u);
  EXPECT_EQ(query.attachments[0],
            (UserBlockAttachment{"shot.png", true, std::filesystem::path("/tmp/shots/shot.png")}));
  EXPECT_EQ(query.attachments[1], (UserBlockAttachment{"pasted", true, std::nullopt}));
  ASSERT_EQ(f.services().turn_count(), 1u);
  // The block keeps only names and paths for display, while the request must carry the full
  // attachments with their data.
  EXPECT_EQ(f.services().request(0).history.back().attachments, images);
}

TEST(Turn, RefreshTicksGoOnWhileADiagramRenders) {
  ControllerFixture f;
  f.submit("draw it");
  send(f, 0, text("```mermaid\ngraph TD; A-->B\n```"));
  send(f, 0, done());
  f.advance(60ms);
  // This counter is shared by the whole process, so it has to be taken back below. Otherwise the
  // ticks of later tests in the same process would not stop.
  diagram_renders_in_progress().fetch_add(1);
  auto changes = f.count_blocks_changed();
  // Eight ticks are more than the five that follow a run without a diagram, so the render in
  // progress must be what keeps them going.
  f.advance(220ms * 8 + 20ms);
  EXPECT_EQ(f.count_blocks_changed(), changes + 8);
  diagram_renders_in_progress().fetch_sub(1);
  // The render has landed: one more tick draws its picture, then the ticks stop.
  f.advance(220ms * 4);
  EXPECT_EQ(f.count_blocks_changed(), changes + 9);
}

TEST(Turn, QueueHoldsTwelveRequestsThatStartInOrderInTheLatestModes) {
  ControllerFixture f;
  kelmora_common::testing::LogCapture logs;
  f.submit("first");
  // The running request does not count towards the limit, so twelve more fit behind it. The first
  // is queued in Plan mode and the others in Agent mode.
  for (int i = 0; i < 12; ++i) {
    f.update([&](AgentController& c, auto&) { c.set_mode(i == 0 ? "Plan" : "Agent"); });
    f.submit("queued " + std::to_string(i));
  }
  EXPECT_EQ(all_of<QueuedMessage>(f.controller().blocks()).size(), 12u);
  // The thirteenth waiting request is refused: it adds no queued block, and the user gets an error
  // block instead.
  f.submit("one too many");
  EXPECT_EQ(all_of<QueuedMessage>(f.controller().blocks()).size(), 12u);
  EXPECT_TRUE(logs.contains("[agent] message queue full (12) — dropping submission"));
  auto errors = all_of<ErrorBlock>(f.controller().blocks());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]->message, "Too many queued messages — wait for some to finish.");
  EXPECT_EQ(errors[0]->kind, ErrorKind::Busy);

  // Queued in Plan mode, but the user has since switched to Multitask: that mode applies.
  f.update([&](AgentController& c, auto&) { c.set_mode("Multitask"); });
  send(f, 0, done());
  f.advance(60ms);
  ASSERT_EQ(f.services().turn_count(), 2u);
  EXPECT_EQ(f.services().request(1).query, "queued 0");
  // The mode is read when a request starts, not when it is queued, so "queued 0" runs in Multitask
  // although it was submitted in Plan.
  EXPECT_TRUE(f.services().request(1).coordinator);
  EXPECT_EQ(all_of<QueuedMessage>(f.controller().blocks()).size(), 11u);
  // The waiting requests stay below the running turn.
  EXPECT_TRUE(std::holds_alternative<QueuedMessage>(f.controller().blocks().back().kind));

  auto queued = all_of<QueuedMessage>(f.controller().blocks());
  ASSERT_EQ(queued.size(), 11u);
  // The id is copied because all_of returns pointers into the blocks, which the cancellation
  // changes.
  Uuid last = queued.back()->queue_id;
  f.update([&](AgentController& c, auto& cx) { c.cancel_queued_message(last, cx); });
  EXPECT_EQ(all_of<QueuedMessage>(f.controller().blocks()).size(), 10u);
  auto before = f.count_blocks_changed();
  // An unknown id, such as that of a request which has already started, is ignored and sends no
  // change event.
  f.update([&](AgentController& c, auto& cx) { c.cancel_queued_message(Uuid::new_v4(), cx); });
  EXPECT_EQ(f.count_blocks_changed(), before);

  // Queued in Agent mode and started after a switch to Plan: edit tools wait for a plan.
  f.update([&](AgentController& c, auto&) { c.set_mode("Plan"); });
  send(f, 1, done());
  f.advance(60ms);
  ASSERT_EQ(f.services().turn_count(), 3u);
  EXPECT_EQ(f.services().request(2).query, "queued 1");
  EXPECT_FALSE(f.services().request(2).coordinator);
  send(f, 2, task_marker("t3"));
  send(f, 2, tool_call("w1", "write_file", R"({"path":"a.txt","content":"x"})"));
  f.advance(60ms);
  auto posted = f.services().wait_for_results(1);
  // The refusal is posted as the result of the call, so the service gets an answer and the run can
  // go on.
  EXPECT_TRUE(posted[0].output.starts_with("Tool call blocked: present a plan first."));
}

TEST(Turn, FailuresBecomeErrorBlocksAndTheQueueGoesOn) {
  struct Case {
    PipelineError error;
    std::string message;
    ErrorKind kind;
  };
  // For a usage limit the error text is the time to try again and is built into the sentence; when
  // it is empty, a general wording takes its place. The out-of-credits text is shown as it is,
  // while details such as "reset" or "junk" are not shown.
  const Case cases[] = {
      {PipelineError::sign_in_required("401"),
       "You're not signed in. Please sign in and try again.", ErrorKind::Auth},
      {{PipelineError::Kind::InsufficientCredits, "Out of credits."},
       "Out of credits.",
       ErrorKind::InsufficientCredits},
      {{PipelineError::Kind::UsageLimit, "3:05 PM"},
       "You've hit the usage limit. Try again after 3:05 PM.",
       ErrorKind::InsufficientCredits},
      {{PipelineError::Kind::UsageLimit, ""},
       "You've hit the usage limit. Please try again later.",
       ErrorKind::InsufficientCredits},
      {PipelineError::network("reset"), "Connection error. Please try again.", ErrorKind::Network},
      {PipelineError::timed_out("slow"), "The server stopped responding. Please try again.",
       ErrorKind::Network},
      {PipelineError::parse("junk"), "Something went wrong. Please try again.",
       ErrorKind::Internal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ControllerFixture f;
    f.submit("go");
    // A second request waits behind each failing run, to show that a failure hands over to the
    // queue just as a normal end does.
    f.submit("next");
    send(f, 0, task_marker("t"));
    // This command needs approval, so the run fails while a call is still pending.
    send(f, 0, tool_call("c1", "run_command", R"({"command":"rm -rf x"})"));
    f.advance(60ms);
    send(f, 0, c.error);
    f.advance(60ms);
    auto errors = all_of<ErrorBlock>(f.controller().blocks());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]->message, c.message);
    EXPECT_EQ(errors[0]->kind, c.kind);
    EXPECT_EQ(count_events<event::SessionExpired>(f),
              c.error.kind == PipelineError::Kind::SignInRequired ? 1u : 0u);
    EXPECT_EQ(count_events<event::StreamError>(f), 1u);
    // The budget event belongs to a run that ends with done, and this one never gets there.
    EXPECT_EQ(count_events<event::BudgetUpdated>(f), 0u);
    // The approval of the failed run is closed and cannot run under the next task.
    for (const auto* a : all_of<ApprovalRequest>(f.controller().blocks())) {
      EXPECT_EQ(a->status, ApprovalStatus::Rejected);
    }
    EXPECT_TRUE(f.controller().pending_calls().empty());
    // The failed run and the one started from the queue make two, and the state below is that of
    // the second.
    EXPECT_EQ(f.services().turn_count(), 2u);
    EXPECT_EQ(f.controller().run_state(), RunState::Running);
  }
}

TEST(Turn, StreamErrorsGetKindsByKeyword) {
  struct Case {
    std::optional<std::string> text;
    ErrorKind kind;
  };
  // The kind comes from words in the text, and capitals do not prevent a match, as "RATE LIMIT"
  // shows. Text without a known word, or no text at all, is Internal.
  const Case cases[] = {
      {"HTTP 401 Unauthorized", ErrorKind::Auth},
      {"Provider returned RATE LIMIT", ErrorKind::InsufficientCredits},
      {"tls handshake failed", ErrorKind::Network},
      {"boom", ErrorKind::Internal},
      {std::nullopt, ErrorKind::Internal},
  };
  for (const auto& c : cases) {
    ControllerFixture f;
    f.submit("go");
    // A thinking step and a tool call are both open when the error arrives, so the failure has
    // unfinished steps to close.
    send(f, 0, thinking("pondering"));
    send(f, 0, tool_call("c1", "grep", R"({"pattern":"x"})"));
    send(f, 0, stream_error(c.text));
    f.advance(60ms);
    auto errors = all_of<ErrorBlock>(f.controller().blocks());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]->kind, c.kind) << c.text.value_or("(none)");
    if (!c.text) {
      EXPECT_EQ(errors[0]->message, "Something went wrong. Please try again.");
    }
    const auto& turn = std::get<TurnGroup>(f.controller().blocks()[1].kind);
    EXPECT_EQ(turn.status_note, "Failed");
    // A step of a failed run never stays running.
    for (const auto* s : all_of<ToolStep>(f.controller().blocks())) {
      EXPECT_EQ(s->status, ToolStepStatus::Error);
    }
  }
}

TEST(Turn, InactivityAfterMoreThan120SecondsLosesTheStream) {
  ControllerFixture f;
  kelmora_common::testing::LogCapture logs;
  f.submit("go");
  send(f, 0, text("hello"));
  f.advance(60ms);
  // The text is taken in within the first 60 ms. After another 119,990 ms the run still stands,
  // and the 600 ms that follow bring the silence to at least 120,590 ms, past the limit.
  f.advance(119'990ms);
  EXPECT_EQ(f.controller().run_state(), RunState::Running);
  f.advance(600ms);
  EXPECT_EQ(f.controller().run_state(), RunState::Idle);
  EXPECT_TRUE(logs.contains("[agent-stream] inactivity timeout after 120s"));
  auto errors = all_of<ErrorBlock>(f.controller().blocks());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]->message, "Connection to the agent service was lost. Please try again.");
}

TEST(Turn, AClosedChannelWhileRunningLosesTheStream) {
  ControllerFixture f;
  f.submit("go");
  send(f, 0, tool_call("c1", "grep", R"({"pattern":"x"})"));
  f.advance(60ms);
  // Assigning the sender of a fresh channel drops the one the controller was listening to. Its
  // channel closes with neither a done nor an error message.
  f.services().turn(0) = kelmora_common::make_channel<pipeline::PipelineMsg>().first;
  f.advance(60ms);
  EXPECT_EQ(f.controller().run_state(), RunState::Idle);
  auto errors = all_of<ErrorBlock>(f.controller().blocks());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]->kind, ErrorKind::Network);
  // The grep step had not ended, so losing the stream has to close it as an error.
  EXPECT_EQ(all_of<ToolStep>(f.controller().blocks())[0]->status, ToolStepStatus::Error);
}

TEST(Turn, APlanMarkerTurnsTheAnswerIntoAPlanReview) {
  ControllerFixture f;
  f.update([&](AgentController& c, auto&) { c.set_mode("Plan"); });
  f.submit("plan it");
  // The marker and the blanks around it must not reach the user, so the expected plan ends right
  // after "Test.".
  send(f, 0, text("1. Edit a.\n2. Test.\n<!-- plan_ready -->  "));
  send(f, 0, done());
  f.advance(60ms);
  const auto& c = f.controller();
  auto plans = all_of<PlanReview>(c.blocks());
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans[0]->content, "1. Edit a.\n2. Test.");
  EXPECT_TRUE(std::holds_alternative<PlanReview>(c.blocks().back().kind));
  // The streamed answer is turned into the review rather than shown beside it, so no plain message
  // is left.
  EXPECT_TRUE(all_of<AgentMessage>(c.blocks()).empty());
  // The history keeps the cleaned text too, so the marker is not sent back with the next request.
  EXPECT_EQ(c.history().back().content, "1. Edit a.\n2. Test.");
}

TEST(Turn, LongHistoriesAreCutToTheirEnds) {
  ControllerFixture f;
  std::string big(30000, 'x');
  for (int i = 0; i < 23; ++i) {
    // Each run ends before the next submit, so nothing is queued and request i is turn i. The loop
    // stops with the last run still open, because only its request is examined.
    f.submit(i < 22 ? big : std::string("last"));
    if (i == 22) break;
    send(f, i, done());
    f.advance(60ms);
  }
  // 22 earlier user messages of 30000 bytes and the new one: more than 150000 tokens.
  const auto& request = f.services().request(22);
  // The count is again 23, but one message was dropped and a note put in its place. The note
  // stands at index 2, so the first two messages and the last twenty are kept.
  ASSERT_EQ(request.history.size(), 23u);
  EXPECT_TRUE(request.history[2].content.starts_with("[Note: 1 earlier messages were omitted"));
  EXPECT_EQ(request.history.back().content, "last");
}

}  // namespace
}  // namespace kelmora::agent::controller::testing
