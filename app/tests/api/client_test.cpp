/*
 * Exercises the API client against local servers: how it turns a refresh token into access tokens,
 * shares and renews them, retries requests and ends a session. A call first obtains an access
 * token, exchanging the refresh token at /query when none is cached, and then sends its own
 * request with it. The state under test lies in three places that must agree: the client's cache,
 * the credentials file and the channel that reports a lost session. Time is a manual clock, so
 * expiry and retry waits pass only when a test advances it. Tests with threads wait for log lines
 * to learn how far the client has come.
 */
#include "kelmora/api/client.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "fake_backend.hpp"
#include "kelmora/api/account_data.hpp"
#include "kelmora/api/session_store.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/testing/log_capture.hpp"
#include "kelmora_common/testing/temp_home.hpp"

namespace kelmora::api {
namespace {

using kelmora_common::ManualClock;
using std::chrono::milliseconds;

// Also searched for in log and error texts, so it has to be a string that would not turn up there
// by chance.
constexpr std::string_view kRefresh = "refresh-token-0001";

// What an injected exchange function returns in tests whose server is not the fake backend, so
// that a client gets an access token without a request for it.
Payload stub_payload() {
  return Payload{"access-stub-0001", "refresh-stub-0001", 3630, {"u1"}};
}

class ApiClientTest : public ::testing::Test {
 protected:
  // The process inherits its environment from the shell that runs the tests, so a token set there
  // is removed before each test.
  void SetUp() override { ::unsetenv(api::kRefreshTokenVariable); }

  // Without an exchange function the client goes to the backend's /query for tokens. The client
  // keeps a pointer to clock_, so it must not outlive the fixture.
  std::unique_ptr<ApiClient> make(
      std::string base,
      std::function<std::expected<Payload, std::string>(std::string_view)> exchange = {}) {
    return std::make_unique<ApiClient>(
        ApiClient::Options{std::move(base), &clock_, signal_.first, std::move(exchange)});
  }

  // Empties the channel while counting, so each call reports the signals sent since the previous
  // call.
  int signals() {
    int n = 0;
    while (signal_.second.try_recv()) ++n;
    return n;
  }

  // Returns the whole file, so comparing it with a bare token also shows that nothing else is
  // written there. An absent or unreadable file gives nullopt.
  std::optional<std::string> stored() {
    auto bytes = kelmora_common::read_file(*api::credentials_path());
    if (!bytes) return std::nullopt;
    return *bytes;
  }

  // Declared first, so it is in place before the other members are built and goes away after them.
  kelmora_common::testing::TempHome home_;
  testing::FakeBackend backend_;
  ManualClock clock_;
  std::pair<kelmora_common::Sender<Unit>, kelmora_common::Receiver<Unit>> signal_ =
      kelmora_common::make_channel<Unit>();
};

TEST_F(ApiClientTest, JoinsOriginAndPathWithOneSlash) {
  backend_.add_refresh_token(std::string(kRefresh));
  // Each round makes a new client from the same refresh token. With rotation on, the first
  // exchange would retire that token and the later rounds would fail.
  backend_.set_rotate(false);
  // The slash is doubled, missing or repeated on both sides, and each form must reach the same
  // path, hence the count of three.
  for (const auto& [base, path] : {std::pair{backend_.origin() + "/", "/api/v1/agent/tasks"},
                                   std::pair{backend_.origin(), "api/v1/agent/tasks"},
                                   std::pair{backend_.origin() + "//", "//api/v1/agent/tasks"}}) {
    auto client = make(base);
    client->set_refresh_token(std::string(kRefresh));
    ASSERT_TRUE(client->post_json("POST", path, nlohmann::json::object(), 10));
  }
  EXPECT_EQ(backend_.count("/api/v1/agent/tasks"), 3u);
}

TEST_F(ApiClientTest, SendsBearerContentTypeAndExtraHeadersInOrder) {
  backend_.add_refresh_token(std::string(kRefresh));
  auto client = make(backend_.origin());
  client->set_refresh_token(std::string(kRefresh));
  auto reply = client->post_json("POST", "/api/v1/agent/tasks", {{"q", 1}}, 10,
                                 {{"X-Model", "m1"}, {"X-Key", "k"}});
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ((*reply)["ok"], true);
  auto sent = backend_.requests("/api/v1/agent/tasks");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].headers["Authorization"], "Bearer " + backend_.last_issued_access_token());
  EXPECT_EQ(sent[0].headers["Content-Type"], "application/json");
  EXPECT_EQ(sent[0].headers["X-Model"], "m1");
  EXPECT_EQ(nlohmann::json::parse(sent[0].body), nlohmann::json({{"q", 1}}));

  // Uses the access token from the first call. The query text and its variables travel as two
  // members of one JSON object.
  auto gql = client->graphql_query("query { me }", {{"a", 1}}, 12);
  ASSERT_TRUE(gql);
  auto posted = backend_.requests("/query");
  ASSERT_EQ(posted.size(), 2u);  // the exchange, then the authenticated query
  EXPECT_EQ(nlohmann::json::parse(posted[1].body),
            nlohmann::json({{"query", "query { me }"}, {"variables", {{"a", 1}}}}));
}

TEST_F(ApiClientTest, EightConcurrentCallersShareOneExchange) {
  backend_.add_refresh_token(std::string(kRefresh));
  auto client = make(backend_.origin());
  client->set_refresh_token(std::string(kRefresh));
  kelmora_common::testing::LogCapture logs;
  // Must come before the threads start. The first caller then stays inside its exchange while the
  // others queue up behind it.
  backend_.hold_exchanges();
  std::vector<std::thread> threads;
  // One byte a caller: the threads write their own entries at once, and std::vector<bool>
  // packs eight entries into one byte, where such writes can lose each other.
  std::vector<char> ok(8, 0);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      ok[i] = client->post_json("POST", "/api/v1/agent/tasks", nlohmann::json::object(), 10)
                  .has_value();
    });
  }
  // The line is logged before the lock is taken, so eight of them mean that each caller has found
  // no usable token and is on its way to the lock. Releasing earlier could let a late caller find
  // the cached token and never wait.
  ASSERT_TRUE(logs.wait_for("acquiring exchange lock", 8));
  backend_.release_exchanges();
  for (auto& t : threads) t.join();
  for (char b : ok) EXPECT_TRUE(b);
  EXPECT_EQ(backend_.count("/query"), 1u);
  EXPECT_EQ(backend_.count("/api/v1/agent/tasks"), 8u);
  // One caller makes the exchange. The other seven look at the cache again once they hold the lock
  // and take the token they find there.
  EXPECT_EQ(logs.count("[auth] token refreshed by another thread while waiting — reusing"), 7);
  EXPECT_EQ(stored(), "refresh-rotated-1");
}

TEST_F(ApiClientTest, CachedTokenIsReusedUntilItExpires) {
  backend_.add_refresh_token(std::string(kRefresh));
  // The client stops using a token 30 seconds before its stated end, so 90 leaves 60.
  backend_.set_expires_in(90);  // 60 s of use
  auto client = make(backend_.origin());
  client->set_refresh_token(std::string(kRefresh));
  auto first = client->access_token();
  ASSERT_TRUE(first);
  EXPECT_EQ(client->access_token(), first);
  clock_.advance(std::chrono::seconds(59));
  EXPECT_EQ(client->access_token(), first);
  // This makes exactly 60 seconds, and the token no longer counts as valid: the limit itself is
  // already outside.
  clock_.advance(std::chrono::seconds(1));
  auto second = client->access_token();
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  EXPECT_EQ(backend_.count("/query"), 2u);
  // The exchange reply also names the user, which is where the snapshot gets its values.
  EXPECT_EQ(client->session_snapshot().user_id, "user-1");
  EXPECT_EQ(client->session_snapshot().first_name, "Ada");
}

TEST_F(ApiClientTest, ShortLifetimesAreUsedOnceThenExchangedAgain) {
  backend_.add_refresh_token(std::string(kRefresh));
  // Less the 30 seconds' margin nothing remains, so the token serves the call that fetched it and
  // the next call exchanges again. Without rotation being turned off, this also relies on the
  // client going on with the successor token.
  backend_.set_expires_in(30);
  auto client = make(backend_.origin());
  client->set_refresh_token(std::string(kRefresh));
  ASSERT_TRUE(client->access_token());
  ASSERT_TRUE(client->access_token());
  EXPECT_EQ(backend_.count("/query"), 2u);
}

TEST_F(ApiClientTest, NoRefreshTokenAnywhereNeedsSignInWithoutASignal) {
  auto client = make(backend_.origin());
  kelmora_common::testing::LogCapture logs;
  EXPECT_EQ(client->access_token().error(), ApiError::sign_in_required());
  // There was no session to lose, so the caller gets the error but no loss is reported.
  EXPECT_EQ(signals(), 0);
  EXPECT_EQ(logs.count("[auth] no refresh token found — user not authenticated", "WARN"), 1);
  EXPECT_EQ(backend_.count("/query"), 0u);
}

TEST_F(ApiClientTest, LoadsTheStoredTokenWhenTheCacheIsEmpty) {
  ASSERT_TRUE(api::save_refresh_token(kRefresh));
  backend_.add_refresh_token(std::string(kRefresh));
  auto client = make(backend_.origin());
  kelmora_common::testing::LogCapture logs;
  ASSERT_TRUE(client->access_token());
  // The log names the place the token came from: the file, which a save writes first.
  EXPECT_TRUE(logs.contains("[auth] loaded refresh token from credentials file")) << logs.all();
  EXPECT_FALSE(logs.contains("OS keychain"));
  // The exchange retired the loaded token, so its successor has to replace it both in memory and
  // in the file. Otherwise the next start would present a dead token.
  EXPECT_EQ(client->current_refresh_token(), "refresh-rotated-1");
  EXPECT_EQ(stored(), "refresh-rotated-1");
}

TEST_F(ApiClientTest, RevokedRefreshTokenClearsTheSessionAndSignalsOnce) {
  ASSERT_TRUE(api::save_refresh_token(kRefresh));
  backend_.revoke_refresh_token(std::string(kRefresh));
  auto client = make(backend_.origin());
  // The token is both in the file and in the client, so the checks below can show that both copies
  // are removed.
  client->set_refresh_token(std::string(kRefresh));
  kelmora_common::testing::LogCapture logs;
  EXPECT_EQ(client->access_token().error(), ApiError::sign_in_required());
  EXPECT_EQ(signals(), 1);
  EXPECT_FALSE(std::filesystem::exists(*api::credentials_path()));
  EXPECT_EQ(client->current_refresh_token(), std::nullopt);
  EXPECT_EQ(logs.count("[auth] session expired (refresh token revoked or expired) — signing out"),
            1);
  // The refresh token must not appear in the log, not even when it is the cause of the failure.
  EXPECT_EQ(logs.all().find(kRefresh), std::string::npos);
}

TEST_F(ApiClientTest, RevocationPhrasesAreRecognisedCaseBlind) {
  // Revocation is recognised from the error text, since the exchange reports failures as plain
  // strings. The certificate row also contains "has expired" but describes a connection problem,
  // and signing the user out for that would throw away a good session.
  const std::pair<std::string_view, bool> cases[] = {
      {"GraphQL errors: [{\"message\":\"Refresh Token is INVALID\"}]", true},
      {"GraphQL errors: [{\"message\":\"token has expired\"}]", true},
      {"GraphQL errors: [{\"message\":\"session REVOKED\"}]", true},
      {"GraphQL errors: [{\"message\":\"no such token\"}]", true},
      {"network error: certificate has expired", false},
      {"HTTP 204", false},
  };
  for (const auto& [text, revoked] : cases) {
    // A new client for each row, because a revoked row leaves its client without a token and with
    // its loss already reported.
    auto client = make(backend_.origin(), [text = std::string(text)](std::string_view) {
      return std::expected<Payload, std::string>(std::unexpected(text));
    });
    client->set_refresh_token(std::string(kRefresh));
    auto r = client->access_token();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind == ApiError::Kind::SignInRequired, revoked) << text;
    // This also drains the channel, so a signal from one row is not counted in the next.
    EXPECT_EQ(signals(), revoked ? 1 : 0) << text;
    EXPECT_EQ(client->current_refresh_token().has_value(), !revoked) << text;
  }
}

TEST_F(ApiClientTest, ExchangeFailureIsANetworkErrorCarryingTheExchangeText) {
  // Replaces the token exchange itself with a failure, so the request to the tasks path never gets
  // an access token.
  backend_.route("POST", "/query", [](const testing::Recorded&) {
    return testing::Reply{500, "boom"};
  });
  auto client = make(backend_.origin());
  client->set_refresh_token(std::string(kRefresh));
  auto r = client->post_json("POST", "/api/v1/agent/tasks", nlohmann::json::object(), 10);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ApiError::Kind::Network);
  // The exchange's own text, unchanged, under the client's prefix.
  EXPECT_TRUE(r.error().message().starts_with("network error: network error: HTTP status 500"))
      << r.error().message();
  // A failing server says nothing about the token, so the token is kept for a later attempt.
  EXPECT_EQ(client->current_refresh_token(), kRefresh);
  EXPECT_EQ(backend_.count("/query"), 1u);  // not retried
}

TEST_F(ApiClientTest, A401IsAnsweredOnceWithAFreshToken) {
  backend_.add_refresh_token(std::string(kRefresh));
  auto client = make(backend_.origin());
  client->set_refresh_token(std::string(kRefresh));
  ASSERT_TRUE(client->access_token());
  // The cached token still looks valid to the client, so it learns of the rejection from a 401.
  // The request then goes out twice, with a second exchange in between: two requests, two
  // exchanges, and rotated-2 as the current refresh token.
  backend_.reject_access_tokens();
  // A different user from here on, so the snapshot below can show that the second exchange updated
  // it.
  backend_.set_user("user-2", "Grace");
  auto r = client->post_json("POST", "/api/v1/agent/tasks", nlohmann::json::object(), 10);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(backend_.count("/api/v1/agent/tasks"), 2u);
  EXPECT_EQ(backend_.count("/query"), 2u);
  EXPECT_EQ(client->access_token(), backend_.last_issued_access_token());
  EXPECT_EQ(client->current_refresh_token(), "refresh-rotated-2");
  EXPECT_EQ(client->session_snapshot().user_id, "user-2");
  EXPECT_EQ(signals(), 0);
}

TEST_F(ApiClientTest, ASecond401ExpiresTheSessionAndSignalsOnlyOnce) {
  ASSERT_TRUE(api::save_refresh_token(kRefresh));
  backend_.add_refresh_token(std::string(kRefresh));
  // New tokens are refused as well: request, 401, exchange, request, 401. There the client gives
  // up, as another exchange would only repeat the round.
  backend_.set_always_reject(true);
  auto client = make(backend_.origin());
  client->set_refresh_token(std::string(kRefresh));
  kelmora_common::testing::LogCapture logs;
  auto r = client->post_json("POST", "/api/v1/agent/tasks", nlohmann::json::object(), 10);
  EXPECT_EQ(r.error(), ApiError::sign_in_required());
  EXPECT_EQ(backend_.count("/api/v1/agent/tasks"), 2u);
  EXPECT_EQ(signals(), 1);
  EXPECT_FALSE(std::filesystem::exists(*api::credentials_path()));
  const std::string line =
      "[auth] session expired (server rejected a freshly issued access token) — signing out";
  EXPECT_EQ(logs.count(line, "WARN"), 1);

  // Until the next sign-in or clear, a dead session is cleared again but not reported.
  client->session_expired("server rejected a freshly issued access token");
  EXPECT_EQ(signals(), 0);
  EXPECT_EQ(logs.count(line), 1);
  client->clear_session();
  // Clearing the session made the client ready to report again, so this loss is signalled although
  // the one just before it was not.
  client->session_expired("again");
  EXPECT_EQ(signals(), 1);
}

TEST_F(ApiClientTest, AccountFetchFollowsTheSameRecovery) {
  backend_.add_refresh_token(std::string(kRefresh));
  auto client = make(backend_.origin());
  client->set_refresh_token(std::string(kRefresh));
  ASSERT_TRUE(client->access_token());
  // As in the POST test, the first GET gets a 401 and the second carries a new token.
  backend_.reject_access_tokens();
  auto r = client->get_account();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["user"]["id"], "user-1");
  auto sent = backend_.requests("/api/v1/account");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].method, "GET");
  // A GET has no body, so it must not announce a content type either.
  EXPECT_FALSE(sent[1].headers.contains("Content-Type"));
  EXPECT_TRUE(sent[1].body.empty());
}

// A model entry that gives a member twice is read as the JSON reader reads any repeated key
// (the last value), not taken as a reason to drop the whole account.
TEST_F(ApiClientTest, AccountReplyWithAModelMemberGivenTwiceIsStillDecoded) {
  backend_.add_refresh_token(std::string(kRefresh));
  auto client = make(backend_.origin());
  client->set_refresh_token(std::string(kRefresh));
  // The reply also leaves out avatar_url and tier and has nothing inside usage. Those may be
  // missing, so the repeated name is the one unusual thing the decoder meets.
  backend_.set_account_reply(
      {200, R"({"user": {"id": "u", "email": "e", "first_name": "f", "last_name": "l",
                "display_name": "d", "created_at": 1},
                "usage": {},
                "models": [{"id": "m1", "name": "One", "provider": "p", "context_window": 8,
                            "is_active": true, "name": "Two"}]})"});
  auto reply = client->get_account();
  ASSERT_TRUE(reply) << reply.error().message();
  auto data = decode_account_data(*reply);
  ASSERT_TRUE(data) << data.error().message();
  ASSERT_EQ(data->models.size(), 1u);
  EXPECT_EQ(data->models[0].name, "Two");
}

// An answer that arrived is final, whatever it says: the retries are for failures of the
// connection.
TEST_F(ApiClientTest, ErrorStatusesAndUnreadableRepliesAreNotRetried) {
  backend_.add_refresh_token(std::string(kRefresh));
  backend_.route("POST", "/api/v1/e500", [](const testing::Recorded&) {
    return testing::Reply{500, "internal trouble", "text/plain"};
  });
  backend_.route("POST", "/api/v1/e204", [](const testing::Recorded&) {
    return testing::Reply{204, ""};
  });
  backend_.route("POST", "/api/v1/garbage", [](const testing::Recorded&) {
    return testing::Reply{200, "<html>", "text/html"};
  });
  auto client = make(backend_.origin());
  client->set_refresh_token(std::string(kRefresh));
  auto e500 = client->post_json("POST", "/api/v1/e500", nlohmann::json::object(), 10);
  EXPECT_EQ(e500.error(), ApiError::server(500, "internal trouble"));
  EXPECT_EQ(e500.error().message(), "server error 500: internal trouble");
  // 204 is a success status, but the caller was promised JSON and an empty body is not JSON, so
  // this is a parse error and not a server error.
  auto e204 = client->post_json("POST", "/api/v1/e204", nlohmann::json::object(), 10);
  ASSERT_FALSE(e204);
  EXPECT_EQ(e204.error().kind, ApiError::Kind::Parse);
  auto garbage = client->post_json("POST", "/api/v1/garbage", nlohmann::json::object(), 10);
  ASSERT_FALSE(garbage);
  EXPECT_TRUE(garbage.error().message().starts_with("parse error: Failed to read JSON: "));
  for (const char* path : {"/api/v1/e500", "/api/v1/e204", "/api/v1/garbage"}) {
    EXPECT_EQ(backend_.count(path), 1u) << path;
  }
}

// Runs `call` on a thread while moving the manual clock through the retry waits.
template <typename F>
auto with_retry_waits(kelmora_common::ManualClock& clock, kelmora_common::testing::LogCapture& logs,
                      int waits, F call) {
  // Assigned on the worker thread and read after the join, so no lock is needed. The call's result
  // type must be default-constructible.
  decltype(call()) result;
  std::thread worker([&] { result = call(); });
  // The client's waits in order. There are two, so waits must not exceed 2.
  const milliseconds delays[] = {milliseconds(300), milliseconds(600)};
  for (int i = 0; i < waits; ++i) {
    EXPECT_TRUE(logs.wait_for("(attempt " + std::to_string(i + 1) + "/3)"));
    // The log line can appear before the client has gone to sleep. Advancing the clock then would
    // leave the later sleep with its full wait still ahead and the join below would hang.
    clock.wait_for_sleepers(1);
    clock.advance(delays[i]);
  }
  worker.join();
  return result;
}

TEST_F(ApiClientTest, ConnectFailuresAreRetriedThreeTimesInAll) {
  // The exchange function supplies the token, so the refused connection is met by the request
  // itself and not by the exchange.
  auto client = make(testing::refused_origin(), [](std::string_view) {
    return std::expected<Payload, std::string>(stub_payload());
  });
  client->set_refresh_token(std::string(kRefresh));
  kelmora_common::testing::LogCapture logs;
  // Three attempts have two waits between them. The third failure is returned to the caller, so no
  // line announces a retry after it.
  auto r = with_retry_waits(clock_, logs, 2, [&] {
    return client->post_json("POST", "/api/v1/agent/tasks", nlohmann::json::object(), 10);
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ApiError::Kind::Network);
  EXPECT_EQ(logs.count("[api] transient network error on POST /api/v1/agent/tasks (attempt 1/3), "
                       "retrying in 300ms: ",
                       "WARN"),
            1);
  EXPECT_EQ(logs.count("(attempt 2/3), retrying in 600ms: ", "WARN"), 1);
  EXPECT_EQ(logs.count("attempt 3/3"), 0);
}

TEST_F(ApiClientTest, ADroppedPostIsNotSentAgainButADroppedGetIs) {
  testing::RawServer server(testing::RawServer::Mode::DropAfterRequest);
  auto client = make(server.origin(), [](std::string_view) {
    return std::expected<Payload, std::string>(stub_payload());
  });
  client->set_refresh_token(std::string(kRefresh));
  kelmora_common::testing::LogCapture logs;
  // The server took the request before it dropped the connection and may have acted on it, so
  // sending the POST again could do the work twice. The call runs without the retry helper: had
  // the client waited for a retry, nothing would have moved the clock and the test would hang.
  auto post = client->post_json("POST", "/api/v1/agent/tasks", nlohmann::json::object(), 10);
  ASSERT_FALSE(post);
  EXPECT_EQ(post.error().kind, ApiError::Kind::Network);
  EXPECT_EQ(server.connections(), 1);

  auto get = with_retry_waits(clock_, logs, 2, [&] { return client->get_account(); });
  ASSERT_FALSE(get);
  // One connection from the POST and three from the GET, which can be repeated because it changes
  // nothing.
  EXPECT_EQ(server.connections(), 4);
  EXPECT_EQ(logs.count("[api] transient network error on GET /api/v1/account (attempt 1/3)"), 1);
}

TEST_F(ApiClientTest, ASlowReplyTimesOut) {
  testing::RawServer server(testing::RawServer::Mode::NeverAnswer);
  auto client = make(server.origin(), [](std::string_view) {
    return std::expected<Payload, std::string>(stub_payload());
  });
  client->set_refresh_token(std::string(kRefresh));
  // The server never answers, so the call can end only through its own time limit, set to 1 here
  // to keep the test short. This limit runs in real time, as nothing advances the manual clock.
  auto r = client->post_json("POST", "/api/v1/agent/tasks", nlohmann::json::object(), 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ApiError::Kind::Network);
}

TEST_F(ApiClientTest, PlainHttpToAnotherHostIsRefusedBeforeSending) {
  // Names under .invalid never resolve, so a request that was let through would fail too. The
  // check on the message tells the refusal apart from such a failure.
  auto client = make("http://backend.example.invalid");
  client->set_refresh_token(std::string(kRefresh));
  auto r = client->access_token();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ApiError::Kind::Network);
  EXPECT_NE(r.error().message().find("refusing to send credentials"), std::string::npos);
  // The error text may be shown or logged, so it must not carry the token.
  EXPECT_EQ(r.error().message().find(kRefresh), std::string::npos);
}

TEST_F(ApiClientTest, SignOutDuringAnExchangeIsNotUndone) {
  backend_.add_refresh_token(std::string(kRefresh));
  ASSERT_TRUE(api::save_refresh_token(kRefresh));
  auto client = make(backend_.origin());
  client->set_refresh_token(std::string(kRefresh));
  kelmora_common::testing::LogCapture logs;
  backend_.hold_exchanges();
  std::expected<std::string, ApiError> r;
  std::thread worker([&] { r = client->access_token(); });
  // From this line on the worker has read the old token and is held at the backend, so the
  // sign-out below falls in the middle of the exchange.
  ASSERT_TRUE(logs.wait_for("exchanging refresh token"));
  // Signing out takes both steps: this one empties the client and the next removes the file. The
  // exchange still succeeds at the backend afterwards, and its result must be dropped, or the
  // rotated token would bring the session back in both places.
  client->clear_session();
  api::clear_refresh_token();
  backend_.release_exchanges();
  worker.join();
  EXPECT_EQ(r.error(), ApiError::sign_in_required());
  EXPECT_FALSE(std::filesystem::exists(*api::credentials_path()));
  EXPECT_EQ(client->current_refresh_token(), std::nullopt);
}

// A sign-in stores its token before it hands the token to the client, and a call in between
// can load that token from the store and exchange it, which retires it at a rotating backend.
// Either order of the hand-over and the exchange's end keeps the session.
TEST_F(ApiClientTest, ASignInWhoseTokenACallExchangedFirstGoesOnFromItsSuccessor) {
  const std::string linked = "linked-refresh-token-1";
  backend_.add_refresh_token(linked);
  auto client = make(backend_.origin());
  ASSERT_TRUE(api::save_refresh_token(linked));
  // The client has no token yet, so it loads the linked one from the file and exchanges it. That
  // token is now retired and rotated-1 has taken its place.
  ASSERT_TRUE(client->access_token());
  // Hands over the retired token. The client must recognise it as the one it has already exchanged
  // and go on from rotated-1. Sending it again would be answered as a revoked token and end the
  // session just begun.
  client->set_refresh_token(linked);
  auto next = client->access_token();
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_EQ(signals(), 0);
  // The new session's first call still exchanged, from the successor.
  EXPECT_EQ(backend_.count("/query"), 2u);
  EXPECT_EQ(client->current_refresh_token(), "refresh-rotated-2");
  EXPECT_EQ(stored(), "refresh-rotated-2");
}

TEST_F(ApiClientTest, AnExchangeOfTheTokenASignInHandsOverMeanwhileIsKept) {
  const std::string linked = "linked-refresh-token-1";
  backend_.add_refresh_token(linked);
  ASSERT_TRUE(api::save_refresh_token(linked));
  auto client = make(backend_.origin());
  kelmora_common::testing::LogCapture logs;
  backend_.hold_exchanges();
  std::expected<std::string, ApiError> r;
  // The worker takes the linked token from the file, since the client has not been given one yet.
  std::thread worker([&] { r = client->access_token(); });
  ASSERT_TRUE(logs.wait_for("exchanging refresh token"));
  // The same token as the one being exchanged, so the running exchange belongs to the new session.
  // Its result is kept, unlike after a sign-out.
  client->set_refresh_token(linked);
  backend_.release_exchanges();
  worker.join();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(signals(), 0);
  EXPECT_EQ(logs.count("starting over"), 0);
  EXPECT_EQ(client->current_refresh_token(), "refresh-rotated-1");
  EXPECT_EQ(stored(), "refresh-rotated-1");
  // The access token from that exchange is still cached, so this call adds no exchange and the
  // count stays at one.
  ASSERT_TRUE(client->access_token());
  EXPECT_EQ(backend_.count("/query"), 1u);
}

TEST_F(ApiClientTest, SetRefreshTokenForcesAnExchange) {
  backend_.add_refresh_token(std::string(kRefresh));
  // The same token is handed over twice, so the backend has to go on accepting it after the first
  // exchange.
  backend_.set_rotate(false);
  auto client = make(backend_.origin());
  client->set_refresh_token(std::string(kRefresh));
  ASSERT_TRUE(client->access_token());
  // Even an unchanged token starts a new session: the cached access token and the user's details
  // are dropped, and the next call fetches them again.
  client->set_refresh_token(std::string(kRefresh));
  EXPECT_EQ(client->session_snapshot().user_id, std::nullopt);
  ASSERT_TRUE(client->access_token());
  EXPECT_EQ(backend_.count("/query"), 2u);
}

TEST_F(ApiClientTest, ARotatedTokenThatCannotBeSavedIsLoggedAndStillUsed) {
  backend_.add_refresh_token(std::string(kRefresh));
  // A file where the config folder should be makes every save fail.
  std::filesystem::remove_all(home_.config());
  ASSERT_TRUE(kelmora_common::write_file_atomically(home_.config(), "x"));
  auto client = make(backend_.origin());
  client->set_refresh_token(std::string(kRefresh));
  kelmora_common::testing::LogCapture logs;
  ASSERT_TRUE(client->access_token());
  EXPECT_EQ(logs.count("[auth] failed to persist rotated refresh token: ", "WARN"), 1);
  // The backend has already retired the old token, so the client must go on with the successor in
  // memory even though the file could not be written.
  EXPECT_EQ(client->current_refresh_token(), "refresh-rotated-1");
}

// The texts are fixed because other tests, and the doubled prefix of a failed exchange, depend on
// their exact wording.
TEST(ApiErrorMessage, DisplayTexts) {
  EXPECT_EQ(ApiError::sign_in_required().message(), "sign in required");
  EXPECT_EQ(ApiError::network("timed out").message(), "network error: timed out");
  EXPECT_EQ(ApiError::server(503, "busy").message(), "server error 503: busy");
  EXPECT_EQ(ApiError::parse("Failed to read JSON: x").message(),
            "parse error: Failed to read JSON: x");
}

}  // namespace
}  // namespace kelmora::api
