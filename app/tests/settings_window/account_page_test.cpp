// The Account page: the rules of its usage rows and plan badge, and the page over the
// program's sign-in manager and account store talking to the loopback backend, signed
// out and signed in, with Sign in, the credit switch and Sign out clicked as a user
// clicks them.

#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "fake_backend.hpp"
#include "kelmora/api/client.hpp"
#include "kelmora/auth/account_store.hpp"
#include "kelmora/auth/manager.hpp"
#include "settings_view_fixture.hpp"
#include "settings_window/settings_pages.hpp"
#include "test_runner.hpp"

namespace kelmora::settings_window {
namespace {

namespace sa = settings_action;
using namespace std::chrono_literals;

TEST(AccountPageRulesTest, UsagePercentagesCreditsAndPlans) {
  struct Case {
    std::int64_t used, cap;
    std::uint32_t percent;
  };
  const Case cases[] = {
      {5, 1, 100},     {0, 1, 0},       {-40, 100, 0},     {895, 1000, 90},
      {894, 1000, 89}, {250, 1000, 25}, {3000, 1000, 100}, {1, 3, 33},
  };
  for (const auto& c : cases) EXPECT_EQ(usage_percent(c.used, c.cap), c.percent) << c.used;
  // Past 2^32 credits the figure keeps every digit (cut to 32 bits it read 705032704).
  const std::pair<std::int64_t, std::uint64_t> credits[] = {
      {9999, 0},
      {-20000, 0},
      {25000, 2},
      {0, 0},
      {10000, 1},
      {50'000'000'000'000, 5'000'000'000},
      {std::numeric_limits<std::int64_t>::max(), 922'337'203'685'477}};
  for (const auto& [mc, n] : credits) EXPECT_EQ(whole_credits(mc), n) << mc;
  EXPECT_EQ(plan_display_name("free"), "Free");
  EXPECT_EQ(plan_display_name("Free"), "Free");  // keys compare exactly; unknown: the free name
  EXPECT_EQ(plan_display_name(""), "Free");
}

std::string account_json(bool allow_credit_usage) {
  nlohmann::json j = {{"user",
                       {{"id", "user-1"},
                        {"email", "ada@example.com"},
                        {"first_name", "Ada"},
                        {"last_name", "Lovelace"},
                        {"display_name", "Ada Lovelace"},
                        {"tier", "free"},
                        {"created_at", 1}}},
                      {"usage",
                       {{"free", {{"cap_mc", 1000}, {"used_mc", 250}, {"resets_at", 0}}},
                        {"deposit_balance_mc", 25000},
                        {"allow_credit_usage", allow_credit_usage}}},
                      {"models", nlohmann::json::array()}};
  return j.dump();
}

// The settings view with the program's account services over a real sign-in manager and
// account store, whose client talks to the loopback backend.
class AccountPageTest : public testing::SettingsViewTest {
 protected:
  void SetUp() override {
    SettingsViewTest::SetUp();
    backend.set_account_reply({200, account_json(false)});
    backend.route(
        "PATCH", "/api/v1/account/preferences", [this](const kelmora::testing::Recorded& r) {
          const auto body = nlohmann::json::parse(r.body);
          const bool authorised = r.headers.contains("Authorization");
          saved.push_back(authorised && body.value("allow_credit_usage", false));
          if (!authorised) return kelmora::testing::Reply{401, R"({"error":"unauthorized"})"};
          backend.set_account_reply({200, account_json(body.value("allow_credit_usage", false))});
          return kelmora::testing::Reply{200, "{}"};
        });
    auto [tx, rx] = kelmora_common::make_channel<api::Unit>();
    api_client = std::make_shared<api::ApiClient>(
        api::ApiClient::Options{backend.origin(), &auth_clock, tx, {}});
    auth::AuthManager::Options options;
    options.runner = &runner;
    options.api = api_client;
    options.session_expired = std::move(rx);
    options.web_origin = backend.origin();
    manager = std::make_unique<auth::AuthManager>(std::move(options));
    store = std::make_unique<auth::AccountStore>(runner, api_client);
    // As the program wires them: the account follows the sign-in.
    store->follow_sign_in(*manager);
    auto desktop = services->desktop;
    services->account = account_services_of(*manager, *store, desktop.web_base_url);
  }
  void TearDown() override {
    runner.join_jobs();
    SettingsViewTest::TearDown();
    store.reset();
    manager.reset();
  }

  // Lets the manager's and the store's background work and timers run, then the window.
  void settle() {
    for (int i = 0; i < 5; ++i) {
      runner.advance(100ms);
      loop->run_until_idle();
    }
  }
  // The address the page's Sign in opened, from the desktop's record.
  std::string opened_url() const {
    for (const auto& call : record->calls) {
      if (call.starts_with("open ")) return call.substr(5);
    }
    return {};
  }

  // Clicks Sign in; the browser finishes the sign-in and hands its link back to the program.
  void sign_in_through_the_browser() {
    click("signin");
    const std::string url = opened_url();
    ASSERT_TRUE(url.starts_with(backend.origin() + "/login/desktop?")) << url;
    const std::string state = url.substr(url.find("&state=") + 7);
    backend.add_refresh_token("linked-refresh-token-1");
    manager->handle_auth_deep_link(
        "kelmora://auth/callback?refresh_token=linked-refresh-token-1"
        "&state=" +
        state + "&user_id=user-1");
    settle();
    ASSERT_TRUE(manager->signed_in());
    ASSERT_TRUE(store->data()) << store->error().value_or("no fetch");
  }

  kelmora::testing::FakeBackend backend;
  kelmora_common::ManualClock auth_clock;
  kelmora::testing::TestRunner runner{auth_clock};
  std::shared_ptr<api::ApiClient> api_client;
  std::unique_ptr<auth::AuthManager> manager;
  std::unique_ptr<auth::AccountStore> store;
  std::vector<bool> saved;
};

TEST_F(AccountPageTest, SignedOutShowsOnlySignInAndTheFreeAllowance) {
  open();
  act(sa::SelectSection{SettingsSection::Account});
  const AccountUser user = view().services().account.user();
  EXPECT_FALSE(user.signed_in);
  EXPECT_EQ(user.display_name, "Kelmora User");
  EXPECT_EQ(user.subtitle, "Not signed in");
  EXPECT_TRUE(drawn("signin"));
  EXPECT_TRUE(drawn("refresh_account"));
  for (const char* id : {"signout", "billing", "credit_usage"}) EXPECT_FALSE(drawn(id)) << id;
}

TEST_F(AccountPageTest, SigningInShowsTheAccountAndTheCreditSwitchSavesThroughTheBackend) {
  open();
  act(sa::SelectSection{SettingsSection::Account});
  ASSERT_NO_FATAL_FAILURE(sign_in_through_the_browser());
  EXPECT_EQ(view().account_status(), "Signed in");

  const AccountUser user = view().services().account.user();
  EXPECT_EQ(user.display_name, "Ada Lovelace");
  EXPECT_EQ(user.subtitle, "ada@example.com");
  EXPECT_EQ(avatar_initials_text(user.display_name), "AL");
  for (const char* id : {"signout", "billing", "credit_usage"}) EXPECT_TRUE(drawn(id)) << id;
  EXPECT_FALSE(drawn("signin"));

  // The switch asks the backend to save the opposite of what it shows, and shows the
  // new value once the account has been fetched again.
  click("credit_usage");
  settle();
  EXPECT_EQ(saved, std::vector<bool>{true});
  ASSERT_TRUE(store->data());
  EXPECT_TRUE(store->data()->usage.allow_credit_usage);
  click("credit_usage");
  settle();
  EXPECT_EQ(saved, (std::vector<bool>{true, false}));

  click("billing");
  EXPECT_TRUE(record->has("open https://kelmora.dev/dashboard"));

  click("signout");
  settle();
  EXPECT_FALSE(manager->signed_in());
  EXPECT_EQ(view().account_status(), "Signed out");
  EXPECT_FALSE(store->data());
  EXPECT_TRUE(drawn("signin"));
  EXPECT_FALSE(drawn("signout"));
}

// The backend stops accepting the session: the next account fetch cannot renew it, the
// program signs out, and the page says why and drops the account it showed.
TEST_F(AccountPageTest, AnExpiredSessionSignsOutWithItsNoticeAndClearsTheAccount) {
  open();
  act(sa::SelectSection{SettingsSection::Account});
  ASSERT_NO_FATAL_FAILURE(sign_in_through_the_browser());
  ASSERT_TRUE(drawn("signout"));

  backend.set_always_reject(true);
  click("refresh_account");
  settle();
  EXPECT_FALSE(manager->signed_in());
  EXPECT_EQ(view().account_status(), "Your session expired. Please sign in again.");
  EXPECT_FALSE(store->data());
  EXPECT_EQ(view().services().account.user().subtitle, "Not signed in");
  EXPECT_TRUE(drawn("signin"));
  for (const char* id : {"signout", "billing", "credit_usage"}) EXPECT_FALSE(drawn(id)) << id;
}

}  // namespace
}  // namespace kelmora::settings_window
