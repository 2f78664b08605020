/*
 * Finishes an OAuth sign-in that returns to the program as a callback URL. A session is parked
 * under its state value, and the callback takes it out again and hands it with the code to a
 * detached thread. That thread trades the code for a token, stores the token and then has the
 * server reconnected. The session must be registered before its callback arrives, or the callback
 * is ignored. The map of parked sessions is shared between threads under one mutex. A separate
 * blocking exchange returns its failure as text to the caller, where the callback's path has no
 * one to tell and logs it.
 */
#include <atomic>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "connection.hpp"
#include "kelmora/agent/mcp/manager.hpp"
#include "kelmora/agent/mcp/oauth_callback.hpp"
#include "kelmora/agent/mcp/testing/hooks.hpp"
#include "kelmora/agent/mcp/token_store.hpp"
#include "kelmora_common/log.hpp"
#include "oauth.hpp"
#include "url.hpp"

namespace kelmora::agent::mcp {
namespace {

constexpr std::string_view kLog = "kelmora::agent::mcp";

struct Registry {
  // Guards `sessions`; every function that touches the map holds it for the whole lookup or
  // change.
  std::mutex mutex;
  std::map<std::string, PendingOAuthSession> sessions;
};

// The registry is allocated once and never freed, so no static destructor can take it away from a
// thread still running while the program exits. The first call creates it, and the language makes
// that initialisation thread-safe.
Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}

// While set, a callback ends as if the system had no thread to give. It is atomic because one
// thread may set it while another handles a callback.
std::atomic<bool> g_refuse_exchange_threads{false};

// Runs on its own detached thread and blocks there, so it takes both arguments by value: the
// caller has returned by the time they are used. Each early return leaves the server as it was,
// with a log line as the only trace.
void exchange_and_reconnect(PendingOAuthSession session, std::string code) {
  auto reply = exchange_code_blocking(session.token_endpoint, code, session.code_verifier,
                                      session.redirect_uri, session.client_id);
  if (!reply) {
    // The step alone, without the transport's or the parser's words; a refusal by the
    // token endpoint has no cause and keeps its status and body.
    std::string message = reply.error().message();
    // For example "token exchange request failed: connection refused" is logged as "token exchange
    // request failed". A message that starts with neither step is logged whole.
    for (std::string_view step : {"token exchange request failed", "invalid token response JSON"}) {
      if (message.starts_with(step)) message = std::string(step);
    }
    kelmora_common::log_warn(kLog, "[mcp oauth] '{}' token exchange failed: {}",
                             session.server_name, message);
    return;
  }
  auto record = stamp_token_record(std::move(*reply), session.token_endpoint);
  // The token is saved before the reconnect, which is given the server's name and no token. If
  // saving fails there is no reconnect.
  if (auto saved = save_mcp_token(session.server_name, record); !saved) {
    kelmora_common::log_warn(kLog, "[mcp oauth] token storage failed: {}", saved.error().message());
    return;
  }
  kelmora_common::log_info(kLog, "[mcp oauth] '{}' token stored — reconnecting",
                           session.server_name);
  // The settings window hears of the server whatever the reconnect's outcome; a
  // connection that succeeds has already reported itself.
  reinit_server(session.server_name,
                [name = session.server_name](const McpReconnectResult& result) {
                  // The callback holds its own copy of the name, so it does not depend on
                  // `session`, which ends with this function.
                  if (result.kind != McpReconnectResult::Kind::Connected) notify_mcp_settings(name);
                });
}

}  // namespace

void refuse_mcp_exchange_threads(bool refuse) {
  g_refuse_exchange_threads = refuse;
}

// A second registration under the same state replaces the first session.
void register_pending_oauth_session(std::string state, PendingOAuthSession session) {
  std::lock_guard lock(registry().mutex);
  registry().sessions[std::move(state)] = std::move(session);
}

// Lookup and removal happen under one lock, so a state is good for one callback: a repeated one
// gets nullopt.
std::optional<PendingOAuthSession> take_pending_oauth_session(const std::string& state) {
  std::lock_guard lock(registry().mutex);
  auto it = registry().sessions.find(state);
  if (it == registry().sessions.end()) return std::nullopt;
  // Moved out before the erase, which destroys the map's own copy.
  auto session = std::move(it->second);
  registry().sessions.erase(it);
  return session;
}

// Tells whether a URL belongs here without looking at its query or touching the parked sessions.
// The path must match exactly: "/oauth/callback/" is not accepted.
bool is_mcp_oauth_callback(std::string_view url) {
  auto parsed = parse_url(url);
  return parsed && parsed->scheme == "kelmora" && parsed->host == kOAuthCallbackHost &&
         parsed->path == "/oauth/callback";
}

void handle_mcp_oauth_callback(std::string_view url) {
  std::string why;
  auto parsed = parse_url(url, &why);
  if (!parsed) {
    kelmora_common::log_warn(kLog, "[mcp oauth] invalid callback URL: {}", why);
    return;
  }
  // The whole query counts here, a "?" inside it included.
  auto params = parse_callback_query(parsed->query.value_or(""), false);
  // Tested before the code, so an answer carrying both an error and a code starts no exchange.
  if (params.error) {
    kelmora_common::log_warn(kLog, "[mcp oauth] server returned error: {} — {}", *params.error,
                             params.error_description.value_or(""));
    return;
  }
  if (!params.code || !params.state) {
    kelmora_common::log_warn(kLog, "[mcp oauth] callback missing code or state");
    return;
  }
  // From here on the state is spent, even if the exchange cannot start; the user has to sign in
  // again.
  auto session = take_pending_oauth_session(*params.state);
  if (!session) {
    kelmora_common::log_warn(kLog, "[mcp oauth] no pending session for state — callback ignored");
    return;
  }
  kelmora_common::log_info(kLog, "[mcp oauth] '{}' callback received — exchanging token",
                           session->server_name);
  // A system out of threads loses this sign-in, as a failed exchange would; the program,
  // whose UI thread this is, goes on.
  const std::string server = session->server_name;
  // Stays empty until a thread is refused; the successful path returns before the warning that
  // prints it.
  std::string refused;
  if (g_refuse_exchange_threads) {
    // The same error code a failed std::thread start reports, so both paths log alike.
    refused = std::make_error_code(std::errc::resource_unavailable_try_again).message();
  } else {
    try {
      std::thread(exchange_and_reconnect, std::move(*session), std::move(*params.code)).detach();
      return;
    } catch (const std::system_error& e) {
      refused = e.code().message();
    }
  }
  kelmora_common::log_warn(kLog, "[mcp oauth] '{}' token exchange could not start: {}", server,
                           refused);
}

std::expected<nlohmann::json, std::string> exchange_mcp_code(const std::string& token_endpoint,
                                                             const std::string& code,
                                                             const std::string& verifier,
                                                             const std::string& redirect_uri,
                                                             const std::string& client_id) {
  auto reply = exchange_code_blocking(token_endpoint, code, verifier, redirect_uri, client_id);
  if (!reply) {
    // The tool's texts are a fixed prefix over the client's or the reader's own words,
    // without the step that the other sign-ins name.
    std::string_view message = reply.error().message();
    // Gives what follows "step: " in the message, or nullopt if the message does not begin that
    // way. With "token exchange request failed: connection refused" the second step yields
    // "connection refused", and the caller gets "HTTP error: connection refused".
    auto cause_of = [&message](std::string_view step) {
      return message.starts_with(step) && message.substr(step.size()).starts_with(": ")
                 ? std::optional(std::string(message.substr(step.size() + 2)))
                 : std::nullopt;
    };
    if (auto cause = cause_of("invalid token response JSON")) {
      return std::unexpected("JSON parse error: Failed to read JSON: " + *cause);
    }
    if (auto cause = cause_of("token exchange request failed")) {
      return std::unexpected("HTTP error: " + *cause);
    }
    return std::unexpected("HTTP error: " + std::string(message));
  }
  return std::move(*reply);
}

}  // namespace kelmora::agent::mcp
