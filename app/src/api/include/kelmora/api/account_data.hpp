#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kelmora_common/error.hpp"

// The signed-in account as GET "/api/v1/account" returns it.
namespace kelmora::api {

struct UserInfo {
  std::string id;
  std::string email;
  std::string first_name;
  std::string last_name;
  std::string display_name;
  std::string avatar_url;
  std::string tier;  // the plan key, empty when not sent
  std::int64_t created_at = 0;
  friend bool operator==(const UserInfo&, const UserInfo&) = default;
};

struct PaidUsage {
  bool is_paid = false;
  std::int64_t cap_mc = 0;
  std::int64_t used_mc = 0;
  std::int64_t balance_mc = 0;
  std::int64_t resets_at = 0;
  friend bool operator==(const PaidUsage&, const PaidUsage&) = default;
};

struct FreeUsage {
  std::int64_t cap_mc = 0;
  std::int64_t used_mc = 0;
  std::int64_t resets_at = 0;
  friend bool operator==(const FreeUsage&, const FreeUsage&) = default;
};

struct UsageInfo {
  PaidUsage paid;
  FreeUsage free;
  std::int64_t deposit_balance_mc = 0;
  // Purchased credits may be spent once the allowance is used up.
  bool allow_credit_usage = false;
  friend bool operator==(const UsageInfo&, const UsageInfo&) = default;
};

struct ModelInfo {
  std::string id;
  std::string name;
  std::string provider;
  std::int64_t context_window = 0;
  bool is_active = false;
  friend bool operator==(const ModelInfo&, const ModelInfo&) = default;
};

struct AccountData {
  UserInfo user;
  UsageInfo usage;
  std::vector<ModelInfo> models;
  friend bool operator==(const AccountData&, const AccountData&) = default;
};

// All or nothing: one broken rule anywhere rejects the whole reply.
kelmora_common::Result<AccountData> decode_account_data(const nlohmann::json& value);

// Accounting units per credit.
inline constexpr std::int64_t kUnitsPerCredit = 10'000;

}  // namespace kelmora::api
