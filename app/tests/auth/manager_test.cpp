/*
 * Drives AuthManager through sign-in, restore, renewal, expiry and sign-out with a manual clock, a
 * test runner and a fake backend, so an hour of session time costs no waiting. The fixture ties a
 * client to a manager: expiry signals and instance lines reach the manager through channels, and
 * its events land in a list the tests compare. A test prepares the credentials file and the
 * backend, calls start(), then advances the runner, because queued signals, timers and job results
 * take effect when the runner turns. The last group adds the desktop poll, which collects a
 * sign-in finished in the browser.
 */
#include "kelmora/auth/manager.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "fake_backend.hpp"
#include "held_exchange.hpp"
#include "kelmora/api/session_store.hpp"
#include "kelmora/auth/account_store.hpp"
#include "kelmora/auth/poll.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/testing/log_capture.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "test_runner.hpp"

namespace kelmora::auth {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Kind = AuthEvent::Kind;

constexpr std::string_view kStored = "stored-refresh-token-1";

class AuthManagerTest : public ::testing::Test {
 protected:
  // The environment belongs to the whole process, so a value left by the shell or by an earlier
  // test would otherwise reach the code under test.
  void SetUp() override {
    ::unsetenv(api::kRefreshTokenVariable);
    ::unsetenv(kAuthPollVariable);
  }

  // The manager against `origin` (the fake backend unless told otherwise), its client
  // exchanging tokens through `exchange` when given.
  void start(std::optional<std::string> origin = std::nullopt,
             testing::HeldExchange::Exchange exchange = {}) {
    auto [tx, rx] = kelmora_common::make_channel<api::Unit>();
    // Allocated apart from its count: a thread left inside a destroyed client then reads
    // freed memory, which the sanitizer build reports, not memory a weak_ptr keeps.
    api_ = std::make_unique<api::ApiClient>(api::ApiClient::Options{
        origin.value_or(backend_.origin()), &clock_, tx, std::move(exchange)});
    // The test keeps a sender on the channel the client was given, so it can signal an expired
    // session without a refused exchange.
    expired_tx_ = tx;
    AuthManager::Options options;
    options.runner = &runner_;
    options.api = api_;
    options.session_expired = std::move(rx);
    // The receiver is moved out and the handler copied, so a test calls start() once and sets
    // line_handler_ before it; a later change to that member would not reach the manager.
    options.instance_lines = std::move(lines_rx_);
    options.instance_line_handler = line_handler_;
    // This stays the fake backend even when `origin` sends the client elsewhere, so the two
    // addresses can fail independently.
    options.web_origin = backend_.origin();
    options.poll_request_timeout = milliseconds(2000);
    manager_ = std::make_unique<AuthManager>(std::move(options));
    manager_->subscribe([this](const AuthEvent& e) { events_.push_back(e); });
    manager_->observe([this] { ++notifications_; });
  }

  // Jobs are joined first, while the backend and the clock they use still exist. The manager is
  // then destroyed by hand: left to the fixture's destructor it would outlive events_ and
  // notifications_, which are declared after it and which its callbacks write to.
  void TearDown() override {
    runner_.join_jobs();
    manager_.reset();
  }

  std::vector<Kind> kinds() const {
    std::vector<Kind> out;
    for (const auto& e : events_) out.push_back(e.kind);
    return out;
  }

  // Starts a browser sign-in and returns its state value.
  std::string begin_sign_in() {
    auto url = manager_->start_browser_sign_in();
    // The 7 is the length of "&state=", and the value runs to the end of the URL, so state must be
    // the last parameter. If it were missing, find() would return npos, the sum would wrap to 6,
    // and the comparison below would fail.
    auto state = url.substr(url.find("&state=") + 7);
    EXPECT_EQ(url, backend_.origin() + "/login/desktop?scheme=kelmora&state=" + state);
    return state;
  }

  // The parts are joined without percent-encoding, so values passed here must not hold characters
  // such as '&', '+' or '%', which the parser would read as syntax.
  static std::string link(std::string_view token, std::string_view state,
                          std::string_view user = "u9") {
    return "kelmora://auth/callback?refresh_token=" + std::string(token) +
           "&state=" + std::string(state) + "&user_id=" + std::string(user);
  }

  kelmora_common::testing::TempHome home_;
  testing::FakeBackend backend_;
  kelmora_common::ManualClock clock_;
  // Built from clock_, so it must be declared after it.
  testing::TestRunner runner_{clock_};
  std::shared_ptr<api::ApiClient> api_;
  kelmora_common::Sender<api::Unit> expired_tx_;
  std::pair<kelmora_common::Sender<std::string>, kelmora_common::Receiver<std::string>> lines_ =
      kelmora_common::make_channel<std::string>();
  // Takes the receiver out of lines_, so it must follow it; afterwards the tests use the sending
  // end, lines_.first.
  std::optional<kelmora_common::Receiver<std::string>> lines_rx_{std::move(lines_.second)};
  AuthManager::LineHandler line_handler_;
  std::unique_ptr<AuthManager> manager_;
  std::vector<AuthEvent> events_;
  int notifications_ = 0;
};

// Five seconds is well past the 200 ms at which a stored token is restored, so a count of zero
// means that no restore was scheduled, not that one is still to come.
TEST_F(AuthManagerTest, NoStoredTokenStartsSignedOutWithoutWork) {
  start();
  EXPECT_EQ(manager_->status(), AuthStatus(SignedOutStatus{}));
  runner_.advance(seconds(5));
  EXPECT_EQ(runner_.spawned("kelmora-auth-restore"), 0u);
  EXPECT_TRUE(events_.empty());
}

// At 199 ms no job has been spawned; the next 21 ms cover both the job and the collection of its
// result. The exchange replaces the refresh token, so afterwards the manager holds
// refresh-rotated-1 and not the stored one.
TEST_F(AuthManagerTest, StoredTokenIsRestoredAfter200ms) {
  ASSERT_TRUE(api::save_refresh_token(kStored));
  backend_.add_refresh_token(std::string(kStored));
  start();
  EXPECT_EQ(manager_->status(), AuthStatus(RestoringStatus{}));
  runner_.advance(milliseconds(199));
  EXPECT_EQ(runner_.spawned("kelmora-auth-restore"), 0u);
  runner_.advance(milliseconds(21));
  EXPECT_EQ(manager_->status(), AuthStatus(SignedInStatus{"user-1", "Ada", {}, {}}));
  EXPECT_EQ(kinds(), std::vector<Kind>{Kind::SessionRestored});
  EXPECT_EQ(manager_->refresh_token(), "refresh-rotated-1");
  EXPECT_EQ(manager_->access_token(), "access-1");
}

// A backend that cannot be reached says nothing about the token, so the session, the token and its
// file are kept and no event is raised. The signed-in status has empty fields because no profile
// arrived. The failure arms a retry: 29 s later the spawn count is still 1, and one second more
// makes it 2.
TEST_F(AuthManagerTest, UnreachableBackendKeepsTheSessionAndRetriesEvery30s) {
  ASSERT_TRUE(api::save_refresh_token(kStored));
  start(testing::refused_origin());
  kelmora_common::testing::LogCapture logs;
  runner_.advance(milliseconds(240));
  EXPECT_EQ(manager_->status(), AuthStatus(SignedInStatus{}));
  EXPECT_EQ(logs.count("[auth] silent session restore failed (transient): network error: ", "WARN"),
            1);
  runner_.advance(seconds(29));
  EXPECT_EQ(runner_.spawned("kelmora-auth-restore"), 1u);
  runner_.advance(seconds(1));
  EXPECT_EQ(runner_.spawned("kelmora-auth-restore"), 2u);
  EXPECT_EQ(logs.count("[auth] silent session restore failed (transient)"), 2);
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(manager_->refresh_token(), kStored);
  EXPECT_TRUE(std::filesystem::exists(*api::credentials_path()));
}

// Unlike an unreachable backend, a refused token ends the session: the file is removed and the
// token dropped. The counts are exact because a second event would make listeners handle the same
// ending twice.
TEST_F(AuthManagerTest, RevokedStoredTokenSignsOutWithOneSessionExpired) {
  ASSERT_TRUE(api::save_refresh_token(kStored));
  backend_.revoke_refresh_token(std::string(kStored));
  start();
  kelmora_common::testing::LogCapture logs;
  runner_.advance(seconds(1));
  EXPECT_EQ(manager_->status(), AuthStatus(SignedOutStatus{}));
  EXPECT_EQ(kinds(), std::vector<Kind>{Kind::SessionExpired});
  EXPECT_FALSE(std::filesystem::exists(*api::credentials_path()));
  EXPECT_EQ(manager_->refresh_token(), std::nullopt);
  EXPECT_EQ(logs.count("[auth] session expired — signing out", "WARN"), 1);
}

// Sign-in has two steps. Accepting the link sets the status, the event and the credentials file at
// once, with the link's user id u9 and no name. The exchange follows when the runner turns, and
// its profile replaces u9 with user-1 and Ada.
TEST_F(AuthManagerTest, MatchingDeepLinkSignsInThenRestores) {
  backend_.add_refresh_token("linked-refresh-token-1");
  start();
  const auto state = begin_sign_in();
  EXPECT_EQ(state.size(), 36u);
  EXPECT_EQ(manager_->status(), AuthStatus(AwaitingBrowserStatus{}));
  manager_->handle_auth_deep_link(link("linked-refresh-token-1", state));
  EXPECT_EQ(manager_->status(), AuthStatus(SignedInStatus{"u9", {}, {}, {}}));
  EXPECT_EQ(kinds(), std::vector<Kind>{Kind::SignedIn});
  EXPECT_EQ(manager_->pending_state(), std::nullopt);
  // Read before the runner advances, since the exchange rotates the token and the file changes
  // with it.
  EXPECT_EQ(kelmora_common::read_file(*api::credentials_path()).value_or(""),
            "linked-refresh-token-1");
  runner_.advance(milliseconds(40));
  EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::SignedIn, Kind::SessionRestored}));
  EXPECT_EQ(manager_->status(), AuthStatus(SignedInStatus{"user-1", "Ada", {}, {}}));

  // The same link again finds no sign-in in progress and changes nothing.
  manager_->handle_auth_deep_link(link("linked-refresh-token-1", state));
  EXPECT_EQ(events_.back(), (AuthEvent{Kind::Error, "No sign-in in progress"}));
  EXPECT_EQ(manager_->status(), AuthStatus(SignedInStatus{"user-1", "Ada", {}, {}}));
}

// The account the store holds belongs to the session: signing out and an expired session
// each forget it, with no window that shows the account in existence.
TEST_F(AuthManagerTest, TheAccountIsForgottenWhenTheSessionEnds) {
  backend_.add_refresh_token(std::string(kStored));
  // One token for each new sign-in: the backend takes each once.
  const std::string tokens[] = {"pasted-bare-token-001", "pasted-bare-token-002"};
  for (const auto& token : tokens) backend_.add_refresh_token(token);
  ASSERT_TRUE(api::save_refresh_token(kStored));
  start();
  AccountStore store(runner_, [] {
    return AccountStore::FetchResult(nlohmann::json::parse(
        R"({"user": {"id": "u1", "email": "ada@example.com", "first_name": "Ada",
                     "last_name": "L", "display_name": "Ada", "created_at": 1},
            "usage": {}, "models": []})"));
  });
  store.follow_sign_in(*manager_);
  runner_.advance(milliseconds(220));
  ASSERT_EQ(kinds(), std::vector<Kind>{Kind::SessionRestored});

  // The endings arrive by different routes: the expiry is queued on a channel and acts when the
  // runner turns, while sign_out() is called directly. The 1 ms advance in the loop serves the
  // first and lets both share the same checks.
  const std::function<void()> endings[] = {[&] { expired_tx_.send(api::Unit{}); },
                                           [&] { manager_->sign_out(); }};
  for (std::size_t i = 0; i < std::size(endings); ++i) {
    // Gives each round a live session to end: the first replaces the restored one, the second
    // follows the expiry of the round before.
    manager_->complete_sign_in(RefreshTokenData{tokens[i]}, true);
    store.refresh();
    runner_.advance(milliseconds(40));
    ASSERT_TRUE(store.data()) << i << ": " << store.error().value_or("no fetch ended");
    // Read after the sign-in and the fetch, so whatever they did to the generation is left out. A
    // rise of exactly 1 then shows that the ending cleared the store once.
    const auto generation = store.generation();
    endings[i]();
    runner_.advance(milliseconds(1));
    EXPECT_FALSE(manager_->signed_in()) << i;
    EXPECT_FALSE(store.data()) << i;
    EXPECT_EQ(store.generation(), generation + 1) << i;
  }
}

// The second begin_sign_in() replaces the pending state. A link carrying the older one gets an
// error and a warning, but the new state stays pending and no file is written, so the right link
// can still complete the sign-in.
TEST_F(AuthManagerTest, ALinkForAnOlderSignInNeitherEndsTheNewOneNorSignsOut) {
  backend_.add_refresh_token("linked-refresh-token-1");
  start();
  const auto old_state = begin_sign_in();
  const auto new_state = begin_sign_in();
  ASSERT_NE(old_state, new_state);
  kelmora_common::testing::LogCapture logs;
  manager_->handle_auth_deep_link(link("attacker-token-000001", old_state));
  EXPECT_EQ(events_.back(), (AuthEvent{Kind::Error, "Sign-in link expired. Try again."}));
  EXPECT_EQ(logs.count("auth callback CSRF state mismatch", "WARN"), 1);
  EXPECT_EQ(manager_->status(), AuthStatus(AwaitingBrowserStatus{}));
  EXPECT_EQ(manager_->pending_state(), new_state);
  EXPECT_FALSE(std::filesystem::exists(*api::credentials_path()));
  manager_->handle_auth_deep_link(link("linked-refresh-token-1", new_state));
  EXPECT_EQ(kinds().back(), Kind::SignedIn);
}

// The flag passed to complete_sign_in() tells pasted data from data that came by another way. With
// true, data is accepted although no sign-in is pending and its state matches nothing; with false,
// a bare token is refused here, where no sign-in was started.
TEST_F(AuthManagerTest, PastedDataIsAcceptedWithoutAStateCheck) {
  start();
  manager_->complete_sign_in(CallbackData{"pasted-token-00000001", "foreign", std::nullopt}, true);
  EXPECT_EQ(kinds(), std::vector<Kind>{Kind::SignedIn});
  manager_->sign_out();
  manager_->complete_sign_in(RefreshTokenData{"pasted-bare-token-001"}, true);
  EXPECT_EQ(kinds().back(), Kind::SignedIn);
  EXPECT_EQ(manager_->refresh_token(), "pasted-bare-token-001");
  manager_->sign_out();
  manager_->complete_sign_in(RefreshTokenData{"linked-bare-token-001"}, false);
  EXPECT_EQ(events_.back(),
            (AuthEvent{Kind::Error, "Start sign-in before pasting a refresh token."}));
  EXPECT_EQ(manager_->status(), AuthStatus(SignedOutStatus{}));
  manager_->report_sign_in_data_error(kelmora_common::Error("empty sign-in data"));
  EXPECT_EQ(events_.back(),
            (AuthEvent{Kind::Error, "Could not read sign-in data: empty sign-in data"}));
}

TEST_F(AuthManagerTest, ATokenThatCannotBeSavedIsRefused) {
  // A regular file in place of the config directory makes creating the credentials directory fail
  // for every user, where permission bits would not stop a process running as root. The refused
  // token must leave no session in memory, since a restart would lose it.
  std::filesystem::remove_all(home_.config());
  ASSERT_TRUE(kelmora_common::write_file_atomically(home_.config(), "x"));
  start();
  kelmora_common::testing::LogCapture logs;
  manager_->complete_sign_in(RefreshTokenData{"pasted-bare-token-001"}, true);
  EXPECT_EQ(events_.back(), (AuthEvent{Kind::Error, "Could not save session securely."}));
  EXPECT_EQ(manager_->status(), AuthStatus(SignedOutStatus{}));
  EXPECT_EQ(manager_->refresh_token(), std::nullopt);
  EXPECT_EQ(logs.count("failed to persist refresh token: create credentials dir: ", "WARN"), 1);
}

TEST_F(AuthManagerTest, RefreshTimerRenewsAMinuteBeforeExpiry) {
  backend_.add_refresh_token(std::string(kStored));
  backend_.set_expires_in(3630);  // 3600 s of use
  ASSERT_TRUE(api::save_refresh_token(kStored));
  start();
  runner_.advance(milliseconds(220));
  ASSERT_TRUE(manager_->access_token_expires_at());
  // Two margins of 30 s add up: the client counts 3630 s as 3600 s of use, and the manager takes
  // off another 30 s, which gives 3570 s. The timer fires 30 s before that, at 3540 s, a minute
  // before the client's own limit.
  EXPECT_EQ(*manager_->access_token_expires_at() - clock_.now(), seconds(3570) - milliseconds(0));
  const auto restored_at = clock_.now();
  // Stops 1 ms short of 3540 s after the restore, so the 30 ms step below is what crosses the
  // renewal time.
  runner_.advance(seconds(3540) - (clock_.now() - restored_at) - milliseconds(1));
  EXPECT_EQ(backend_.count("/query"), 1u);
  EXPECT_EQ(runner_.spawned("kelmora-auth-restore"), 1u);
  runner_.advance(milliseconds(30));
  EXPECT_EQ(runner_.spawned("kelmora-auth-restore"), 2u);
  // The client's token still had a minute to live; the renewal is silent.
  EXPECT_EQ(backend_.count("/query"), 1u);
  EXPECT_EQ(kinds(), std::vector<Kind>{Kind::SessionRestored});
  // Renewals keep coming until the client exchanges again.
  runner_.advance(seconds(61));
  // The 61 s step passes the client's limit at 3600 s, so a renewal now has to exchange the token
  // and the count goes from 1 to 2.
  EXPECT_EQ(backend_.count("/query"), 2u);
  EXPECT_EQ(kinds(), std::vector<Kind>{Kind::SessionRestored});
}

TEST_F(AuthManagerTest, ShortLifetimesRenewAfter30Seconds) {
  backend_.add_refresh_token(std::string(kStored));
  backend_.set_expires_in(80);  // 50 s of use
  ASSERT_TRUE(api::save_refresh_token(kStored));
  start();
  runner_.advance(milliseconds(220));
  // 80 s becomes 50 s for the client and 20 s for the manager. Renewing 30 s before that would
  // fall in the past, so the delay is held at 30 s: no new job at 29 s, one at 30 s. Without such
  // a floor, short lifetimes would renew without a pause.
  EXPECT_EQ(*manager_->access_token_expires_at() - clock_.now(), seconds(20));
  runner_.advance(seconds(29));
  EXPECT_EQ(runner_.spawned("kelmora-auth-restore"), 1u);
  runner_.advance(seconds(1));
  EXPECT_EQ(runner_.spawned("kelmora-auth-restore"), 2u);
}

TEST_F(AuthManagerTest, SigningOutDisarmsTheRefreshTimer) {
  backend_.add_refresh_token(std::string(kStored));
  ASSERT_TRUE(api::save_refresh_token(kStored));
  start();
  runner_.advance(milliseconds(220));
  manager_->sign_out();
  EXPECT_EQ(kinds().back(), Kind::SignedOut);
  EXPECT_FALSE(std::filesystem::exists(*api::credentials_path()));
  // A timer left armed could fire in this span and start a restore for a session that has ended.
  // The one /query counted is the start-up exchange.
  runner_.advance(seconds(4000));
  EXPECT_EQ(backend_.count("/query"), 1u);
  EXPECT_EQ(manager_->status(), AuthStatus(SignedOutStatus{}));
}

TEST_F(AuthManagerTest, RepeatedExpirySignalsSignOutOnce) {
  backend_.add_refresh_token(std::string(kStored));
  ASSERT_TRUE(api::save_refresh_token(kStored));
  start();
  runner_.advance(milliseconds(220));
  kelmora_common::testing::LogCapture logs;
  // Both signals are queued before the runner turns. The first ends the session; the second finds
  // nobody signed in and adds neither an event nor a log line. The client forgets its token as
  // well.
  expired_tx_.send(api::Unit{});
  expired_tx_.send(api::Unit{});
  runner_.advance(milliseconds(1));
  EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::SessionRestored, Kind::SessionExpired}));
  EXPECT_EQ(logs.count("[auth] session expired — signing out"), 1);
  EXPECT_EQ(api_->current_refresh_token(), std::nullopt);
}

TEST_F(AuthManagerTest, ARestoreOverTakenByANewSignInSpeaksForNobody) {
  ASSERT_TRUE(api::save_refresh_token(kStored));
  backend_.add_refresh_token(std::string(kStored));
  backend_.add_refresh_token("pasted-bare-token-001");
  start();
  kelmora_common::testing::LogCapture logs;
  // Held before the clock moves, so the start-up exchange cannot finish early. The log capture is
  // already in place, because a log line is how the test learns that the worker has reached the
  // exchange.
  backend_.hold_exchanges();
  clock_.advance(milliseconds(200));
  runner_.run_due();  // the start-up restore is now waiting on the backend
  ASSERT_TRUE(logs.wait_for("exchanging refresh token"));
  // The session changes while the old token's exchange is open. The answer to it then belongs to a
  // session that is gone, so it is dropped and the exchange starts over with the pasted token,
  // which is why the one SessionRestored comes after SignedIn.
  manager_->complete_sign_in(RefreshTokenData{"pasted-bare-token-001"}, true);
  backend_.release_exchanges();
  runner_.advance(milliseconds(100));
  EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::SignedIn, Kind::SessionRestored}));
  EXPECT_TRUE(logs.contains("[auth] session changed during token exchange — starting over"));
  // Only the new session's tokens were kept.
  const auto stored = kelmora_common::read_file(*api::credentials_path()).value_or("");
  EXPECT_EQ(stored, api_->current_refresh_token().value_or("?"));
  EXPECT_EQ(manager_->refresh_token(), stored);
  // The first rotated token answers the stored one; finding it here would mean the overtaken
  // exchange had overwritten the new session.
  EXPECT_NE(stored, "refresh-rotated-1");
}

// The manager and the client it was given are destroyed while a restore thread is still
// inside the token exchange (a window closed, a test ended): the thread keeps the client
// until the exchange returns, and what it sends then reaches nobody.
TEST_F(AuthManagerTest, ARestoreStillExchangingOutlivesTheManagerAndItsClient) {
  // Local to the test body, so it is destroyed, and lets the exchange go, before TearDown() joins
  // the jobs. Without that, an assertion that ends the test early would leave the join waiting on
  // a held thread.
  testing::HeldExchange held;
  start(std::nullopt, held.exchange());
  // Accepting a token arms a restore without the 200 ms start-up delay, so run_due() spawns it
  // while the clock stands still.
  manager_->accept_refresh_token("refresh-held", "u1");
  runner_.run_due();
  ASSERT_EQ(runner_.spawned("kelmora-auth-restore"), 1u);
  // This timeout runs in real time, not on the manual clock. It bounds a failing run; a passing
  // one goes on as soon as the thread enters.
  ASSERT_TRUE(held.wait_entered(seconds(60))) << "the restore thread never reached the exchange";
  // Watches the client without keeping it alive, so the checks below depend on who else still
  // holds it.
  const std::weak_ptr<api::ApiClient> client = api_;
  manager_.reset();
  api_.reset();
  EXPECT_FALSE(client.expired()) << "the restore thread calls into a client nobody holds";
  held.release();
  runner_.join_jobs();
  EXPECT_TRUE(client.expired()) << "the restore thread kept its client after it ended";
  // The result check it armed finds no manager and runs nothing.
  runner_.advance(seconds(1));
  EXPECT_EQ(runner_.pending(), 0u);
}

TEST_F(AuthManagerTest, CancelReturnsToTheSessionHeld) {
  start();
  begin_sign_in();
  manager_->cancel_browser_sign_in();
  EXPECT_EQ(manager_->status(), AuthStatus(SignedOutStatus{}));
  manager_->complete_sign_in(RefreshTokenData{"pasted-bare-token-001"}, true);
  // Cancelling goes back to the session held, not simply to signed out. The status has empty
  // fields because the runner has not turned since the paste, so no profile has been fetched.
  begin_sign_in();
  manager_->cancel_browser_sign_in();
  EXPECT_EQ(manager_->status(), AuthStatus(SignedInStatus{}));
  EXPECT_EQ(manager_->pending_state(), std::nullopt);
}

TEST_F(AuthManagerTest, RotatedTokensAndTheSnapshot) {
  start();
  // 100 s less the 30 s margin leaves 70 s, and the snapshot hands out the access token. After 40
  // s only 30 s are left and the snapshot withholds it, so its reader does not start with a token
  // about to run out.
  manager_->apply_refreshed_tokens("rotated-refresh-00001", "access-abc", 100);
  EXPECT_EQ(kelmora_common::read_file(*api::credentials_path()).value_or(""),
            "rotated-refresh-00001");
  auto snap = manager_->auth_session_snapshot();
  EXPECT_EQ(snap.refresh_token, "rotated-refresh-00001");
  EXPECT_EQ(snap.access_token, "access-abc");  // 70 s left
  clock_.advance(seconds(40));
  EXPECT_EQ(manager_->auth_session_snapshot().access_token, std::nullopt);  // 30 s left
  // 10 s less the margin would lie 20 s in the past; the expiry is held at the present time
  // instead.
  manager_->apply_refreshed_tokens("rotated-refresh-00002", "access-def", 10);
  EXPECT_EQ(manager_->access_token_expires_at(), clock_.now());
  EXPECT_TRUE(events_.empty());
  // A rotation changes the tokens but not who is signed in, so neither subscribers nor observers
  // are told.
  EXPECT_EQ(notifications_, 0);
}

TEST_F(AuthManagerTest, InstanceLinesReachTheHandlerOnTheOwningThread) {
  std::vector<std::string> seen;
  line_handler_ = [&](AuthManager& m, const std::string& line) {
    seen.push_back(line);
    if (line.starts_with("kelmora://")) m.handle_auth_deep_link(line);
  };
  backend_.add_refresh_token("linked-refresh-token-1");
  lines_.first.send("NEWWINDOW");  // queued before the manager exists
  start();
  const auto state = begin_sign_in();
  std::thread other([&] { lines_.first.send(link("linked-refresh-token-1", state)); });
  // Joining first ensures that the link is already queued, so the empty list shows that sending
  // runs nothing on the sender's thread. It also lets `seen` do without a lock, as the handler
  // runs on the thread that advances the runner.
  other.join();
  EXPECT_TRUE(seen.empty());  // nothing runs until the owning thread turns
  runner_.advance(milliseconds(1));
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "NEWWINDOW");
  EXPECT_EQ(kinds().front(), Kind::SignedIn);
}

TEST_F(AuthManagerTest, WithoutAHandlerSignInLinksStillComplete) {
  backend_.add_refresh_token("linked-refresh-token-1");
  start();
  const auto state = begin_sign_in();
  kelmora_common::testing::LogCapture logs;
  // This link has no refresh token, so it is logged and dropped; the good link queued behind it
  // must still be handled.
  lines_.first.send("kelmora://auth/callback?state=only");
  lines_.first.send(link("linked-refresh-token-1", state));
  runner_.advance(milliseconds(1));
  EXPECT_EQ(logs.count("invalid auth URL: unrecognized sign-in URL", "WARN"), 1);
  EXPECT_EQ(kinds().front(), Kind::SignedIn);
}

// The desktop poll: the fake web origin answers 204 until `ready` is set.
class DesktopPollTest : public AuthManagerTest {
 protected:
  // The route echoes the state it was asked about, so its reply matches the sign-in that polled.
  // The mutex is needed because requests can be answered on another thread while the test body
  // sets ready_.
  void SetUp() override {
    AuthManagerTest::SetUp();
    backend_.add_refresh_token("polled-refresh-token1");
    backend_.route("GET", "/auth/desktop/session", [this](const testing::Recorded& r) {
      std::lock_guard lock(mutex_);
      if (!ready_) return testing::Reply{204, ""};
      return testing::Reply{
          200, R"({"refresh_token": "polled-refresh-token1", "user_id": null, "state": ")" +
                   r.query_state + "\"}"};
    });
  }
  void set_ready() {
    std::lock_guard lock(mutex_);
    ready_ = true;
  }
  std::size_t polls() { return backend_.count("/auth/desktop/session"); }

  std::mutex mutex_;
  bool ready_ = false;
};

TEST_F(DesktopPollTest, SignsInSoonAfterTheBrowserFinishes) {
  start();
  const auto state = begin_sign_in();
  // The first request is due 2 s after the sign-in starts: none at 1999 ms, one by 2199 ms.
  runner_.advance(milliseconds(1999));
  EXPECT_EQ(polls(), 0u);
  runner_.advance(milliseconds(200));
  EXPECT_EQ(polls(), 1u);
  EXPECT_EQ(backend_.requests("/auth/desktop/session")[0].query_state, state);
  EXPECT_FALSE(backend_.requests("/auth/desktop/session")[0].headers.contains("Authorization"));
  runner_.advance(seconds(2));
  EXPECT_EQ(polls(), 2u);
  set_ready();
  runner_.advance(milliseconds(2200));
  EXPECT_EQ(polls(), 3u);
  EXPECT_EQ(kinds().front(), Kind::SignedIn);
  EXPECT_TRUE(manager_->signed_in());
  // The polled token has already been exchanged within the same advance, so the manager holds its
  // replacement.
  EXPECT_EQ(manager_->refresh_token(), "refresh-rotated-1");
  // A loop still running would send at least four more requests in 10 s.
  runner_.advance(seconds(10));
  EXPECT_EQ(polls(), 3u);
}

TEST_F(DesktopPollTest, ASecondSignInKeepsOneLoopPollingTheNewestState) {
  start();
  begin_sign_in();
  runner_.advance(milliseconds(500));
  // Begun 0.5 s into the first wait. One request by 2.2 s shows that the running loop was kept,
  // since a restarted one would first send at 2.5 s. It carries the newest state, so the state is
  // not fixed when the loop starts.
  const auto newest = begin_sign_in();
  runner_.advance(milliseconds(1700));
  auto sent = backend_.requests("/auth/desktop/session");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].query_state, newest);
  runner_.advance(seconds(21));
  // 21 s at that pace adds 10 requests to the first; a second loop would add about as many again.
  EXPECT_EQ(polls(), 11u);  // one request every 2.1 s
}

TEST_F(DesktopPollTest, CancellingStopsTheLoopAndDropsALateReply) {
  start();
  begin_sign_in();
  // The first request is due at this very moment, so it may or may not be counted, hence the upper
  // bound of 1 below. The backend is made ready before the cancel so that a late reply could carry
  // a token, which must then be ignored.
  runner_.advance(milliseconds(2000));
  set_ready();
  manager_->cancel_browser_sign_in();
  runner_.advance(seconds(10));
  EXPECT_LE(polls(), 1u);
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(manager_->status(), AuthStatus(SignedOutStatus{}));
}

// However long the user takes in the browser, the sign-in is still collected.
TEST_F(DesktopPollTest, TheLoopPollsForAsLongAsTheSignInIsPending) {
  start();
  begin_sign_in();
  runner_.advance(std::chrono::minutes(12));
  // Counting from here keeps the check free of the exact total for twelve minutes: 21 s must add
  // 10 requests, so the pace has neither stopped nor slowed.
  const auto after_twelve_minutes = polls();
  runner_.advance(seconds(21));
  EXPECT_EQ(polls(), after_twelve_minutes + 10);
  set_ready();
  runner_.advance(seconds(3));
  EXPECT_TRUE(std::holds_alternative<SignedInStatus>(manager_->status()));
}

TEST_F(DesktopPollTest, SwitchedOffPollingSendsNothingButLinksStillWork) {
  ::setenv(kAuthPollVariable, "FALSE", 1);
  // Started with polling switched off, so the link is the one way left to finish; 10 s would
  // otherwise bring several requests.
  start();
  const auto state = begin_sign_in();
  runner_.advance(seconds(10));
  EXPECT_EQ(polls(), 0u);
  manager_->handle_auth_deep_link(link("polled-refresh-token1", state));
  EXPECT_EQ(kinds().front(), Kind::SignedIn);
  ::unsetenv(kAuthPollVariable);
}

}  // namespace
}  // namespace kelmora::auth
