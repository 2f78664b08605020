/*
 * Works out a project's root, its git state and the files named in program output, and separately
 * which paths a tool call's arguments refer to. scan_project feeds each output line through
 * candidates_of_line, then filters the candidates and makes them relative where it can. Both
 * public entry points collect paths with push_unique_path, so order of first mention is kept.
 * Paths are judged by their text alone and need not exist on disk.
 */
#include "kelmora/agent/context/project_scan.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "kelmora_common/paths.hpp"
#include "kelmora_common/strict_json.hpp"
#include "text_util.hpp"

namespace kelmora::agent::context {
namespace {

namespace fs = std::filesystem;

// Any one of these marks a root, and the nearest folder wins: a package.json in a subfolder is
// found before a .git further up.
constexpr std::array<std::string_view, 5> kRootMarkers = {".git", "Cargo.toml", "package.json",
                                                          "go.mod", "pyproject.toml"};
constexpr std::array<std::string_view, 19> kSourceExtensions = {
    ".rs",   ".py", ".go",    ".ts", ".tsx", ".js",   ".jsx",  ".c",    ".cpp", ".h",
    ".java", ".kt", ".swift", ".rb", ".cs",  ".toml", ".json", ".yaml", ".yml"};
// The first 15 entries, .rs to .cs, are searched for anywhere in a line; the config formats after
// them count only where a whole candidate ends with one. The order of kSourceExtensions therefore
// matters.
constexpr std::size_t kSearchedExtensions = 15;
constexpr std::array<std::string_view, 4> kIgnoredParts = {"target/", "node_modules/", ".git/",
                                                           ".cargo/"};
constexpr std::size_t kMaxMentioned = 20;

std::optional<fs::path> find_root(const fs::path& dir) {
  fs::path at = dir;
  while (true) {
    for (auto marker : kRootMarkers) {
      std::error_code ec;
      if (fs::exists(fs::status(at / marker, ec))) return at;
    }
    const auto parent = at.parent_path();
    // The climb ends at the filesystem root, which is its own parent, or when a relative path runs
    // out of parts.
    if (parent.empty() || parent == at) return std::nullopt;
    at = parent;
  }
}

void candidates_of_line(std::string_view line, std::vector<std::string>& out) {
  // Each stage that finds no source file hands the line to the next one.
  const auto trimmed = trim(line);
  // Matches rustc's location lines: "--> src/main.rs:10:5" gives "src/main.rs".
  if (trimmed.starts_with("--> ")) {
    const auto rest = trimmed.substr(4);
    const auto piece = std::string(trim(rest.substr(0, rest.find(':'))));
    if (is_source_file_path(piece)) {
      out.push_back(piece);
      return;
    }
  }
  // Matches Python tracebacks, where the path runs up to the closing quote.
  if (trimmed.starts_with("File \"")) {
    const auto rest = trimmed.substr(6);
    const auto piece = std::string(rest.substr(0, rest.find('"')));
    if (is_source_file_path(piece)) {
      out.push_back(piece);
      return;
    }
  }
  // Matches the common "path:line: message" form: "src/a.go:12:3: error" gives "src/a.go".
  if (const auto colon = trimmed.find(':'); colon != std::string_view::npos) {
    const auto first = trimmed.substr(0, colon);
    if (is_source_file_path(first)) {
      out.emplace_back(first);
      return;
    }
  }
  // The last resort takes the first occurrence of each extension and reaches back to the nearest
  // whitespace or quote. One line can give several paths, in extension order: "see lib/x.rb and
  // src/a.py" adds src/a.py, then lib/x.rb.
  for (std::size_t e = 0; e < kSearchedExtensions; ++e) {
    const auto ext = kSourceExtensions[e];
    const auto at = line.find(ext);
    if (at == std::string_view::npos) continue;
    const auto end = at + ext.size();
    const auto before = line.substr(0, at);
    const auto start = before.find_last_of(" \t\n\r\f\v\"'");
    auto token = line.substr(start == std::string_view::npos ? 0 : start + 1,
                             end - (start == std::string_view::npos ? 0 : start + 1));
    // Dots before a name ("...src/a.rs") go, but "./src/a.rs" must stay relative
    // rather than turn into "/src/a.rs".
    while (token.starts_with('.') && !token.starts_with("./") && !token.starts_with("../")) {
      token.remove_prefix(1);
    }
    if (token.starts_with("./")) token.remove_prefix(2);
    if (is_source_file_path(token)) out.emplace_back(token);
  }
}

}  // namespace

// Checks only length and ending; it does not touch the disk.
bool is_source_file_path(std::string_view text) {
  if (text.size() < 2 || text.size() > 512) return false;
  return std::any_of(kSourceExtensions.begin(), kSourceExtensions.end(),
                     [&](std::string_view ext) { return text.ends_with(ext); });
}

void push_unique_path(std::vector<fs::path>& paths, fs::path path) {
  if (std::none_of(paths.begin(), paths.end(),
                   [&](const fs::path& p) { return kelmora_common::paths::same_path(p, path); })) {
    paths.push_back(std::move(path));
  }
}

namespace project_context {

// A null git snapshot leaves the branch and file lists as they were constructed. Without a root,
// dir itself serves as the base for shortening paths.
ProjectScan scan_project(const fs::path& dir, const GitSnapshot* git, std::string_view output) {
  ProjectScan scan;
  scan.root = find_root(dir);
  if (scan.root) scan.relative_dir = strip_path_prefix(dir, *scan.root).value_or(fs::path());
  if (git) {
    if (!git->branch.empty()) scan.branch = git->branch;
    scan.changed_files = git->changed_files;
    scan.untracked_files = git->untracked_files;
  }
  const fs::path base = scan.root.value_or(dir);
  while (!output.empty() && scan.mentioned_files.size() < kMaxMentioned) {
    const auto end = output.find('\n');
    auto line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view{} : output.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::vector<std::string> candidates;
    candidates_of_line(line, candidates);
    for (const auto& candidate : candidates) {
      if (scan.mentioned_files.size() >= kMaxMentioned) break;
      // The folder names match anywhere in the candidate, which keeps build output and
      // dependencies from using up the kMaxMentioned places.
      if (std::any_of(kIgnoredParts.begin(), kIgnoredParts.end(),
                      [&](auto part) { return candidate.find(part) != std::string::npos; })) {
        continue;
      }
      fs::path path(candidate);
      if (path.is_absolute()) {
        // Making paths relative before the duplicate check lets "/p/src/a.rs" and "src/a.rs" count
        // as one file when the base is /p. An absolute path outside the base stays absolute.
        if (auto below = strip_path_prefix(path, base)) path = *below;
      }
      push_unique_path(scan.mentioned_files, std::move(path));
    }
  }
  return scan;
}

}  // namespace project_context

// Relative paths are joined to cwd. An unlisted tool, or arguments that do not parse to a JSON
// object, give an empty list.
std::vector<fs::path> paths_touched_by_tool_call(std::string_view tool,
                                                 std::string_view arguments_json,
                                                 const fs::path& cwd) {
  std::vector<fs::path> paths;
  // A failed parse becomes a discarded value, so the check below handles it together with
  // non-object input.
  const auto args = kelmora_common::parse_json_limited(arguments_json)
                        .value_or(nlohmann::json(nlohmann::json::value_t::discarded));
  if (args.is_discarded() || !args.is_object()) return paths;
  // A key that is absent or not a string is passed over, so a partly filled call still yields its
  // other paths.
  auto take = [&](const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return;
    const fs::path path(it->get<std::string>());
    push_unique_path(paths, path.is_absolute() ? path : cwd / path);
  };
  if (tool == "edit_file" || tool == "write_file" || tool == "delete_file" ||
      tool == "create_directory") {
    take(args, "path");
  } else if (tool == "move_file") {
    // Both naming pairs are tried, and whichever keys are present are taken.
    for (const char* key : {"source", "destination", "from", "to"}) take(args, key);
  } else if (tool == "batch_edit") {
    if (const auto it = args.find("edits"); it != args.end() && it->is_array()) {
      for (const auto& edit : *it) {
        if (edit.is_object()) take(edit, "path");
      }
    }
  } else if (tool == "apply_patch") {
    const nlohmann::json* patch = nullptr;
    // The first key present decides, even if its value turns out not to be a string; later keys
    // are then not looked at.
    for (const char* key : {"patch", "input", "content"}) {
      if (const auto it = args.find(key); it != args.end()) {
        patch = &*it;
        break;
      }
    }
    if (!patch || !patch->is_string()) return paths;
    const auto text = patch->get<std::string>();
    std::string_view rest = text;
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      const auto line = trim(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
      // Covers the "***" patch headers and the unified diff ones. An edited file's "--- a/x.c" and
      // "+++ b/x.c" lines both give x.c, which is stored once, while a rename gives both names.
      for (std::string_view prefix :
           {"*** Update File: ", "*** Add File: ", "*** Delete File: ", "+++ b/", "--- a/"}) {
        if (!line.starts_with(prefix)) continue;
        const auto name = trim(line.substr(prefix.size()));
        if (!name.empty() && name != "/dev/null") {
          const fs::path path{std::string(name)};
          push_unique_path(paths, path.is_absolute() ? path : cwd / path);
        }
        break;
      }
    }
  }
  return paths;
}

}  // namespace kelmora::agent::context
