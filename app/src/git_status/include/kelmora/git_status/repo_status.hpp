#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora::git_status {

// One row of `git diff --numstat`.
struct GitFileStat {
  std::string name;  // last path component
  std::string dir;   // short label of the parent folder ("…/c/d" for deep ones)
  std::string path;  // as git printed it
  std::uint32_t added = 0;
  std::uint32_t removed = 0;
  friend bool operator==(const GitFileStat&, const GitFileStat&) = default;
};

struct NumstatResult {
  std::uint32_t added = 0;
  std::uint32_t removed = 0;
  std::vector<GitFileStat> files;
};

// What one load of a directory found.
struct GitRepoStatus {
  std::string branch;
  std::vector<GitFileStat> files;
  std::vector<std::string> staged_paths;
  std::uint32_t changed = 0;
  std::uint32_t staged = 0;
  std::uint32_t unstaged = 0;
  std::uint32_t untracked = 0;
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  std::uint32_t added = 0;
  std::uint32_t removed = 0;
  // Files git does not track yet (not ignored), paths from the repository's root, each
  // with its lines as added: what a diff against HEAD leaves out. At most kNewFilesListed.
  std::vector<GitFileStat> new_files;
  friend bool operator==(const GitRepoStatus&, const GitRepoStatus&) = default;
};
inline constexpr std::size_t kNewFilesListed = 200;

// The staged paths and the six counters of `git status --porcelain --branch`; the
// other fields stay empty.
GitRepoStatus parse_porcelain_status(std::string_view text);
NumstatResult parse_numstat(std::string_view text);

// Runs `git <args>` in `dir` and reads its numstat rows; zeros and no rows when git
// fails.
NumstatResult load_numstat(const std::filesystem::path& dir,
                           const std::array<std::string, 3>& args);

// Branch, status counters and line counts of `dir`, or nothing when it is not in a
// work tree or git cannot run. Blocks while git runs: background threads only.
std::optional<GitRepoStatus> load_repo_status(const std::filesystem::path& dir);

}  // namespace kelmora::git_status
