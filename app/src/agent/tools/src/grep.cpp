/*
 * Searches the text files under a path for an RE2 pattern and returns the hits as one
 * newline-joined text. tool_grep checks the arguments, the pattern and the path, then hands a
 * Walker the starting path. The walk goes down folder by folder and passes regular files to a
 * scan, which appends finished output lines to a shared result list. The length of that list is
 * also what stops the walk, so the modes differ in what they append and in their cap.
 */
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <set>

#include <fmt/core.h>
#include <re2/re2.h>

#include "confined_files.hpp"
#include "handlers.hpp"
#include "kelmora/agent/tools/paths.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/utf8.hpp"
#include "util.hpp"

namespace kelmora::agent::tools::detail {

namespace fs = std::filesystem;
using nlohmann::json;

// The largest file grep reads.
constexpr std::uint64_t kMaxGrepFileBytes = std::uint64_t{16} << 20;

namespace {

enum class Mode { Content, Count, FilesWithMatches };

constexpr std::array<std::string_view, 21> kSkippedExtensions = {
    "gz",  "png", "jpg", "gif", "ico",  "svg",  "pdf",  "zip",  "tar",  "exe",  "bin",
    "ttf", "otf", "mp4", "mp3", "jpeg", "webp", "wasm", "woff", "lock", "woff2"};

// The last suffix decides, and its case counts: "a.tar.gz" gives "gz" and is skipped, while
// "a.PNG" is read. A name whose only dot comes first, such as ".png", has no extension here.
bool skipped_extension(const fs::path& path) {
  auto name = path.filename().native();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string_view ext = std::string_view(name).substr(dot + 1);
  return std::find(kSkippedExtensions.begin(), kSkippedExtensions.end(), ext) !=
         kSkippedExtensions.end();
}

bool skipped_dir(const fs::path& path) {
  // "src/." is the folder src.
  auto name = path.lexically_normal().filename().native();
  // The normal form of "src/." is "src/", whose filename is empty, so the name comes from the
  // parent part.
  if (name.empty()) name = path.lexically_normal().parent_path().filename().native();
  if (name.empty()) return false;
  return name.starts_with('.') || name == "target" || name == "vendor" || name == "__pycache__" ||
         name == "node_modules";
}

// State of one search. tool_grep fills the members by position, so their order matters, and the
// RE2 object must outlive the walker because only a reference is kept.
struct Walker {
  const RE2& re;
  Mode mode;
  std::size_t context = 0;
  std::size_t limit = 0;
  std::vector<fs::path> roots;
  std::vector<std::string> results;
  CancelToken cancel = current_cancel_token();
  std::set<std::pair<dev_t, ino_t>> visited;

  bool full() const { return results.size() >= limit; }

  void file(const fs::path& path, const std::string& text_of_path) {
    if (skipped_extension(path)) return;
    // Files past the cap are skipped rather than read whole.
    auto bytes = read_confined_text(roots, path, kMaxGrepFileBytes);
    if (!bytes) return;
    // One match anywhere settles this mode, so the text is not split into lines.
    if (mode == Mode::FilesWithMatches) {
      if (RE2::PartialMatch(*bytes, re)) results.push_back(text_of_path);
      return;
    }
    auto lines = split_pieces_lf(*bytes);
    std::vector<std::size_t> hits;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (RE2::PartialMatch(lines[i], re)) hits.push_back(i);
    }
    if (mode == Mode::Count) {
      if (!hits.empty()) results.push_back(fmt::format("{}:{}", text_of_path, hits.size()));
      return;
    }
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (auto w : hits) {
      // Half-open line range around the hit, clamped to the file. The subtraction is guarded
      // because the indexes are unsigned: hit 1 with context 3 starts at 0.
      std::size_t b = w >= context ? w - context : 0;
      std::size_t e = std::min(lines.size(), w + context + 1);
      // Touching ranges merge as well as overlapping ones, so no line is printed twice. With
      // context 1, hits 3 and 6 give [2,5) and [5,8), which become [2,8) with no "--" between
      // them.
      if (!ranges.empty() && ranges.back().second >= b) {
        ranges.back().second = std::max(ranges.back().second, e);
      } else {
        ranges.emplace_back(b, e);
      }
    }
    // Hits and ranges both ascend, so one cursor over the hits is enough to tell matches (":")
    // from context lines ("-").
    std::size_t h = 0;
    for (std::size_t r = 0; r < ranges.size(); ++r) {
      if (r > 0) results.push_back("--");
      for (std::size_t i = ranges[r].first; i < ranges[r].second; ++i) {
        while (h < hits.size() && hits[h] < i) ++h;
        bool is_match = h < hits.size() && hits[h] == i;
        results.push_back(
            fmt::format("{}:{}{}{}", text_of_path, i + 1, is_match ? ":" : "-", lines[i]));
        if (full()) return;
      }
    }
  }

  void walk(const fs::path& path, const std::string& text_of_path, std::size_t depth) {
    // The starting path has depth 0, so entries up to eight levels below it are visited.
    if (depth > 8 || full()) return;
    std::error_code ec;
    // A link met on the way down is followed only while it stays inside the roots.
    if (depth > 0 && fs::is_symlink(fs::symlink_status(path, ec)) &&
        check_guarded_path(roots, path.native())) {
      return;
    }
    auto status = fs::status(path, ec);
    if (ec) return;
    if (fs::is_regular_file(status)) {
      file(path, text_of_path);
      return;
    }
    if (!fs::is_directory(status) || skipped_dir(path)) return;
    // Each folder once, whatever links lead to it again; a stopped call stops here.
    struct stat st {};
    // Device and inode identify a folder whatever path led to it. This is what ends a cycle of
    // links; files are not recorded.
    if (cancel.cancelled() || ::stat(path.c_str(), &st) != 0 ||
        !visited.emplace(st.st_dev, st.st_ino).second) {
      return;
    }
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(path, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      entries.push_back(it->path());
    }
    // Sorting gives the printed lines a stable order by name; the other modes keep the order the
    // directory iterator gives.
    if (mode == Mode::Content) {
      std::sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().native() < b.filename().native();
      });
    }
    for (const auto& entry : entries) {
      walk(entry, text_of_path + "/" + path_text(entry.filename()), depth + 1);
      if (mode == Mode::Content ? results.size() > 499 : full()) return;
    }
  }
};

}  // namespace

ToolOutcome tool_grep(const json& args) {
  auto pattern = arg_string(args, "pattern");
  if (!pattern) return missing_argument("pattern");
  auto path = resolve_tool_path(arg_string(args, "path").value_or("."), current_session());
  std::string mode_text = arg_string(args, "mode").value_or("content");
  // Any unknown mode text falls back to content.
  Mode mode = mode_text == "count"                ? Mode::Count
              : mode_text == "files_with_matches" ? Mode::FilesWithMatches
                                                  : Mode::Content;
  std::size_t context = arg_uint(args, "context_lines").value_or(0);
  RE2::Options options;
  options.set_log_errors(false);
  RE2 re(*pattern, options);
  if (!re.ok()) return ToolOutcome::error("Invalid regex pattern: " + re.error());
  // The walk checks links only below its start, so the starting path has to be checked here.
  if (auto refusal = guard_session_path(path)) return ToolOutcome::error(*refusal);
  Walker walker{re,
                mode,
                std::min<std::size_t>(context, 1000),
                mode == Mode::Content ? 500u : 250u,
                session_roots(current_session()),
                {}};
  auto root_text = path_text(path);
  walker.walk(path, root_text, 0);
  if (walker.results.empty()) {
    if (mode == Mode::FilesWithMatches) {
      return ToolOutcome::ok(fmt::format("No files matching '{}' in {}", *pattern, root_text));
    }
    return ToolOutcome::ok(fmt::format("No matches for '{}' in {}", *pattern, root_text));
  }
  std::string out;
  for (std::size_t i = 0; i < walker.results.size(); ++i)
    out += (i ? "\n" : "") + walker.results[i];
  return ToolOutcome::ok(std::move(out));
}

}  // namespace kelmora::agent::tools::detail
