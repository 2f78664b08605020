#include "kelmora/auth/account_store.hpp"

#include <nlohmann/json.hpp>

#include "kelmora/api/client.hpp"
#include "kelmora/auth/manager.hpp"
#include "kelmora_common/log.hpp"

namespace kelmora::auth {

namespace {

constexpr std::string_view kAccountStoreLog = "kelmora::settings::account_store";

AccountStore::FetchResult refuse_without_session(bool) {
  return std::unexpected(api::ApiError::sign_in_required());
}

}  // namespace

using Scope = ModelEffects<AccountStoreEvent>::Scope;

AccountStore::AccountStore(TaskRunner& runner, std::shared_ptr<api::ApiClient> client)
    : AccountStore(
          runner, [client] { return client->get_account(); },
          [client](bool allow_credit_usage) {
            const nlohmann::json body = {{"allow_credit_usage", allow_credit_usage}};
            return client->post_json("PATCH", "/api/v1/account/preferences", body,
                                     api::kAccountTimeoutSecs);
          }) {}

AccountStore::AccountStore(TaskRunner& runner, Fetch fetch, SavePreference save)
    : runner_(runner),
      fetch_(std::move(fetch)),
      save_(save ? std::move(save) : SavePreference(refuse_without_session)),
      self_(std::make_shared<AccountStore*>(this)) {}

AccountStore::~AccountStore() {
  self_.reset();
}

void AccountStore::subscribe(std::function<void(const AccountStoreEvent&)> subscriber) {
  effects_.subscribe(std::move(subscriber));
}

void AccountStore::observe(std::function<void()> observer) {
  effects_.observe(std::move(observer));
}

void AccountStore::refresh() {
  Scope scope(effects_);
  if (refreshing_) return;
  refreshing_ = true;
  effects_.notify();
  auto [tx, rx] = kelmora_common::make_channel<FetchResult>();
  runner_.spawn("kelmora-account-fetch",
                [fetch = fetch_, tx = std::move(tx)]() mutable { tx.send(fetch()); });
  arm_check(std::make_shared<Channel>(std::move(rx)), generation_);
}

void AccountStore::arm_check(std::shared_ptr<Channel> rx, std::uint64_t generation) {
  std::weak_ptr<AccountStore*> weak = self_;
  runner_.run_after(kAccountCheckInterval, [weak, rx, generation] {
    if (auto self = weak.lock()) (*self)->on_account_fetched(rx, generation);
  });
}

void AccountStore::on_account_fetched(std::shared_ptr<Channel> rx, std::uint64_t generation) {
  Scope scope(effects_);
  if (generation != generation_) return;
  auto message = rx->try_recv();
  if (!message && message.error() == kelmora_common::TryRecvError::Empty) {
    arm_check(std::move(rx), generation);
    return;
  }
  refreshing_ = false;
  if (!message) {
    error_ = "account fetch channel disconnected";
  } else if (!*message) {
    error_ = message->error().message();
  } else if (auto decoded = api::decode_account_data(**message); decoded) {
    error_.reset();
    data_ = std::move(*decoded);
  } else {
    // A reply we cannot read is a failure the account page shows, not an empty account.
    error_ = "could not read account data: " + decoded.error().message();
  }
  effects_.emit(AccountStoreEvent{error_});
  effects_.notify();
}

void AccountStore::save_credit_preference(bool allow_credit_usage) {
  auto [tx, rx] = kelmora_common::make_channel<FetchResult>();
  runner_.spawn("kelmora-account-preference",
                [save = save_, allow_credit_usage, tx = std::move(tx)]() mutable {
                  tx.send(save(allow_credit_usage));
                });
  auto shared = std::make_shared<Channel>(std::move(rx));
  std::weak_ptr<AccountStore*> weak = self_;
  runner_.run_after(kAccountCheckInterval, [weak, shared] {
    if (auto self = weak.lock()) (*self)->on_credit_preference_saved(shared);
  });
}

void AccountStore::on_credit_preference_saved(std::shared_ptr<Channel> rx) {
  Scope scope(effects_);
  auto message = rx->try_recv();
  if (!message && message.error() == kelmora_common::TryRecvError::Empty) {
    std::weak_ptr<AccountStore*> weak = self_;
    runner_.run_after(kAccountCheckInterval, [weak, rx] {
      if (auto self = weak.lock()) (*self)->on_credit_preference_saved(rx);
    });
    return;
  }
  if (message && *message) {
    notice_.reset();
    refresh();
    return;
  }
  const std::string why =
      message ? message->error().message() : std::string("preference save channel disconnected");
  kelmora_common::log_warn(kAccountStoreLog, "[account] could not save credit preference: {}", why);
  notice_ = "Could not save that setting. Try again.";
  effects_.notify();
}

void AccountStore::follow_sign_in(AuthManager& manager) {
  std::weak_ptr<AccountStore*> weak = self_;
  manager.subscribe([weak](const AuthEvent& event) {
    if (event.kind != AuthEvent::Kind::SignedOut && event.kind != AuthEvent::Kind::SessionExpired)
      return;
    if (auto self = weak.lock()) (*self)->clear();
  });
}

void AccountStore::clear() {
  Scope scope(effects_);
  data_.reset();
  refreshing_ = false;
  error_.reset();
  notice_.reset();
  ++generation_;
  effects_.emit(AccountStoreEvent{});
  effects_.notify();
}

}  // namespace kelmora::auth
