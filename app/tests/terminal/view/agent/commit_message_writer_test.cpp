/*
 * Tests the writer that turns staged files into a commit message with one agent step. The fixture
 * makes a git repository with one commit and a staged edit, and the writer then runs over a
 * recording backend, over the real backend client talking HTTP to a local fake server, and as the
 * part a pane receives. In each case the staged diff goes out in the step's prompt and the answer
 * comes back as a trimmed message or as an error. Files have to be staged before the writer is
 * called, because the prompt is searched for the staged line.
 */
#include <cstdlib>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_backend.hpp"
#include "kelmora/agent/api/backend.hpp"
#include "kelmora/api/client.hpp"
#include "kelmora/git_status/git.hpp"
#include "kelmora/terminal/view/agent/agent_controller_port.hpp"
#include "kelmora/terminal/view/agent/agent_pane_parts.hpp"
#include "kelmora/terminal/view/git/commit_message.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "pembraui_core/core/headless.hpp"
#include "settings/app_settings.hpp"

namespace kelmora::terminal::view {
namespace {

namespace api = agent::api;

// The model: records the one step asked of it and answers with `reply` or `failure`.
class StepBackend final : public api::AgentApiBackend {
 public:
  // Set by a test before it calls the writer. agent_step returns a copy, so one value can answer
  // several calls.
  api::LlmResult<api::AgentStepResponse> reply;
  // Empty until a step arrives, which shows whether the writer reached this backend at all. A
  // later step replaces the earlier one.
  std::optional<api::AgentStepRequest> asked;

  // This and the next two calls answer with an error, so a writer that used anything but
  // agent_step would not get a message.
  api::LlmResult<api::AgentQueryResponse> query(api::AgentQuery) override {
    return std::unexpected(api::LlmCallError::not_applicable());
  }
  api::LlmResult<api::BlockAnalysis> report_block_completed(api::BlockCompletedReport) override {
    return std::unexpected(api::LlmCallError::not_applicable());
  }
  api::LlmResult<api::AgentQueryResponse> submit_tool_results(
      api::Uuid, std::vector<api::ActionResult>) override {
    return std::unexpected(api::LlmCallError::not_applicable());
  }
  api::LlmResult<api::AgentStepResponse> agent_step(api::AgentStepRequest request) override {
    asked = std::move(request);
    return reply;
  }
};

class CommitMessageWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pane's agent indexes its project with the real code index, whose model would be
    // fetched from the internet; these tests need no index and reach only loopback.
    ::setenv("KELMORA_INDEX_DISABLE", "1", 1);
    std::filesystem::create_directories(root_);
    git({"init", "-q"});
    // The temporary stream is closed at the end of the statement, so the content is on disk before
    // git add reads it.
    std::ofstream(root_ / "a.txt") << "one\n";
    git({"add", "."});
    git({"commit", "-q", "-m", "start"});
    // The second version is staged but not committed, which makes "+two" the one added line of the
    // staged diff.
    std::ofstream(root_ / "a.txt") << "one\ntwo\n";
    git({"add", "a.txt"});
  }
  void TearDown() override { ::unsetenv("KELMORA_INDEX_DISABLE"); }
  // The identity is passed with each command, because the temporary home has no git configuration
  // from which a commit could take an author.
  void git(std::vector<std::string> args) {
    ASSERT_TRUE(git_status::run_git_command({kelmora_common::GitUse::UserAction,
                                             root_,
                                             std::move(args),
                                             {"user.name=t", "user.email=t@example.com"}})
                    .has_value());
  }

  kelmora_common::testing::TempHome home_;
  // Initialised from home_, so it has to stay declared after it: members are built in the order of
  // their declaration.
  std::filesystem::path root_ = home_.root() / "repo";
  std::shared_ptr<StepBackend> backend_ = std::make_shared<StepBackend>();
};

TEST_F(CommitMessageWriterTest, OneStepWithTheSelectedModelAndTheReplyTrimmed) {
  api::AgentStepResponse response;
  // Has white space at both ends and a blank line inside. Only the ends may be trimmed, as the
  // blank line separates subject and body.
  response.content = "\n  feat: add two\n\nBody.\n  ";
  backend_->reply = response;
  auto writer = agent_commit_message_writer(backend_, [] { return std::string("model-x"); });
  auto message = writer(root_, {"a.txt"});
  ASSERT_TRUE(message.has_value()) << message.error().message();
  EXPECT_EQ(*message, "feat: add two\n\nBody.");
  ASSERT_TRUE(backend_->asked.has_value());
  EXPECT_EQ(backend_->asked->model_name, "model-x");
  EXPECT_TRUE(backend_->asked->tools.empty());
  ASSERT_EQ(backend_->asked->messages.size(), 1u);
  EXPECT_EQ(backend_->asked->messages[0].role, api::StepRole::User);
  // The leading plus shows that the prompt holds the diff and not just the file's content.
  EXPECT_NE(backend_->asked->messages[0].content.find("+two"), std::string::npos);
}

TEST_F(CommitMessageWriterTest, AFailedOrEmptyReplyIsAnErrorNotAMadeUpMessage) {
  backend_->reply = std::unexpected(api::LlmCallError{api::LlmCallError::Kind::RateLimited, {}});
  auto writer = agent_commit_message_writer(backend_, [] { return std::string("m"); });
  auto failed = writer(root_, {"a.txt"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "ask the model: rate limited");
  // The call itself succeeds here, but with no content. The same writer sees the new reply because
  // it shares the backend object.
  backend_->reply = api::AgentStepResponse{};
  auto empty = writer(root_, {"a.txt"});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message(), "ask the model: the reply was empty");
}

// Through the program's backend client, over HTTP to the loopback stand-in of the backend:
// of a staged change and a staged .env, the step holds the change's diff and nothing of the
// .env, and a server error is the writer's error, with no message made up.
TEST_F(CommitMessageWriterTest,
       TheBackendClientSendsTheDiffWithoutTheSecretsAndReportsAServerError) {
  std::ofstream(root_ / ".env") << "API_TOKEN=hunter2\n";
  git({"add", ".env"});
  kelmora::testing::FakeBackend fake;
  // The route handler and the test body both use `asked` and `status`, so both take this lock.
  std::mutex mutex;
  std::vector<kelmora::testing::Recorded> asked;
  int status = 200;
  fake.route("POST", "/query", [&](const kelmora::testing::Recorded& r) {
    std::lock_guard lock(mutex);
    asked.push_back(r);
    if (status != 200) return kelmora::testing::Reply{status, R"({"error":"unavailable"})"};
    // The content ends in an escaped newline, so the trimming is checked through the real client
    // too.
    return kelmora::testing::Reply{
        200, R"({"data":{"agentStep":{"toolCalls":[],"content":"feat: add two\n"}}})"};
  });
  kelmora::api::ApiClient::Options options;
  options.base_url = fake.origin();
  // Takes the place of the token exchange: whatever refresh token comes in, it hands out
  // "access-1", which the Authorization check below expects to find in the request.
  options.exchange = [](std::string_view) -> std::expected<kelmora::api::Payload, std::string> {
    return kelmora::api::Payload{"access-1", "refresh-1", 3600, {"u", {}, {}, {}}};
  };
  auto client = std::make_shared<kelmora::api::ApiClient>(std::move(options));
  client->set_refresh_token("refresh-1");
  auto backend =
      std::make_shared<api::GraphqlBackend>(client, [] { return settings::AppSettings{}; });
  auto writer =
      agent_commit_message_writer(backend, [] { return std::string("claude-sonnet-4-6"); });

  // The git panel sends the files it picks of the two staged ones.
  const std::vector<std::string> sent = commit_message_files({"a.txt", ".env"}).sent;
  auto message = writer(root_, sent);
  ASSERT_TRUE(message.has_value()) << message.error().message();
  EXPECT_EQ(*message, "feat: add two");
  std::vector<kelmora::testing::Recorded> requests;
  {
    // Copied under the lock, so the assertions below can read the requests without holding it.
    std::lock_guard lock(mutex);
    requests = asked;
  }
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].headers["Authorization"], "Bearer access-1");
  const auto body = nlohmann::json::parse(requests[0].body);
  const auto& input = body["variables"]["input"];
  EXPECT_EQ(input["modelName"], "claude-sonnet-4-6");
  ASSERT_EQ(input["messages"].size(), 1u);
  const std::string prompt = input["messages"][0]["content"].get<std::string>();
  EXPECT_NE(prompt.find("+two"), std::string::npos) << prompt;
  // The whole body is searched, not just the prompt, so the .env content would be noticed in any
  // field of the request.
  EXPECT_EQ(requests[0].body.find("hunter2"), std::string::npos);
  EXPECT_EQ(requests[0].body.find("API_TOKEN"), std::string::npos);

  {
    std::lock_guard lock(mutex);
    // Switches the handler to its error branch. The writer and client stay the same, so this is a
    // failure after an earlier success.
    status = 503;
  }
  auto failed = writer(root_, sent);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().message().starts_with("ask the model: backend unavailable"))
      << failed.error().message();
}

// A program's pane writes its messages through the one-shot backend the start-up
// registered for the panes, not through a backend client of its own.
TEST_F(CommitMessageWriterTest, APaneWritesThroughTheOneShotBackendTheStartUpRegistered) {
  api::AgentStepResponse response;
  response.content = "fix: two";
  backend_->reply = response;
  auto loop = pembraui_core::core::HeadlessLoop::create(kelmora_common::real_clock());
  ASSERT_TRUE(loop.has_value()) << loop.error().message();
  TerminalViewParts parts;
  loop->app().update([&](pembraui_core::core::AppContext& cx) {
    // Registered before the parts are added, since add_agent_stack_parts is expected to pick up
    // this backend for the pane's writer.
    cx.register_singleton(PaneAgentServices{{nullptr, backend_, {}}});
    add_agent_stack_parts(cx, root_, parts);
  });
  ASSERT_TRUE(parts.commit_messages);
  ASSERT_TRUE(parts.self_heal);
  auto message = parts.commit_messages(root_, {"a.txt"});
  ASSERT_TRUE(message.has_value()) << message.error().message();
  EXPECT_EQ(*message, "fix: two");
  EXPECT_TRUE(backend_->asked.has_value());
  // The parts were built with the loop's app context, so they are released while the loop is still
  // up.
  parts = {};
  loop->shut_down();
}

}  // namespace
}  // namespace kelmora::terminal::view
