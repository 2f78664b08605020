/*
 * Describes edits line by line in two ways. compute_file_diff gives one changed block with a
 * little context around it, while compute_diff_hunks splits the changes into several small hunks
 * and feeds diff_line_counts. File diffs are gathered in an EditDiff, kept in a process-wide
 * registry under the tool call's id, and read back from there as copies. to_json and
 * edit_diff_from_json turn an EditDiff into JSON and back, and the reader checks each field's
 * type.
 */
#include "kelmora/agent/tools/edit_diff.hpp"

#include <mutex>
#include <unordered_map>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "util.hpp"

namespace kelmora::agent::tools {

using kelmora_common::Error;
using kelmora_common::Result;
using nlohmann::json;

namespace edit_diff {

namespace {

// The mutex guards diffs; both functions that touch the map hold it for the whole access.
struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, EditDiff> diffs;
};

Registry& registry() {
  // Allocated once and not destroyed, so the registry stays usable for code that still runs while
  // the program's static objects are torn down.
  static auto* r = new Registry;
  return *r;
}

std::string_view kind_name(DiffLineKind kind) {
  switch (kind) {
    case DiffLineKind::Context:
      return "Context";
    case DiffLineKind::Add:
      return "Add";
    case DiffLineKind::Remove:
      return "Remove";
  }
  return "Context";
}

// Gives the readers' own error messages the same context.
std::unexpected<Error> bad(std::string_view what) {
  return std::unexpected(Error("read edit diff", what));
}

// Accepts a kind either as a string, "Add", or as an object with that one key and a null value,
// {"Add": null}. The spelling must match exactly.
Result<DiffLineKind> kind_from(const json& v) {
  std::string s;
  if (v.is_object()) {
    if (v.size() != 1 || !v.begin().value().is_null()) {
      return bad("invalid kind: expected one of `Context`, `Add`, `Remove`");
    }
    s = v.begin().key();
  } else if (v.is_string()) {
    s = v.get<std::string>();
  } else {
    return bad("invalid type for kind: expected one of `Context`, `Add`, `Remove`");
  }
  if (s == "Context") return DiffLineKind::Context;
  if (s == "Add") return DiffLineKind::Add;
  if (s == "Remove") return DiffLineKind::Remove;
  return bad(fmt::format("unknown variant `{}`, expected one of `Context`, `Add`, `Remove`", s));
}

// A record as an object of named fields or an array of its values in order.
Result<std::vector<const json*>> fields(const json& v,
                                        std::initializer_list<std::string_view> names,
                                        std::string_view record) {
  // The pointers come back in the order of names, so callers use them by index. They point into v,
  // which has to outlive them.
  std::vector<const json*> out;
  if (v.is_array()) {
    // An array must have exactly one value per field. For an object, only the listed names are
    // looked up, so extra members are ignored.
    if (v.size() != names.size()) {
      return bad(fmt::format("invalid length {}, expected struct {} with {} element{}", v.size(),
                             record, names.size(), names.size() == 1 ? "" : "s"));
    }
    for (const auto& element : v) out.push_back(&element);
    return out;
  }
  if (!v.is_object()) return bad(fmt::format("invalid type: expected struct {}", record));
  for (auto name : names) {
    auto it = v.find(name);
    if (it == v.end()) return bad(fmt::format("missing field `{}`", name));
    out.push_back(&*it);
  }
  return out;
}

Result<DiffLine> line_from(const json& v) {
  auto f = fields(v, {"kind", "text"}, "DiffLine");
  if (!f) return std::unexpected(f.error());
  auto kind = kind_from(*(*f)[0]);
  if (!kind) return std::unexpected(kind.error());
  if (!(*f)[1]->is_string()) return bad("invalid type for field `text`: expected a string");
  return DiffLine{*kind, (*f)[1]->get<std::string>()};
}

// Reads the fields by position in the name list: 0 is path, 1 added, 2 removed, 3 lines, 4
// truncated. Reordering that list means changing the indices below. The first bad line fails the
// whole file, so no partial diff gets out.
Result<FileDiff> file_from(const json& v) {
  auto f = fields(v, {"path", "added", "removed", "lines", "truncated"}, "FileDiff");
  if (!f) return std::unexpected(f.error());
  FileDiff d;
  if (!(*f)[0]->is_string()) return bad("invalid type for field `path`: expected a string");
  d.path = (*f)[0]->get<std::string>();
  // Refuses negative and fractional numbers, which is_number_unsigned does not accept.
  if (!(*f)[1]->is_number_unsigned()) return bad("invalid type for field `added`: expected u64");
  d.added = (*f)[1]->get<std::uint64_t>();
  if (!(*f)[2]->is_number_unsigned()) return bad("invalid type for field `removed`: expected u64");
  d.removed = (*f)[2]->get<std::uint64_t>();
  if (!(*f)[3]->is_array()) return bad("invalid type for field `lines`: expected a sequence");
  for (const auto& l : *(*f)[3]) {
    auto line = line_from(l);
    if (!line) return std::unexpected(line.error());
    d.lines.push_back(std::move(*line));
  }
  if (!(*f)[4]->is_boolean()) return bad("invalid type for field `truncated`: expected a boolean");
  d.truncated = (*f)[4]->get<bool>();
  return d;
}

}  // namespace

// Strips the common start (p pieces) and the common end (s pieces) and reports everything between
// as removed, then added. For a, b, c against a, x, c, p and s are both 1, and the lines are
// context a, remove b, add x, context c. Two changes far apart become one block that includes the
// unchanged lines between them.
FileDiff compute_file_diff(std::string_view path, std::string_view old_text,
                           std::string_view new_text) {
  auto a = detail::split_pieces_lf(old_text);
  auto b = detail::split_pieces_lf(new_text);
  std::size_t p = 0;
  while (p < a.size() && p < b.size() && a[p] == b[p]) ++p;
  // The suffix may not reach into the prefix, hence the "- p" in both bounds. For a, a against a,
  // p is 1 and nothing is left of the new text, so s stays 0 and one line counts as removed; an
  // overlap would make the counts below wrap around.
  std::size_t s = 0;
  while (s < a.size() - p && s < b.size() - p && a[a.size() - 1 - s] == b[b.size() - 1 - s]) ++s;
  FileDiff d;
  d.path = std::string(path);
  d.removed = a.size() - s - p;
  d.added = b.size() - s - p;
  auto push = [&](DiffLineKind kind, std::string_view text) {
    d.lines.push_back({kind, std::string(text)});
  };
  // Up to two lines of context before the change; the test avoids going below zero, so with p = 1
  // the loop starts at 0.
  for (std::size_t i = p >= 2 ? p - 2 : 0; i < p; ++i) push(DiffLineKind::Context, a[i]);
  for (std::size_t i = p; i < a.size() - s; ++i) push(DiffLineKind::Remove, a[i]);
  for (std::size_t i = p; i < b.size() - s; ++i) push(DiffLineKind::Add, b[i]);
  // Up to two lines of context after the change, fewer when the common end is shorter.
  for (std::size_t i = a.size() - s; i < std::min(a.size(), a.size() - s + 2); ++i) {
    push(DiffLineKind::Context, a[i]);
  }
  // The cut falls on the end of the list, so trailing context goes first, then added lines. The
  // counts were set before it and still describe the whole change.
  if (d.lines.size() > kMaxDiffLines) {
    d.lines.resize(kMaxDiffLines);
    d.truncated = true;
  }
  return d;
}

void record_diff(const std::string& tool_call_id, EditDiff diff) {
  // A call without an id could not be looked up again, and a diff without files has nothing to
  // show.
  if (tool_call_id.empty() || diff.files.empty()) return;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // A second diff for the same id replaces the first; the two are not merged.
  r.diffs[tool_call_id] = std::move(diff);
}

std::optional<EditDiff> get_diff(const std::string& tool_call_id) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.diffs.find(tool_call_id);
  if (it == r.diffs.end()) return std::nullopt;
  // Returns a copy, made while the lock is still held, so the caller can use it while other
  // threads record diffs.
  return it->second;
}

nlohmann::ordered_json to_json(const EditDiff& diff) {
  // Written in declared field order, which a sorted JSON object would not keep.
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const auto& f : diff.files) {
    nlohmann::ordered_json lines = nlohmann::ordered_json::array();
    for (const auto& l : f.lines) {
      nlohmann::ordered_json line;
      line["kind"] = kind_name(l.kind);
      line["text"] = l.text;
      lines.push_back(std::move(line));
    }
    nlohmann::ordered_json file;
    file["path"] = f.path;
    file["added"] = f.added;
    file["removed"] = f.removed;
    file["lines"] = std::move(lines);
    file["truncated"] = f.truncated;
    files.push_back(std::move(file));
  }
  nlohmann::ordered_json out;
  out["files"] = std::move(files);
  return out;
}

// Reads the shape that to_json writes, and also the form in which records are arrays of their
// values. The first error ends the reading, and the diffs read so far are dropped.
Result<EditDiff> edit_diff_from_json(const json& value) {
  auto f = fields(value, {"files"}, "EditDiff");
  if (!f) return std::unexpected(f.error());
  if (!(*f)[0]->is_array()) return bad("invalid type for field `files`: expected a sequence");
  EditDiff diff;
  for (const auto& file : *(*f)[0]) {
    auto d = file_from(file);
    if (!d) return std::unexpected(d.error());
    diff.files.push_back(std::move(*d));
  }
  return diff;
}

}  // namespace edit_diff

// Walks both texts together. At a difference it looks for the nearest place where they agree
// again, at most eight lines away counting both sides, and closes the hunk there. This is greedy:
// a single equal line is enough, so the result is not necessarily the shortest diff.
std::vector<DiffHunk> compute_diff_hunks(std::string_view old_text, std::string_view new_text) {
  auto a = detail::split_lines_lf(old_text);
  auto b = detail::split_lines_lf(new_text);
  std::vector<DiffHunk> hunks;
  std::size_t i = 0, j = 0;
  while (true) {
    while (i < a.size() && j < b.size() && a[i] == b[j]) {
      ++i;
      ++j;
    }
    if (i >= a.size() && j >= b.size()) break;
    // Positions are one-based, hence the + 1, and they have to be taken before i and j move on.
    DiffHunk hunk{i + 1, j + 1, {}};
    bool matched = false;
    for (std::size_t d = 1; d <= 8 && !matched; ++d) {
      for (std::size_t k = 0; k <= d && !matched; ++k) {
        // Tries d skipped lines in total, k of them old and d - k new, so smaller changes win and
        // additions are tried first. For b, c against x, c, d = 1 finds nothing, and d = 2 with k
        // = 1 meets at c: b is removed and x added.
        std::size_t oi = i + k, nj = j + d - k;
        if (oi < a.size() && nj < b.size() && a[oi] == b[nj]) {
          for (std::size_t x = i; x < oi; ++x)
            hunk.lines.push_back({HunkLine::Kind::Removed, std::string(a[x])});
          for (std::size_t x = j; x < nj; ++x)
            hunk.lines.push_back({HunkLine::Kind::Added, std::string(b[x])});
          i = oi;
          j = nj;
          matched = true;
        }
      }
    }
    // No meeting point in reach, or one text has ended: everything left on both sides goes into
    // this hunk, and the outer loop then stops.
    if (!matched) {
      for (; i < a.size(); ++i) hunk.lines.push_back({HunkLine::Kind::Removed, std::string(a[i])});
      for (; j < b.size(); ++j) hunk.lines.push_back({HunkLine::Kind::Added, std::string(b[j])});
    }
    hunks.push_back(std::move(hunk));
  }
  return hunks;
}

// Counts from the hunks, so the numbers can be lower than those of compute_file_diff. For a, b, c
// against x, b, y this gives 2 added and 2 removed, while the single block there counts 3 of each.
std::pair<std::uint32_t, std::uint32_t> diff_line_counts(std::string_view old_text,
                                                         std::string_view new_text) {
  std::uint32_t added = 0, removed = 0;
  for (const auto& hunk : compute_diff_hunks(old_text, new_text)) {
    for (const auto& line : hunk.lines) {
      if (line.kind == HunkLine::Kind::Added) ++added;
      if (line.kind == HunkLine::Kind::Removed) ++removed;
    }
  }
  return {added, removed};
}

}  // namespace kelmora::agent::tools
