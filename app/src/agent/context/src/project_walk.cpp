/*
 * Visits a project's files in name order, leaving out what the ignore files exclude.
 * walk_project_files gathers the rules that apply at the starting folder, from the repository root
 * downward, and walk adds those of each subfolder as it descends. The order of the rule list
 * carries the precedence, so rules must be appended from the outermost folder to the innermost.
 * One entry budget is shared by the whole walk.
 */
#include "kelmora/agent/context/project_walk.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "kelmora_common/log.hpp"
#include "kelmora_index/ignore.hpp"

namespace kelmora::agent::context {
namespace {

namespace fs = std::filesystem;

// Rules are matched against paths relative to base, the folder they apply from.
struct ScopedIgnore {
  fs::path base;
  kelmora_index::IgnoreFile rules;
};

std::string generic_relative(const fs::path& path, const fs::path& base) {
  return path.lexically_relative(base).generic_string();
}

// The last file with an opinion decides, nearest folder last.
bool ignored(const std::vector<ScopedIgnore>& scopes, const fs::path& path, bool is_dir) {
  std::optional<bool> verdict;
  for (const auto& scope : scopes) {
    // A file without a match leaves the earlier verdict alone. If an outer file says true and a
    // nested one says false, the path is not ignored.
    if (auto m = scope.rules.match(generic_relative(path, scope.base), is_dir)) verdict = m;
  }
  return verdict.value_or(false);
}

// Within one folder .ignore is added after .gitignore and so overrides it. Outside a repository
// .gitignore has no effect.
void add_folder_rules(std::vector<ScopedIgnore>& scopes, const fs::path& dir, bool in_repo) {
  std::error_code ec;
  if (in_repo && fs::is_regular_file(dir / ".gitignore", ec)) {
    scopes.push_back({dir, kelmora_index::IgnoreFile::read(dir / ".gitignore")});
  }
  if (fs::is_regular_file(dir / ".ignore", ec)) {
    scopes.push_back({dir, kelmora_index::IgnoreFile::read(dir / ".ignore")});
  }
}

// `budget` counts down the entries the walk may still read; at zero it stops everywhere.
void walk(const fs::path& dir, int depth, int max_depth, bool in_repo,
          std::vector<ScopedIgnore> scopes, std::size_t& budget,
          const std::function<void(const fs::path&)>& visit) {
  if (budget == 0) return;
  // The starting folder's rules are already in the list. Since scopes is passed by value, rules
  // added here reach this folder and those below it, but not its siblings.
  if (depth > 0) add_folder_rules(scopes, dir, in_repo);
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end && budget > 0; it.increment(ec)) {
    entries.push_back(*it);
    // Each entry read is charged, even one that is ignored later, so the budget bounds the reading
    // work and not the number of visits. Entries already read are still visited once it reaches
    // zero.
    --budget;
  }
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  for (const auto& entry : entries) {
    std::error_code type_ec;
    // A link to a folder does not count as a folder, so it is never entered and cannot cause a
    // loop. A link to a regular file is still visited.
    const bool is_dir = entry.is_directory(type_ec) && !entry.is_symlink(type_ec);
    if (is_dir && entry.path().filename() == ".git") continue;
    if (ignored(scopes, entry.path(), is_dir)) continue;
    if (is_dir) {
      // With max_depth 2 the walk covers the starting folder and its direct subfolders.
      if (depth + 1 < max_depth) {
        walk(entry.path(), depth + 1, max_depth, in_repo, scopes, budget, visit);
      }
    } else if (entry.is_regular_file(type_ec)) {
      visit(entry.path());
    }
  }
}

}  // namespace

std::optional<fs::path> repository_root(const fs::path& dir) {
  std::error_code ec;
  for (fs::path at = dir; !at.empty(); at = at.parent_path()) {
    if (fs::exists(at / ".git", ec) || fs::exists(at / ".jj", ec)) return at;
    // The filesystem root is its own parent, so the climb would not end without this.
    if (at == at.parent_path()) break;
  }
  return std::nullopt;
}

// Runs from dir up to and including the repository root, nearest first; outside a repository it
// holds only dir.
std::vector<fs::path> project_folders(const fs::path& dir) {
  std::vector<fs::path> folders{dir};
  const auto repo = repository_root(dir);
  if (!repo) return folders;
  for (fs::path at = dir; at != *repo && at != at.parent_path();) {
    at = at.parent_path();
    folders.push_back(at);
  }
  return folders;
}

void walk_project_files(const fs::path& root, int max_depth,
                        const std::function<void(const fs::path&)>& visit,
                        std::size_t max_entries) {
  const auto repo = repository_root(root);
  std::vector<ScopedIgnore> scopes;
  if (repo) {
    const fs::path exclude = *repo / ".git" / "info" / "exclude";
    // Added first, so the rule files found in the folders can override it.
    scopes.push_back({*repo, kelmora_index::IgnoreFile::read(exclude)});
  }
  auto folders = project_folders(root);
  // Puts the repository root first, because the last matching rule wins and the nearest folder has
  // to come last.
  std::reverse(folders.begin(), folders.end());
  for (const auto& folder : folders) add_folder_rules(scopes, folder, repo.has_value());
  std::size_t budget = max_entries;
  walk(root, 0, max_depth, repo.has_value(), std::move(scopes), budget, visit);
  if (budget == 0) {
    kelmora_common::log_info("kelmora::agent::context",
                             "[context] project walk of {} stopped after {} entries", root.string(),
                             max_entries);
  }
}

}  // namespace kelmora::agent::context
