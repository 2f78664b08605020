#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kelmora_common/error.hpp"

// The desktop's credential store (the Secret Service through libsecret): one secret per
// (service, account) pair.
namespace kelmora::api::keychain {

// The secret, nullopt when there is no such entry; an error when the store is unusable.
kelmora_common::Result<std::optional<std::string>> read(std::string_view service,
                                                        std::string_view account);
kelmora_common::Result<void> write(std::string_view service, std::string_view account,
                                   std::string_view secret);
// True when an entry was deleted, false when there was none.
kelmora_common::Result<bool> remove(std::string_view service, std::string_view account);

}  // namespace kelmora::api::keychain
