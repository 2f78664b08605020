#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "kelmora/agent/api/backend.hpp"
#include "kelmora_common/testing/log_capture.hpp"

namespace kelmora::agent::api {
namespace {

template <typename T>
const T& as(const AgentAction& a) {
  return std::get<T>(a.kind);
}

BlockSummary failed_block(std::string command, std::optional<int> exit_code,
                          std::string output = "") {
  return BlockSummary{std::move(command), "/tmp", std::move(output), exit_code, true};
}

TEST(MockBackendTest, StepCallsReadFileUntilAToolAnswered) {
  MockBackend mock;
  AgentStepRequest request{
      "m", "sys", {{"fix it", {}, std::nullopt, StepRole::User}}, {{"read_file", "", "{}"}}};
  auto first = mock.agent_step(request);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->tool_calls.size(), 1u);
  EXPECT_EQ(first->tool_calls[0],
            (StepToolCall{"mock_call_1", "read_file", R"({"path":"src/main.rs"})"}));
  EXPECT_EQ(first->content, "");

  request.messages.push_back({"file text", {}, "mock_call_1", StepRole::Tool});
  auto second = mock.agent_step(request);
  EXPECT_TRUE(second->tool_calls.empty());
  EXPECT_EQ(second->content.size(), 130u);

  request.messages.pop_back();
  request.tools.clear();
  EXPECT_TRUE(mock.agent_step(request)->tool_calls.empty());
}

TEST(MockBackendTest, BlockReports) {
  MockBackend mock;
  BlockCompletedReport cargo{failed_block("cargo test", 101), {}, "main", 0, 0, std::nullopt};
  auto a = mock.report_block_completed(cargo);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->explanation,
            "The cargo command `cargo test` exited with code 101 (branch `main`). Check the output "
            "above for compiler errors.");
  EXPECT_EQ(a->suggested_command, "cargo build 2>&1 | head -50");
  EXPECT_FLOAT_EQ(a->confidence, 0.85F);

  BlockCompletedReport npm{
      failed_block("npm test", std::nullopt), {}, std::nullopt, 0, 0, std::nullopt};
  auto b = mock.report_block_completed(npm);
  EXPECT_EQ(b->explanation, "Command `npm test` failed with exit code -1.");
  EXPECT_EQ(b->suggested_command, "echo 're-run with verbose flags'");
  EXPECT_FLOAT_EQ(b->confidence, 0.6F);

  BlockCompletedReport rich{
      failed_block("make", 2),
      {"a.c", "b.c", "c.c", "d.c", "e.c"},
      std::nullopt,
      1,
      2,
      std::vector<FileContent>{
          {"x.c", std::nullopt}, {"a.c", "1\r\n2\n3\n4\n5\n6\n"}, {"b.c", "only\n"}}};
  EXPECT_EQ(mock.report_block_completed(rich)->explanation,
            "Command `make` failed with exit code 2 (1 changed, 2 untracked; relevant files: a.c, "
            "b.c, c.c) [files: a.c: 1 | 2 | 3 | 4 | 5; b.c: only].");

  npm.block.failed = false;
  EXPECT_EQ(mock.report_block_completed(npm).error(), LlmCallError::not_applicable());
}

TEST(DescribedItemSummary, FirstFiveLinesOnOneLine) {
  struct Case {
    std::optional<std::string_view> description;
    std::optional<std::string> line;
  } cases[] = {
      {"compile the package\nrun the tests", "build: compile the package | run the tests"},
      {"1\n2\n3\n4\n5\n6\n7", "build: 1 | 2 | 3 | 4 | 5"},
      {"compile the package\r\nrun the tests\r\n", "build: compile the package | run the tests"},
      // A final line feed ends the last line; it starts no empty one.
      {"only\n", "build: only"},
      // Only a carriage return before a line feed goes; others are text.
      {"a\rb\r", "build: a\rb\r"},
      {"\n\nthird", "build:  |  | third"},
      {"", "build: "},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(described_item_summary({"build", c.description}), c.line)
        << c.description.value_or("<none>");
  }
}

TEST(MockBackendTest, FileExcerptsLeaveOutUnreadFilesAndKeepEmptyOnes) {
  MockBackend mock;
  BlockCompletedReport report{
      failed_block("make", 2),
      {},
      std::nullopt,
      0,
      0,
      std::vector<FileContent>{
          {"gone.c", std::nullopt}, {"crlf.c", "a\r\nb\r\n"}, {"empty.c", ""}, {"lf.c", "a\nb"}}};
  EXPECT_EQ(
      mock.report_block_completed(report)->explanation,
      "Command `make` failed with exit code 2 [files: crlf.c: a | b; empty.c: ; lf.c: a | b].");
}

TEST(MockBackendTest, QueryRules) {
  MockBackend mock;
  auto deploy = mock.query({"Deploy the app", "/w", {}, std::nullopt, std::nullopt});
  ASSERT_EQ(deploy->actions.size(), 3u);
  EXPECT_EQ(as<action::RunCommand>(deploy->actions[1]).command, "echo 'mock deploy step'");
  EXPECT_EQ(as<action::RunCommand>(deploy->actions[1]).reason,
            "Executing deploy step for: Deploy the app");
  EXPECT_TRUE(deploy->actions[1].requires_approval);
  EXPECT_FALSE(deploy->actions[0].requires_approval);
  EXPECT_NE(deploy->actions[0].id, deploy->actions[1].id);

  auto why = mock.query({"why did it fail", "/w", {}, std::nullopt, std::nullopt});
  EXPECT_EQ(as<action::Message>(why->actions[0]).text,
            "No recent failures found. Everything looks good!");
  auto why_failed =
      mock.query({"why did it fail", "/w", {failed_block("ls x", 2)}, std::nullopt, std::nullopt});
  EXPECT_EQ(as<action::Message>(why_failed->actions[0]).text,
            "The last command `ls x` failed (exit 2). No output captured.");
  auto explain = mock.query(
      {"Explain", "/w", {failed_block("ls x", 2, "a\nb\nc\nd")}, std::nullopt, std::nullopt});
  EXPECT_EQ(as<action::Message>(explain->actions[0]).text,
            "The last command `ls x` failed (exit 2). Output: a b c");

  for (const char* q : {"fix", "fix it"}) {
    auto fix = mock.query({q, "/w", {failed_block("cargo b", 1)}, std::nullopt, std::nullopt});
    ASSERT_EQ(fix->actions.size(), 3u) << q;
    EXPECT_EQ(as<action::RunCommand>(fix->actions[1]).command, "cargo build 2>&1 | head -50");
    EXPECT_EQ(as<action::RunCommand>(fix->actions[1]).reason, "Attempting to fix the last error");
  }
  auto prefix = mock.query({"prefix", "/w", {failed_block("x", 1)}, std::nullopt, std::nullopt});
  EXPECT_EQ(as<action::Message>(prefix->actions[0]).text, "Mock agent received your query.");

  auto where = mock.query({"where is main", "/w", {}, "repo", std::filesystem::path("/repo")});
  ASSERT_EQ(where->actions.size(), 1u);
  EXPECT_EQ(as<action::SearchCodebase>(where->actions[0]).repo_root, "/repo");
  auto find = mock.query({"find x", "/w", {}, std::nullopt, std::filesystem::path("/repo")});
  EXPECT_EQ(as<action::SearchCodebase>(find->actions[0]).repo_root, "/w");
}

TEST(MockBackendTest, ToolResults) {
  MockBackend mock;
  const Uuid id = random_uuid();
  auto none = mock.submit_tool_results(id, {});
  EXPECT_EQ(none->conversation_id, id);
  EXPECT_EQ(as<action::Message>(none->actions[0]).text, "Received 0 tool results. Continuing...");
  EXPECT_EQ(as<action::RunCommand>(none->actions[1]).command, "cargo build");
  auto grep = mock.submit_tool_results(
      id, {{action::Grep{"x", "."}, ""}, {action::RunCommand{"ls", ""}, ""}});
  EXPECT_EQ(as<action::Message>(grep->actions[0]).text,
            "Grep matched pattern. Recommending command to run:");
}

TEST(CreateAgentBackendTest, ChoosesByTheVariable) {
  struct Case {
    const char* value;  // nullptr: unset
    bool mock;
    bool warns;
  } cases[] = {{nullptr, false, false},   {"", false, false},    {"graphql", false, false},
               {"GraphQL", false, false}, {"MoCk", true, false}, {" mock", false, true},
               {"other", false, true}};
  for (const auto& c : cases) {
    if (c.value) {
      setenv("KELMORA_AGENT_API", c.value, 1);
    } else {
      unsetenv("KELMORA_AGENT_API");
    }
    kelmora_common::testing::LogCapture logs;
    auto backend = create_agent_backend();
    EXPECT_EQ(dynamic_cast<MockBackend*>(backend.get()) != nullptr, c.mock)
        << (c.value ? c.value : "unset");
    EXPECT_EQ(logs.contains("is unknown; using graphql backend (supported: graphql, mock)"),
              c.warns);
  }
  unsetenv("KELMORA_AGENT_API");
}

TEST(AgentStepThreadTest, SendsOneResultAndToleratesAGoneReceiver) {
  auto backend = std::make_shared<MockBackend>();
  auto [sender, receiver] = kelmora_common::make_channel<LlmResult<AgentStepResponse>>();
  agent_step_thread(sender, AgentStepRequest{}, backend);
  sender = {};
  auto got = receiver.recv();
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->has_value());
  EXPECT_FALSE(receiver.recv());

  auto [late, gone] = kelmora_common::make_channel<LlmResult<AgentStepResponse>>();
  gone = {};
  agent_step_thread(std::move(late), AgentStepRequest{}, backend);
}

}  // namespace
}  // namespace kelmora::agent::api
