#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kelmora_common/error.hpp"

// Keeps the signed-in user's refresh token between runs: the environment override, the
// credentials file (primary), its mirror in the desktop credential store, and the legacy
// token file of earlier versions (read, migrated, deleted).
namespace kelmora::api {

inline constexpr std::string_view kKeychainService = "com.kelmora.app";
inline constexpr std::string_view kKeychainAccount = "refresh_token";
inline constexpr const char* kRefreshTokenVariable = "KELMORA_REFRESH_TOKEN";

// Where a loaded refresh token was found.
enum class TokenSource { Environment, CredentialsFile, Keychain, LegacyFile };
struct LoadedRefreshToken {
  std::string token;
  TokenSource source = TokenSource::CredentialsFile;
};
// The place as a log line names it ("credentials file", "OS keychain", ...).
std::string_view token_source_name(TokenSource source);

// Never fails: a place that cannot be read counts as holding nothing.
std::optional<std::string> load_refresh_token();
// The same, with the place the token came from.
std::optional<LoadedRefreshToken> load_refresh_token_with_source();
// Starts that load on its own thread, so that the credential store's round trip (a
// D-Bus call, or the search for a bus that is not there) overlaps the rest of the
// start-up. The next load_refresh_token() waits for it and takes its answer; a save or a
// clear meanwhile drops it, and that load reads afresh.
void prefetch_refresh_token();
kelmora_common::Result<void> save_refresh_token(std::string_view token);
void clear_refresh_token();

std::optional<std::filesystem::path> credentials_path();
std::optional<std::filesystem::path> legacy_token_path();

// Writes the token through "credentials.tmp" and a rename; the file is 0600 in a 0700
// folder.
kelmora_common::Result<void> write_credentials_file(const std::filesystem::path& path,
                                                    std::string_view token);

}  // namespace kelmora::api
