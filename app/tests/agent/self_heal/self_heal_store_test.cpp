#include "kelmora/agent/self_heal/self_heal_store.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "kelmora_common/process.hpp"

namespace {

namespace sh = kelmora::agent::self_heal;
using namespace std::chrono_literals;

// The backend's analysis endpoint on loopback; `hold` keeps answers back until released.
class FakeAnalysisBackend {
 public:
  FakeAnalysisBackend() {
    server_.Post("/analyze", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::unique_lock lock(mutex);
        bodies.push_back(req.body);
        released.wait(lock, [this] { return !hold; });
      }
      res.status = status;
      res.set_content(reply, "application/json");
    });
    port = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FakeAnalysisBackend() {
    release();
    server_.stop();
    thread_.join();
  }
  void release() {
    std::lock_guard lock(mutex);
    hold = false;
    released.notify_all();
  }
  std::size_t requests() {
    std::lock_guard lock(mutex);
    return bodies.size();
  }

  std::mutex mutex;
  std::condition_variable released;
  bool hold = false;
  std::vector<std::string> bodies;
  std::string reply = "{}";
  int status = 200;
  int port = 0;

 private:
  httplib::Server server_;
  std::thread thread_;
};

// The analysis call over HTTP, as the application's API client would make it.
class HttpSelfHealApi : public kelmora::agent::api::AgentApiBackend {
 public:
  using Error = kelmora::agent::api::LlmCallError;
  template <typename T>
  using Result = kelmora::agent::api::LlmResult<T>;

  explicit HttpSelfHealApi(int port) : port_(port) {}
  Result<sh::BlockAnalysis> report_block_completed(
      kelmora::agent::api::BlockCompletedReport report) override {
    if (!report.block.failed) return std::unexpected(Error::not_applicable());
    httplib::Client client("127.0.0.1", port_);
    const nlohmann::json body{{"command", report.block.command},
                              {"exit_code", report.block.exit_code.value_or(-1)},
                              {"output", report.block.output}};
    auto res = client.Post("/analyze", body.dump(), "application/json");
    if (!res) return std::unexpected(Error::backend_unavailable("no answer"));
    if (res->status == 429) return std::unexpected(Error{Error::Kind::RateLimited, {}});
    if (res->status != 200) return std::unexpected(Error::internal(std::to_string(res->status)));
    const auto reply = nlohmann::json::parse(res->body, nullptr, false);
    if (!reply.is_object()) return std::unexpected(Error::internal("bad reply"));
    sh::BlockAnalysis analysis;
    analysis.explanation = reply.value("explanation", "");
    if (reply.contains("command")) analysis.suggested_command = reply["command"];
    if (reply.contains("refresh")) analysis.rotated_refresh_token = reply["refresh"];
    if (reply.contains("access")) analysis.rotated_access_token = reply["access"];
    if (reply.contains("expires")) analysis.rotated_access_token_expires_in = reply["expires"];
    return analysis;
  }
  Result<kelmora::agent::api::AgentQueryResponse> query(kelmora::agent::api::AgentQuery) override {
    return std::unexpected(Error::not_applicable());
  }
  Result<kelmora::agent::api::AgentQueryResponse> submit_tool_results(
      kelmora::agent::api::Uuid, std::vector<kelmora::agent::api::ActionResult>) override {
    return std::unexpected(Error::not_applicable());
  }
  Result<kelmora::agent::api::AgentStepResponse> agent_step(
      kelmora::agent::api::AgentStepRequest) override {
    return std::unexpected(Error::not_applicable());
  }

 private:
  int port_;
};

class SelfHealStoreTest : public ::testing::Test {
 protected:
  FakeAnalysisBackend fake;
  std::shared_ptr<HttpSelfHealApi> api = std::make_shared<HttpSelfHealApi>(fake.port);
  kelmora_common::ManualClock clock;
  std::vector<std::string> events;
  sh::SelfHealStore store{api, "/tmp", clock, [this](const sh::SelfHealEvent& e) {
                            events.push_back(std::visit(
                                [](const auto& v) -> std::string {
                                  using T = std::decay_t<decltype(v)>;
                                  if constexpr (std::is_same_v<T, sh::AnalysisReady>) {
                                    return "ready";
                                  } else if constexpr (std::is_same_v<T, sh::TokensRotated>) {
                                    return "tokens";
                                  } else {
                                    return "changed";
                                  }
                                },
                                e));
                          }};

  // A real failing command, run to its end.
  static sh::SelfHealContext failed_block() {
    auto run = kelmora_common::run_process(
        {.argv = {"sh", "-c", "echo 'src/main.rs:3: cannot find value' >&2; exit 3"}});
    EXPECT_TRUE(run.has_value());
    sh::SelfHealContext context;
    context.snapshot = {.block_id = 7,
                        .command = "cargo build",
                        .exit_code = run->status.code,
                        .output_text = run->err,
                        .failed = !run->status.success()};
    context.project =
        kelmora::agent::context::project_context::scan_project("/tmp", nullptr, run->err);
    return context;
  }

  // Workers are detached: let every one drop its handle to the API before the backend and the
  // process go away.
  void TearDown() override {
    fake.release();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (api.use_count() > 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    EXPECT_EQ(api.use_count(), 2);  // the fixture and the store
  }

  void poll_until_settled() {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (store.has_pending() && std::chrono::steady_clock::now() < deadline) {
      store.poll();
      std::this_thread::yield();
    }
    ASSERT_FALSE(store.has_pending());
  }
};

TEST_F(SelfHealStoreTest, AnalysesAFailedCommand) {
  fake.reply = R"({"explanation":"missing value","command":"cargo fix"})";
  const auto context = failed_block();
  EXPECT_EQ(context.project.mentioned_files.front(), "src/main.rs");
  store.analyze_block(7, context);
  ASSERT_TRUE(std::holds_alternative<sh::state::Analyzing>(*store.entry(7)));
  poll_until_settled();
  const auto* ready = std::get_if<sh::state::Ready>(store.entry(7));
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->analysis.suggested_command, "cargo fix");
  EXPECT_EQ(events, (std::vector<std::string>{"changed", "ready", "changed"}));
  EXPECT_NE(fake.bodies.at(0).find("\"exit_code\":3"), std::string::npos);
}

TEST_F(SelfHealStoreTest, SecondRequestWhileAnalysingIsIgnored) {
  fake.hold = true;
  fake.reply = R"({"explanation":"x","refresh":"r","access":"a","expires":60})";
  store.analyze_block(7, failed_block());
  store.analyze_block(7, failed_block());
  store.dismiss(7);
  fake.release();
  poll_until_settled();
  EXPECT_EQ(fake.requests(), 1u);
  // The late result replaces the dismissal; all three tokens are passed on first.
  EXPECT_TRUE(std::holds_alternative<sh::state::Ready>(*store.entry(7)));
  EXPECT_EQ(events, (std::vector<std::string>{"changed", "changed", "tokens", "ready", "changed"}));
}

TEST_F(SelfHealStoreTest, ErrorsBecomeMessages) {
  struct Case {
    int status;
    bool failed;
    const char* message;
  };
  const Case cases[] = {
      {200, false, "Analysis not applicable for this block."},
      {429, true, "rate limited"},
      {500, true, "internal error: 500"},
  };
  sh::BlockId block = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    fake.status = c.status;
    fake.reply = "{}";
    auto context = failed_block();
    context.snapshot.failed = c.failed;
    store.analyze_block(block, context);
    poll_until_settled();
    const auto* error = std::get_if<sh::state::Error>(store.entry(block));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, c.message);
    ++block;
  }
}

TEST_F(SelfHealStoreTest, AnAnalysisThatNeverAnswersTimesOut) {
  fake.hold = true;
  store.analyze_block(7, failed_block());
  store.poll();
  EXPECT_TRUE(store.has_pending());
  clock.advance(sh::SelfHealStore::kAnalysisTimeout);
  store.poll();
  EXPECT_FALSE(store.has_pending());
  const auto* error = std::get_if<sh::state::Error>(store.entry(7));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "Analysis timed out.");
}

}  // namespace
