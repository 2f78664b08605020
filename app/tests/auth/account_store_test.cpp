/*
 * Drives the account store through its fetch cycle with a clock the test moves by hand. A refresh
 * starts a job on another thread and then looks for its result every 20 ms; the result becomes
 * either new data or an error, followed by an event for subscribers and a call to observers.
 * Scripted replies can be pushed before or after the refresh, since the fetch waits for one. Time
 * has to be advanced before a result shows, as the store takes it up in its timed check.
 */
#include "kelmora/auth/account_store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

#include <nlohmann/json.hpp>

#include "held_exchange.hpp"
#include "kelmora/api/client.hpp"
#include "kelmora_common/testing/log_capture.hpp"
#include "test_runner.hpp"

namespace kelmora::auth {
namespace {

using std::chrono::milliseconds;

const char* kAccount = R"({
  "user": {"id": "u1", "email": "ada@example.com", "first_name": "Ada", "last_name": "L",
           "display_name": "Ada", "created_at": 1},
  "usage": {}, "models": [{"id": "m1", "name": "One", "provider": "p", "context_window": 8,
                           "is_active": true}]})";

// A fetch whose results the test hands out one by one.
class ScriptedFetch {
 public:
  // The returned function holds a pointer to this object, so the object must outlive the threads
  // that run it. With no reply in 30 s it gives a network error, which lets the thread end instead
  // of hanging.
  AccountStore::Fetch fn() {
    return [this] {
      std::unique_lock lock(mutex_);
      ++started_;
      if (!ready_.wait_for(lock, std::chrono::seconds(30), [&] { return !results_.empty(); })) {
        return AccountStore::FetchResult(std::unexpected(api::ApiError::network("no result")));
      }
      // Replies go out in the order pushed, but with two fetches waiting either may take the
      // first.
      auto r = std::move(results_.front());
      results_.erase(results_.begin());
      return r;
    };
  }
  void push(AccountStore::FetchResult r) {
    {
      std::lock_guard lock(mutex_);
      results_.push_back(std::move(r));
    }
    ready_.notify_all();
  }
  int started() {
    std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<AccountStore::FetchResult> results_;
  int started_ = 0;
};

class AccountStoreTest : public ::testing::Test {
 protected:
  AccountStoreTest() : store_(runner_, fetch_.fn()) {
    // E marks an event and N an observer call, so order_ shows how the two interleave.
    store_.subscribe([this](const AccountStoreEvent& e) {
      events_.push_back(e);
      order_ += "E";
    });
    store_.observe([this] { order_ += "N"; });
  }

  kelmora_common::ManualClock clock_;
  testing::TestRunner runner_{clock_};
  ScriptedFetch fetch_;
  AccountStore store_;
  std::vector<AccountStoreEvent> events_;
  std::string order_;
};

TEST_F(AccountStoreTest, ASecondRefreshWhileFetchingChangesNothing) {
  store_.refresh();
  store_.refresh();
  EXPECT_TRUE(store_.refreshing());
  EXPECT_EQ(order_, "N");
  EXPECT_EQ(runner_.spawned("kelmora-account-fetch"), 1u);
  fetch_.push(nlohmann::json::parse(kAccount));
  runner_.advance(milliseconds(20));
  EXPECT_FALSE(store_.refreshing());
  ASSERT_TRUE(store_.data());
  EXPECT_EQ(store_.data()->models[0].id, "m1");
  EXPECT_EQ(events_, std::vector<AccountStoreEvent>{AccountStoreEvent{}});
  // The first N is the start of the refresh; the result then brings the event before the second N.
  // The ignored second refresh adds nothing.
  EXPECT_EQ(order_, "NEN");
}

TEST_F(AccountStoreTest, PollsEvery20msUntilTheResultArrives) {
  store_.refresh();
  // The fetch is still running when the first checks come.
  for (int i = 0; i < 3; ++i) {
    clock_.advance(milliseconds(20));
    // A check that finds no result sets up the next one, so one task is due each time.
    EXPECT_EQ(runner_.run_due(), 1u);
    EXPECT_TRUE(store_.refreshing());
  }
  fetch_.push(std::unexpected(api::ApiError::network("timed out")));
  runner_.advance(milliseconds(20));
  EXPECT_FALSE(store_.refreshing());
  EXPECT_EQ(store_.error(), "network error: timed out");
}

TEST_F(AccountStoreTest, AFailureKeepsTheDataAndASuccessClearsTheError) {
  fetch_.push(nlohmann::json::parse(kAccount));
  store_.refresh();
  runner_.advance(milliseconds(20));
  fetch_.push(std::unexpected(api::ApiError::server(502, "bad gateway")));
  store_.refresh();
  runner_.advance(milliseconds(20));
  // Data and error can be present together: the account from the first fetch stays beside the
  // failure of the second.
  EXPECT_TRUE(store_.data());
  EXPECT_EQ(store_.error(), "server error 502: bad gateway");
  EXPECT_EQ(events_.back(), AccountStoreEvent{"server error 502: bad gateway"});
  fetch_.push(nlohmann::json::parse(kAccount));
  store_.refresh();
  runner_.advance(milliseconds(20));
  EXPECT_EQ(store_.error(), std::nullopt);
}

TEST_F(AccountStoreTest, AReplyThatDoesNotDecodeIsAnErrorNotAnEmptyAccount) {
  fetch_.push(nlohmann::json::parse(kAccount));
  store_.refresh();
  runner_.advance(milliseconds(20));
  // Both bodies are valid JSON, so these fail in the decoding and not in the fetch; the account
  // loaded above must survive them.
  for (const char* body : {"{}", R"({"user": {}, "usage": {}})"}) {
    fetch_.push(nlohmann::json::parse(body));
    store_.refresh();
    runner_.advance(milliseconds(20));
    EXPECT_FALSE(store_.refreshing());
    ASSERT_TRUE(store_.error()) << body;
    EXPECT_TRUE(store_.error()->starts_with("could not read account data: ")) << *store_.error();
    EXPECT_EQ(events_.back().error, store_.error());
    EXPECT_TRUE(store_.data());
  }
}

TEST_F(AccountStoreTest, ClearMakesARunningFetchStale) {
  store_.refresh();
  store_.clear();
  EXPECT_FALSE(store_.refreshing());
  EXPECT_EQ(store_.generation(), 1u);
  // The clear has ended the refreshing state, so this starts a second fetch while the first still
  // waits for its reply.
  store_.refresh();
  EXPECT_EQ(runner_.spawned("kelmora-account-fetch"), 2u);
  events_.clear();
  auto stale = nlohmann::json::parse(kAccount);
  stale["models"] = nlohmann::json::array();
  fetch_.push(stale);
  fetch_.push(nlohmann::json::parse(kAccount));
  // Time enough for two checks. The earlier fetch predates the clear, so its result is dropped
  // whichever reply it took.
  runner_.advance(milliseconds(40));
  ASSERT_TRUE(store_.data());
  // Which thread took which reply is up to them; only one result is applied.
  EXPECT_EQ(events_.size(), 1u);
  EXPECT_FALSE(store_.refreshing());
}

TEST_F(AccountStoreTest, ADisconnectedFetchIsReported) {
  // A runner that drops the job: its sending end goes without a result.
  struct DroppingRunner : testing::TestRunner {
    using TestRunner::TestRunner;
    void spawn(std::string, std::move_only_function<void()>) override {}
  } dropping(clock_);
  AccountStore store(dropping, fetch_.fn());
  std::vector<AccountStoreEvent> seen;
  store.subscribe([&](const AccountStoreEvent& e) { seen.push_back(e); });
  store.refresh();
  // The first check finds the channel closed and ends the refresh instead of polling for ever.
  dropping.advance(milliseconds(20));
  EXPECT_FALSE(store.refreshing());
  EXPECT_EQ(store.error(), "account fetch channel disconnected");
  EXPECT_EQ(seen, std::vector<AccountStoreEvent>{{"account fetch channel disconnected"}});
}

TEST_F(AccountStoreTest, SavingTheCreditPreferenceRefetchesOrLeavesANotice) {
  std::vector<bool> sent;
  bool fail = true;
  AccountStore store(runner_, fetch_.fn(), [&](bool value) -> AccountStore::FetchResult {
    sent.push_back(value);
    if (fail) return std::unexpected(api::ApiError::server(500, "nope"));
    return nlohmann::json::object();
  });
  kelmora_common::testing::LogCapture logs;
  store.save_credit_preference(true);
  runner_.advance(milliseconds(20));
  EXPECT_EQ(store.notice(), "Could not save that setting. Try again.");
  EXPECT_EQ(
      logs.count("[account] could not save credit preference: server error 500: nope", "WARN"), 1);
  EXPECT_FALSE(store.refreshing());

  fail = false;
  fetch_.push(nlohmann::json::parse(kAccount));
  store.save_credit_preference(false);
  // These 20 ms bring in the save's reply, which starts the fetch; the fetch's own reply needs the
  // 20 ms further down.
  runner_.advance(milliseconds(20));
  EXPECT_EQ(store.notice(), std::nullopt);
  EXPECT_TRUE(store.refreshing());  // the saved setting is read back
  runner_.advance(milliseconds(20));
  EXPECT_TRUE(store.data());
  EXPECT_EQ(sent, (std::vector<bool>{true, false}));
}

// The store made with the program's client is destroyed while its fetch is still inside
// the client's token exchange: the fetch thread keeps the client until it returns.
TEST(AccountStoreClientTest, AFetchStillExchangingOutlivesTheStoreAndItsClient) {
  kelmora_common::ManualClock clock;
  testing::TestRunner runner{clock};
  testing::HeldExchange held;
  // Allocated apart from its count, as in the manager's test.
  std::shared_ptr<api::ApiClient> client = std::make_unique<api::ApiClient>(
      api::ApiClient::Options{"http://127.0.0.1:9", &clock, {}, held.exchange()});
  client->set_refresh_token("refresh-held");
  const std::weak_ptr<api::ApiClient> weak = client;
  auto store = std::make_unique<AccountStore>(runner, std::move(client));
  store->refresh();
  // Resetting the store earlier could end it before the thread is inside the exchange, and the
  // case would go untested.
  ASSERT_TRUE(held.wait_entered(std::chrono::seconds(60)))
      << "the fetch thread never reached the exchange";
  store.reset();
  EXPECT_FALSE(weak.expired()) << "the fetch thread calls into a client nobody holds";
  held.release();
  // The release must come first, or this join would wait for a thread that is still held. The
  // client is checked for its end only afterwards, when the thread has let go of it.
  runner.join_jobs();
  EXPECT_TRUE(weak.expired()) << "the fetch thread kept its client after it ended";
}

}  // namespace
}  // namespace kelmora::auth
