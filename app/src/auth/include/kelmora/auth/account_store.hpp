#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "kelmora/api/account_data.hpp"
#include "kelmora/api/api_error.hpp"
#include "kelmora/auth/model_runtime.hpp"
#include "kelmora_common/channel.hpp"

namespace kelmora::api {
class ApiClient;
}
namespace kelmora::auth {
class AuthManager;
}

// What the backend says about the signed-in account: profile, allowances and the model
// catalogue, fetched on demand on a thread of its own and polled every 20 ms from the
// owning thread. The UI layer registers one instance as a singleton model.
namespace kelmora::auth {

struct AccountStoreEvent {
  std::optional<std::string> error;
  friend bool operator==(const AccountStoreEvent&, const AccountStoreEvent&) = default;
};

inline constexpr std::chrono::milliseconds kAccountCheckInterval{20};

class AccountStore {
 public:
  using FetchResult = std::expected<nlohmann::json, api::ApiError>;
  using Fetch = std::function<FetchResult()>;
  using SavePreference = std::function<FetchResult(bool allow_credit_usage)>;

  // The client's GET "/api/v1/account" and PATCH "/api/v1/account/preferences", each on a
  // thread of its own that holds a share of the client.
  AccountStore(TaskRunner& runner, std::shared_ptr<api::ApiClient> client);
  // `fetch` and `save` run on threads of their own; without `save` a preference is refused
  // as by a client that holds no session.
  AccountStore(TaskRunner& runner, Fetch fetch, SavePreference save = {});
  ~AccountStore();
  AccountStore(const AccountStore&) = delete;
  AccountStore& operator=(const AccountStore&) = delete;

  // Starts a fetch unless one is in flight.
  void refresh();
  // Forgets the account (sign-out); a fetch in flight becomes stale.
  void clear();
  // Sends the credit-usage preference; the account is fetched again once it is saved.
  void save_credit_preference(bool allow_credit_usage);
  // Forgets the account whenever `manager` signs out or finds the session expired, whether
  // or not a window that shows the account exists yet.
  void follow_sign_in(AuthManager& manager);

  void subscribe(std::function<void(const AccountStoreEvent&)> subscriber);
  void observe(std::function<void()> observer);

  const std::optional<api::AccountData>& data() const { return data_; }
  const std::optional<std::string>& error() const { return error_; }
  // "Could not save that setting. Try again." after a failed preference save.
  const std::optional<std::string>& notice() const { return notice_; }
  bool refreshing() const { return refreshing_; }
  std::uint64_t generation() const { return generation_; }

 private:
  using Channel = kelmora_common::Receiver<FetchResult>;
  void on_account_fetched(std::shared_ptr<Channel> rx, std::uint64_t generation);
  void arm_check(std::shared_ptr<Channel> rx, std::uint64_t generation);
  void on_credit_preference_saved(std::shared_ptr<Channel> rx);

  TaskRunner& runner_;
  Fetch fetch_;
  SavePreference save_;
  std::optional<api::AccountData> data_;
  std::optional<std::string> error_;
  std::optional<std::string> notice_;
  std::uint64_t generation_ = 0;
  bool refreshing_ = false;
  ModelEffects<AccountStoreEvent> effects_;
  std::shared_ptr<AccountStore*> self_;
};

}  // namespace kelmora::auth
