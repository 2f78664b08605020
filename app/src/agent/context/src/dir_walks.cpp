/*
 * Renders a folder as an indented text tree, three levels deep and capped at kTreeLimit entries.
 * format_file_tree starts file_tree_walk, which sets up a TreeBounds for the root and recurses
 * through bounded_tree_walk. The line list and the counter are passed by reference through the
 * whole recursion, so the cap applies to the tree and not to each folder.
 */
#include "kelmora/agent/context/dir_walks.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <utility>

#include "kelmora_common/utf8.hpp"
#include "text_util.hpp"

namespace kelmora::agent::context {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kTreeLimit = 400;

// A folder that cannot be opened gives an empty list, and a read error midway keeps what was read
// so far. Sorting is needed because directory iteration has no defined order.
std::vector<fs::directory_entry> sorted_entries(const fs::path& folder) {
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(*it);
  }
  std::stable_sort(entries.begin(), entries.end(), compare_entry_names);
  return entries;
}

// Falls back to the full path when no relative form exists or when it would climb out of the root.
std::string listing_path_text(const fs::path& path, const fs::path& root) {
  const auto relative = path.lexically_relative(root);
  const auto& chosen = relative.empty() || relative.native().starts_with("..") ? path : relative;
  return kelmora_common::utf8_lossy(chosen.native());
}

// Which folders a tree walk may enter: a folder a link leads to only when it lies inside
// the walk's root, and each folder once, so a link out of the project or back up its
// tree adds its own line and nothing of what lies behind it.
class TreeBounds {
 public:
  explicit TreeBounds(const fs::path& root) {
    std::error_code ec;
    root_ = fs::weakly_canonical(root, ec);
    if (ec) root_ = root;
    // Noting the root up front means a link back to it is refused later.
    note(root);
  }

  bool enter(const fs::path& dir) {
    std::error_code ec;
    if (fs::is_symlink(dir, ec)) {
      const auto target = fs::canonical(dir, ec);
      // The comparison goes by path component, so a root of /p accepts /p/src but not /project.
      if (ec || std::mismatch(root_.begin(), root_.end(), target.begin(), target.end()).first !=
                    root_.end()) {
        return false;
      }
    }
    return note(dir);
  }

 private:
  bool note(const fs::path& dir) {
    struct stat st {};
    // stat follows links, so a link and its target yield the same device and inode pair and count
    // as one folder.
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return seen_.emplace(st.st_dev, st.st_ino).second;
  }

  fs::path root_;
  std::set<std::pair<dev_t, ino_t>> seen_;
};

void bounded_tree_walk(TreeBounds& bounds, const fs::path& root, const fs::path& folder, int depth,
                       std::vector<std::string>& lines, std::size_t& count) {
  // Depths 0, 1 and 2 are listed; a folder found at depth 2 gets its line but not its contents.
  if (depth == 3 || count >= kTreeLimit) return;
  for (const auto& entry : sorted_entries(folder)) {
    if (count >= kTreeLimit) return;
    const auto name = kelmora_common::utf8_lossy(entry.path().filename().native());
    if (name.starts_with('.') || name == "dist" || name == "target" || name == "vendor" ||
        name == "node_modules") {
      continue;
    }
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    std::error_code ec;
    if (entry.is_directory(ec)) {
      lines.push_back(indent + name + "/");
      ++count;
      if (bounds.enter(entry.path())) {
        bounded_tree_walk(bounds, root, entry.path(), depth + 1, lines, count);
      }
    } else {
      // Files show their path from the root while folders show only their name: src/a.cpp is
      // listed under "src/" as "src/a.cpp".
      lines.push_back(indent + listing_path_text(entry.path(), root));
      ++count;
    }
  }
}

}  // namespace

// Compares raw native names, so on ASCII names upper case sorts before lower case.
bool compare_entry_names(const fs::directory_entry& a, const fs::directory_entry& b) {
  return a.path().filename().native() < b.path().filename().native();
}

void file_tree_walk(const fs::path& root, const fs::path& folder, int depth,
                    std::vector<std::string>& lines, std::size_t& count) {
  TreeBounds bounds(root);
  bounded_tree_walk(bounds, root, folder, depth, lines, count);
}

std::string format_file_tree(const fs::path& folder) {
  std::vector<std::string> lines;
  std::size_t count = 0;
  file_tree_walk(folder, folder, 0, lines, count);
  if (count >= kTreeLimit) {
    // The number in this text repeats kTreeLimit and has to change with it.
    lines.push_back("... (tree truncated at 400 entries — use list_directory to explore further)");
  }
  return join_lines(lines);
}

}  // namespace kelmora::agent::context
