#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>

namespace kelmora::agent::context {

// The folder at or above `dir` that holds ".git" or ".jj"; nullopt outside a repository.
std::optional<std::filesystem::path> repository_root(const std::filesystem::path& dir);

// The folders whose project files (rules, skills) apply to `dir`: `dir` and its parents
// up to the repository root, nearest first; only `dir` outside a repository.
std::vector<std::filesystem::path> project_folders(const std::filesystem::path& dir);

// Visits the files of `root` down to `max_depth` folder levels, hidden ones included,
// under ".ignore" files, the repository's exclude file and (inside a repository)
// ".gitignore" files of the root, its parents up to the repository root and every
// folder walked. ".git" is never entered; errors only leave entries out. The walk reads at
// most `max_entries` directory entries: run from a home folder or "/" on every request, an
// unbounded walk would hold the request for minutes.
inline constexpr std::size_t kProjectWalkEntryLimit = 50'000;
void walk_project_files(const std::filesystem::path& root, int max_depth,
                        const std::function<void(const std::filesystem::path&)>& visit,
                        std::size_t max_entries = kProjectWalkEntryLimit);

}  // namespace kelmora::agent::context
