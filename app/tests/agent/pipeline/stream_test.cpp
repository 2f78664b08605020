/*
 * Runs the event stream reader against a scripted local backend. A test queues connections with
 * their status and chunks, lets stream_task_events send into a channel, then checks the collected
 * messages, the requests the backend saw and the recorded back-off waits. The main subject is
 * resuming: after a drop the reader reconnects with the id of the last delivered event, skips what
 * it has already passed on, and gives up after repeated attempts without progress.
 */
#include <gtest/gtest.h>

#include <thread>

#include "collect.hpp"
#include "kelmora/agent/pipeline/stream.hpp"
#include "task_backend.hpp"

namespace kelmora::agent::pipeline {
namespace {

using testing::Connection;
using testing::sse;
using testing::TaskBackend;
using testing::TestServices;

// The text is pasted in without escaping, so it must not contain quotes, backslashes or control
// characters.
std::string delta(const std::string& text) {
  return R"({"kind":"agent.text_delta","text":")" + text + R"("})";
}

class StreamTest : public ::testing::Test {
 protected:
  // Declared before env_, which is built from it: members are initialised in this order and
  // destroyed in reverse.
  TaskBackend backend_;
  TestServices env_{backend_};

  // The stream runs on its own thread while this one collects. The sender is moved all the way
  // into the call, so no live sender stays here while collect waits for the channel to close. The
  // lambda is mutable because it moves its captured sender on.
  std::vector<PipelineMsg> run(const std::string& task_id = "task-1") {
    auto [sender, receiver] = kelmora_common::make_channel<PipelineMsg>();
    std::thread reader([&, s = std::move(sender)]() mutable {
      stream_task_events(env_.services, task_id, std::move(s));
    });
    auto msgs = testing::collect(receiver);
    reader.join();
    return msgs;
  }

  std::string text_of(const std::vector<PipelineMsg>& msgs) {
    std::string out;
    for (const auto& e : testing::events_of(msgs)) out += e.text.value_or("");
    return out;
  }
};

TEST_F(StreamTest, FourLinesGiveOneEventOnePingAndEnd) {
  backend_.add_connection(
      {200, {"id: 1\ndata: " + delta("hi") + "\n: keep-alive\ndata: [DONE]\n"}, {}});
  auto msgs = run();
  // The id line yields no message of its own, the comment line becomes a ping, and "[DONE]" ends
  // the stream without an error or a second request.
  ASSERT_EQ(msgs.size(), 2u);
  auto events = testing::events_of(msgs);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text, "hi");
  EXPECT_EQ(testing::count_pings(msgs), 1);
  EXPECT_EQ(testing::failure_of(msgs), nullptr);
  auto gets = backend_.requests("/api/v1/agent/tasks/task-1/stream");
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].headers["Authorization"], "Bearer access-1");
  EXPECT_EQ(gets[0].headers["Accept"], "text/event-stream");
  EXPECT_EQ(gets[0].headers["Cache-Control"], "no-cache");
  EXPECT_FALSE(gets[0].headers.contains("Last-Event-ID"));
}

TEST_F(StreamTest, ADropIsResumedFromTheLastIdWithNothingLostOrRepeated) {
  // The first connection drops in the middle of the fourth event's line.
  backend_.add_connection({200,
                           {"event: message\r\n", sse(5, delta("a")), sse(6, delta("b")),
                            sse(7, delta("c")), "id: 8\ndata: {\"kind\":\"agent.te"},
                           {}});
  // The resumed stream repeats 6 and 7 before going on.
  backend_.add_connection({200,
                           {sse(6, delta("b")), sse(7, delta("c")), sse(8, delta("d")),
                            sse(9, R"({"kind":"agent.done","total_output_tokens":4})")},
                           {}});
  auto msgs = run();
  // Events 6 and 7 come twice but are passed on once, as their ids are not above the last one
  // delivered.
  EXPECT_EQ(text_of(msgs), "abcd");
  auto events = testing::events_of(msgs);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, PipelineEventKind::Done);
  // No comment line was sent, so this ping comes from the reconnect itself.
  EXPECT_EQ(testing::count_pings(msgs), 1);
  EXPECT_TRUE(env_.waits->empty());  // progress: no back-off
  auto gets = backend_.requests("/api/v1/agent/tasks/task-1/stream");
  ASSERT_EQ(gets.size(), 2u);
  // The line "id: 8" did arrive in full, but its data was cut off. An id counts only once its
  // event is delivered; resuming from 8 would lose "d".
  EXPECT_EQ(gets[1].headers["Last-Event-ID"], "7");
}

// The second copy has no id, so the id check cannot catch it; the repeated tool_id does. Without
// that the same tool call would be carried out twice.
TEST_F(StreamTest, AToolCallDeliveredAgainWithoutIdsRunsOnce) {
  const std::string call =
      R"({"kind":"agent.tool_call","tool_id":"call-1","tool_name":"read_file"})";
  backend_.add_connection({200, {"id: 1\ndata: " + call + "\n"}, {}});
  backend_.add_connection({200, {"data: " + call + "\n", "data: {\"kind\":\"agent.done\"}\n"}, {}});
  auto events = testing::events_of(run());
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].tool_id, "call-1");
  EXPECT_EQ(events[1].kind, PipelineEventKind::Done);
}

// No connection is queued, so no attempt gets an event. There is one first try and five retries,
// each retry announced by a ping. The wait grows by 300 ms a time and stops at 1200, which is why
// the last two are equal.
TEST_F(StreamTest, ABackendThatNeverDeliversGivesUpAfterSixAttempts) {
  auto msgs = run();
  EXPECT_EQ(backend_.requests("/api/v1/agent/tasks/task-1/stream").size(), 6u);
  EXPECT_EQ(testing::count_pings(msgs), 5);
  using std::chrono::milliseconds;
  EXPECT_EQ(*env_.waits,
            (std::vector<milliseconds>{milliseconds(300), milliseconds(600), milliseconds(900),
                                       milliseconds(1200), milliseconds(1200)}));
  auto* failure = testing::failure_of(msgs);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->message(), "network error: stream dropped and could not be resumed");
  // The error must be the last message, with nothing sent after it.
  EXPECT_TRUE(std::holds_alternative<PipelineError>(msgs.back()));
}

// The text is still delivered, but without an id there is nothing to resume from, so the attempts
// keep counting: six connections give six times "x" and then the error.
TEST_F(StreamTest, EventsWithoutIdsAreNoProgress) {
  for (int i = 0; i < 6; ++i) backend_.add_connection({200, {"data: " + delta("x") + "\n"}, {}});
  auto msgs = run();
  EXPECT_EQ(text_of(msgs), "xxxxxx");
  ASSERT_NE(testing::failure_of(msgs), nullptr);
}

// A 500 is retried after one ping and a 300 ms wait, while 404 and 409 end the stream at once with
// a message for the user. The stream runs on the test's own thread here, and its messages wait in
// the channel until they are collected.
TEST_F(StreamTest, RefusalsEndTheStreamAndOtherStatusesAreRetried) {
  struct Case {
    int status;
    const char* text;
  } cases[] = {
      {404, "network error: the agent turn is no longer available — please try again"},
      {409, "network error: the agent turn could not be resumed — please try again"},
  };
  for (const auto& c : cases) {
    TaskBackend backend;
    TestServices env(backend);
    backend.add_connection({500, {}, {}});
    backend.add_connection({c.status, {}, {}});
    auto [sender, receiver] = kelmora_common::make_channel<PipelineMsg>();
    stream_task_events(env.services, "task-1", std::move(sender));
    auto msgs = testing::collect(receiver);
    auto* failure = testing::failure_of(msgs);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->message(), c.text);
    EXPECT_EQ(testing::count_pings(msgs), 1);  // after the 500
    EXPECT_EQ(*env.waits, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(300)});
  }
}

TEST_F(StreamTest, IgnoredAndMalformedLinesDoNotStopTheStream) {
  backend_.add_connection(
      {200,
       {"data:" + delta("no-space") + "\n", "retry: 10\n", "id: abc\n", "id: -3\n", "id: +12\n",
        "data: [DONE] \n", "data: {\"kind\":\"agent.nope\"}\n", "data: " + delta("ok") + "\n",
        "data: {\"kind\":\"agent.error\",\"error\":\"provider returned 500\"}\n",
        "data: " + delta("after error") + "\n"},
       {}});
  auto msgs = run();
  auto events = testing::events_of(msgs);
  // "data:" without a space after it, an unknown kind and "[DONE] " with a trailing space are
  // skipped, and none of them ends the stream.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].text, "ok");
  // An error event does end it: the delta sent after it is not delivered, and no second request is
  // made.
  EXPECT_EQ(events[1].error, "provider returned 500");
  EXPECT_EQ(backend_.requests("/api/v1/agent/tasks/task-1/stream").size(), 1u);
}

// One leading plus sign is accepted, a second is not. The largest unsigned 64-bit value is read
// exactly, and one more is refused rather than wrapped to 0.
TEST_F(StreamTest, IdLinesReadOnlyPlainUnsignedNumbers) {
  EXPECT_EQ(parse_event_id("+12"), 12u);
  EXPECT_EQ(parse_event_id("18446744073709551615"), 18446744073709551615u);
  for (const char* bad : {"", "-3", "abc", "12a", "18446744073709551616", "+", "++1"}) {
    EXPECT_FALSE(parse_event_id(bad)) << bad;
  }
}

TEST_F(StreamTest, AnIdLineIsReadWithoutTheUnicodeWhiteSpaceAroundIt) {
  // No-break and em spaces around the id: the drop after it resumes from 3.
  backend_.add_connection({200, {"id: \u00a03\u2003\ndata: " + delta("a") + "\n"}, {}});
  backend_.add_connection({200, {sse(4, R"({"kind":"agent.done"})")}, {}});
  auto msgs = run();
  EXPECT_EQ(text_of(msgs), "a");
  auto gets = backend_.requests("/api/v1/agent/tasks/task-1/stream");
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(gets[1].headers["Last-Event-ID"], "3");
}

TEST_F(StreamTest, ADroppedReceiverEndsTheStreamAtTheNextSend) {
  backend_.add_connection({200, {sse(1, delta("a")), ": ping\n", sse(2, delta("b"))}, {}});
  auto [sender, receiver] = kelmora_common::make_channel<PipelineMsg>();
  // The receiver is gone before streaming starts, so the first send fails. The call must then
  // return by itself, without reconnecting, as it runs on the test's own thread.
  receiver = {};
  stream_task_events(env_.services, "task-1", std::move(sender));
  EXPECT_EQ(backend_.requests("/api/v1/agent/tasks/task-1/stream").size(), 1u);
}

TEST_F(StreamTest, AStalledConnectionIsReadTimedOutAndResumed) {
  // The services are copied, so the shorter timeout stays within this test and the fixture's own
  // are not changed.
  auto services = std::make_shared<BackendServices>(*env_.services);
  services->stream_read_timeout = std::chrono::seconds(1);
  // The first connection stalls after one event: nothing more ever arrives on it.
  backend_.add_connection({200, {sse(1, delta("a")), sse(2, delta("never sent"))}, {"", "never"}});
  // Event 2 has a different text here. The first version never arrived, so 1 is still the last id,
  // and "b" must not be skipped as a repeat.
  backend_.add_connection({200, {sse(2, delta("b")), sse(3, R"({"kind":"agent.done"})")}, {}});
  auto [sender, receiver] = kelmora_common::make_channel<PipelineMsg>();
  std::thread reader([&, s = std::move(sender)]() mutable {
    stream_task_events(services, "task-1", std::move(s));
  });
  auto msgs = testing::collect(receiver);
  reader.join();
  EXPECT_EQ(text_of(msgs), "ab");
  auto gets = backend_.requests("/api/v1/agent/tasks/task-1/stream");
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(gets[1].headers["Last-Event-ID"], "1");
}

// The id is refused before anything is sent: the stream ends with an error and the backend sees no
// request at all.
TEST_F(StreamTest, AnUnsafeTaskIdIsNeverPutIntoAPath) {
  auto msgs = run("../../admin");
  ASSERT_NE(testing::failure_of(msgs), nullptr);
  EXPECT_TRUE(backend_.requests("/api").empty());
}

TEST_F(StreamTest, ANetworkFailureOfTheTokenIsNotASignInFailure) {
  kelmora::api::ApiClient::Options options;
  options.base_url = backend_.origin();
  // The token exchange is replaced by one that fails at once with a network message. The stream
  // needs a token first, so the failure happens before it can open a connection.
  options.exchange = [](std::string_view) -> std::expected<kelmora::api::Payload, std::string> {
    return std::unexpected("network error: connection refused");
  };
  auto client = std::make_shared<kelmora::api::ApiClient>(std::move(options));
  client->set_refresh_token("refresh-1");
  auto services = std::make_shared<BackendServices>(*env_.services);
  services->client = client;
  auto [sender, receiver] = kelmora_common::make_channel<PipelineMsg>();
  stream_task_events(services, "task-1", std::move(sender));
  auto msgs = testing::collect(receiver);
  auto* failure = testing::failure_of(msgs);
  ASSERT_NE(failure, nullptr);
  // The kind matters to the user: a sign-in error would ask for a new login, although only the
  // connection failed.
  EXPECT_EQ(failure->kind, PipelineError::Kind::Network) << failure->message();
}

}  // namespace
}  // namespace kelmora::agent::pipeline
