/*
 * Checks how a task is created, how tool results are posted and how failures turn into pipeline
 * errors. The fixture tests send real requests to the scripted backend and then judge two sides:
 * the returned value and the request the backend recorded. The plain tests call the mapping,
 * reset-time and id checks directly, without a server. Several expectations compare raw JSON text,
 * so the order of members counts there.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kelmora/agent/pipeline/tasks.hpp"
#include "task_backend.hpp"

namespace kelmora::agent::pipeline {
namespace {

using testing::Reply;
using testing::TaskBackend;
using testing::TestServices;
using Json = nlohmann::json;

// backend_ must be declared before env_, whose constructor reads the backend's port; it is also
// destroyed after it.
class TasksTest : public ::testing::Test {
 protected:
  TaskBackend backend_;
  TestServices env_{backend_};

  // Takes the newest request under the prefix, which is a creation only as long as the test has
  // opened no stream and posted no tool result since.
  Json last_create_body() {
    auto posts = backend_.requests("/api/v1/agent/tasks");
    EXPECT_FALSE(posts.empty());
    return Json::parse(posts.back().body);
  }
};

// The last history entry is the message being asked, so it leaves "messages" and its image moves
// to the top-level "attachments"; the image of the earlier user message stays with that message.
TEST_F(TasksTest, CreateSendsHistoryWithoutTheCurrentMessageAndItsImagesOnTop) {
  // The catalogue is set on a copy, so the services held by env_ stay as they were.
  auto services = std::make_shared<BackendServices>(*env_.services);
  services->tool_catalog = [] {
    ToolCatalog c;
    c.mcp_tools = {{"mcp__fs__read", "Reads", R"({"type":"object","properties":{"p":{}}})"}};
    // This schema is deliberately not JSON: the request must then carry an empty object schema
    // instead of failing.
    c.local_tools = {{"run_command", "Runs", "not json"}};
    return c;
  };
  std::vector<ChatMessage> history{
      {"user", "first", {{"image/png", "AAA", "a.png", {}}}},
      {"assistant", "answer", {}},
      {"user", "now", {{"image/jpeg", "BBB", "b.jpg", {}}}},
  };
  auto id = create_task(*services, "claude-sonnet-4-6", "SYS", "now", history, "coordinator");
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(*id, "task-1");

  auto posts = backend_.requests("/api/v1/agent/tasks");
  ASSERT_EQ(posts.size(), 1u);
  // Members in ascending order of their names.
  EXPECT_EQ(posts[0].body.rfind(R"({"agent_mode":"coordinator","attachments":)", 0), 0u)
      << posts[0].body;
  Json body = Json::parse(posts[0].body);
  EXPECT_EQ(
      body["messages"],
      Json::parse(R"([{"attachments":[{"data":"AAA","media_type":"image/png","type":"image"}],)"
                  R"("content":"first","role":"user"},{"content":"answer","role":"assistant"}])"));
  EXPECT_EQ(body["attachments"],
            Json::parse(R"([{"data":"BBB","media_type":"image/jpeg","type":"image"}])"));
  EXPECT_EQ(body["model_name"], "claude-sonnet-4-6");
  EXPECT_EQ(body["query"], "now");
  EXPECT_EQ(body["system"], "SYS");
  ASSERT_EQ(body["extra_tools"].size(), 2u);
  EXPECT_EQ(body["extra_tools"][0]["name"], "mcp__fs__read");
  EXPECT_EQ(body["extra_tools"][1]["parameters"],
            Json::parse(R"({"type":"object","properties":{}})"));
  EXPECT_EQ(posts[0].headers["Authorization"], "Bearer access-1");
  EXPECT_EQ(posts[0].headers["X-Fallback-Allowed"], "true");
}

TEST_F(TasksTest, OneMessageGivesAnEmptyHistoryAndAnAssistantLastSendsNoAttachments) {
  ASSERT_TRUE(create_task(*env_.services, "m", "", "q", {{"user", "q", {}}}, ""));
  // The only message is the current one, so nothing is left for the history, yet "messages" is
  // still sent, as an empty array.
  EXPECT_EQ(last_create_body()["messages"], Json::array());
  EXPECT_FALSE(last_create_body().contains("attachments"));

  // An image on a closing assistant message is not part of the user's request and must not be sent
  // as one.
  ASSERT_TRUE(
      create_task(*env_.services, "m", "", "q", {{"assistant", "a", {{"image/png", "X"}}}}, ""));
  EXPECT_FALSE(last_create_body().contains("attachments"));
}

TEST_F(TasksTest, ModelHeadersAreSentInOrderAndAMissingKeyIsAConfigurationError) {
  env_.settings.provider_keys.anthropic = "sk-ant";
  env_.settings.allow_kelmora_fallback = false;
  // The Anthropic key covers this model, so the call goes through although fallback is off.
  ASSERT_TRUE(create_task(*env_.services, "claude-x", "", "q", {}, ""));
  auto headers = backend_.requests("/api/v1/agent/tasks").back().headers;
  EXPECT_EQ(headers["X-User-Api-Key"], "sk-ant");
  EXPECT_EQ(headers["X-Fallback-Allowed"], "false");

  // No key has been set for this model and fallback is off, so the call is refused locally; the
  // request count staying at 1 below shows that nothing was sent.
  auto refused = create_task(*env_.services, "gpt-4o", "", "q", {}, "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, PipelineError::Kind::Configuration);
  EXPECT_TRUE(refused.error().message().starts_with("Kelmora key fallback is disabled"));
  EXPECT_EQ(backend_.requests("/api/v1/agent/tasks").size(), 1u);
}

// Each row gives a creation reply and the exact kind and message expected. A readable "error"
// string replaces the default text for 402, while a 429 without a usable wait gives an empty
// message. A 200 can fail too: the task id becomes part of later request paths, so "../admin" is
// rejected.
TEST_F(TasksTest, RefusalsMapToPipelineErrors) {
  struct Case {
    Reply reply;
    PipelineError::Kind kind;
    std::string text;
  } cases[] = {
      {{402, R"({"error":"No credits left."})"},
       PipelineError::Kind::InsufficientCredits,
       "No credits left."},
      {{402, ""},
       PipelineError::Kind::InsufficientCredits,
       "Insufficient credits. Please top up your balance."},
      {{429, R"({"error":"limit hit, please wait"})"}, PipelineError::Kind::UsageLimit, ""},
      {{429, "not json"}, PipelineError::Kind::UsageLimit, ""},
      {{500, "boom"}, PipelineError::Kind::Network, "network error: server error 500: boom"},
      {{200, R"({"task_id":"t1"})"},
       PipelineError::Kind::Parse,
       "parse error: missing field `status`"},
      {{200, R"({"task_id":"../admin","status":"ok"})"},
       PipelineError::Kind::Parse,
       "parse error: task id is not a plain token"},
      // Last: the client answers a second 401 by signing out.
      {{401, R"({"error":"token revoked"})"},
       PipelineError::Kind::SignInRequired,
       "sign in required: session expired"},
  };
  for (const auto& c : cases) {
    backend_.on_create([&](const testing::Request&) { return c.reply; });
    auto result = create_task(*env_.services, "m", "", "q", {}, "");
    ASSERT_FALSE(result) << c.reply.status;
    EXPECT_EQ(result.error().kind, c.kind) << c.reply.body;
    EXPECT_EQ(result.error().message(), c.text) << c.reply.body;
  }
}

// A failure reported by the client, even a parse error, becomes a network error with the inner
// text kept; the parse kind is for a successful reply with unusable content.
TEST(MapCreateErrorTest, ABackendErrorThatIsNotAStringGivesNoDetail) {
  const auto now = std::chrono::system_clock::now();
  auto e = map_create_error(kelmora::api::ApiError::server(401, R"({"error":5})"), now);
  EXPECT_EQ(e, (PipelineError{PipelineError::Kind::SignInRequired, ""}));
  EXPECT_EQ(map_create_error(kelmora::api::ApiError::network("refused"), now).message(),
            "network error: network error: refused");
  EXPECT_EQ(map_create_error(kelmora::api::ApiError::parse("bad"), now).message(),
            "network error: parse error: bad");
}

TEST(UsageLimitTest, ResetTimeIsTheLocalClockAfterTheWait) {
  // The result is local time, so the zone is pinned; tzset() makes the C library pick up the
  // change. It applies to the whole process and is not restored.
  setenv("TZ", "UTC", 1);
  tzset();
  // 2026-12-16 14:03:00 UTC
  const auto now = std::chrono::system_clock::from_time_t(1797516180);
  // 14:03:00 plus 2m 30s is 14:05:30, shown as 2:05 PM: seconds are dropped, not rounded.
  EXPECT_EQ(usage_limit_reset_time("Limit reached, please wait 2m 30s", now), "2:05 PM");
  EXPECT_EQ(usage_limit_reset_time("please wait 1h 30m then retry", now), "3:33 PM");
  EXPECT_EQ(usage_limit_reset_time("please wait 45s", now), "2:03 PM");
  EXPECT_EQ(usage_limit_reset_time("please wait", now), "");
  // A number without a unit is not a duration, so no time is given.
  EXPECT_EQ(usage_limit_reset_time("please wait 12", now), "");
  EXPECT_EQ(usage_limit_reset_time("no marker 5m", now), "");
  // Reading stops at the second marker: 14:03 plus 10h is 12:03 AM, whereas adding the 5m as well
  // would give 12:08 AM.
  EXPECT_EQ(usage_limit_reset_time("please wait 10h please wait 5m", now), "12:03 AM");
}

TEST_F(TasksTest, ToolResultsArePostedToTheTaskAndFailuresAreNetworkErrors) {
  ASSERT_TRUE(post_tool_result(*env_.services, "task-7", "call-1", "", true));
  auto posts = backend_.requests("/api/v1/agent/tasks/task-7/tool_results");
  ASSERT_EQ(posts.size(), 1u);
  // An empty output is still sent as a member, not left out.
  EXPECT_EQ(posts[0].body, R"({"call_id":"call-1","is_error":true,"output":""})");

  backend_.on_tool_result([](const testing::Request&) { return Reply{500, "nope"}; });
  auto failed = post_tool_result(*env_.services, "task-7", "call-2", "out", false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "network error: server error 500: nope");

  EXPECT_FALSE(post_tool_result(*env_.services, "a/../b", "c", "o", false));
}

// The rejected ids are empty or hold a character that would matter in a path or query, a space or
// a non-ASCII letter. The last check shows that length is limited too: 129 plain letters fail.
TEST(TaskIdTest, OnlyPlainTokensPass) {
  EXPECT_TRUE(is_valid_task_id("Task_01-abc"));
  for (const char* bad : {"", "a/b", "..", "a b", "a?x=1", "a%2F", "é"}) {
    EXPECT_FALSE(is_valid_task_id(bad)) << bad;
  }
  EXPECT_FALSE(is_valid_task_id(std::string(129, 'a')));
}

}  // namespace
}  // namespace kelmora::agent::pipeline
