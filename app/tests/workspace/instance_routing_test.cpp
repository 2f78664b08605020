/*
 * Feeds single-instance messages and opened links through the routing functions and checks which
 * handler each one sets off. The fixture builds a real sign-in manager and replaces the route
 * hooks with recorders: counters for opened windows and redraws, a list of MCP links, and a list
 * of the manager's events. A link the sign-in refuses shows only in the captured log. Most tests
 * call the routing functions directly; one sends lines through the channel given to the manager,
 * which handles them when the test runs the timer queue.
 */
#include "workspace/instance_routing.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "kelmora/api/client.hpp"
#include "kelmora/auth/testing/timer_queue.hpp"
#include "kelmora_common/clock.hpp"
#include "kelmora_common/testing/log_capture.hpp"
#include "kelmora_common/testing/temp_home.hpp"

namespace kelmora::workspace {
namespace {

using Kind = auth::AuthEvent::Kind;

// Timers run when the test says so; background jobs (network) never run.
class QuietRunner : public auth::TimerQueue {
 public:
  using TimerQueue::TimerQueue;
  // Drops the job without running it, so no test waits for a network answer or depends on one.
  void spawn(std::string, std::move_only_function<void()>) override {}
  // Repeats because a callback may queue another timer that is already due. The manual clock
  // stands still meanwhile, so a timer set for later stays queued.
  void run_all() {
    while (run_due() > 0) {
    }
  }
};

class InstanceRoutingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [tx, rx] = kelmora_common::make_channel<api::Unit>();
    expired_tx_ = tx;
    api_ = std::make_shared<api::ApiClient>(
        api::ApiClient::Options{"http://127.0.0.1:9", &clock_, tx, {}});
    // Only the link test comes from the standard routes. `open_urls` stays unset, so links go
    // straight to the handlers below.
    routes_.is_mcp_callback = DeepLinkRoutes::standard().is_mcp_callback;
    routes_.handle_mcp_callback = [this](std::string_view url) { mcp_.emplace_back(url); };
    routes_.open_workspace_window = [this] { ++opened_; };
    routes_.request_redraw_all = [this] { ++redraws_; };

    auth::AuthManager::Options options;
    options.runner = &runner_;
    options.api = api_;
    options.session_expired = std::move(rx);
    options.instance_lines = std::move(lines_rx_);
    // Built after the hooks are filled in: a handler that copies `routes_` would otherwise hold
    // empty ones.
    options.instance_line_handler = instance_line_handler(routes_);
    options.web_origin = "http://127.0.0.1:9";
    manager_ = std::make_unique<auth::AuthManager>(std::move(options));
    manager_->subscribe([this](const auth::AuthEvent& e) { events_.push_back(e.kind); });
    // Lets the work queued by construction finish, then forgets its events, so each test sees only
    // what its own messages cause.
    runner_.run_all();
    events_.clear();
  }
  // Members are destroyed in reverse order, which would take `events_`, `mcp_` and `routes_`
  // before the manager whose callbacks use them. Resetting it here ends it while they still exist.
  void TearDown() override { manager_.reset(); }

  kelmora_common::testing::TempHome home_;
  kelmora_common::ManualClock clock_;
  QuietRunner runner_{clock_};
  kelmora_common::Sender<api::Unit> expired_tx_;
  std::pair<kelmora_common::Sender<std::string>, kelmora_common::Receiver<std::string>> lines_ =
      kelmora_common::make_channel<std::string>();
  kelmora_common::Sender<std::string> lines_tx_ = lines_.first;
  // SetUp moves this end into the manager; tests write to `lines_tx_`.
  std::optional<kelmora_common::Receiver<std::string>> lines_rx_ = std::move(lines_.second);
  std::shared_ptr<api::ApiClient> api_;
  std::unique_ptr<auth::AuthManager> manager_;
  DeepLinkRoutes routes_;
  std::vector<std::string> mcp_;
  std::vector<Kind> events_;
  int opened_ = 0;
  int redraws_ = 0;
};

constexpr std::string_view kMcpLink = "kelmora://mcp/oauth/callback?code=c1&state=s1";
constexpr std::string_view kAuthLink = "kelmora://auth/callback?refresh_token=r1&state=s1";
constexpr std::string_view kBadLink = "kelmora://nowhere";

// Matching is exact and case-sensitive: "NEWWINDOWS", "newwindow" and an upper-case scheme do
// nothing, not even a redraw. A link with the right scheme redraws even when it is refused.
TEST_F(InstanceRoutingTest, EachMessageGoesToItsOwnHandler) {
  struct Case {
    std::string_view message;
    int opened, redraws;
    std::size_t mcp_calls;
    std::vector<Kind> events;
    bool invalid_logged;
  } cases[] = {
      {"NEWWINDOW", 1, 1, 0, {}, false},
      {kMcpLink, 0, 1, 1, {}, false},
      // Reaches the sign-in, which has no browser sign-in waiting for it.
      {kAuthLink, 0, 1, 0, {Kind::Error}, false},
      {kBadLink, 0, 1, 0, {}, true},
      {"hello", 0, 0, 0, {}, false},
      {"NEWWINDOWS", 0, 0, 0, {}, false},
      {"newwindow", 0, 0, 0, {}, false},
      {"KELMORA://auth/callback?refresh_token=r1&state=s1", 0, 0, 0, {}, false},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case, so the refusal logged for `kBadLink` cannot count for the
    // cases after it.
    kelmora_common::testing::LogCapture logs;
    opened_ = redraws_ = 0;
    mcp_.clear();
    events_.clear();
    handle_instance_message(*manager_, c.message, routes_);
    EXPECT_EQ(opened_, c.opened) << c.message;
    EXPECT_EQ(redraws_, c.redraws) << c.message;
    EXPECT_EQ(mcp_.size(), c.mcp_calls) << c.message;
    EXPECT_EQ(events_, c.events) << c.message;
    EXPECT_EQ(logs.contains("invalid auth URL: "), c.invalid_logged) << c.message;
  }
}

TEST_F(InstanceRoutingTest, OpenedUrlsAreRoutedInOrderWithoutRedraw) {
  kelmora_common::testing::LogCapture logs;
  route_deep_links(*manager_, {std::string(kAuthLink), std::string(kMcpLink), "NEWWINDOW"},
                   routes_);
  EXPECT_EQ(mcp_, std::vector<std::string>{std::string(kMcpLink)});
  // One error, from `kAuthLink`: the refused "NEWWINDOW" is logged but raises no event.
  EXPECT_EQ(events_, std::vector<Kind>{Kind::Error});
  // The hook knows no "NEWWINDOW": it is read as a sign-in link and refused.
  EXPECT_TRUE(logs.contains("invalid auth URL: "));
  EXPECT_EQ(opened_, 0);
  EXPECT_EQ(redraws_, 0);
}

TEST_F(InstanceRoutingTest, LinksFromAnotherStartGoThroughTheOpenUrlsHook) {
  std::vector<std::vector<std::string>> handed;
  // The copied hooks still capture this fixture, so its counters also record calls made through
  // `routes`.
  auto routes = routes_;
  routes.open_urls = [&](std::vector<std::string> urls) { handed.push_back(std::move(urls)); };
  kelmora_common::testing::LogCapture logs;
  handle_instance_message(*manager_, kBadLink, routes);
  handle_instance_message(*manager_, kMcpLink, routes);
  handle_instance_message(*manager_, "NEWWINDOW", routes);
  handle_instance_message(*manager_, "hello", routes);
  // Each link arrives in a list of its own; "NEWWINDOW" and "hello" never reach the hook.
  const std::vector<std::vector<std::string>> expected{{std::string(kBadLink)},
                                                       {std::string(kMcpLink)}};
  EXPECT_EQ(handed, expected);
  // Handed on, not routed a second time here.
  EXPECT_FALSE(logs.contains("invalid auth URL: "));
  EXPECT_TRUE(mcp_.empty());
  EXPECT_EQ(opened_, 1);
  // One each for the two links and "NEWWINDOW", none for "hello".
  EXPECT_EQ(redraws_, 3);
}

TEST_F(InstanceRoutingTest, ChannelLinesReachTheHandlerInArrivalOrder) {
  lines_tx_.send("NEWWINDOW");
  lines_tx_.send(std::string(kMcpLink));
  lines_tx_.send("NEWWINDOW");
  EXPECT_EQ(opened_, 0);  // nothing runs until the main thread's turn
  runner_.run_all();
  EXPECT_EQ(opened_, 2);
  EXPECT_EQ(mcp_.size(), 1u);
  // One redraw per line: two window requests and one link.
  EXPECT_EQ(redraws_, 3);
}

TEST(DeepLinkRoutes, StandardRoutesTellMcpCallbacksFromSignIn) {
  const auto routes = DeepLinkRoutes::standard();
  EXPECT_TRUE(routes.is_mcp_callback(kMcpLink));
  EXPECT_FALSE(routes.is_mcp_callback(kAuthLink));
  EXPECT_FALSE(routes.open_workspace_window);
}

}  // namespace
}  // namespace kelmora::workspace
