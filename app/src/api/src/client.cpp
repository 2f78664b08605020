/*
 * Sends authenticated JSON calls to the backend and keeps the session's tokens fresh behind them.
 * call asks access_token for a bearer token, which comes from the cache or from exchange, sends
 * through send_once, and decides on re-authentication and retries. Three locks guard the client's
 * state and are taken in the order exchange_mutex_, session_mutex_, cache_mutex_. session_epoch_
 * changes whenever a session starts or ends, which lets an exchange notice that its session is
 * gone. Expiry is announced through a channel.
 */
#include "kelmora/api/client.hpp"

#include <nlohmann/json.hpp>

#include "kelmora/api/backend.hpp"
#include "kelmora/api/http.hpp"
#include "kelmora/api/json_document.hpp"
#include "kelmora/api/session_store.hpp"
#include "kelmora/api/text.hpp"
#include "kelmora/api/token_refresh.hpp"
#include "kelmora_common/log.hpp"

namespace kelmora::api {
namespace {

using std::chrono::milliseconds;

constexpr std::string_view kClientLog = "kelmora::api::client";

// Secrets never leave in an error text, whatever a server chose to echo.
std::string redact(std::string text, std::initializer_list<std::string_view> secrets) {
  for (auto secret : secrets) {
    // Replacing short strings would garble ordinary text, and an empty secret would match at each
    // position without end.
    if (secret.size() < 8) continue;
    for (auto pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos)) {
      text.replace(pos, secret.size(), "[redacted]");
      // Ten is the length of the marker. Stepping over it keeps a secret that occurs inside the
      // marker itself from matching again forever.
      pos += 10;
    }
  }
  return text;
}

// Decides from the wording whether the refresh token is dead. A true answer ends the session and
// erases the stored token, so a text such as "connection refused" has to stay false and surface as
// a network error.
bool is_revocation(std::string_view error) {
  const auto lower = api::text::unicode_lower(error);
  auto has = [&](std::string_view s) { return lower.find(s) != std::string::npos; };
  return has("revoked") || (has("refresh token") && (has("invalid") || has("expired"))) ||
         has("token not found") || has("token has expired") || has("token is invalid") ||
         has("no such token");
}

bool is_idempotent(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" ||
         method == "OPTIONS";
}

std::string join_url(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string url(base);
  url += '/';
  url += path;
  return url;
}

struct Signal {
  Signal() {
    auto [tx, rx] = kelmora_common::make_channel<Unit>();
    sender = std::move(tx);
    receiver = std::move(rx);
  }
  std::mutex mutex;
  kelmora_common::Sender<Unit> sender;
  std::optional<kelmora_common::Receiver<Unit>> receiver;
};

// One channel for the whole process, built on first use.
Signal& signal() {
  static Signal s;
  return s;
}

}  // namespace

kelmora_common::Sender<Unit> session_expired_sender() {
  std::lock_guard lock(signal().mutex);
  return signal().sender;
}

// Hands out the receiver once; later calls get nullopt, so there is a single listener.
std::optional<kelmora_common::Receiver<Unit>> take_session_expired_receiver() {
  std::lock_guard lock(signal().mutex);
  return std::exchange(signal().receiver, std::nullopt);
}

std::shared_ptr<ApiClient> make_backend_client() {
  return std::make_shared<ApiClient>(
      ApiClient::Options{backend_url(), &kelmora_common::real_clock(), session_expired_sender()});
}

ApiClient::ApiClient(Options options)
    : base_url_(std::move(options.base_url)),
      clock_(options.clock != nullptr ? options.clock : &kelmora_common::real_clock()),
      expired_(std::move(options.expired)),
      exchange_fn_(std::move(options.exchange)) {
  if (!exchange_fn_) {
    // The lambda holds this, so the client must stay at its address for as long as the function
    // may run.
    exchange_fn_ = [this](std::string_view refresh) {
      return refresh_access_token(base_url_, refresh);
    };
  }
}

std::optional<std::string> ApiClient::cached_valid_token() const {
  std::shared_lock lock(cache_mutex_);
  if (cache_.access_token && cache_.expires_at && clock_->now() < *cache_.expires_at) {
    return cache_.access_token;
  }
  return std::nullopt;
}

std::expected<std::string, ApiError> ApiClient::access_token() {
  if (auto token = cached_valid_token()) {
    kelmora_common::log_debug(kClientLog, "[auth] access token cache hit");
    return *token;
  }
  kelmora_common::log_info(kClientLog,
                           "[auth] access token expired or missing — acquiring exchange lock");
  std::lock_guard exchange_lock(exchange_mutex_);
  // Asked again under the lock: of several threads that found the cache stale, the first does the
  // exchange and the rest pick up its token here instead of spending the refresh token again.
  if (auto token = cached_valid_token()) {
    kelmora_common::log_info(kClientLog,
                             "[auth] token refreshed by another thread while waiting — reusing");
    return *token;
  }
  return exchange();
}

// Runs with exchange_mutex_ held by access_token, so one exchange is under way at a time. The
// session lock is held to read the token and again to store the outcome, but not during the
// network request, so signing out need not wait for the server.
std::expected<std::string, ApiError> ApiClient::exchange() {
  std::string refresh;
  std::uint64_t epoch = 0;
  {
    std::lock_guard session_lock(session_mutex_);
    // Epoch and token are read under one session lock so that they belong to the same session.
    epoch = session_epoch_;
    {
      std::shared_lock lock(cache_mutex_);
      refresh = cache_.refresh_token.value_or("");
    }
    if (refresh.empty()) {
      auto loaded = api::load_refresh_token_with_source();
      if (!loaded) {
        kelmora_common::log_warn(kClientLog,
                                 "[auth] no refresh token found — user not authenticated");
        return std::unexpected(ApiError::sign_in_required());
      }
      kelmora_common::log_info(kClientLog, "[auth] loaded refresh token from {}",
                               api::token_source_name(loaded->source));
      refresh = std::move(loaded->token);
      std::unique_lock lock(cache_mutex_);
      cache_.refresh_token = refresh;
    }
  }

  kelmora_common::log_info(kClientLog, "[auth] exchanging refresh token for new access token");
  const auto started = std::chrono::steady_clock::now();
  auto payload = exchange_fn_(refresh);

  std::unique_lock session_lock(session_mutex_);
  // Say token A is sent at epoch 3 and set_refresh_token(A) makes it 4. The cache still holds A,
  // so a successful outcome is kept. After clear_session the cache holds no token, so the outcome
  // is dropped.
  if (epoch != session_epoch_ && !(payload && continues_session(refresh))) {
    // Signed out or signed in anew while the exchange ran: its outcome belongs to a session
    // that no longer exists and must not be written back; the current one is asked instead.
    session_lock.unlock();
    kelmora_common::log_info(kClientLog,
                             "[auth] session changed during token exchange — starting over");
    // The session lock is released before this because the nested call takes it again, and a
    // std::mutex must not be locked twice by one thread. exchange_mutex_ stays held throughout.
    return exchange();
  }
  if (!payload) {
    auto text = redact(std::move(payload.error()), {refresh});
    if (is_revocation(text)) {
      // expire takes over the lock, so no new session can begin between the epoch check and the
      // erasing of the stored token.
      expire(std::move(session_lock), "refresh token revoked or expired");
      return std::unexpected(ApiError::sign_in_required());
    }
    return std::unexpected(ApiError::network(std::move(text)));
  }
  const auto elapsed =
      std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
  kelmora_common::log_info(kClientLog, "[auth] token exchange completed in {}ms", elapsed.count());
  // Saved while the session lock is held, so a sign-out cannot slip in between the epoch check and
  // this write. A failed save is not fatal: the token in memory carries this process on.
  if (auto saved = api::save_refresh_token(payload->refresh_token); !saved) {
    kelmora_common::log_warn(kClientLog, "[auth] failed to persist rotated refresh token: {}",
                             saved.error().message());
  }
  // Thirty seconds are held back so that a token is not sent just as it runs out: 3600 becomes
  // 3570. At 30 or less the lifetime is 0, so the token serves the present call and the next one
  // exchanges again.
  const std::chrono::seconds lifetime(payload->expires_in > 30 ? payload->expires_in - 30 : 0);
  std::unique_lock lock(cache_mutex_);
  cache_.exchanged_from = std::move(refresh);
  cache_.refresh_token = payload->refresh_token;
  cache_.access_token = payload->access_token;
  cache_.expires_at = clock_->now() + lifetime;
  cache_.user_id = payload->user.id;
  cache_.first_name = payload->user.first_name;
  cache_.last_name = payload->user.last_name;
  cache_.avatar_url = payload->user.avatar_url;
  return payload->access_token;
}

// rejected is set for a 401 and retryable only for a transport failure, so call can tell both from
// any other server error.
std::expected<nlohmann::json, ApiError> ApiClient::send_once(const Call& c, const std::string& url,
                                                             const std::string& token,
                                                             bool& rejected, bool& retryable) {
  rejected = false;
  retryable = false;
  http::Request request;
  request.method = std::string(c.method);
  request.url = url;
  request.headers.emplace_back("Authorization", "Bearer " + token);
  if (c.body != nullptr) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = c.body->dump();
  }
  if (c.extra_headers != nullptr) {
    for (const auto& h : *c.extra_headers) request.headers.push_back(h);
  }
  request.timeout = std::chrono::seconds(c.timeout_secs);
  // Makes http::send refuse a plain http address outside this machine.
  request.carries_credentials = true;

  auto response = http::send(request);
  if (!response) {
    const auto& e = response.error();
    // A POST is repeated only if none of it went out, since the server may already have acted on
    // one that did. Idempotent methods may be repeated either way.
    retryable = !e.permanent && (is_idempotent(c.method) || !e.request_sent);
    return std::unexpected(ApiError::network(redact(e.message, {token})));
  }
  if (response->status < 400) {
    auto value = json::read_json_response(response->body);
    if (!value) return std::unexpected(ApiError::parse(value.error().message()));
    return std::move(*value);
  }
  if (response->status == 401) {
    rejected = true;
    return std::unexpected(ApiError::server(401, {}));
  }
  return std::unexpected(ApiError::server(static_cast<std::uint16_t>(response->status),
                                          redact(std::move(response->body), {token})));
}

// Each attempt can send twice: once with the token at hand and, after a 401, once with a new one.
// Errors from access_token return at once and do not enter the retry loop.
std::expected<nlohmann::json, ApiError> ApiClient::call(const Call& c) {
  const auto url = join_url(base_url_, c.path);
  for (int attempt = 1;; ++attempt) {
    auto token = access_token();
    if (!token) return std::unexpected(token.error());
    bool rejected = false;
    bool retryable = false;
    auto result = send_once(c, url, *token, rejected, retryable);
    if (rejected) {
      {
        std::unique_lock lock(cache_mutex_);
        // Only the access token and its expiry go; the refresh token stays so that access_token
        // below can exchange it.
        cache_.access_token.reset();
        cache_.expires_at.reset();
      }
      auto fresh = access_token();
      if (!fresh) return std::unexpected(fresh.error());
      result = send_once(c, url, *fresh, rejected, retryable);
      if (rejected) {
        // A second token was refused too, so one more exchange would not help and the session is
        // ended.
        session_expired("server rejected a freshly issued access token");
        return std::unexpected(ApiError::sign_in_required());
      }
    }
    if (result || result.error().kind != ApiError::Kind::Network || !retryable ||
        attempt >= kMaxAttempts) {
      return result;
    }
    // Doubles with each attempt: 300 ms, then 600, then 1200.
    const milliseconds delay(300 << (attempt - 1));
    kelmora_common::log_warn(kClientLog,
                             "[api] transient network error on {} {} (attempt {}/{}), retrying in "
                             "{}ms: {}",
                             c.method, c.path, attempt, kMaxAttempts, delay.count(),
                             result.error().text);
    clock_->sleep_for(delay);
  }
}

std::expected<nlohmann::json, ApiError> ApiClient::post_json(std::string_view method,
                                                             std::string_view path,
                                                             const nlohmann::json& body,
                                                             std::uint64_t timeout_secs,
                                                             const Headers& extra_headers) {
  return call(Call{method, path, &body, timeout_secs, &extra_headers});
}

std::expected<nlohmann::json, ApiError> ApiClient::graphql_query(std::string_view query,
                                                                 const nlohmann::json& variables,
                                                                 std::uint64_t timeout_secs,
                                                                 const Headers& extra_headers) {
  // Both pairs start with a string, so nlohmann builds an object from the list and not an array.
  const nlohmann::json body = {{"query", query}, {"variables", variables}};
  return post_json("POST", "query", body, timeout_secs, extra_headers);
}

std::expected<nlohmann::json, ApiError> ApiClient::get_account() {
  return call(Call{"GET", "/api/v1/account", nullptr, kAccountTimeoutSecs, nullptr});
}

void ApiClient::clear_cache() {
  std::unique_lock lock(cache_mutex_);
  cache_ = TokenCache{};
}

bool ApiClient::continues_session(const std::string& exchanged) const {
  // A sign-in stores its token before it hands the token over, so a call in between can
  // load that very token from the store and exchange it. A rotating backend has retired the
  // token then, and the exchange's outcome is the new session's only way on.
  std::shared_lock lock(cache_mutex_);
  return cache_.refresh_token == exchanged;
}

// Starts a new session: the new epoch makes an exchange in flight check whether its outcome still
// counts, and resetting the notice flag lets this session report its own expiry.
void ApiClient::set_refresh_token(std::string token) {
  {
    std::lock_guard session_lock(session_mutex_);
    ++session_epoch_;
    std::unique_lock lock(cache_mutex_);
    // When an exchange already rotated this very token (see continues_session), its
    // successor goes on in its place; the access token is dropped all the same, so the
    // new session's first call still exchanges.
    if (cache_.exchanged_from == token && cache_.refresh_token) token = *cache_.refresh_token;
    cache_ = TokenCache{};
    cache_.refresh_token = std::move(token);
  }
  expired_notified_.store(false);
}

// The stored token is not erased here, so while one remains in the store the next access_token
// call loads it and goes on.
void ApiClient::clear_session() {
  {
    std::lock_guard session_lock(session_mutex_);
    ++session_epoch_;
    clear_cache();
  }
  expired_notified_.store(false);
}

void ApiClient::session_expired(std::string_view reason) {
  expire(std::unique_lock(session_mutex_), reason);
}

// Needs session_mutex_ held and cache_mutex_ free, as clear_cache locks the latter. Epoch, cache
// and store change together under the lock, which is released before the channel is used, so a
// listener can call back into the client.
void ApiClient::expire(std::unique_lock<std::mutex> session_lock, std::string_view reason) {
  ++session_epoch_;
  clear_cache();
  api::clear_refresh_token();
  session_lock.unlock();
  // Lets just the first of several failing calls send the notice, until set_refresh_token or
  // clear_session resets the flag.
  if (expired_notified_.exchange(true)) return;
  expired_.send(Unit{});
  kelmora_common::log_warn(kClientLog, "[auth] session expired ({}) — signing out", reason);
}

// The user fields are filled in by an exchange, so they are not yet set between set_refresh_token
// and the first call.
SessionSnapshot ApiClient::session_snapshot() const {
  std::shared_lock lock(cache_mutex_);
  return SessionSnapshot{cache_.user_id, cache_.first_name, cache_.last_name, cache_.avatar_url,
                         cache_.expires_at};
}

// Looks in memory only; a token that so far exists just in the store is not found.
std::optional<std::string> ApiClient::current_refresh_token() const {
  std::shared_lock lock(cache_mutex_);
  return cache_.refresh_token;
}

}  // namespace kelmora::api
