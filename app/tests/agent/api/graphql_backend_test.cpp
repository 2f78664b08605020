#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <thread>

#include "kelmora/agent/api/backend.hpp"
#include "kelmora/api/client.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "settings/app_settings.hpp"

namespace kelmora::agent::api {
namespace {

using Json = nlohmann::json;

// A loopback "/query" endpoint answering every authenticated call with one scripted reply.
class GraphqlServer {
 public:
  GraphqlServer() {
    server_.Post("/query", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      bodies_.push_back(Json::parse(req.body));
      headers_.clear();
      for (const auto& [k, v] : req.headers) headers_[k] = v;
      res.status = status_;
      res.set_content(reply_, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~GraphqlServer() {
    server_.stop();
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void reply(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    reply_ = std::move(body);
  }
  std::vector<Json> bodies() {
    std::lock_guard lock(mutex_);
    return bodies_;
  }
  std::map<std::string, std::string> headers() {
    std::lock_guard lock(mutex_);
    return headers_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  int status_ = 200;
  std::string reply_ = "{}";
  std::vector<Json> bodies_;
  std::map<std::string, std::string> headers_;
};

std::shared_ptr<kelmora::api::ApiClient> signed_in(const std::string& origin) {
  kelmora::api::ApiClient::Options options;
  options.base_url = origin;
  options.exchange = [](std::string_view) -> std::expected<kelmora::api::Payload, std::string> {
    return kelmora::api::Payload{"access-1", "refresh-1", 3600, {"u", {}, {}, {}}};
  };
  auto client = std::make_shared<kelmora::api::ApiClient>(std::move(options));
  client->set_refresh_token("refresh-1");
  return client;
}

class GraphqlBackendTest : public ::testing::Test {
 protected:
  // No stored credentials of the machine's user are ever read.
  kelmora_common::testing::TempHome home_;
  GraphqlServer server_;
  std::shared_ptr<kelmora::api::ApiClient> client_ = signed_in(server_.origin());
  settings::AppSettings settings_;
  GraphqlBackend backend_{client_, [this] { return settings_; }};

  AgentStepRequest step() {
    AgentStepRequest r{"claude-sonnet-4-6", "sys", {}, {{"read_file", "Reads", "{}"}}};
    r.messages.push_back({"hi", {}, std::nullopt, StepRole::User});
    r.messages.push_back({"",
                          {{"c1", "read_file", "{}"}, {"c2", "grep", "{\"q\":1}"}},
                          std::nullopt,
                          StepRole::Assistant});
    r.messages.push_back({"text", {}, "c1", StepRole::Tool});
    return r;
  }
};

TEST_F(GraphqlBackendTest, AStepSendsItsInputAndReadsTheReply) {
  server_.reply(
      200,
      R"({"data":{"agentStep":{"toolCalls":[{"id":"t1","name":"grep","argsJson":"{}"}],"content":"ok"}}})");
  settings_.provider_keys.anthropic = "sk-1";
  auto result = backend_.agent_step(step());
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->content, "ok");
  EXPECT_EQ(result->tool_calls, (std::vector<StepToolCall>{{"t1", "grep", "{}"}}));

  auto body = server_.bodies().back();
  EXPECT_EQ(body["query"].get<std::string>(), kAgentStepDocument);
  EXPECT_EQ(kAgentStepDocument.size(), 221u);
  EXPECT_EQ(kReportBlockCompletedDocument.size(), 261u);
  const Json& input = body["variables"]["input"];
  EXPECT_EQ(input["modelName"], "claude-sonnet-4-6");
  EXPECT_FALSE(input["messages"][0].contains("toolCallsJson"));
  EXPECT_FALSE(input["messages"][0].contains("toolCallId"));
  EXPECT_EQ(
      input["messages"][1]["toolCallsJson"],
      R"([{"id":"c1","name":"read_file","args_json":"{}"},{"id":"c2","name":"grep","args_json":"{\"q\":1}"}])");
  EXPECT_EQ(input["messages"][2]["toolCallId"], "c1");
  EXPECT_EQ(input["messages"][2]["role"], "tool");
  EXPECT_EQ(input["tools"][0]["parametersJson"], "{}");
  EXPECT_EQ(server_.headers()["X-User-Api-Key"], "sk-1");
}

TEST_F(GraphqlBackendTest, StepFailures) {
  struct Case {
    int status;
    std::string reply;
    std::string message;
  } cases[] = {
      {200,
       R"({"errors":[{"message":"bad input"}],"data":{"agentStep":{"toolCalls":[],"content":""}}})",
       "internal error: bad input"},
      {200, R"({"errors":[]})", "internal error: The request failed. Please try again."},
      {200, R"({"errors":"nope"})", "internal error: The request failed. Please try again."},
      {200, R"({"errors":null,"data":{"agentStep":{"toolCalls":[],"content":null}}})",
       "internal error: parse agent_step response: invalid type for `content`: null, expected a "
       "string"},
      {200, R"({"data":{"agentStep":[[]]}})",
       "internal error: parse agent_step response: invalid length 1, expected struct "
       "GqlAgentStepResult with 2 elements"},
      {500, "down", "backend unavailable: server error 500: down"},
  };
  for (const auto& c : cases) {
    server_.reply(c.status, c.reply);
    auto result = backend_.agent_step(step());
    ASSERT_FALSE(result) << c.reply;
    EXPECT_EQ(result.error().message(), c.message) << c.reply;
  }
  server_.reply(200, R"({"data":[[[], "positional"]]})");
  EXPECT_EQ(backend_.agent_step(step())->content, "positional");
}

TEST_F(GraphqlBackendTest, AMissingKeyStopsTheStepBeforeAnyRequest) {
  settings_.allow_kelmora_fallback = false;
  auto result = backend_.agent_step(step());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, LlmCallError::Kind::Internal);
  EXPECT_TRUE(server_.bodies().empty());
}

TEST_F(GraphqlBackendTest, BlockReports) {
  BlockCompletedReport report{
      {"make", "/w", "out", std::nullopt, true}, {}, std::nullopt, 0, 0, std::nullopt};
  server_.reply(200,
                R"({"data":{"reportBlockCompleted":{"id":"1","explanation":"Missing file."}}})");
  auto analysis = backend_.report_block_completed(report);
  ASSERT_TRUE(analysis) << analysis.error().message();
  EXPECT_EQ(analysis->explanation, "Missing file.");
  EXPECT_FALSE(analysis->suggested_command);
  EXPECT_FLOAT_EQ(analysis->confidence, 1.0F);
  const Json input = server_.bodies().back()["variables"]["input"];
  EXPECT_EQ(
      input,
      Json::parse(
          R"({"command":"make","cwd":"/w","exitCode":-1,"modelName":"gpt-4o","outputText":"out"})"));

  server_.reply(200, R"({"data":{"reportBlockCompleted":null}})");
  EXPECT_EQ(backend_.report_block_completed(report).error().message(),
            "internal error: GraphQL response contains empty analysis data");
  server_.reply(200, R"({"data":null})");
  EXPECT_TRUE(backend_.report_block_completed(report).error().message().starts_with(
      "internal error: Failed to parse analysis response: "));

  const auto sent = server_.bodies().size();
  report.block.failed = false;
  EXPECT_EQ(backend_.report_block_completed(report).error(), LlmCallError::not_applicable());
  EXPECT_EQ(server_.bodies().size(), sent);
}

TEST_F(GraphqlBackendTest, WithoutASessionBothMutationsAskForSignIn) {
  client_->clear_session();
  auto step_result = backend_.agent_step(step());
  EXPECT_EQ(step_result.error(), LlmCallError::backend_unavailable(
                                     "Sign in required to perform self-healing diagnostics"));
  EXPECT_EQ(backend_.query({}).error(), LlmCallError::not_applicable());
}

}  // namespace
}  // namespace kelmora::agent::api
