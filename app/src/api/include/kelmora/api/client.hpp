#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kelmora/api/api_error.hpp"
#include "kelmora/api/token_refresh.hpp"
#include "kelmora_common/channel.hpp"
#include "kelmora_common/clock.hpp"

// The one authenticated door to the backend: a cached access token exchanged from the
// refresh token (one exchange at a time), JSON requests with retries of transport
// failures, one recovery from a rejected token, and the signal of an unusable session.
namespace kelmora::api {

using Headers = std::vector<std::pair<std::string, std::string>>;
using Unit = std::monostate;

inline constexpr int kMaxAttempts = 3;
inline constexpr std::uint64_t kAccountTimeoutSecs = 15;

struct SessionSnapshot {
  std::optional<std::string> user_id;
  std::optional<std::string> first_name;
  std::optional<std::string> last_name;
  std::optional<std::string> avatar_url;
  std::optional<kelmora_common::Clock::Instant> expires_at;
};

class ApiClient {
 public:
  struct Options {
    std::string base_url;
    kelmora_common::Clock* clock = nullptr;  // the real clock when null
    // Where an unusable session is reported (once until the next sign-in or clear).
    kelmora_common::Sender<Unit> expired;
    // The token exchange; the GraphQL mutation against base_url when empty.
    std::function<std::expected<Payload, std::string>(std::string_view refresh_token)> exchange;
  };

  explicit ApiClient(Options options);
  ApiClient(const ApiClient&) = delete;
  ApiClient& operator=(const ApiClient&) = delete;

  std::expected<std::string, ApiError> access_token();

  std::expected<nlohmann::json, ApiError> post_json(std::string_view method, std::string_view path,
                                                    const nlohmann::json& body,
                                                    std::uint64_t timeout_secs,
                                                    const Headers& extra_headers = {});
  std::expected<nlohmann::json, ApiError> graphql_query(std::string_view query,
                                                        const nlohmann::json& variables,
                                                        std::uint64_t timeout_secs,
                                                        const Headers& extra_headers = {});
  // GET "/api/v1/account", returned undecoded.
  std::expected<nlohmann::json, ApiError> get_account();

  void set_refresh_token(std::string token);
  void clear_session();
  void session_expired(std::string_view reason);

  SessionSnapshot session_snapshot() const;
  std::optional<std::string> current_refresh_token() const;

  const std::string& base_url() const { return base_url_; }
  kelmora_common::Clock& clock() const { return *clock_; }

 private:
  struct TokenCache {
    std::optional<std::string> refresh_token;
    std::optional<std::string> access_token;
    std::optional<std::string> user_id;
    std::optional<std::string> first_name;
    std::optional<std::string> last_name;
    std::optional<std::string> avatar_url;
    std::optional<kelmora_common::Clock::Instant> expires_at;
    // The refresh token the last exchange used, which a rotating backend retired for the
    // one in `refresh_token`.
    std::optional<std::string> exchanged_from;
  };
  struct Call {
    std::string_view method;
    std::string_view path;
    const nlohmann::json* body;  // nullptr: no body and no Content-Type
    std::uint64_t timeout_secs;
    const Headers* extra_headers;
  };

  std::optional<std::string> cached_valid_token() const;
  std::expected<std::string, ApiError> exchange();
  // Whether the session in the cache goes on from the refresh token `exchanged`.
  bool continues_session(const std::string& exchanged) const;
  std::expected<nlohmann::json, ApiError> send_once(const Call& call, const std::string& url,
                                                    const std::string& token, bool& rejected,
                                                    bool& retryable);
  std::expected<nlohmann::json, ApiError> call(const Call& call);
  void expire(std::unique_lock<std::mutex> session_lock, std::string_view reason);
  void clear_cache();

  std::string base_url_;
  kelmora_common::Clock* clock_;
  kelmora_common::Sender<Unit> expired_;
  std::function<std::expected<Payload, std::string>(std::string_view)> exchange_fn_;

  std::mutex exchange_mutex_;
  // Orders "is this still the session we exchanged for?" against sign-out and sign-in, so
  // a late exchange never writes a cleared session back. Taken before the cache lock.
  std::mutex session_mutex_;
  std::uint64_t session_epoch_ = 0;
  mutable std::shared_mutex cache_mutex_;
  TokenCache cache_;
  std::atomic<bool> expired_notified_{false};
};

// A client of the backend origin that reports an unusable session on the process-wide
// signal. The program makes one at its start and hands it to every area that calls the
// backend; each background job holds a share of it, so no job outlives its client.
std::shared_ptr<ApiClient> make_backend_client();

// The process-wide session-expired channel: its sending side, and its one receiving side
// (nullopt after the first take).
kelmora_common::Sender<Unit> session_expired_sender();
std::optional<kelmora_common::Receiver<Unit>> take_session_expired_receiver();

}  // namespace kelmora::api
