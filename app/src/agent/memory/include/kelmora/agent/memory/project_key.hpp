#pragma once

#include <filesystem>
#include <string>

namespace kelmora::agent::memory {

// 16 lower-case hex digits of SHA-256 over the directory's text (lossy UTF-8), with
// no normalisation: case, separators and a trailing separator all change the key.
std::string project_key(const std::filesystem::path& project_dir);

// The program's local data folder; every agent record file lives below it.
std::filesystem::path data_dir();

// "projects/<key>" in the local data folder: the project's memories and
// consolidation state.
std::filesystem::path project_data_dir(const std::filesystem::path& project_dir);

// Whole seconds since the Unix epoch, 0 while the clock reads earlier.
std::uint64_t unix_seconds_now();

}  // namespace kelmora::agent::memory
