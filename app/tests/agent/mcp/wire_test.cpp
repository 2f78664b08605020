// Pure pieces of the wire formats: URLs, the event-stream reader, OAuth values and
// token records.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <curl/curl.h>

#include <asio/co_spawn.hpp>
#include <asio/read.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>

#include "connection.hpp"
#include "kelmora/agent/mcp/oauth_callback.hpp"
#include "kelmora/agent/mcp/testing/hooks.hpp"
#include "kelmora_common/testing/log_capture.hpp"
#include "oauth.hpp"
#include "sse.hpp"
#include "url.hpp"

namespace kelmora::agent::mcp {

// Declared outside the unnamed namespace on purpose: inside it, this would name a different
// function, local to this file, and linking would fail.
std::string resolve_endpoint_url(std::string_view base_url, std::string_view endpoint);

namespace {

using nlohmann::json;

TEST(McpUrl, OriginsAndMetadataLocations) {
  EXPECT_EQ(url_origin("https://localhost/api/mcp?x=1"), "https://localhost");
  EXPECT_EQ(url_origin("http://localhost:8080/mcp"), "http://localhost:8080");
  // A port that is the scheme's default is dropped, so this origin equals the one without a port,
  // while 8080 above is kept.
  EXPECT_EQ(url_origin("https://localhost:443/mcp"), "https://localhost");
  // Text that does not parse as a URL comes back unchanged instead of as an error.
  EXPECT_EQ(url_origin("not a url"), "not a url");
  // The issuer's path goes after the well-known part, without its trailing slash, and the location
  // at the root follows as a second choice. The order matters to a caller that tries them in turn.
  EXPECT_EQ(authorization_server_metadata_urls("https://localhost:9000/tenant/one/"),
            (std::vector<std::string>{
                "https://localhost:9000/.well-known/oauth-authorization-server/tenant/one",
                "https://localhost:9000/.well-known/oauth-authorization-server"}));
  // With no path, or just "/", both locations would be the same, so the list holds one entry.
  for (const char* issuer : {"https://localhost:9000", "https://localhost:9000/"}) {
    EXPECT_EQ(authorization_server_metadata_urls(issuer),
              (std::vector<std::string>{
                  "https://localhost:9000/.well-known/oauth-authorization-server"}));
  }
  EXPECT_TRUE(is_secure_or_loopback("https://auth.example/token"));
  // Plain http passes for a loopback host, given as an address or as localhost; for other hosts
  // https is required, and a scheme that is neither is refused.
  EXPECT_TRUE(is_secure_or_loopback("http://127.0.0.1:9/token"));
  EXPECT_TRUE(is_secure_or_loopback("http://localhost/token"));
  EXPECT_FALSE(is_secure_or_loopback("http://auth.example/token"));
  EXPECT_FALSE(is_secure_or_loopback("javascript:alert(1)"));
}

// A leading slash replaces the whole path, a bare name replaces the last segment ("/a/b/sse"
// becomes "/a/b/messages"), and an absolute URL replaces everything, host included. Port 80
// disappears because it is the default for http.
TEST(McpUrl, LegacyEndpointsResolveAgainstTheStreamUrl) {
  struct Case {
    const char* base;
    const char* endpoint;
    const char* want;
  } cases[] = {
      {"http://127.0.0.1:8080/sse", "/messages?id=1", "http://127.0.0.1:8080/messages?id=1"},
      {"http://127.0.0.1:80/sse", "/messages?id=1", "http://127.0.0.1/messages?id=1"},
      {"https://127.0.0.1/a/b/sse", "messages", "https://127.0.0.1/a/b/messages"},
      {"https://127.0.0.1/sse", "messages", "https://127.0.0.1/messages"},
      {"https://127.0.0.1/sse", "https://other/x", "https://other/x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolve_endpoint_url(c.base, c.endpoint), c.want) << c.endpoint;
}

TEST(McpSse, LinesAndFieldsFollowTheEventStreamRules) {
  LineBuffer lines;
  // The first event uses CRLF line ends and the second bare line feeds. Field names are matched by
  // case, so "Event:" changes nothing, and the two data lines are joined with a line feed.
  lines.append(
      "event: endpoint\r\ndata:/a\r\n\r\nevent:endpoint \nEvent:endpoint\ndata: a\ndata: b\n\n");
  // An empty data field still counts as a line, so "x" followed by nothing becomes "x\n". The
  // comment and the id produce no event, and "data: tail" has no line end, so it must stay in the
  // buffer.
  lines.append("data: x\ndata:\n\n: comment\nid: 7\ndata: tail");
  SseParser parser;
  std::vector<SseEvent> events;
  // feed has three outcomes: an error, no event yet, or a finished event, which a blank line
  // brings out. Hence the double dereference below.
  while (auto line = lines.next_line()) {
    auto e = parser.feed(*line);
    ASSERT_TRUE(e.has_value()) << e.error().message();
    if (*e) events.push_back(**e);
  }
  // next_line hands out finished lines only; what remains when the stream ends has to be fetched
  // separately.
  auto rest = lines.take_rest();
  ASSERT_TRUE(rest.has_value());
  EXPECT_EQ(*rest, "data: tail");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].event, "endpoint");
  EXPECT_EQ(events[0].data, "/a");
  EXPECT_EQ(events[1].event, "endpoint ");  // trailing space stays; "Event:" is no field
  EXPECT_EQ(events[1].data, "a\nb");
  EXPECT_FALSE(events[2].event.has_value());
  EXPECT_EQ(events[2].data, "x\n");

  // Leading white space is any Unicode White_Space; trailing white space stays.
  SseParser wide;
  ASSERT_TRUE(wide.feed("event:\u3000\u00A0endpoint").has_value());
  ASSERT_TRUE(wide.feed("data:\u2003/m\u00A0").has_value());
  // The no-break space here stands at the start of the value, so it is stripped and the line is
  // empty. That empty line gives the final "\n" in the result, while the same character after "/m"
  // is trailing and stays.
  ASSERT_TRUE(wide.feed("data:\u00A0").has_value());
  auto done = wide.feed("");
  ASSERT_TRUE(done.has_value() && done->has_value());
  EXPECT_EQ((*done)->event, "endpoint");
  EXPECT_EQ((*done)->data, "/m\u00A0\n");
}

TEST(McpSse, ALineCutIntoManyPiecesIsFoundWhole) {
  // Pieces as a network hands them over: line ends inside, at the edge of and across them.
  const std::string stream = "first\r\nsecond line\n\nthird\r\n";
  // Piece lengths of 1 to 4 bytes move the cuts around. With 3, the first pieces are "fir", "st\r"
  // and "\nse", so a CRLF arrives in two halves and must still be removed as one line end.
  for (std::size_t piece = 1; piece <= 4; ++piece) {
    SCOPED_TRACE(piece);
    LineBuffer lines;
    std::vector<std::string> seen;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      // Lines are taken after each append, as a reader on a live connection would do, so the
      // buffer has to remember an unfinished line between calls.
      lines.append(std::string_view(stream).substr(at, piece));
      while (auto line = lines.next_line()) seen.push_back(*line);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second line", "", "third"}));
    // The stream ends with a line end, so nothing may be left over, not even an empty remainder.
    EXPECT_EQ(lines.pending(), 0u);
    EXPECT_FALSE(lines.take_rest().has_value());
  }
}

TEST(McpSse, AnEventPastTheMessageCapIsRefused) {
  SseParser parser;
  // The field name and the space after the colon are not part of the value, so each line adds
  // exactly 1 MiB of data.
  const std::string line = "data: " + std::string(1 << 20, 'x');
  kelmora_common::Result<std::optional<SseEvent>> fed;
  int lines = 0;
  while ((fed = parser.feed(line)).has_value()) ++lines;
  EXPECT_EQ(lines, 15);  // sixteen lines of 1 MiB and their line feeds pass 16 MiB
  EXPECT_EQ(fed.error().message(), "an event longer than 16 MiB");
  // The parser starts afresh after the refusal.
  ASSERT_TRUE(parser.feed("data: small").has_value());
  auto event = parser.feed("");
  ASSERT_TRUE(event.has_value() && event->has_value());
  // The fifteen lines stored before the refusal are gone; otherwise they would stand in front of
  // "small".
  EXPECT_EQ((*event)->data, "small");
}

TEST(McpOAuth, WwwAuthenticateParameters) {
  struct Case {
    const char* header;
    std::optional<std::string> want;
  } cases[] = {
      {R"(Bearer resource_metadata="https://a/prm")", "https://a/prm"},
      {R"(Bearer realm="x", resource_metadata="https://a/prm")", "https://a/prm"},
      {"bearer resource_metadata=http://localhost:9000/prm", "http://localhost:9000/prm"},
      {R"(Bearer resource_metadata="https://a/p,q")", "https://a/p"},
      {"Bearer realm=x,\u00A0resource_metadata=https://a/prm\u3000", "https://a/prm"},
      {"BEARER resource_metadata=x", std::nullopt},
      {"Basic resource_metadata=x", std::nullopt},
      {"Bearer resource_metadata =x", std::nullopt},
      {"Bearer", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(www_authenticate_param(c.header, "resource_metadata"), c.want) << c.header;
}

TEST(McpOAuth, PkceValuesAndTheAuthorizationUrl) {
  // 43 characters is the shortest verifier that RFC 7636 permits. The verifier and the state are
  // drawn separately and must differ.
  auto verifier = random_pkce_string(43);
  auto state = random_pkce_string(43);
  ASSERT_EQ(verifier.size(), 43u);
  EXPECT_NE(verifier, state);
  // These are the unreserved URL characters, so the values pass through percent-encoding
  // unchanged.
  EXPECT_EQ(verifier.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~"),
            std::string::npos);
  // RFC 7636 appendix B.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");

  OAuthMeta meta{"https://auth/authorize", "https://auth/token", {}, std::nullopt};
  // An empty scope leaves the parameter out altogether instead of sending "scope=".
  EXPECT_EQ(
      build_authorization_url(meta, "kelmora", "http://127.0.0.1:53682/callback", "CH", "ST", ""),
      "https://auth/authorize?response_type=code&client_id=kelmora&redirect_uri=http%3A%2F%2F127."
      "0.0.1%3A53682%2Fcallback&code_challenge=CH&code_challenge_method=S256&state=ST");
  // Spaces are written as %20, not as a plus sign, both in the scope and in the client id below.
  EXPECT_TRUE(build_authorization_url(meta, "a/b c", "r", "CH", "ST", "openid offline_access")
                  .ends_with("&scope=openid%20offline_access"));
  EXPECT_NE(build_authorization_url(meta, "a/b c", "r", "CH", "ST", "").find("client_id=a%2Fb%20c"),
            std::string::npos);
}

TEST(McpOAuth, MetadataMustNameSafeEndpoints) {
  // The token endpoint may use plain http because it is on loopback. A null registration endpoint
  // counts as absent, and the issuer need not be a URL.
  auto ok = parse_oauth_meta(R"({"issuer":"x","authorization_endpoint":"https://a/auth",
    "token_endpoint":"http://127.0.0.1:5/token","scopes_supported":["a","b"],"registration_endpoint":null})");
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ(ok->scopes_supported, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(ok->registration_endpoint.has_value());
  // In order: plain http to a remote host for either endpoint, a missing token endpoint, a null
  // scope list (unlike the null registration endpoint above), a repeated key that the reader
  // takes, a document that is not an object, and text after the object.
  for (
      const char* bad :
      {R"({"authorization_endpoint":"http://evil/auth","token_endpoint":"https://a/t"})",
       R"({"authorization_endpoint":"https://a/auth","token_endpoint":"http://evil/t"})",
       R"({"authorization_endpoint":"https://a/auth"})",
       R"({"authorization_endpoint":"https://a","token_endpoint":"https://a","scopes_supported":null})",
       R"({"authorization_endpoint":"https://a","token_endpoint":"https://a","token_endpoint":"https://b"})",
       "[]", "{} x"}) {
    EXPECT_FALSE(parse_oauth_meta(bad).has_value()) << bad;
  }
  // Keys the reader does not take may repeat, and so may keys inside a value.
  EXPECT_TRUE(
      parse_oauth_meta(
          R"({"issuer":"x","issuer":"y","authorization_endpoint":"https://a","token_endpoint":"https://a","x":{"k":1,"k":2}})")
          .has_value());
}

TEST(McpOAuth, TheLoopbackCallbackIsJudgedByItsQuery) {
  const std::string state = "S";
  // The path plays no part: "/" works as well as "/callback". Of repeated codes the last wins, an
  // empty code is still a code, and "a%2Fb+c" decodes to "a/b c". The state must match exactly, so
  // "s" fails against "S". An error parameter is reported even when a valid code and state come
  // with it, and it needs no state at all; with an empty error both halves of the message are
  // blank.
  struct Case {
    const char* line;
    std::optional<std::string> code;   // a code was accepted
    std::optional<std::string> error;  // the wait ended with this error
  } cases[] = {
      {"GET /callback?code=abc&state=S HTTP/1.1", "abc", std::nullopt},
      {"GET /callback?state=S&code=a%2Fb+c HTTP/1.1", "a/b c", std::nullopt},
      {"GET /?code=1&code=2&state=S HTTP/1.1", "2", std::nullopt},
      {"GET /?code=&state=S HTTP/1.1", "", std::nullopt},
      {"GET /?code=abc HTTP/1.1", std::nullopt, "OAuth CSRF state mismatch — possible CSRF attack"},
      {"GET /?code=abc&state=s HTTP/1.1", std::nullopt,
       "OAuth CSRF state mismatch — possible CSRF attack"},
      {"GET /callback?code=abc?x=1&state=S HTTP/1.1", std::nullopt,
       "OAuth CSRF state mismatch — possible CSRF attack"},
      {"GET /callback?error=access_denied&error_description=User+denied&code=abc&state=S HTTP/1.1",
       std::nullopt, "OAuth error from server: access_denied — User denied"},
      {"GET /?error= HTTP/1.1", std::nullopt, "OAuth error from server:  — "},
  };
  for (const auto& c : cases) {
    // The verdict is nested: an empty optional means the wait goes on, and otherwise it holds
    // either the code or the error that ends the wait.
    auto verdict = judge_callback(parse_callback_request_line(c.line), state);
    ASSERT_TRUE(verdict.has_value()) << c.line;
    if (c.code) {
      ASSERT_TRUE(verdict->has_value()) << c.line;
      EXPECT_EQ(**verdict, *c.code);
    } else {
      ASSERT_FALSE(verdict->has_value()) << c.line;
      EXPECT_EQ(verdict->error().message(), *c.error);
    }
  }
  // None of these carries a code or an error parameter, so a browser's stray request cannot end
  // the sign-in. Parameter names are matched by case, and "code" without an equals sign does not
  // count.
  for (const char* keep_waiting :
       {"GET /favicon.ico HTTP/1.1", "GET", "", "GET /?CODE=1&state=S HTTP/1.1",
        "GET /?code&state=S HTTP/1.1"}) {
    EXPECT_FALSE(judge_callback(parse_callback_request_line(keep_waiting), state).has_value())
        << keep_waiting;
  }
  // The length of 111 is the byte count of the body, from the opening html tag to the closing one,
  // so a change to the page's wording changes this number too.
  EXPECT_EQ(callback_reply(true, ""),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 111\r\nConnection: "
            "close\r\n\r\n<html><body><h2>Authentication complete.</h2><p>You may close this tab "
            "and return to Kelmora.</p></body></html>");
  auto failed = callback_reply(false, "OAuth CSRF state mismatch");
  EXPECT_TRUE(failed.starts_with("HTTP/1.1 400 Bad Request\r\n"));
  EXPECT_NE(failed.find("Authentication failed."), std::string::npos);
  EXPECT_EQ(failed.find("Authentication complete."), std::string::npos);
}

// Each request is sent on a connection of its own and left open, so the wait decides from
// what it read, not from the end of the stream.
TEST(McpOAuth, TheCallbackWaitReadsTheRequestUpToALineOfWhiteSpace) {
  // In the first case the favicon request is answered and passed over, and the second request
  // decides; its head ends at a line holding nothing but Unicode white space. In the second case
  // the byte 0xFF ends the wait with an error, and the empty every_reply matches any reply, so
  // that page goes unchecked.
  struct Case {
    std::vector<std::string> requests;
    std::string outcome;      // the code, or the error's message
    std::string every_reply;  // what the page of each request says
  } cases[] = {
      {{"GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET /callback?code=a&state=S HTTP/1.1\r\nHost: x\r\n\u00A0\u3000\r\n"},
       "a",
       "Authentication complete."},
      {{"GET /callback?code=a&state=S\xFF HTTP/1.1\r\n\r\n"},
       "read callback: stream did not contain valid UTF-8",
       ""},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    // Port 0 lets the system choose. The acceptor is already listening here, so the connects below
    // can succeed even before the coroutine first accepts.
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
    const auto port = acceptor.local_endpoint().port();
    // Nothing runs until the thread below calls io.run(). The future carries the coroutine's
    // result back to this thread, which meanwhile blocks on its own sockets.
    auto waited = asio::co_spawn(
        io, wait_for_callback(acceptor, "S", Clock::now() + std::chrono::seconds(60)),
        asio::use_future);
    std::thread runner([&io] { io.run(); });
    std::vector<std::unique_ptr<asio::ip::tcp::socket>> open;
    std::string reply;
    for (const auto& request : c.requests) {
      auto socket = std::make_unique<asio::ip::tcp::socket>(io);
      socket->connect({asio::ip::make_address_v4("127.0.0.1"), port});
      asio::write(*socket, asio::buffer(request));
      // The end of the stream is the expected way for the read to finish; the overload without an
      // error code would throw on it.
      std::error_code ec;
      reply.clear();
      asio::read(*socket, asio::dynamic_buffer(reply), ec);  // until the wait closes it
      EXPECT_NE(reply.find(c.every_reply), std::string::npos) << request << " got " << reply;
      open.push_back(std::move(socket));
    }
    auto result = waited.get();
    // Once the coroutine has finished the context has no work left, so run() returns and the join
    // does not hang.
    runner.join();
    EXPECT_EQ(result ? *result : result.error().message(), c.outcome);
  }
}

TEST(McpTokens, StampingAndExtraction) {
  // Taken before the stamping, so the stamped time cannot be earlier than now + 3600; the two
  // extra seconds allow for the clock ticking over in between.
  auto now = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count());
  // A record may already name an endpoint; the stamp replaces "old" with the one in use.
  auto stamped = stamp_token_record(
      json{{"access_token", "a"}, {"expires_in", 3600}, {"_mcp_token_endpoint", "old"}},
      "https://t");
  EXPECT_EQ(stamped["_mcp_token_endpoint"], "https://t");
  auto at = stamped["_mcp_expires_at"].get<std::uint64_t>();
  EXPECT_GE(at, now + 3600);
  EXPECT_LE(at, now + 3602);
  // A lifetime given as a fraction, as text or as a negative number yields no expiry stamp, though
  // the record itself is still returned.
  for (json expires : {json(3600.0), json("3600"), json(-1)}) {
    EXPECT_FALSE(
        stamp_token_record(json{{"expires_in", expires}}, "e").contains("_mcp_expires_at"));
  }
  // Adding the current time would overflow, so the sum stays at the largest value instead of
  // wrapping round to a time in the past.
  EXPECT_EQ(stamp_token_record(json{{"expires_in", UINT64_MAX}}, "e")["_mcp_expires_at"]
                .get<std::uint64_t>(),
            UINT64_MAX);
  // A null record is turned into an object, so the endpoint is recorded all the same.
  EXPECT_EQ(stamp_token_record(nullptr, "e"), (json{{"_mcp_token_endpoint", "e"}}));

  // An empty or non-string access_token is skipped, and the search moves on to "token" or
  // "id_token". A refresh token is never handed out as an access token.
  EXPECT_EQ(extract_access_token(json{{"access_token", ""}, {"token", "t"}}), "t");
  EXPECT_EQ(extract_access_token(json{{"access_token", 5}, {"id_token", "i"}}), "i");
  EXPECT_EQ(extract_access_token(json{{"refresh_token", "r"}}), std::nullopt);

  EXPECT_EQ(
      token_request_body("x y", "v", "http://127.0.0.1:5000/callback", "kelmora"),
      "grant_type=authorization_code&code=x%20y&code_verifier=v&redirect_uri=http%3A%2F%2F127."
      "0.0.1%3A5000%2Fcallback&client_id=kelmora");
}

TEST(McpTokens, TheTokenGoesOnlyWhereTheConfigurationAsksForIt) {
  // The placeholder in API_KEY marks where the token is wanted. DEBUG is set but empty, which must
  // survive as an empty value and not be filled in or dropped.
  std::vector<std::pair<std::string, std::string>> env{{"DEBUG", ""},
                                                       {"API_KEY", "${MCP_ACCESS_TOKEN}"}};
  EXPECT_EQ(stdio_environment("tools", env, "tok"),
            (std::vector<std::pair<std::string, std::string>>{{"DEBUG", ""}, {"API_KEY", "tok"}}));
  // A server named github, in any mix of upper and lower case as here, gets the token without a
  // placeholder. The whole name must match, so "github-tools" below gets nothing.
  EXPECT_EQ(stdio_environment("GitHub", {}, "tok"),
            (std::vector<std::pair<std::string, std::string>>{{"GITHUB_TOKEN", "tok"}}));
  EXPECT_EQ(stdio_environment("github-tools", {}, "tok"),
            (std::vector<std::pair<std::string, std::string>>{}));
  // A GITHUB_TOKEN set in the configuration wins over the stored token.
  EXPECT_EQ(stdio_environment("github", {{"GITHUB_TOKEN", "mine"}}, "tok"),
            (std::vector<std::pair<std::string, std::string>>{{"GITHUB_TOKEN", "mine"}}));
  // Without a token the environment passes through untouched, placeholder text included, and no
  // GITHUB_TOKEN is added.
  EXPECT_EQ(stdio_environment("github", env, std::nullopt), env);
}

TEST(McpDeepLink, OnlyTheFixedCallbackUrlIsRecognised) {
  // The query is not part of the match, and the scheme may be in capitals; host and path must
  // match exactly, so a trailing slash or a capital in either is refused.
  EXPECT_TRUE(is_mcp_oauth_callback("kelmora://mcp/oauth/callback?code=a&state=s"));
  EXPECT_TRUE(is_mcp_oauth_callback("KELMORA://mcp/oauth/callback"));
  for (const char* url : {"kelmora://mcp/oauth/callback/", "kelmora://mcp/oauth/Callback",
                          "kelmora://MCP/oauth/callback", "kelmora://auth/callback",
                          "https://mcp/oauth/callback", "nonsense"}) {
    EXPECT_FALSE(is_mcp_oauth_callback(url)) << url;
  }
  register_pending_oauth_session("s1", {"srv", "v", "c", "r", "https://t"});
  // An error leaves the sign-in pending; the first callback with a code takes it.
  handle_mcp_oauth_callback("kelmora://mcp/oauth/callback?error=denied&state=s1");
  // Taking a session also removes it, which is why the second take below comes back empty and a
  // state cannot be used twice.
  auto session = take_pending_oauth_session("s1");
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->server_name, "srv");
  EXPECT_FALSE(take_pending_oauth_session("s1").has_value());
}

TEST(McpDeepLink, AnUnparsableCallbackIsLoggedWithTheParsersReason) {
  // The expected reason is obtained from libcurl itself, so the test does not depend on the
  // wording of the installed version. The ASSERT makes sure that this text really fails to parse.
  CURLU* url = curl_url();
  const CURLUcode code = curl_url_set(url, CURLUPART_URL, "nonsense", CURLU_NON_SUPPORT_SCHEME);
  curl_url_cleanup(url);
  ASSERT_NE(code, CURLUE_OK);
  kelmora_common::testing::LogCapture log("warn");
  handle_mcp_oauth_callback("nonsense");
  EXPECT_TRUE(
      log.contains(std::string("[mcp oauth] invalid callback URL: ") + curl_url_strerror(code)))
      << log.all();
}

// The callback runs on the UI thread: a system that refuses the exchange's thread costs
// the sign-in, not the program.
TEST(McpDeepLink, AnExchangeThatCannotStartIsLoggedAndTheProgramGoesOn) {
  kelmora_common::testing::LogCapture log("warn");
  register_pending_oauth_session("s2", {"srv", "v", "c", "r", "https://127.0.0.1:1/token"});
  // The switch outlives this test, so it is put back straight after the call, ahead of the checks;
  // otherwise later exchanges in the same process would be refused too.
  refuse_mcp_exchange_threads(true);
  handle_mcp_oauth_callback("kelmora://mcp/oauth/callback?code=a&state=s2");
  refuse_mcp_exchange_threads(false);
  EXPECT_TRUE(
      log.contains("[mcp oauth] 'srv' token exchange could not start: " +
                   std::make_error_code(std::errc::resource_unavailable_try_again).message()))
      << log.all();
  // The session was taken before the thread was tried and is not put back, so the user has to
  // start the sign-in again.
  EXPECT_FALSE(take_pending_oauth_session("s2").has_value());
}

}  // namespace
}  // namespace kelmora::agent::mcp
