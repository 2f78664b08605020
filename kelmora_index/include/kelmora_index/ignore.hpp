#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora_index {

// The lines of one ignore file in gitignore syntax. Paths handed to it are relative
// to the folder the file's patterns are relative to, '/'-separated.
class IgnoreFile {
 public:
  struct Rule {
    std::string glob;  // matched against the whole relative path
    bool negated = false;
    bool dir_only = false;
    bool anchored = false;  // written relative to the file's folder
  };

  IgnoreFile() = default;
  // `outside` marks a file whose folder holds none of the paths asked about: only its
  // patterns that match at any depth can apply.
  static IgnoreFile parse(std::string_view text, bool outside = false);
  // Reads the file; an unreadable one has no rules.
  static IgnoreFile read(const std::filesystem::path& file, bool outside = false);

  // The last matching line decides: true ignored, false re-included, nullopt none.
  std::optional<bool> match(std::string_view relative, bool is_dir) const;
  bool empty() const { return rules_.empty(); }

 private:
  std::vector<Rule> rules_;
};

// The longest pattern matched. Ignore files come from the repositories being indexed and
// matching costs up to the pattern's length times the path's; no real ignore line comes
// near this.
inline constexpr std::size_t kMaxGlobLength = 1024;

// gitignore-style glob matching of a whole '/'-separated path ("*" stays inside a
// component, "**/" spans folders). A pattern longer than kMaxGlobLength matches nothing.
bool glob_match(std::string_view glob, std::string_view text);

// The explicit ignore files of a root in one matcher, as the watcher asks it: a path
// is ignored when it or one of its parent folders is, the last matching line of all
// files (in the order added) deciding.
class IgnoreMatcher {
 public:
  explicit IgnoreMatcher(std::filesystem::path root) : root_(std::move(root)) {}
  void add_file(const std::filesystem::path& file);
  bool matched_path_or_any_parents(const std::filesystem::path& relative, bool is_dir) const;

 private:
  std::filesystem::path root_;
  std::vector<IgnoreFile> files_;
};

}  // namespace kelmora_index
