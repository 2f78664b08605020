#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kelmora/api/client.hpp"
#include "kelmora/auth/model_runtime.hpp"
#include "kelmora/auth/sign_in_data.hpp"
#include "kelmora_common/channel.hpp"

// The user's sign-in: browser sign-in with its state value, the sign-in data that comes
// back (deep link, paste, desktop poll), the stored refresh token, the silent session
// restore with its refresh timer, and sign-out. All of it runs on the owning thread;
// network work runs on short-lived threads that report over channels which timers check.
//
// The UI layer registers one instance as a singleton model and forwards its events and
// notifications; here they go to plain subscribers and observers.
namespace kelmora::auth {

struct SignedInStatus {
  std::optional<std::string> user_id;
  std::optional<std::string> first_name;
  std::optional<std::string> last_name;
  std::optional<std::string> avatar_url;
  friend bool operator==(const SignedInStatus&, const SignedInStatus&) = default;
};
struct SignedOutStatus {
  friend bool operator==(const SignedOutStatus&, const SignedOutStatus&) = default;
};
struct RestoringStatus {
  friend bool operator==(const RestoringStatus&, const RestoringStatus&) = default;
};
struct AwaitingBrowserStatus {
  friend bool operator==(const AwaitingBrowserStatus&, const AwaitingBrowserStatus&) = default;
};
using AuthStatus =
    std::variant<SignedInStatus, SignedOutStatus, RestoringStatus, AwaitingBrowserStatus>;

struct AuthEvent {
  enum class Kind { SignedIn, SessionRestored, SignedOut, SessionExpired, Error };
  Kind kind;
  std::string message;  // Error only: shown to the user as it is
  friend bool operator==(const AuthEvent&, const AuthEvent&) = default;
};

struct AuthSessionSnapshot {
  std::optional<std::string> refresh_token;
  std::optional<std::string> access_token;  // only while valid for more than 30 s
};

inline constexpr std::chrono::milliseconds kStartupRestoreDelay{200};
inline constexpr std::chrono::milliseconds kRestoreCheckInterval{20};
inline constexpr std::chrono::seconds kTransientRetryDelay{30};
inline constexpr std::chrono::seconds kPollCycleDelay{2};
inline constexpr std::chrono::milliseconds kPollCheckInterval{100};

class AuthManager {
 public:
  using LineHandler = std::function<void(AuthManager&, const std::string&)>;

  struct Options {
    TaskRunner* runner = nullptr;
    // Shared with the restore threads, which may outlive the manager; a client of the
    // backend origin of its own when null.
    std::shared_ptr<api::ApiClient> api;
    // The process-wide session-expired signal when absent.
    std::optional<kelmora_common::Receiver<api::Unit>> session_expired;
    // The single-instance channel start-up made; lines queued before the manager exists
    // (a start-up deep link) wait in it. None: no lines to take.
    std::optional<kelmora_common::Receiver<std::string>> instance_lines;
    // Start-up's handler of single-instance lines (new windows, MCP callbacks, sign-in
    // links); without one, kelmora:// lines go to handle_auth_deep_link.
    LineHandler instance_line_handler;
    std::optional<std::string> web_origin;  // the resolved web origin when absent
    std::chrono::milliseconds poll_request_timeout = std::chrono::seconds(8);
  };

  explicit AuthManager(Options options);
  ~AuthManager();
  AuthManager(const AuthManager&) = delete;
  AuthManager& operator=(const AuthManager&) = delete;

  // Returns the sign-in page to open in the browser.
  std::string start_browser_sign_in();
  void cancel_browser_sign_in();
  void complete_sign_in(SignInData data, bool pasted);
  void accept_refresh_token(std::string token, std::optional<std::string> user_id);
  void report_sign_in_data_error(const kelmora_common::Error& error);
  void sign_out();
  void handle_session_expired();
  void apply_refreshed_tokens(std::string refresh_token, std::string access_token,
                              std::uint64_t lifetime_secs);
  AuthSessionSnapshot auth_session_snapshot() const;

  // The entry for a kelmora:// sign-in link (from the command line, another instance or
  // the desktop): parsed, then completed as a non-pasted callback.
  void handle_auth_deep_link(std::string_view url);

  void subscribe(std::function<void(const AuthEvent&)> subscriber);
  void observe(std::function<void()> observer);

  const AuthStatus& status() const { return status_; }
  const std::optional<std::string>& pending_state() const { return pending_state_; }
  const std::optional<std::string>& refresh_token() const { return refresh_token_; }
  const std::optional<std::string>& access_token() const { return access_token_; }
  const std::optional<kelmora_common::Clock::Instant>& access_token_expires_at() const {
    return access_token_expires_at_;
  }
  bool signed_in() const;

 private:
  struct RestoreOk {
    std::string access_token;
    std::optional<std::string> user_id, first_name, last_name, avatar_url;
    std::uint64_t seconds_left = 0;
  };
  using RestoreResult = std::expected<RestoreOk, api::ApiError>;
  using PollResult = std::optional<CallbackData>;

  void after(std::chrono::nanoseconds delay, std::function<void(AuthManager&)> task);
  void drain_signals();
  void start_silent_restore(bool silent);
  void poll_silent_restore(std::shared_ptr<kelmora_common::Receiver<RestoreResult>> rx, bool silent,
                           std::uint64_t generation);
  void keep_session_and_retry();
  void arm_refresh_timer(std::chrono::seconds delay);
  void clear_session_fields();
  void emit_and_notify(AuthEvent event);
  void poll_cycle();
  void poll_check(std::shared_ptr<kelmora_common::Receiver<PollResult>> rx);
  void end_poll_loop();

  TaskRunner& runner_;
  std::shared_ptr<api::ApiClient> api_;
  std::optional<kelmora_common::Receiver<api::Unit>> session_expired_;
  std::optional<kelmora_common::Receiver<std::string>> instance_lines_;
  LineHandler instance_line_handler_;
  std::string web_origin_;
  std::chrono::milliseconds poll_request_timeout_;

  std::optional<std::string> pending_state_;
  std::optional<std::string> refresh_token_;
  std::optional<std::string> access_token_;
  AuthStatus status_ = SignedOutStatus{};
  std::optional<kelmora_common::Clock::Instant> access_token_expires_at_;
  std::uint64_t session_generation_ = 0;

  bool poll_loop_running_ = false;

  ModelEffects<AuthEvent> effects_;
  // Timers and channel wake-ups hold a weak reference, so none runs after destruction.
  std::shared_ptr<AuthManager*> self_;
};

}  // namespace kelmora::auth
