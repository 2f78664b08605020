#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "kelmora/autoupdate/signature.hpp"
#include "kelmora/autoupdate/version.hpp"

namespace kelmora::autoupdate {

// The manifest's key for this build's installer.
inline constexpr std::string_view kPlatformKey = "linux-x86_64";
inline constexpr std::string_view kDefaultManifestUrl =
    "https://releases.kelmora.app/stable/latest.json";

// The local folder of downloaded updates: <local data>/updates.
std::filesystem::path updates_dir();

// Everything the updater works with; the defaults are this build's.
struct UpdateSettings {
  std::string current_version = std::string(kCurrentVersion);
  std::filesystem::path updates_dir = autoupdate::updates_dir();
  std::string platform = std::string(kPlatformKey);
  // base64 of the raw Ed25519 public key that release files are signed with.
  std::string public_key = std::string(kDefaultUpdatePublicKey);
  // Trust anchors for HTTPS besides the system's (a test's own CA).
  std::optional<std::filesystem::path> ca_file;
};

}  // namespace kelmora::autoupdate
