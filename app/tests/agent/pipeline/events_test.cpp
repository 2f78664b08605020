/*
 * Fixes how one line of JSON becomes a pipeline event, which lines are refused, how kinds map to
 * their wire names, and how errors are worded. It also covers the markers, which travel as
 * ordinary events and are told apart by helper functions.
 */
#include <gtest/gtest.h>

#include "kelmora/agent/pipeline/events.hpp"

namespace kelmora::agent::pipeline {
namespace {

// A null field reads as absent, an unknown field is skipped and a negative duration is kept. The
// tool arguments are a string that itself holds JSON: it is unescaped once and not parsed further.
TEST(PipelineEventTest, ReadsEveryFieldOfAToolCall) {
  auto event = parse_pipeline_event(
      R"({"kind":"agent.tool_call","tool_id":"c1","tool_name":"read_file","tool_args":"{\"path\":\"a\"}",)"
      R"("requires_approval":true,"server_executed":null,"duration_ms":-5,"rounds":3,"extra":[1,2]})");
  ASSERT_TRUE(event) << event.error();
  EXPECT_EQ(event->kind, PipelineEventKind::ToolCall);
  EXPECT_EQ(event->tool_id, "c1");
  EXPECT_EQ(event->tool_args, R"({"path":"a"})");
  EXPECT_EQ(event->requires_approval, true);
  EXPECT_FALSE(event->server_executed);
  EXPECT_EQ(event->duration_ms, -5);
  EXPECT_EQ(event->rounds, 3);
}

// The kind may be an object whose single member is the wire name with a null value; 5 or {} as
// that value is refused below.
TEST(PipelineEventTest, AcceptsTheOneMemberObjectFormOfTheKind) {
  auto event = parse_pipeline_event(R"(  {"kind":{"agent.done":null},"total_output_tokens":9} )");
  ASSERT_TRUE(event) << event.error();
  EXPECT_EQ(event->kind, PipelineEventKind::Done);
  EXPECT_EQ(event->total_output_tokens, 9);
}

// The two large numbers are each one past the limit: 9223372036854775808 for a signed 64-bit
// duration and 2147483648 for a signed 32-bit round count. Neither may wrap around or be cut down.
TEST(PipelineEventTest, RefusesMalformedLines) {
  const char* cases[] = {
      R"({"kind":"agent.unknown"})",
      R"({"text":"no kind"})",
      R"({"kind":"agent.text_delta","text":1})",
      R"({"kind":"agent.text_delta","kind":"agent.done"})",
      R"({"kind":"agent.tool_end","duration_ms":1.5})",
      R"({"kind":"agent.tool_end","duration_ms":9223372036854775808})",
      R"({"kind":"agent.done","rounds":2147483648})",
      R"({"kind":"agent.done","requires_approval":"yes"})",
      R"({"kind":"agent.done"} trailing)",
      R"(["agent.done"])",
      R"({"kind":{"agent.done":5}})",
      R"({"kind":{"agent.done":{}}})",
      "[DONE] ",
  };
  for (const char* line : cases) EXPECT_FALSE(parse_pipeline_event(line)) << line;
}

// The names are listed in the order of the enumerators, values 0 to 6, because the loop casts its
// index to the kind. Reordering the enum breaks this test.
TEST(PipelineEventTest, WireNamesNameTheKindsInOrder) {
  const char* names[] = {"agent.thinking", "agent.tool_call_started", "agent.tool_call",
                         "agent.tool_end", "agent.text_delta",        "agent.done",
                         "agent.error"};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(kind_from_wire(names[i]), static_cast<PipelineEventKind>(i)) << names[i];
  }
  EXPECT_EQ(kind_from_wire("Agent.done"), std::nullopt);
}

// A marker has the kind of a text delta but no text, so code that adds up text has nothing to add
// for it.
TEST(PipelineEventTest, MarkersCarryOnlyTheirText) {
  auto marker = task_id_marker("t-9");
  EXPECT_EQ(marker.kind, PipelineEventKind::TextDelta);
  EXPECT_FALSE(marker.text);
  EXPECT_EQ(marker_task_id(marker), "t-9");
  EXPECT_FALSE(is_ping_marker(marker));
  EXPECT_TRUE(is_ping_marker(ping_marker()));
  EXPECT_FALSE(marker_task_id(ping_marker()));
}

TEST(PipelineErrorTest, DisplayTexts) {
  struct Case {
    PipelineError error;
    // Credit, usage limit and configuration errors show their detail as it is, even when empty;
    // the other kinds put a prefix before it.
    const char* text;
  } cases[] = {
      {{PipelineError::Kind::SignInRequired, "session expired"},
       "sign in required: session expired"},
      {{PipelineError::Kind::InsufficientCredits, "Top up."}, "Top up."},
      {{PipelineError::Kind::UsageLimit, ""}, ""},
      {{PipelineError::Kind::Network, "x"}, "network error: x"},
      {{PipelineError::Kind::TimedOut, "x"}, "timed out: x"},
      {{PipelineError::Kind::Parse, "x"}, "parse error: x"},
      {{PipelineError::Kind::Configuration, "Add a key."}, "Add a key."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text);
}

}  // namespace
}  // namespace kelmora::agent::pipeline
