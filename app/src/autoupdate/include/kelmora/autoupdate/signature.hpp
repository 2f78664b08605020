#pragma once

#include <filesystem>
#include <string_view>

#include "kelmora_common/error.hpp"

namespace kelmora::autoupdate {

// The release signing key: base64 of the raw 32-byte Ed25519 public key. A setting
// may replace it; this is its default.
inline constexpr std::string_view kDefaultUpdatePublicKey =
    "TxNBhKnTYGQS2nroXqCH6wQaw7aGgQ4tUnqex00S8cI=";

// Where the detached signature of a downloaded file lives: the file's name + ".sig".
std::filesystem::path signature_path(const std::filesystem::path& file);

// Checks that `signature` (64 raw bytes, as `openssl pkeyutl -sign -rawin` writes)
// is the Ed25519 signature of the whole of `file` under `public_key`.
kelmora_common::Result<void> verify_signature(const std::filesystem::path& file,
                                              std::string_view signature,
                                              std::string_view public_key);

// verify_signature with the signature read from signature_path(file).
kelmora_common::Result<void> verify_signed_file(const std::filesystem::path& file,
                                                std::string_view public_key);

}  // namespace kelmora::autoupdate
