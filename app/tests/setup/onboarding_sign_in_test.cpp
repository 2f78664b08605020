// The sign-in page with the real sign-in manager against a loopback stand-in of the
// backend: a pasted callback of the sign-in in progress signs in and finishes onboarding
// with the choice saved; one from another sign-in is refused and reaches nothing; leaving
// the page forgets the pending sign-in.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "fake_backend.hpp"
#include "kelmora/api/client.hpp"
#include "kelmora/auth/manager.hpp"
#include "kelmora/setup/onboarding_ports.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "settings/ui_settings.hpp"
#include "test_runner.hpp"

namespace kelmora::setup {
namespace {

using Kind = OnboardingAction::Kind;

// Tests act on the flow through press. Events the manager emits meanwhile wait in events_ until
// deliver_events feeds them to the same state_, so a test can look at the state in between. The
// browser and the clipboard are plain members that the ports reach through lambdas.
class OnboardingSignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sender goes to the client and the receiver to the manager, so both must come from this
    // one channel.
    auto [tx, rx] = kelmora_common::make_channel<api::Unit>();
    api_ = std::make_shared<api::ApiClient>(
        api::ApiClient::Options{backend_.origin(), &clock_, tx, {}});
    expired_tx_ = tx;
    auth::AuthManager::Options options;
    options.runner = &runner_;
    options.api = api_;
    options.session_expired = std::move(rx);
    options.web_origin = backend_.origin();
    options.poll_request_timeout = std::chrono::milliseconds(2000);
    manager_ = std::make_unique<auth::AuthManager>(std::move(options));
    manager_->subscribe([this](const auth::AuthEvent& e) { events_.push_back(e); });
    OnboardingServices services;
    services.auth = manager_.get();
    // The lambda reads the member at the time of the call, so a test may set clipboard_ at any
    // point before pressing paste.
    services.read_clipboard = [this] { return clipboard_; };
    services.write_clipboard = [this](std::string text) { clipboard_ = std::move(text); };
    ports_ = std::make_unique<ServiceOnboardingPorts>(
        std::move(services), [this](const std::string& url) { opened_.push_back(url); });
    state_.step = OnboardingStep::Account;
    state_.selected_theme = "nord";
  }
  // Jobs are joined while the manager still exists. The manager then goes before the fixture's
  // members, among them runner_, to which its options were given a pointer.
  void TearDown() override {
    runner_.join_jobs();
    manager_.reset();
  }

  OnboardingOutcome press(Kind kind) {
    return apply_onboarding_action(state_, {kind, ""}, *ports_);
  }

  // The manager's events as the flow takes them up, in order.
  OnboardingOutcome deliver_events() {
    // delivered_ outlives the call, so a later call starts after the events already taken up. The
    // result belongs to the last event alone, and is a default outcome when none were waiting.
    OnboardingOutcome last;
    for (; delivered_ < events_.size(); ++delivered_) {
      last = apply_auth_event(state_, events_[delivered_], *ports_);
    }
    return last;
  }

  std::string pending_state() const { return manager_->pending_state().value_or(""); }

  kelmora_common::testing::TempHome home_;
  testing::FakeBackend backend_;
  kelmora_common::ManualClock clock_;
  // Built from clock_, so it must stay declared after it. The client gets the same clock.
  testing::TestRunner runner_{clock_};
  std::shared_ptr<api::ApiClient> api_;
  kelmora_common::Sender<api::Unit> expired_tx_;
  std::unique_ptr<auth::AuthManager> manager_;
  std::vector<auth::AuthEvent> events_;
  std::size_t delivered_ = 0;
  std::string clipboard_;
  std::vector<std::string> opened_;
  std::unique_ptr<ServiceOnboardingPorts> ports_;
  OnboardingState state_;
};

TEST_F(OnboardingSignInTest, PastedCallbackOfThisSignInFinishesWithTheChoiceSaved) {
  backend_.add_refresh_token("pasted-refresh-token-1");
  press(Kind::StartBrowserAuth);
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_TRUE(state_.awaiting_browser);
  press(Kind::CopySignInLink);
  EXPECT_EQ(clipboard_, opened_[0]);

  // The URL sits inside other text and carries an extra parameter, so this also checks that a
  // paste need not be the bare address.
  clipboard_ = "Signed in! kelmora://auth/callback?refresh_token=pasted-refresh-token-1&state=" +
               pending_state() + "&user_id=u9";
  press(Kind::PasteAuthCallback);
  EXPECT_EQ(state_.error, std::nullopt);
  const OnboardingOutcome outcome = deliver_events();
  EXPECT_EQ(outcome.finished_theme, "nord");
  EXPECT_TRUE(manager_->signed_in());
  const auto saved = settings::UiSettings::load();
  EXPECT_TRUE(saved.onboarding_completed);
  EXPECT_EQ(saved.theme_id, "nord");
  // The session goes on to the backend as usual.
  runner_.advance(std::chrono::milliseconds(40));
  EXPECT_GE(backend_.count("/query"), 1u);
}

TEST_F(OnboardingSignInTest, PastedCallbackOfAnotherSignInIsRefusedAndReachesNothing) {
  // The backend knows this token, so a refusal can only come from the state that does not match.
  backend_.add_refresh_token("foreign-refresh-token-1");
  press(Kind::StartBrowserAuth);
  clipboard_ =
      "kelmora://auth/callback?refresh_token=foreign-refresh-token-1&state=not-" + pending_state();
  press(Kind::PasteAuthCallback);
  EXPECT_EQ(state_.error, std::string(kForeignCallbackMessage));
  EXPECT_TRUE(state_.awaiting_browser);
  EXPECT_FALSE(manager_->signed_in());
  // Ten times the wait after which the successful test expects a query, so a count of zero does
  // not just mean that it was checked too early.
  runner_.advance(std::chrono::milliseconds(400));
  EXPECT_EQ(backend_.count("/query"), 0u);
  EXPECT_FALSE(settings::UiSettings::load().onboarding_completed);
}

TEST_F(OnboardingSignInTest, SkippingWhileWaitingForgetsThePendingSignIn) {
  press(Kind::StartBrowserAuth);
  // Makes sure there is a pending sign-in to forget; otherwise the check after the skip would pass
  // without proving anything.
  ASSERT_TRUE(manager_->pending_state());
  const auto outcome = press(Kind::SkipAccount);
  EXPECT_EQ(outcome.finished_theme, "nord");
  EXPECT_EQ(manager_->pending_state(), std::nullopt);
  EXPECT_EQ(manager_->status(), auth::AuthStatus(auth::SignedOutStatus{}));
}

}  // namespace
}  // namespace kelmora::setup
