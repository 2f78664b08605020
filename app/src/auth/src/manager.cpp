#include "kelmora/auth/manager.hpp"

#include <uuid/uuid.h>

#include "kelmora/api/backend.hpp"
#include "kelmora/api/session_store.hpp"
#include "kelmora/auth/poll.hpp"
#include "kelmora_common/log.hpp"

namespace kelmora::auth {
namespace {

using kelmora_common::TryRecvError;

constexpr std::string_view kManagerLog = "kelmora::auth::manager";

std::string new_state() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

// now + (seconds - 30), never before now.
kelmora_common::Clock::Instant expiry_after(kelmora_common::Clock& clock, std::uint64_t seconds) {
  return clock.now() + std::chrono::seconds(seconds > 30 ? seconds - 30 : 0);
}

}  // namespace

AuthManager::AuthManager(Options options)
    : runner_(*options.runner),
      api_(options.api ? std::move(options.api) : api::make_backend_client()),
      session_expired_(options.session_expired ? std::move(options.session_expired)
                                               : api::take_session_expired_receiver()),
      instance_lines_(std::move(options.instance_lines)),
      instance_line_handler_(std::move(options.instance_line_handler)),
      web_origin_(options.web_origin ? std::move(*options.web_origin) : api::web_origin()),
      poll_request_timeout_(options.poll_request_timeout),
      self_(std::make_shared<AuthManager*>(this)) {
  typename ModelEffects<AuthEvent>::Scope scope(effects_);
  // Messages are taken on the owning thread: a send only schedules a drain.
  std::weak_ptr<AuthManager*> weak = self_;
  TaskRunner* runner = &runner_;
  auto wake = [weak, runner] {
    runner->run_after(std::chrono::nanoseconds(0), [weak] {
      if (auto self = weak.lock()) (*self)->drain_signals();
    });
  };
  if (session_expired_) session_expired_->set_on_send(wake);
  if (instance_lines_) instance_lines_->set_on_send(wake);
  // Lines queued before the manager existed (a start-up deep link) wait in the channel.
  wake();

  if (auto token = api::load_refresh_token()) {
    refresh_token_ = std::move(*token);
    status_ = RestoringStatus{};
    after(kStartupRestoreDelay, [](AuthManager& m) { m.start_silent_restore(false); });
  } else {
    status_ = SignedOutStatus{};
  }
}

AuthManager::~AuthManager() {
  if (session_expired_) session_expired_->set_on_send(nullptr);
  if (instance_lines_) instance_lines_->set_on_send(nullptr);
  self_.reset();
}

void AuthManager::after(std::chrono::nanoseconds delay, std::function<void(AuthManager&)> task) {
  std::weak_ptr<AuthManager*> weak = self_;
  runner_.run_after(delay, [weak, task = std::move(task)] {
    auto self = weak.lock();
    if (!self) return;
    AuthManager& manager = **self;
    typename ModelEffects<AuthEvent>::Scope scope(manager.effects_);
    task(manager);
  });
}

void AuthManager::subscribe(std::function<void(const AuthEvent&)> subscriber) {
  effects_.subscribe(std::move(subscriber));
}

void AuthManager::observe(std::function<void()> observer) {
  effects_.observe(std::move(observer));
}

bool AuthManager::signed_in() const {
  return std::holds_alternative<SignedInStatus>(status_) ||
         std::holds_alternative<RestoringStatus>(status_);
}

void AuthManager::drain_signals() {
  typename ModelEffects<AuthEvent>::Scope scope(effects_);
  while (session_expired_) {
    auto message = session_expired_->try_recv();
    if (!message) break;
    handle_session_expired();
  }
  while (instance_lines_) {
    auto line = instance_lines_->try_recv();
    if (!line) break;
    if (instance_line_handler_) {
      instance_line_handler_(*this, *line);
    } else if (line->starts_with("kelmora://")) {
      handle_auth_deep_link(*line);
    }
  }
}

void AuthManager::emit_and_notify(AuthEvent event) {
  effects_.emit(std::move(event));
  effects_.notify();
}

std::string AuthManager::start_browser_sign_in() {
  typename ModelEffects<AuthEvent>::Scope scope(effects_);
  auto state = new_state();
  pending_state_ = state;
  status_ = AwaitingBrowserStatus{};
  // One loop serves every sign-in: each cycle polls with the newest state.
  if (!poll_loop_running_) {
    poll_loop_running_ = true;
    after(kPollCycleDelay, [](AuthManager& m) { m.poll_cycle(); });
  }
  return api::login_url(web_origin_, state);
}

void AuthManager::cancel_browser_sign_in() {
  typename ModelEffects<AuthEvent>::Scope scope(effects_);
  if (!std::holds_alternative<AwaitingBrowserStatus>(status_)) return;
  pending_state_.reset();
  if (refresh_token_) {
    status_ = SignedInStatus{};
  } else {
    status_ = SignedOutStatus{};
  }
}

void AuthManager::complete_sign_in(SignInData data, bool pasted) {
  typename ModelEffects<AuthEvent>::Scope scope(effects_);
  if (auto* bare = std::get_if<RefreshTokenData>(&data)) {
    if (pasted || std::holds_alternative<AwaitingBrowserStatus>(status_)) {
      pending_state_.reset();
      accept_refresh_token(std::move(bare->token), std::nullopt);
    } else {
      emit_and_notify(
          AuthEvent{AuthEvent::Kind::Error, "Start sign-in before pasting a refresh token."});
    }
    return;
  }
  auto& callback = std::get<CallbackData>(data);
  if (pasted) {
    pending_state_.reset();
    accept_refresh_token(std::move(callback.refresh_token), std::move(callback.user_id));
    return;
  }
  if (!pending_state_) {
    kelmora_common::log_warn(kManagerLog, "auth callback received with no pending browser sign-in");
    emit_and_notify(AuthEvent{AuthEvent::Kind::Error, "No sign-in in progress"});
    return;
  }
  if (callback.state == *pending_state_) {
    pending_state_.reset();
    accept_refresh_token(std::move(callback.refresh_token), std::move(callback.user_id));
    return;
  }
  // A link with a foreign state may come from anyone: it neither ends the sign-in in
  // progress nor signs out a live session.
  kelmora_common::log_warn(kManagerLog, "auth callback CSRF state mismatch");
  emit_and_notify(AuthEvent{AuthEvent::Kind::Error, "Sign-in link expired. Try again."});
}

void AuthManager::accept_refresh_token(std::string token, std::optional<std::string> user_id) {
  typename ModelEffects<AuthEvent>::Scope scope(effects_);
  if (auto saved = api::save_refresh_token(token); !saved) {
    kelmora_common::log_warn(kManagerLog, "failed to persist refresh token: {}",
                             saved.error().message());
    emit_and_notify(AuthEvent{AuthEvent::Kind::Error, "Could not save session securely."});
    status_ = SignedOutStatus{};
    return;
  }
  ++session_generation_;
  pending_state_.reset();
  refresh_token_ = token;
  api_->set_refresh_token(std::move(token));
  after(std::chrono::nanoseconds(0), [](AuthManager& m) { m.start_silent_restore(false); });
  status_ = SignedInStatus{std::move(user_id), std::nullopt, std::nullopt, std::nullopt};
  emit_and_notify(AuthEvent{AuthEvent::Kind::SignedIn, {}});
}

void AuthManager::report_sign_in_data_error(const kelmora_common::Error& error) {
  typename ModelEffects<AuthEvent>::Scope scope(effects_);
  emit_and_notify(
      AuthEvent{AuthEvent::Kind::Error, "Could not read sign-in data: " + error.message()});
}

void AuthManager::handle_auth_deep_link(std::string_view url) {
  typename ModelEffects<AuthEvent>::Scope scope(effects_);
  auto data = parse_sign_in_data(url);
  if (!data) {
    kelmora_common::log_warn(kManagerLog, "invalid auth URL: {}", data.error().message());
    return;
  }
  complete_sign_in(std::move(*data), false);
}

void AuthManager::start_silent_restore(bool silent) {
  if (!refresh_token_) return;
  auto [tx, rx] = kelmora_common::make_channel<RestoreResult>();
  // The thread holds its own share of the client: the manager, and whoever handed it the
  // client, may be gone before the exchange returns.
  runner_.spawn("kelmora-auth-restore", [api = api_, tx = std::move(tx)]() mutable {
    auto token = api->access_token();
    if (!token) {
      tx.send(std::unexpected(token.error()));
      return;
    }
    auto snapshot = api->session_snapshot();
    std::uint64_t left = 0;
    if (snapshot.expires_at) {
      auto now = api->clock().now();
      if (*snapshot.expires_at > now) {
        left = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(*snapshot.expires_at - now).count());
      }
    }
    tx.send(RestoreOk{std::move(*token), std::move(snapshot.user_id),
                      std::move(snapshot.first_name), std::move(snapshot.last_name),
                      std::move(snapshot.avatar_url), left});
  });
  auto shared = std::make_shared<kelmora_common::Receiver<RestoreResult>>(std::move(rx));
  const auto generation = session_generation_;
  after(kRestoreCheckInterval, [shared, silent, generation](AuthManager& m) {
    m.poll_silent_restore(shared, silent, generation);
  });
}

void AuthManager::poll_silent_restore(std::shared_ptr<kelmora_common::Receiver<RestoreResult>> rx,
                                      bool silent, std::uint64_t generation) {
  // A restore started before a sign-in or sign-out speaks for a session that is gone.
  if (generation != session_generation_) return;
  auto message = rx->try_recv();
  if (!message && message.error() == TryRecvError::Empty) {
    after(kRestoreCheckInterval, [rx, silent, generation](AuthManager& m) {
      m.poll_silent_restore(rx, silent, generation);
    });
    return;
  }
  if (!message) {
    kelmora_common::log_warn(kManagerLog, "[auth] silent restore thread disconnected unexpectedly");
    keep_session_and_retry();
    return;
  }
  RestoreResult& result = *message;
  if (!result) {
    if (result.error().kind == api::ApiError::Kind::SignInRequired) {
      handle_session_expired();
    } else {
      kelmora_common::log_warn(kManagerLog, "[auth] silent session restore failed (transient): {}",
                               result.error().message());
      keep_session_and_retry();
    }
    return;
  }
  RestoreOk& ok = *result;
  refresh_token_ = api_->current_refresh_token();
  access_token_ = std::move(ok.access_token);
  access_token_expires_at_ = expiry_after(runner_.clock(), ok.seconds_left);
  status_ = SignedInStatus{std::move(ok.user_id), std::move(ok.first_name), std::move(ok.last_name),
                           std::move(ok.avatar_url)};
  const std::uint64_t renew = ok.seconds_left > 60 ? ok.seconds_left - 60 : 0;
  arm_refresh_timer(std::chrono::seconds(std::max<std::uint64_t>(30, renew)));
  if (!silent) effects_.emit(AuthEvent{AuthEvent::Kind::SessionRestored, {}});
  effects_.notify();
}

void AuthManager::keep_session_and_retry() {
  status_ = SignedInStatus{};
  arm_refresh_timer(kTransientRetryDelay);
  effects_.notify();
}

void AuthManager::arm_refresh_timer(std::chrono::seconds delay) {
  const auto generation = session_generation_;
  after(delay, [generation](AuthManager& m) {
    if (m.session_generation_ == generation && m.refresh_token_) m.start_silent_restore(true);
  });
}

void AuthManager::clear_session_fields() {
  pending_state_.reset();
  refresh_token_.reset();
  access_token_.reset();
  access_token_expires_at_.reset();
  ++session_generation_;
}

void AuthManager::handle_session_expired() {
  typename ModelEffects<AuthEvent>::Scope scope(effects_);
  if (std::holds_alternative<SignedOutStatus>(status_) && !refresh_token_) return;
  kelmora_common::log_warn(kManagerLog, "[auth] session expired — signing out");
  clear_session_fields();
  // The client forgets first, so no exchange still in flight can store the session again
  // once the stored copy is gone.
  api_->clear_session();
  api::clear_refresh_token();
  status_ = SignedOutStatus{};
  emit_and_notify(AuthEvent{AuthEvent::Kind::SessionExpired, {}});
}

void AuthManager::sign_out() {
  typename ModelEffects<AuthEvent>::Scope scope(effects_);
  api_->clear_session();
  api::clear_refresh_token();
  clear_session_fields();
  status_ = SignedOutStatus{};
  emit_and_notify(AuthEvent{AuthEvent::Kind::SignedOut, {}});
}

void AuthManager::apply_refreshed_tokens(std::string refresh_token, std::string access_token,
                                         std::uint64_t lifetime_secs) {
  typename ModelEffects<AuthEvent>::Scope scope(effects_);
  if (auto saved = api::save_refresh_token(refresh_token); !saved) {
    kelmora_common::log_warn(kManagerLog, "failed to persist rotated refresh token: {}",
                             saved.error().message());
  }
  refresh_token_ = std::move(refresh_token);
  access_token_ = std::move(access_token);
  access_token_expires_at_ = expiry_after(runner_.clock(), lifetime_secs);
}

AuthSessionSnapshot AuthManager::auth_session_snapshot() const {
  AuthSessionSnapshot snapshot{refresh_token_, std::nullopt};
  if (access_token_expires_at_ &&
      *access_token_expires_at_ > runner_.clock().now() + std::chrono::seconds(30)) {
    snapshot.access_token = access_token_;
  }
  return snapshot;
}

void AuthManager::poll_cycle() {
  const bool awaiting = std::holds_alternative<AwaitingBrowserStatus>(status_);
  if (!awaiting || !pending_state_) {
    end_poll_loop();
    return;
  }
  auto [tx, rx] = kelmora_common::make_channel<PollResult>();
  runner_.spawn(
      "kelmora-auth-poll",
      [origin = web_origin_, state = *pending_state_, timeout = poll_request_timeout_,
       tx = std::move(tx)]() mutable { tx.send(poll_desktop_session(origin, state, timeout)); });
  auto shared = std::make_shared<kelmora_common::Receiver<PollResult>>(std::move(rx));
  after(kPollCheckInterval, [shared](AuthManager& m) { m.poll_check(shared); });
}

void AuthManager::poll_check(std::shared_ptr<kelmora_common::Receiver<PollResult>> rx) {
  if (!std::holds_alternative<AwaitingBrowserStatus>(status_)) {
    end_poll_loop();
    return;
  }
  auto message = rx->try_recv();
  if (!message && message.error() == TryRecvError::Empty) {
    after(kPollCheckInterval, [rx](AuthManager& m) { m.poll_check(rx); });
    return;
  }
  // A reply for a state that a newer sign-in replaced belongs to an abandoned attempt.
  if (!message || !*message || (*message)->state != pending_state_) {
    after(kPollCycleDelay, [](AuthManager& m) { m.poll_cycle(); });
    return;
  }
  end_poll_loop();
  complete_sign_in(std::move(**message), false);
}

void AuthManager::end_poll_loop() {
  poll_loop_running_ = false;
}

}  // namespace kelmora::auth
