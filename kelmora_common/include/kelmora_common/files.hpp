#pragma once

#include <sys/types.h>
#include <filesystem>
#include <string_view>

#include "kelmora_common/error.hpp"

namespace kelmora_common {

// Writes `bytes` to `path` so that readers see either the old or the new contents:
// a temporary file in the same folder, fsync, rename over the target, fsync the
// folder. The file gets `mode` (0600 for secrets) whatever the umask says.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                   mode_t mode = 0644);

// Creates `dir` and its missing parents; folders this creates get `mode` (0700 for
// folders that hold secrets).
Result<void> create_dirs(const std::filesystem::path& dir, mode_t mode = 0755);

// The whole contents of a file.
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace kelmora_common
