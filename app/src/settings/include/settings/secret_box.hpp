#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "kelmora_common/error.hpp"

namespace kelmora::settings {

using SecretKey = std::array<std::uint8_t, 32>;

// Protects secrets (provider keys) for the current user before they reach a
// settings file: AES-256-GCM under a per-user key that never sits in the file.
// Protected text reads "kelmora-protected:v1:<base64 of nonce, ciphertext, tag>".
inline constexpr std::string_view kProtectedPrefix = "kelmora-protected:v1:";

// The per-user key, kept in "secret.key" (0600) in the local folder (0700), created on
// first use.
kelmora_common::Result<SecretKey> file_secret_key();

kelmora_common::Result<std::string> protect_secret(std::string_view secret);
// Protected text turns back into the secret; any other text is taken as the secret
// itself (a file holding keys in the clear still reads).
kelmora_common::Result<std::string> unprotect_secret(std::string_view text);

}  // namespace kelmora::settings
