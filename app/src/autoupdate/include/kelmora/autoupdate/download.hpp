#pragma once

#include <filesystem>
#include <string>

#include "kelmora/autoupdate/settings.hpp"
#include "kelmora_common/error.hpp"

namespace kelmora::autoupdate {

// Downloads the installer at `url` into the folder of `version` (reusing a complete
// earlier download), fetches its detached signature from `url` + ".sig" and checks
// it. Gives the installer's path; a file that fails the check is removed.
kelmora_common::Result<std::filesystem::path> download_update(const UpdateSettings& settings,
                                                              const std::string& url,
                                                              const std::string& version);

// Writes the pending marker naming `installer`, then removes the folders of every
// other version.
kelmora_common::Result<void> write_pending_update(const std::filesystem::path& updates_dir,
                                                  const std::filesystem::path& installer,
                                                  const std::string& version);

}  // namespace kelmora::autoupdate
