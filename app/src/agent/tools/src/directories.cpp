/*
 * Answers the agent's folder tools (listings, tree, name search, workspace root) with text, and
 * fills a plain list of entries for other callers. A tool that takes a path resolves it, passes it
 * through the session guard, and only then reads the folder. The recursive tools share one
 * BoundedWalk per call, which counts entries, remembers entered folders and watches for
 * cancellation. Its start() has to run before the walk, or a link back to the first folder could
 * be entered once more. list_directory_entries stands apart: it does not follow links and stops at
 * its own limit on the list's size.
 */
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include <fmt/core.h>

#include "handlers.hpp"
#include "kelmora/agent/tools/paths.hpp"
#include "kelmora/agent/tools/search.hpp"
#include "util.hpp"

namespace kelmora::agent::tools {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Keeps the shown name and the real path side by side, because the text form can lose bytes that
// opening the file needs.
struct Entry {
  std::string name;
  fs::path path;
};

// A directory's entries sorted by name, byte for byte as the file system holds the names
// (not their shown form, in which every invalid sequence is the same replacement
// character); nullopt when unreadable.
std::optional<std::vector<Entry>> sorted_entries(const fs::path& dir, std::error_code& ec) {
  // The error_code forms do not throw for file system failures, so an unreadable folder comes back
  // as nullopt with the reason left in ec for the caller's message.
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::vector<Entry> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    out.push_back({detail::path_text(it->path().filename()), it->path()});
  }
  // Compares the raw file names, so the order is by byte: "B" comes before "a", and two names that
  // look alike once shown still have a fixed order.
  std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
    return a.path.filename().native() < b.path.filename().native();
  });
  return out;
}

// Follows links, so a link to a folder counts as one; a failed lookup, such as a dangling link,
// gives false.
bool is_dir_following(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Such folders still appear in the recursive tools' output, but their contents do not.
// list_directory_entries uses the same test to leave entries out altogether, plain files included.
bool no_descent(std::string_view name) {
  return name.starts_with('.') || name == "target" || name == "node_modules";
}

std::string relative_text(const fs::path& path, const fs::path& root) {
  auto text = detail::path_text(path);
  auto root_text = detail::path_text(root);
  if (text.starts_with(root_text)) {
    text.erase(0, root_text.size());
    if (text.starts_with('/')) text.erase(0, 1);
  }
  return text;
}

// How many entries one listing or search looks at before it stops.
constexpr std::size_t kMaxWalkEntries = 20'000;

// Bounds every recursive walk of these tools: a directory is entered once (by device
// and inode, so a link back up the tree is no loop), a link is followed only to a
// directory inside the roots, the call's cancel token is honoured, and the entries
// looked at are capped.
class BoundedWalk {
 public:
  // The token is taken from the calling thread here, so the walk has to be built on the thread
  // that runs the tool call. The roots are put in canonical form to be comparable with the
  // canonical link targets in enter().
  explicit BoundedWalk(const std::vector<fs::path>& roots) : cancel_(current_cancel_token()) {
    for (const auto& root : roots) {
      if (!root.empty()) roots_.push_back(canonical_or_ancestor(root));
    }
  }

  // Counts one entry; false once the walk must stop.
  bool take() {
    if (stopped()) return false;
    // Entry 20,000 still passes and the next one sets capped_. From then on stopped() is true, so
    // each level of the recursion unwinds at its next entry.
    if (++seen_ > kMaxWalkEntries) {
      capped_ = true;
      return false;
    }
    return true;
  }
  bool stopped() const { return capped_ || cancel_.cancelled(); }
  bool capped() const { return capped_; }

  // Whether to descend into `dir`, a directory entry already listed.
  bool enter(const fs::path& dir) {
    std::error_code ec;
    // Only links are checked against the roots here, since a real subfolder stays below the folder
    // that the walk is already in.
    if (fs::is_symlink(dir, ec)) {
      auto target = fs::canonical(dir, ec);
      if (ec) return false;
      // Compares component by component, not as text: root /w/app holds /w/app/src but not
      // /w/apple. The four-iterator mismatch also copes with a target shorter than the root.
      bool inside = std::any_of(roots_.begin(), roots_.end(), [&](const fs::path& root) {
        return std::mismatch(root.begin(), root.end(), target.begin(), target.end()).first ==
               root.end();
      });
      if (!inside) return false;
    }
    struct stat st {};
    // stat follows the link, so a folder and a link to it give the same device and inode and are
    // entered once between them.
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // emplace reports false for a pair already in the set, which is what breaks link loops and
    // skips a second route to the same folder.
    return visited_.emplace(st.st_dev, st.st_ino).second;
  }

  // Marks the directory a walk starts in, so a link back to it is not followed.
  void start(const fs::path& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) visited_.emplace(st.st_dev, st.st_ino);
  }

 private:
  std::vector<fs::path> roots_;
  CancelToken cancel_;
  std::set<std::pair<dev_t, ino_t>> visited_;
  std::size_t seen_ = 0;
  bool capped_ = false;
};

std::string capped_note(const BoundedWalk& walk) {
  return walk.capped() ? fmt::format("... (stopped after {} entries)", kMaxWalkEntries) : "";
}

// Shows `visit` each entry under `dir` in sorted order, with its depth and whether it is a
// folder (links followed), within the walk's bounds; with `descend`, folders are entered
// unless their name says not to, down to `max_depth`.
template <typename Visit>
void walk_sorted(BoundedWalk& walk, const fs::path& dir, std::uint64_t depth,
                 std::uint64_t max_depth, bool descend, const Visit& visit) {
  if (depth > max_depth) return;
  std::error_code ec;
  auto entries = sorted_entries(dir, ec);
  // An unreadable folder below the start adds nothing and the walk goes on; the tools probe the
  // start folder themselves to report that case.
  if (!entries) return;
  for (const auto& e : *entries) {
    if (!walk.take()) return;
    const bool is_dir = is_dir_following(e.path);
    visit(e, depth, is_dir);
    // The order matters: enter() marks the folder as visited, so it runs only when the other
    // conditions already allow the descent.
    if (descend && is_dir && !no_descent(e.name) && walk.enter(e.path)) {
      walk_sorted(walk, e.path, depth + 1, max_depth, true, visit);
    }
  }
}

// Collects paths relative to root whose file name contains pattern. Pattern and excludes must
// already be lower case, because only the entry's name is lowered here. The budget is shared by
// reference across the recursion, so it limits the whole search rather than one folder.
void search_files_walk(BoundedWalk& walk, const fs::path& root, const fs::path& dir,
                       const std::string& pattern, const std::vector<std::string>& excludes,
                       std::vector<std::string>& results, std::size_t& budget, std::size_t depth) {
  if (depth > 8 || budget == 0) return;
  std::error_code ec;
  auto entries = sorted_entries(dir, ec);
  if (!entries) return;
  for (const auto& e : *entries) {
    if (budget == 0 || !walk.take()) return;
    auto lower = detail::unicode_lower(e.name);
    // An exclude is a plain substring of the name, not a glob: "test" also drops "Latest.txt". An
    // excluded folder is not entered either, so nothing below it is searched.
    if (std::any_of(excludes.begin(), excludes.end(),
                    [&](const std::string& x) { return lower.find(x) != std::string::npos; })) {
      continue;
    }
    if (lower.find(pattern) != std::string::npos) {
      results.push_back(relative_text(e.path, root));
      --budget;
    }
    // A folder whose name matched is entered as well, so it can be listed along with matches
    // inside it.
    if (is_dir_following(e.path) && !lower.starts_with('.') && lower != "target" &&
        lower != "node_modules" && walk.enter(e.path)) {
      search_files_walk(walk, root, e.path, pattern, excludes, results, budget, depth + 1);
    }
  }
}

std::optional<ToolOutcome> guard(const fs::path& path) {
  if (auto refusal = detail::guard_session_path(path)) return ToolOutcome::error(*refusal);
  return std::nullopt;
}

}  // namespace

namespace detail {

ToolOutcome tool_list_directory(const json& args) {
  auto path_arg = arg_string(args, "path");
  if (!path_arg) return missing_argument("path");
  auto path = resolve_tool_path(*path_arg, current_session());
  if (auto refused = guard(path)) return *refused;
  std::error_code ec;
  // This first read is only a probe. walk_sorted passes over unreadable folders in silence, so
  // without it a failed start folder would look like an empty one.
  if (!sorted_entries(path, ec)) {
    return ToolOutcome::error(
        fmt::format("Cannot list {}: {}", path_text(path), error_code_text(ec)));
  }
  std::vector<std::string> lines;
  BoundedWalk walk(session_roots(current_session()));
  walk.start(path);
  // Depth counts from 0 and 5 is still listed, so a recursive listing shows up to six levels.
  walk_sorted(walk, path, 0, 5, arg_true(args, "recursive"),
              [&](const Entry& e, std::uint64_t, bool is_dir) {
                lines.push_back(relative_text(e.path, path) + (is_dir ? "/" : ""));
              });
  if (walk.capped()) lines.push_back(capped_note(walk));
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return ToolOutcome::ok(std::move(out));
}

// Lists one level only, without a BoundedWalk, since nothing is entered.
ToolOutcome tool_list_directory_with_sizes(const json& args) {
  auto path_arg = arg_string(args, "path");
  if (!path_arg) return missing_argument("path");
  auto path = resolve_tool_path(*path_arg, current_session());
  if (auto refused = guard(path)) return *refused;
  std::error_code ec;
  auto entries = sorted_entries(path, ec);
  if (!entries) {
    return ToolOutcome::error(
        fmt::format("Cannot list {}: {}", path_text(path), error_code_text(ec)));
  }
  std::string out;
  for (const auto& e : *entries) {
    // Looks at the entry itself and not at a link's target, so a link to a folder is not shown as
    // <DIR>; its size is the length of the target's text.
    auto status = fs::symlink_status(e.path, ec);
    if (fs::is_directory(status)) {
      out += fmt::format("{:>12}  {}/\n", "<DIR>", e.name);
    } else {
      std::uintmax_t size = 0;
      if (fs::is_symlink(status)) {
        size = detail::path_text(fs::read_symlink(e.path, ec)).size();
      } else {
        size = fs::file_size(e.path, ec);
        // On failure file_size returns the largest value of its type, which would otherwise be
        // printed as an enormous size.
        if (ec) size = 0;
      }
      out += fmt::format("{:>12}  {}\n", size, e.name);
    }
  }
  if (out.empty()) out = "(empty)\n";
  return ToolOutcome::ok(std::move(out));
}

ToolOutcome tool_directory_tree(const json& args) {
  auto path_arg = arg_string(args, "path");
  if (!path_arg) return missing_argument("path");
  // Depth starts at 0, so a max_depth of 0 still shows the folder's own entries.
  std::uint64_t max_depth = arg_uint(args, "max_depth").value_or(5);
  auto path = resolve_tool_path(*path_arg, current_session());
  if (auto refused = guard(path)) return *refused;
  std::error_code ec;
  if (!sorted_entries(path, ec)) {
    return ToolOutcome::error(
        fmt::format("Cannot walk {}: {}", path_text(path), error_code_text(ec)));
  }
  std::string out;
  BoundedWalk walk(session_roots(current_session()));
  walk.start(path);
  walk_sorted(walk, path, 0, max_depth, true,
              [&](const Entry& e, std::uint64_t depth, bool is_dir) {
                out += std::string(depth * 2, ' ') + e.name + (is_dir ? "/\n" : "\n");
              });
  if (walk.capped()) out += capped_note(walk) + "\n";
  if (out.empty()) out = "(empty)\n";
  return ToolOutcome::ok(std::move(out));
}

ToolOutcome tool_search_files(const json& args) {
  auto path_arg = arg_string(args, "path");
  if (!path_arg) return missing_argument("path");
  auto pattern = arg_string(args, "pattern");
  if (!pattern) return missing_argument("pattern");
  std::vector<std::string> excludes;
  if (args.is_object()) {
    auto it = args.find("exclude");
    if (it != args.end() && it->is_array()) {
      for (const auto& x : *it) {
        // Excludes that are not strings are passed over, and a value that is no array counts as no
        // excludes.
        if (x.is_string()) excludes.push_back(unicode_lower(x.get<std::string>()));
      }
    }
  }
  auto path = resolve_tool_path(*path_arg, current_session());
  if (auto refused = guard(path)) return *refused;
  std::vector<std::string> results;
  // At most 500 matches; the search ends when this reaches zero.
  std::size_t budget = 500;
  BoundedWalk walk(session_roots(current_session()));
  walk.start(path);
  search_files_walk(walk, path, path, unicode_lower(*pattern), excludes, results, budget, 0);
  if (walk.capped()) results.push_back(capped_note(walk));
  if (results.empty()) {
    return ToolOutcome::ok(
        fmt::format("No files matching {} under {}", json_quoted(*pattern), path_text(path)));
  }
  std::string out;
  for (std::size_t i = 0; i < results.size(); ++i) out += (i ? "\n" : "") + results[i];
  return ToolOutcome::ok(std::move(out));
}

ToolOutcome tool_list_allowed_directories(const json&) {
  auto workdir = session_workdir(current_session());
  std::error_code ec;
  // Without a session workdir the process's current directory stands in, and if that cannot be
  // read the path is left empty.
  fs::path dir = workdir ? *workdir : fs::current_path(ec);
  if (!workdir && ec) dir.clear();
  return ToolOutcome::ok("Allowed directory (workspace root):\n" + path_text(dir));
}

}  // namespace detail

// Appends to entries across the whole recursion, so the limit covers what the caller had already
// put in the list. A folder's own entries come before those of its subfolders, in the order the
// file system gives them.
void list_directory_entries(const fs::path& dir, bool recursive, std::vector<DirEntry>& entries) {
  if (entries.size() >= kMaxListedEntries) return;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  std::vector<fs::path> subdirs;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec || entries.size() >= kMaxListedEntries) break;
    auto name = detail::path_text(it->path().filename());
    if (no_descent(name)) continue;
    std::error_code sec;
    // Links are not treated as folders, so the recursion cannot loop and needs no visited set.
    bool is_dir = it->is_directory(sec) && !it->is_symlink(sec);
    std::uint64_t size = is_dir ? 0 : (it->is_regular_file(sec) ? it->file_size(sec) : 0);
    // A failed size lookup leaves an error in sec, and 0 replaces the unusable value that
    // file_size returned.
    entries.push_back({it->path(), is_dir, sec ? 0 : size});
    if (is_dir) subdirs.push_back(it->path());
  }
  if (!recursive) return;
  for (const auto& sub : subdirs) list_directory_entries(sub, true, entries);
}

}  // namespace kelmora::agent::tools
