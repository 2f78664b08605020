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

// Renames a file that could not be used to "<path>.<tag>-<UTC time>" (with "-<n>" added
// while that name is taken), so that a fresh one can take its place and nothing of the
// old is lost. Returns where it went.
Result<std::filesystem::path> move_aside(const std::filesystem::path& path, std::string_view tag);

}  // namespace kelmora_common
