#include "kelmora_index/ignore.hpp"

#include <unordered_set>

#include "kelmora_common/files.hpp"

namespace kelmora_index {
namespace {

using std::string_view;

// Matches a bracket expression at `p` (just behind '['); advances `p` past it.
// Returns nullopt when the class is not closed (then '[' is a literal).
std::optional<bool> match_class(string_view glob, std::size_t& p, char c) {
  std::size_t i = p;
  bool negate = false;
  if (i < glob.size() && (glob[i] == '!' || glob[i] == '^')) {
    negate = true;
    ++i;
  }
  bool matched = false;
  bool first = true;
  while (i < glob.size() && (first || glob[i] != ']')) {
    first = false;
    char lo = glob[i];
    if (lo == '\\' && i + 1 < glob.size()) lo = glob[++i];
    char hi = lo;
    if (i + 2 < glob.size() && glob[i + 1] == '-' && glob[i + 2] != ']') {
      hi = glob[i + 2];
      if (hi == '\\' && i + 3 < glob.size()) {
        hi = glob[i + 3];
        ++i;
      }
      i += 2;
    }
    if (static_cast<unsigned char>(c) >= static_cast<unsigned char>(lo) &&
        static_cast<unsigned char>(c) <= static_cast<unsigned char>(hi)) {
      matched = true;
    }
    ++i;
  }
  if (i >= glob.size()) return std::nullopt;
  p = i + 1;
  return matched != negate;
}

// Patterns come from files in the repositories being indexed, so matching must stay
// polynomial whatever they hold: every (pattern, text) position pair that failed once
// is remembered and never explored again.
// The pairs are kept as they fail rather than as a table of every pair made up front,
// whose size would be the pattern's length times the path's.
class GlobMatcher {
 public:
  GlobMatcher(string_view g, string_view t) : g_(g), t_(t) {}
  bool match(std::size_t p, std::size_t s) {
    std::size_t key = p * (t_.size() + 1) + s;
    if (failed_.contains(key)) return false;
    bool ok = run(p, s);
    if (!ok) failed_.insert(key);
    return ok;
  }

 private:
  bool run(std::size_t p, std::size_t s);
  string_view g_, t_;
  std::unordered_set<std::size_t> failed_;
};

bool GlobMatcher::run(std::size_t p, std::size_t s) {
  const string_view g = g_, t = t_;
  while (p < g.size()) {
    char c = g[p];
    if (c == '\\' && p + 1 < g.size()) {
      if (s >= t.size() || t[s] != g[p + 1]) return false;
      p += 2;
      ++s;
      continue;
    }
    if (c == '?') {
      if (s >= t.size() || t[s] == '/') return false;
      ++p;
      ++s;
      continue;
    }
    if (c == '[') {
      if (s >= t.size() || t[s] == '/') return false;
      std::size_t q = p + 1;
      auto m = match_class(g, q, t[s]);
      if (m) {
        if (!*m) return false;
        p = q;
        ++s;
        continue;
      }
      if (t[s] != '[') return false;
      ++p;
      ++s;
      continue;
    }
    if (c == '*') {
      std::size_t q = p;
      while (q < g.size() && g[q] == '*') ++q;
      bool at_start = p == 0 || g[p - 1] == '/';
      if (q - p >= 2 && at_start && (q == g.size() || g[q] == '/')) {
        if (q == g.size()) return true;  // "/**" at the end: everything inside
        ++q;                             // "**/": zero or more folders
        // "**/**/" says no more than "**/": a run of them is taken at once, so a pattern
        // of thousands does not recurse once for each.
        for (std::size_t r = q;; q = ++r) {
          while (r < g.size() && g[r] == '*') ++r;
          if (r - q < 2) break;
          if (r == g.size()) return true;
          if (g[r] != '/') break;
        }
        std::size_t from = s;
        while (true) {
          if (match(q, from)) return true;
          std::size_t slash = t.find('/', from);
          if (slash == string_view::npos) return false;
          from = slash + 1;
        }
      }
      p = q;
      if (p == g.size()) return t.find('/', s) == string_view::npos;
      for (std::size_t from = s;; ++from) {
        if (match(p, from)) return true;
        if (from >= t.size() || t[from] == '/') return false;
      }
    }
    if (s >= t.size() || t[s] != c) return false;
    ++p;
    ++s;
  }
  return s == t.size();
}

std::optional<IgnoreFile::Rule> parse_line(string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty() || line[0] == '#') return std::nullopt;
  // Trailing blanks go unless escaped with a backslash.
  while (!line.empty() && line.back() == ' ') {
    std::size_t backslashes = 0;
    for (std::size_t i = line.size() - 1; i > 0 && line[i - 1] == '\\'; --i) ++backslashes;
    if (backslashes % 2 == 1) break;
    line.remove_suffix(1);
  }
  IgnoreFile::Rule rule;
  if (line.starts_with("!")) {
    rule.negated = true;
    line.remove_prefix(1);
  }
  if (line.ends_with("/") && !line.ends_with("\\/")) {
    rule.dir_only = true;
    line.remove_suffix(1);
  }
  if (line.empty()) return std::nullopt;
  rule.anchored = line.find('/') != string_view::npos;
  if (line.starts_with("/")) line.remove_prefix(1);
  if (line.empty()) return std::nullopt;
  rule.glob = rule.anchored ? std::string(line) : "**/" + std::string(line);
  return rule;
}

}  // namespace

bool glob_match(std::string_view glob, std::string_view text) {
  if (glob.size() > kMaxGlobLength) return false;
  return GlobMatcher(glob, text).match(0, 0);
}

IgnoreFile IgnoreFile::parse(std::string_view text, bool outside) {
  IgnoreFile file;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    string_view line = text.substr(pos, nl == string_view::npos ? string_view::npos : nl - pos);
    if (auto rule = parse_line(line)) {
      // A file beside no indexed path only reaches them through its patterns that
      // match at any depth.
      if (!outside || !rule->anchored || rule->glob.starts_with("**/")) {
        file.rules_.push_back(std::move(*rule));
      }
    }
    if (nl == string_view::npos) break;
    pos = nl + 1;
  }
  return file;
}

IgnoreFile IgnoreFile::read(const std::filesystem::path& file, bool outside) {
  auto text = kelmora_common::read_file(file);
  if (!text) return IgnoreFile();
  return parse(*text, outside);
}

std::optional<bool> IgnoreFile::match(std::string_view relative, bool is_dir) const {
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    if (it->dir_only && !is_dir) continue;
    if (glob_match(it->glob, relative)) return !it->negated;
  }
  return std::nullopt;
}

void IgnoreMatcher::add_file(const std::filesystem::path& file) {
  bool outside = file.parent_path() != root_;
  files_.push_back(IgnoreFile::read(file, outside));
}

bool IgnoreMatcher::matched_path_or_any_parents(const std::filesystem::path& relative,
                                                bool is_dir) const {
  auto decide = [&](const std::string& rel, bool dir) -> std::optional<bool> {
    for (auto it = files_.rbegin(); it != files_.rend(); ++it) {
      if (auto m = it->match(rel, dir)) return m;
    }
    return std::nullopt;
  };
  std::filesystem::path current = relative;
  bool dir = is_dir;
  while (!current.empty()) {
    if (auto m = decide(current.generic_string(), dir)) return *m;
    current = current.parent_path();
    dir = true;
  }
  return false;
}

}  // namespace kelmora_index
