/*
 * Derives a short fixed-length key from a project's path, places project data under the local data
 * directory by that key, and supplies timestamps in whole seconds.
 */
#include "kelmora/agent/memory/project_key.hpp"

#include <openssl/sha.h>

#include <chrono>

#include <fmt/core.h>

#include "kelmora_common/paths.hpp"
#include "kelmora_common/utf8.hpp"

namespace kelmora::agent::memory {

std::string project_key(const std::filesystem::path& project_dir) {
  // The path is hashed as given, so two spellings of one directory have different keys.
  const std::string text = kelmora_common::utf8_lossy(project_dir.native());
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::string key;
  // Eight bytes make 16 hex digits; the padding turns byte 0x0a into "0a".
  for (int i = 0; i < 8; ++i) key += fmt::format("{:02x}", digest[i]);
  return key;
}

std::filesystem::path data_dir() {
  return kelmora_common::paths::local_dir();
}

std::filesystem::path project_data_dir(const std::filesystem::path& project_dir) {
  return data_dir() / "projects" / project_key(project_dir);
}

std::uint64_t unix_seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives 0 instead of wrapping to a huge unsigned value.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace kelmora::agent::memory
