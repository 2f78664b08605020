// OAuth sign-in against a loopback authorisation server and a protected MCP endpoint
// (cpp-httplib); the browser is a fake xdg-open that follows the redirects.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <set>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "kelmora/agent/mcp/config.hpp"
#include "kelmora/agent/mcp/manager.hpp"
#include "kelmora/agent/mcp/oauth_callback.hpp"
#include "kelmora/agent/mcp/testing/hooks.hpp"
#include "kelmora/agent/mcp/token_store.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/strict_json.hpp"
#include "oauth.hpp"
#include "runtime.hpp"
#include "test_support.hpp"

namespace kelmora::agent::mcp {
namespace {

using nlohmann::json;
using testing::LogCapture;
using testing::McpEnvironment;
using testing::reinit_and_wait;

std::string base64url_sha256(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  int bits = 0, value = 0;
  for (unsigned char c : digest) {
    value = (value << 8) | c;
    bits += 8;
    while (bits >= 6) {
      out += kAlphabet[(value >> (bits - 6)) & 63];
      bits -= 6;
    }
  }
  if (bits > 0) out += kAlphabet[(value << (6 - bits)) & 63];
  return out;
}

// The authorisation server and the MCP endpoint it protects, on one loopback port.
class AuthServer {
 public:
  std::mutex mutex;
  std::set<std::string> valid_tokens{"tok-first", "tok-second"};
  bool deny = false;
  std::map<std::string, std::string> authorize_query;
  std::string challenge;
  std::vector<std::string> token_grants;
  std::string last_code;  // of the last authorization_code grant

  AuthServer() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    base_ = "http://127.0.0.1:" + std::to_string(port_);
    server_.Post("/mcp",
                 [this](const httplib::Request& req, httplib::Response& res) { mcp(req, res); });
    server_.Get("/.well-known/oauth-protected-resource", [this](const httplib::Request&,
                                                                httplib::Response& res) {
      res.set_content(json{{"authorization_servers", {base_}}}.dump(), "application/json");
    });
    server_.Get("/.well-known/oauth-authorization-server",
                [this](const httplib::Request&, httplib::Response& res) {
                  res.set_content(json{{"issuer", base_},
                                       {"authorization_endpoint", base_ + "/authorize"},
                                       {"token_endpoint", base_ + "/token"},
                                       {"registration_endpoint", base_ + "/register"},
                                       {"scopes_supported", {"mcp", "offline"}}}
                                      .dump(),
                                  "application/json");
                });
    server_.Post("/register", [](const httplib::Request& req, httplib::Response& res) {
      auto body = json::parse(req.body, nullptr, false);
      bool ok = body.is_object() && body.value("token_endpoint_auth_method", "") == "none";
      res.status = ok ? 201 : 400;
      res.set_content(json{{"client_id", "client-123"}, {"client_secret", "unused"}}.dump(),
                      "application/json");
    });
    server_.Get("/authorize", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      authorize_query.clear();
      for (const auto& [k, v] : req.params) authorize_query[k] = v;
      challenge = req.get_param_value("code_challenge");
      std::string redirect = req.get_param_value("redirect_uri");
      std::string state = httplib::detail::encode_query_param(req.get_param_value("state"));
      res.set_redirect(deny ? redirect +
                                  "?error=access_denied&error_description=No+way&state=" + state
                            : redirect + "?code=CODE1&state=" + state);
    });
    server_.Post("/token",
                 [this](const httplib::Request& req, httplib::Response& res) { token(req, res); });
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // bind_to_any_port already listens: connections queue until the loop accepts them.
  }
  ~AuthServer() {
    server_.stop();
    thread_.join();
  }
  const std::string& base() const { return base_; }

 private:
  void mcp(const httplib::Request& req, httplib::Response& res) {
    std::string auth = req.get_header_value("Authorization");
    std::string token = auth.starts_with("Bearer ") ? auth.substr(7) : "";
    {
      std::lock_guard lock(mutex);
      if (!valid_tokens.contains(token)) {
        res.status = 401;
        res.set_header("WWW-Authenticate", "Bearer resource_metadata=\"" + base_ +
                                               "/.well-known/oauth-protected-resource\"");
        return;
      }
    }
    auto message = json::parse(req.body, nullptr, false);
    if (!message.is_object() || !message.contains("id")) {
      res.status = 202;
      return;
    }
    std::string method = message.value("method", "");
    json result;
    if (method == "initialize") {
      result = {{"protocolVersion", "2025-06-18"},
                {"capabilities", {{"tools", json::object()}}},
                {"serverInfo", {{"name", "secure"}, {"version", "1"}}}};
      res.set_header("Mcp-Session-Id", "session-1");
    } else if (method == "tools/list") {
      result = {{"tools", {{{"name", "whoami"}, {"inputSchema", {{"type", "object"}}}}}}};
    } else if (method == "tools/call") {
      result = {
          {"content", {{{"type", "text"}, {"text", token == "tok-first" ? "alice" : "bob"}}}}};
    }
    res.set_content(json{{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", result}}.dump(),
                    "application/json");
  }

  void token(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    std::string grant = req.get_param_value("grant_type");
    token_grants.push_back(grant);
    if (grant == "authorization_code") last_code = req.get_param_value("code");
    if (grant == "authorization_code" && req.get_param_value("code") == "CODE1" &&
        req.get_param_value("client_id") == "client-123" &&
        base64url_sha256(req.get_param_value("code_verifier")) == challenge &&
        req.get_param_value("redirect_uri") == authorize_query["redirect_uri"]) {
      res.set_content(
          json{{"access_token", "tok-first"}, {"refresh_token", "R1"}, {"expires_in", 3600}}.dump(),
          "application/json");
      return;
    }
    if (grant == "refresh_token" && req.get_param_value("refresh_token") == "R-garbled") {
      res.set_content("{oops", "application/json");
      return;
    }
    if (grant == "refresh_token" && req.get_param_value("refresh_token") == "R1") {
      res.set_content(json{{"access_token", "tok-second"}, {"expires_in", 3600}}.dump(),
                      "application/json");
      return;
    }
    res.status = 400;
    res.set_content(R"({"error":"invalid_grant"})", "application/json");
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::string base_;
};

// Puts a fake xdg-open first on PATH; it fetches the URL as a browser would (with node,
// which the MCP tests need anyway) and writes the page it ends on into a FIFO, so the
// test can wait for it.
class FakeBrowser {
 public:
  explicit FakeBrowser(const std::filesystem::path& root) : page_(root / "browser-page") {
    auto bin = root / "bin";
    std::filesystem::create_directories(bin);
    ::mkfifo(page_.c_str(), 0600);
    kelmora_common::write_file_atomically(bin / "xdg-open",
                                          "#!/bin/sh\nexec node '" +
                                              testing::fixture("fake_browser.mjs").string() +
                                              "' \"$1\" '" + page_.string() + "'\n",
                                          0755);
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + old_path_).c_str(), 1);
    reader_ = ::open(page_.c_str(), O_RDONLY | O_NONBLOCK);
  }
  ~FakeBrowser() {
    ::setenv("PATH", old_path_.c_str(), 1);
    if (reader_ >= 0) ::close(reader_);
  }
  // Waits for the page the browser was left with.
  std::string page() {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    char buf[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{reader_, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) continue;
      ssize_t n = ::read(reader_, buf, sizeof buf);
      if (n > 0) {
        out.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 && !out.empty()) {
        break;
      }
    }
    return out;
  }

 private:
  std::filesystem::path page_;
  std::string old_path_;
  int reader_ = -1;
};

class McpOAuthFlow : public ::testing::Test {
 protected:
  McpEnvironment env;
  AuthServer auth;
  FakeBrowser browser{env.home.root()};
  LogCapture log;

  void configure(std::optional<std::string> scope = std::nullopt,
                 std::optional<std::string> bearer = std::nullopt, std::string url = "") {
    McpServerEntry entry = testing::url_entry("secure", url.empty() ? auth.base() + "/mcp" : url);
    entry.oauth_scope = scope;
    entry.bearer_token = bearer;
    ASSERT_TRUE(save_mcp_servers_file({entry}).has_value());
  }
  bool logged_anywhere(const std::string& text) {
    for (const auto& line : log.records()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

TEST_F(McpOAuthFlow, StartupWaitsForTheUserAndAReconnectSignsIn) {
  configure("custom-scope");
  connect_servers_at_startup();
  EXPECT_TRUE(log.contains("[mcp] 'secure' failed to connect: __mcp_oauth_pending__"));
  EXPECT_TRUE(testing::connected_servers().empty());

  reinit_and_wait("secure");
  EXPECT_TRUE(log.contains("[mcp oauth] dynamic registration succeeded: client_id=client-123"));
  EXPECT_TRUE(log.contains(
      "kelmora::agent::mcp::manager] [mcp oauth] 'secure' token stored — continuing connection"));
  EXPECT_EQ(call_mcp_tool("mcp__secure__whoami", ""), (McpCallResult{"alice", false}));
  {
    std::lock_guard lock(auth.mutex);
    EXPECT_EQ(auth.authorize_query["client_id"], "client-123");
    EXPECT_EQ(auth.authorize_query["code_challenge_method"], "S256");
    EXPECT_EQ(auth.authorize_query["scope"], "custom-scope");
    EXPECT_TRUE(auth.authorize_query["redirect_uri"].starts_with("http://127.0.0.1:"));
  }
  EXPECT_NE(browser.page().find("Authentication complete."), std::string::npos);
  auto record = load_mcp_token("secure");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ((*record)["access_token"], "tok-first");
  EXPECT_EQ((*record)["_mcp_token_endpoint"], auth.base() + "/token");
  EXPECT_TRUE(record->contains("_mcp_expires_at"));
  // Neither the state nor the code nor a token reaches the log.
  EXPECT_FALSE(logged_anywhere("state="));
  EXPECT_FALSE(logged_anywhere("CODE1"));
  EXPECT_FALSE(logged_anywhere("tok-first"));

  // The next connect uses the stored token without a browser.
  connect_servers_at_startup();
  EXPECT_TRUE(log.contains("[mcp] 'secure' has stored token — connecting directly"));
  EXPECT_EQ(call_mcp_tool("mcp__secure__whoami", ""), (McpCallResult{"alice", false}));
}

TEST_F(McpOAuthFlow, ABrowserRedirectWithAnErrorEndsTheSignIn) {
  auth.deny = true;
  configure();
  reinit_and_wait("secure");
  // The connection names the failed step only; the browser's page said what the server did.
  const std::string line =
      "[mcp] reconnect 'secure' failed: [mcp oauth] PKCE flow failed: OAuth callback error";
  bool whole = false;
  for (auto record : log.records()) {
    while (!record.empty() && (record.back() == '\n' || record.back() == '\r')) record.pop_back();
    whole = whole || record.ends_with(line);
  }
  EXPECT_TRUE(whole) << log.all();
  EXPECT_NE(browser.page().find("Authentication failed."), std::string::npos);
  EXPECT_FALSE(load_mcp_token("secure").has_value());
}

TEST_F(McpOAuthFlow, AnExpiringTokenIsRefreshedBeforeUse) {
  configure();
  auto soon = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count() +
              30;
  ASSERT_TRUE(save_mcp_token("secure", json{{"access_token", "OLD"},
                                            {"refresh_token", "R1"},
                                            {"_mcp_token_endpoint", auth.base() + "/token"},
                                            {"_mcp_expires_at", soon}})
                  .has_value());
  connect_servers_at_startup();
  EXPECT_TRUE(log.contains("[mcp] refreshing token for 'secure'"));
  EXPECT_EQ(call_mcp_tool("mcp__secure__whoami", ""), (McpCallResult{"bob", false}));
  auto record = load_mcp_token("secure");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ((*record)["access_token"], "tok-second");
  EXPECT_EQ((*record)["refresh_token"], "R1");
}

TEST_F(McpOAuthFlow, AnUnreadableRefreshReplyIsLoggedWithTheReadersReasonAndTheOldTokenServes) {
  configure();
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  ASSERT_TRUE(save_mcp_token("secure", json{{"access_token", "tok-first"},
                                            {"refresh_token", "R-garbled"},
                                            {"_mcp_token_endpoint", auth.base() + "/token"},
                                            {"_mcp_expires_at", now + 10}})
                  .has_value());
  connect_servers_at_startup();
  const auto reason = kelmora_common::parse_json_limited("{oops");
  ASSERT_FALSE(reason.has_value());
  EXPECT_TRUE(log.contains("[mcp] token refresh response parse error: " + reason.error().message()))
      << log.all();
  EXPECT_EQ(call_mcp_tool("mcp__secure__whoami", ""), (McpCallResult{"alice", false}));
}

TEST_F(McpOAuthFlow, ARejectedTokenIsRefreshedOnceThenCleared) {
  configure();
  ASSERT_TRUE(save_mcp_token("secure", json{{"access_token", "REVOKED"},
                                            {"refresh_token", "R1"},
                                            {"_mcp_token_endpoint", auth.base() + "/token"}})
                  .has_value());
  // The refresh gives a token the server also refuses: then the token goes.
  {
    std::lock_guard lock(auth.mutex);
    auth.valid_tokens = {"tok-first"};
  }
  reinit_and_wait("secure");
  EXPECT_TRUE(
      log.contains("[mcp] reconnect 'secure' failed: stored token rejected by 'secure' — click "
                   "Connect to re-authorize"));
  EXPECT_FALSE(load_mcp_token("secure").has_value());
  std::lock_guard lock(auth.mutex);
  EXPECT_EQ(auth.token_grants, (std::vector<std::string>{"refresh_token"}));
}

TEST_F(McpOAuthFlow, ANetworkFailureOrAConfiguredTokenNeverDeletesTheStoredToken) {
  const json stored = {{"access_token", "tok-first"}};
  ASSERT_TRUE(save_mcp_token("secure", stored).has_value());
  configure(std::nullopt, std::nullopt,
            "http://127.0.0.1:" + std::to_string(testing::free_port()) + "/mcp");
  reinit_and_wait("secure");
  EXPECT_TRUE(log.contains("[mcp] reconnect 'secure' failed: connection to 'secure' failed: "));
  EXPECT_EQ(load_mcp_token("secure"), stored);

  configure(std::nullopt, "WRONG");
  reinit_and_wait("secure");
  EXPECT_TRUE(log.contains("connection to 'secure' failed: HTTP 401 Unauthorized"));
  EXPECT_EQ(load_mcp_token("secure"), stored);
}

TEST_F(McpOAuthFlow, ADeepLinkCallbackFinishesAPendingSignInAndReconnects) {
  configure();
  const std::string verifier = "deep-link-verifier-0123456789-0123456789-abc";
  const std::string redirect = "kelmora://mcp/oauth/callback";
  {
    std::lock_guard lock(auth.mutex);
    auth.challenge = base64url_sha256(verifier);
    auth.authorize_query["redirect_uri"] = redirect;
  }
  register_pending_oauth_session(
      "state-1", {"secure", verifier, "client-123", redirect, auth.base() + "/token"});
  auto [sender, receiver] = kelmora_common::make_channel<std::string>();
  set_mcp_settings_notifier(std::move(sender));

  handle_mcp_oauth_callback("kelmora://mcp/oauth/callback?code=CODE1&state=state-1");
  EXPECT_EQ(receiver.recv_for(std::chrono::seconds(60)), "secure");
  EXPECT_TRUE(log.contains("[mcp oauth] 'secure' token stored — reconnecting"));
  EXPECT_EQ(call_mcp_tool("mcp__secure__whoami", ""), (McpCallResult{"alice", false}));

  // The same callback again finds nothing pending.
  handle_mcp_oauth_callback("kelmora://mcp/oauth/callback?code=CODE1&state=state-1");
  EXPECT_TRUE(log.contains("[mcp oauth] no pending session for state — callback ignored"));
  set_mcp_settings_notifier(kelmora_common::Sender<std::string>());
}

TEST_F(McpOAuthFlow, ADeepLinkSignInThatCannotConnectStillTellsTheSettingsWindow) {
  configure(std::nullopt, std::nullopt,
            "http://127.0.0.1:" + std::to_string(testing::free_port()) + "/mcp");
  const std::string verifier = "deep-link-verifier-0123456789-0123456789-abc";
  const std::string redirect = "kelmora://mcp/oauth/callback";
  {
    std::lock_guard lock(auth.mutex);
    auth.challenge = base64url_sha256(verifier);
    auth.authorize_query["redirect_uri"] = redirect;
  }
  register_pending_oauth_session(
      "state-2", {"secure", verifier, "client-123", redirect, auth.base() + "/token"});
  auto [sender, receiver] = kelmora_common::make_channel<std::string>();
  set_mcp_settings_notifier(std::move(sender));

  handle_mcp_oauth_callback("kelmora://mcp/oauth/callback?code=CODE1&state=state-2");
  ASSERT_TRUE(log.wait_for("[mcp] reconnect 'secure' failed: ")) << log.all();
  EXPECT_EQ(receiver.recv_for(std::chrono::seconds(60)), "secure");
  set_mcp_settings_notifier(kelmora_common::Sender<std::string>());
}

TEST_F(McpOAuthFlow, ADeepLinkExchangeTheEndpointRefusesIsLoggedWithItsStatusAndBody) {
  configure();
  register_pending_oauth_session(
      "state-3",
      {"secure", "verifier", "client-123", "kelmora://mcp/oauth/callback", auth.base() + "/token"});
  // An error leaves the sign-in pending; the last error_description is the one told.
  handle_mcp_oauth_callback(
      "kelmora://mcp/oauth/callback?error=access_denied&error_description=first&code=c&"
      "error_description=User+denied&state=state-3");
  EXPECT_TRUE(log.contains("[mcp oauth] server returned error: access_denied — User denied"))
      << log.all();
  // A "?" inside the query is part of the code.
  handle_mcp_oauth_callback("kelmora://mcp/oauth/callback?code=WRONG?x&state=state-3");
  EXPECT_TRUE(log.wait_for(
      R"([mcp oauth] 'secure' token exchange failed: token exchange failed (400): {"error":"invalid_grant"})"))
      << log.all();
  {
    std::lock_guard lock(auth.mutex);
    EXPECT_EQ(auth.last_code, "WRONG?x");
  }
  EXPECT_FALSE(load_mcp_token("secure").has_value());
}

// An authorisation server whose every well-known answer is set by the test; each path
// answers 404 until it is given a reply.
class DiscoveryServer {
 public:
  struct Reply {
    int status = 200;
    std::string body;
  };
  std::map<std::string, Reply> replies;
  std::optional<Reply> registration;  // none: the reply is held until the server stops
  std::promise<void> release_registration;

  DiscoveryServer() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    base_ = "http://127.0.0.1:" + std::to_string(port_);
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      auto it = replies.find(req.path);
      if (it == replies.end()) {
        res.status = 404;
        return;
      }
      res.status = it->second.status;
      res.set_content(it->second.body, "application/json");
    });
    server_.Post("/register", [this](const httplib::Request&, httplib::Response& res) {
      if (registration) {
        res.status = registration->status;
        res.set_content(registration->body, "application/json");
        return;
      }
      // Held until the test lets go (or long past any time limit the client should keep).
      release_future_.wait_for(std::chrono::seconds(60));
      res.status = 201;
      res.set_content(R"({"client_id":"late"})", "application/json");
    });
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~DiscoveryServer() {
    release_registration.set_value();
    server_.stop();
    thread_.join();
  }
  const std::string& base() const { return base_; }
  std::string meta_body() const {
    return json{{"authorization_endpoint", base_ + "/authorize"},
                {"token_endpoint", base_ + "/token"}}
        .dump();
  }

 private:
  std::shared_future<void> release_future_ = release_registration.get_future().share();
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::string base_;
};

// Answers every request with the same bytes, written as they are, and closes: a reply
// can break off where no real server library would let it.
class RawReplyServer {
 public:
  explicit RawReplyServer(std::string reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length);
    base_ = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    thread_ = std::thread([this] { serve(); });
  }
  ~RawReplyServer() {
    ::shutdown(fd_, SHUT_RDWR);  // wakes accept
    thread_.join();
    ::close(fd_);
  }
  const std::string& base() const { return base_; }

 private:
  void serve() {
    for (;;) {
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      // The whole request is read first, so closing never resets what is still unread.
      std::string request;
      std::size_t wanted = std::string::npos;
      char buffer[4096];
      while (wanted == std::string::npos || request.size() < wanted) {
        ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
        auto end = request.find("\r\n\r\n");
        if (wanted == std::string::npos && end != std::string::npos) {
          auto at = request.find("Content-Length: ");
          std::size_t body = at < end ? std::stoul(request.substr(at + 16)) : 0;
          wanted = end + 4 + body;
        }
      }
      (void)!::write(client, reply_.data(), reply_.size());
      ::close(client);
    }
  }

  std::string reply_;
  int fd_ = -1;
  std::string base_;
  std::thread thread_;
};

class McpOAuthDiscovery : public ::testing::Test {
 protected:
  McpEnvironment env;
  DiscoveryServer server;
  LogCapture log;
  std::shared_ptr<McpRuntime> runtime = McpRuntime::create(2);

  kelmora_common::Result<OAuthMeta> discover(const std::string& header = "") {
    return runtime->block_on(
        discover_oauth_metadata(*runtime, server.base() + "/tenant/mcp?x=1", header));
  }
};

TEST_F(McpOAuthDiscovery, TheAuthorisationServerComesFromAValidResourceDocumentOnly) {
  const std::string other = "http://127.0.0.1:1/issuer";
  struct Case {
    int status;
    std::string body;
    std::string expected_issuer;
  };
  const Case cases[] = {
      {200, json{{"authorization_servers", {other, "http://second"}}}.dump(), other},
      {200, json{{"authorization_servers", json::array()}}.dump(), server.base()},
      {404, json{{"authorization_servers", {other}}}.dump(), server.base()},
      {200, "{not json", server.base()},
      {200, json{{"authorization_servers", {other, 7}}}.dump(), server.base()},
      {200, R"({"authorization_servers":[],"authorization_servers":[")" + other + R"("]})",
       server.base()},
      {200, R"({"resource":"a","resource":"b","authorization_servers":[")" + other + R"("]})",
       other},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    server.replies = {{"/.well-known/oauth-protected-resource", {c.status, c.body}}};
    (void)discover();
    expected.push_back(c.expected_issuer);
  }
  const std::string line = "[mcp oauth] authorization server: ";
  std::vector<std::string> named;
  for (const auto& record : log.records()) {
    if (auto at = record.find(line); at != std::string::npos) {
      std::string rest = record.substr(at + line.size());
      while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.pop_back();
      named.push_back(rest);
    }
  }
  EXPECT_EQ(named, expected);
}

TEST_F(McpOAuthDiscovery, TheRootMetadataFollowsAMissingPathInsertedDocument) {
  server.replies = {{"/.well-known/oauth-protected-resource",
                     {200, json{{"authorization_servers", {server.base() + "/tenant/"}}}.dump()}},
                    {"/.well-known/oauth-authorization-server", {200, server.meta_body()}}};
  auto meta = discover();
  ASSERT_TRUE(meta.has_value()) << meta.error().message();
  EXPECT_EQ(meta->token_endpoint, server.base() + "/token");
  EXPECT_TRUE(log.contains("[mcp oauth] authorization server metadata from " + server.base() +
                           "/.well-known/oauth-authorization-server"))
      << log.all();
}

TEST_F(McpOAuthDiscovery, TheOpenIdDocumentIsTakenWhateverItsStatus) {
  server.replies = {{"/.well-known/openid-configuration", {500, server.meta_body()}}};
  auto meta = discover();
  ASSERT_TRUE(meta.has_value()) << meta.error().message();
  EXPECT_EQ(meta->authorization_endpoint, server.base() + "/authorize");
  EXPECT_FALSE(log.contains("authorization server metadata from"));

  server.replies = {{"/.well-known/openid-configuration", {500, "oops"}}};
  meta = discover();
  ASSERT_FALSE(meta.has_value());
  EXPECT_EQ(meta.error().message(), "invalid OAuth metadata response");

  // Nothing answers at all: the step is named without the transport's words.
  auto unreachable = runtime->block_on(discover_oauth_metadata(
      *runtime, "http://127.0.0.1:" + std::to_string(testing::free_port()) + "/mcp", ""));
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_EQ(unreachable.error().message(), "could not reach OAuth metadata endpoint");
}

TEST_F(McpOAuthDiscovery, RegistrationIsBoundByTheDiscoveryTimeLimit) {
  McpTimeouts t = mcp_timeouts();
  t.discovery = std::chrono::milliseconds(300);
  t.http_request = std::chrono::seconds(60);
  set_mcp_timeouts(t);
  auto client_id = runtime->block_on(
      register_client(*runtime, server.base() + "/register", "http://127.0.0.1:1/callback"));
  ASSERT_FALSE(client_id.has_value()) << "registered as " << *client_id;
  EXPECT_EQ(client_id.error().message(), "dynamic client registration request failed");
}

TEST_F(McpOAuthDiscovery, RegistrationRepliesGiveTheClientIdOrTheFailedStep) {
  struct Case {
    int status;
    std::string body;
    std::string client_id;  // empty: the registration fails with `error`
    std::string error;
  };
  const Case cases[] = {
      {201, R"({"client_id":"abc","client_secret":"s","client_name":"x"})", "abc", ""},
      {200, "{}", "", "invalid registration response"},
      {200, "not json", "", "invalid registration response"},
      {400, "bad", "", "client registration failed (400): bad"},
      {201, R"({"client_id":"abc","client_id":"def"})", "", "invalid registration response"},
      {201, R"({"x":1,"x":2,"client_id":"abc"})", "abc", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    server.registration = DiscoveryServer::Reply{c.status, c.body};
    auto client_id = runtime->block_on(
        register_client(*runtime, server.base() + "/register", "http://127.0.0.1:1/callback"));
    if (c.client_id.empty()) {
      ASSERT_FALSE(client_id.has_value()) << *client_id;
      EXPECT_EQ(client_id.error().message(), c.error);
    } else {
      ASSERT_TRUE(client_id.has_value()) << client_id.error().message();
      EXPECT_EQ(*client_id, c.client_id);
    }
  }
}

// A refusal whose body breaks off is still a refusal with its status, told with an empty
// body, not an endpoint that could not be reached.
TEST_F(McpOAuthDiscovery, ARefusalWhoseBodyBreaksOffKeepsItsStatus) {
  RawReplyServer server("HTTP/1.1 400 Bad Request\r\nContent-Length: 100\r\n\r\nhello");
  auto registered = runtime->block_on(
      register_client(*runtime, server.base() + "/register", "http://127.0.0.1:1/callback"));
  ASSERT_FALSE(registered.has_value()) << *registered;
  EXPECT_EQ(registered.error().message(), "client registration failed (400): ");

  auto exchanged = runtime->block_on(
      exchange_code(*runtime, server.base() + "/token", "c", "v", "http://r", "id"));
  ASSERT_FALSE(exchanged.has_value());
  EXPECT_EQ(exchanged.error().message(), "token exchange failed (400): ");

  auto blocking = exchange_code_blocking(server.base() + "/token", "c", "v", "http://r", "id");
  ASSERT_FALSE(blocking.has_value());
  EXPECT_EQ(blocking.error().message(), "token exchange failed (400): ");
}

// The agent's sign-in tool words its failures with fixed prefixes over the client's or
// the reader's own text.
TEST_F(McpOAuthDiscovery, TheToolsCodeExchangeTellsTheClientsOrTheReadersText) {
  const auto unreadable = kelmora_common::parse_json_limited("not json");
  ASSERT_FALSE(unreadable.has_value());
  const std::pair<std::string, std::string> cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhello",
       "HTTP error: transfer closed with 95 bytes remaining to read"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nnot json",
       "JSON parse error: Failed to read JSON: " + unreadable.error().message()},
  };
  for (const auto& [reply, want] : cases) {
    SCOPED_TRACE(reply);
    RawReplyServer server(reply);
    auto exchanged = exchange_mcp_code(server.base() + "/token", "c", "v", "http://r", "id");
    ASSERT_FALSE(exchanged.has_value()) << exchanged->dump();
    EXPECT_EQ(exchanged.error(), want);
  }
}

// Token endpoints that choose their format by Accept (GitHub's among them) answer a
// request without it form-encoded, which no JSON reader takes: the tool asks for JSON.
TEST_F(McpOAuthDiscovery, TheToolsCodeExchangeAsksForJson) {
  httplib::Server endpoint;
  endpoint.Post("/token", [](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Accept") == "application/json") {
      res.set_content(R"({"access_token":"t"})", "application/json");
    } else {
      res.set_content("access_token=t&token_type=bearer", "application/x-www-form-urlencoded");
    }
  });
  const int port = endpoint.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { endpoint.listen_after_bind(); });
  auto exchanged = exchange_mcp_code("http://127.0.0.1:" + std::to_string(port) + "/token", "c",
                                     "v", "http://r", "id");
  endpoint.stop();
  thread.join();
  ASSERT_TRUE(exchanged.has_value()) << exchanged.error();
  EXPECT_EQ(*exchanged, (json{{"access_token", "t"}}));
}

}  // namespace
}  // namespace kelmora::agent::mcp
