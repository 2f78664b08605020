#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kelmora_common/error.hpp"

namespace kelmora::agent::tools {

enum class DiffLineKind { Context, Add, Remove };

struct DiffLine {
  DiffLineKind kind = DiffLineKind::Context;
  std::string text;
  friend bool operator==(const DiffLine&, const DiffLine&) = default;
};

struct FileDiff {
  std::string path;
  std::uint64_t added = 0;
  std::uint64_t removed = 0;
  std::vector<DiffLine> lines;
  bool truncated = false;
  friend bool operator==(const FileDiff&, const FileDiff&) = default;
};

struct EditDiff {
  std::vector<FileDiff> files;
  friend bool operator==(const EditDiff&, const EditDiff&) = default;
};

inline constexpr std::size_t kMaxDiffLines = 60;

// The hunk record of the self-heal executor's write and edit results.
struct HunkLine {
  enum class Kind { Context, Added, Removed };
  Kind kind = Kind::Context;
  std::string text;
  friend bool operator==(const HunkLine&, const HunkLine&) = default;
};
struct DiffHunk {
  std::uint64_t old_start = 0;
  std::uint64_t new_start = 0;
  std::vector<HunkLine> lines;
  friend bool operator==(const DiffHunk&, const DiffHunk&) = default;
};

namespace edit_diff {

// One changed region between the common prefix and suffix, with two context lines
// on either side, at most 60 lines shown.
FileDiff compute_file_diff(std::string_view path, std::string_view old_text,
                           std::string_view new_text);
void record_diff(const std::string& tool_call_id, EditDiff diff);
std::optional<EditDiff> get_diff(const std::string& tool_call_id);

// The diff's stored form, its members in declared order (a stored tool step holds it).
nlohmann::ordered_json to_json(const EditDiff& diff);
kelmora_common::Result<EditDiff> edit_diff_from_json(const nlohmann::json& value);

}  // namespace edit_diff

// Line diff with a look-ahead of 8 lines; hunks hold only removed and added lines.
std::vector<DiffHunk> compute_diff_hunks(std::string_view old_text, std::string_view new_text);
// (added, removed) over all hunks.
std::pair<std::uint32_t, std::uint32_t> diff_line_counts(std::string_view old_text,
                                                         std::string_view new_text);

}  // namespace kelmora::agent::tools
