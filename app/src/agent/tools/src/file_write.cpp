/*
 * Changes files for the session: writes a whole file, replaces exact text, moves an entry, creates
 * directories, and applies a list of edits or a unified diff as one step. Paths are resolved and
 * put to the guard before anything is changed. Matching treats CRLF and LF alike, while the
 * untouched parts of a file keep their own line breaks. The batch and patch tools work on copies
 * in memory and pass them to write_all_or_restore once every change has found its place.
 * Successful text changes are noted in the session facts, and their diffs are recorded if a tool
 * call id is set.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include <fmt/core.h>

#include "confined_files.hpp"
#include "handlers.hpp"
#include "kelmora/agent/tools/edit_diff.hpp"
#include "kelmora/agent/tools/paths.hpp"
#include "kelmora/agent/tools/session_state.hpp"
#include "util.hpp"

namespace kelmora::agent::tools::detail {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The text with every "\r\n" read as "\n", and where each of its characters came
// from, so matches found in the normalised form replace exactly their own bytes
// and the file keeps its line endings everywhere else.
struct Normalized {
  std::string text;
  // The extra last element gives a match that reaches the end of the text a place to end.
  std::vector<std::size_t> origin;  // one per character, plus the original size
};

// For "a\r\nb" the text is "a\nb" and origin is {0, 1, 3, 4}: the line break points at its
// carriage return and the next character at the byte after the line feed. A carriage return on its
// own stays a character.
Normalized normalize(std::string_view original) {
  Normalized n;
  n.text.reserve(original.size());
  n.origin.reserve(original.size() + 1);
  for (std::size_t i = 0; i < original.size(); ++i) {
    n.origin.push_back(i);
    if (original[i] == '\r' && i + 1 < original.size() && original[i + 1] == '\n') {
      n.text.push_back('\n');
      ++i;
    } else {
      n.text.push_back(original[i]);
    }
  }
  n.origin.push_back(original.size());
  return n;
}

// Hits are ascending and do not overlap, which replace_matches needs. The search resumes behind
// each match, so "aa" is found once in "aaa".
std::vector<std::size_t> occurrences(std::string_view text, std::string_view needle) {
  std::vector<std::size_t> hits;
  if (needle.empty()) {
    // The empty text is found at every character boundary.
    for (std::size_t i = 0; i <= text.size(); ++i) {
      // Continuation bytes are passed over, so nothing is inserted inside a character. An empty
      // text gives the single position 0.
      if (i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
        hits.push_back(i);
      }
    }
    return hits;
  }
  std::size_t pos = 0;
  while (true) {
    auto hit = text.find(needle, pos);
    if (hit == std::string_view::npos) return hits;
    hits.push_back(hit);
    pos = hit + needle.size();
  }
}

// Replaces the matches at `hits` (positions in the normalised text) in `original`.
std::string replace_matches(std::string_view original, const Normalized& n,
                            const std::vector<std::size_t>& hits, std::size_t needle_size,
                            std::string_view replacement) {
  std::string out;
  std::size_t copied = 0;
  for (auto hit : hits) {
    // `n` has to come from this same `original`. In "a\r\nb" a match of "\n" at 1 runs from
    // origin[1] = 1 to origin[2] = 3, so both bytes of the break are replaced.
    std::size_t begin = n.origin[hit];
    std::size_t end = n.origin[hit + needle_size];
    out.append(original.substr(copied, begin - copied));
    // Goes in unchanged, with whatever line breaks it has.
    out.append(replacement);
    copied = end;
  }
  out.append(original.substr(copied));
  return out;
}

// Without a current tool call there is no id to file the diff under, so nothing is recorded.
void record_single_diff(const std::string& path, std::string_view old_text,
                        std::string_view new_text) {
  auto id = current_tool_call_id();
  if (!id) return;
  EditDiff diff;
  diff.files.push_back(edit_diff::compute_file_diff(path, old_text, new_text));
  edit_diff::record_diff(*id, std::move(diff));
}

}  // namespace

// Creates the file or replaces all of its contents. An existing path is refused unless the session
// facts say it was read; a new one needs no such note, and its parent folders are made on the way.
ToolOutcome tool_write_file(const json& args) {
  auto path_arg = arg_string(args, "path");
  if (!path_arg) return missing_argument("path");
  auto content = arg_string(args, "content");
  if (!content) return missing_argument("content");
  auto session = current_session();
  auto path = resolve_tool_path(*path_arg, session);
  auto text = path_text(path);
  if (auto refusal = guard_session_path(path)) return ToolOutcome::error(*refusal);
  std::error_code ec;
  if (fs::exists(path, ec) && !session_facts::was_file_read(session, path)) {
    return ToolOutcome::error(fmt::format(
        "write_file refused: {} already exists and has not been read this task. Read it first "
        "(read_file), then write — or use edit_file for a targeted change. This guard prevents "
        "overwriting a file with assumed contents.",
        text));
  }
  if (path.has_parent_path()) {
    if (auto made = make_dirs_confined(session_roots(session), path.parent_path()); !made) {
      return ToolOutcome::error(
          fmt::format("Cannot create directories for {}: {}", text, made.error().message()));
    }
  }
  // Must come before the write, since the diff needs the old text. If there is none to read, as
  // with a new file, the diff starts from empty text.
  auto old_text = read_utf8_file(path);
  if (auto written = replace_file_contents(path, *content); !written) {
    return ToolOutcome::error(fmt::format("Cannot write {}: {}", text, written.error().message()));
  }
  session_facts::note_file_edited(session, path);
  record_single_diff(text, old_text ? *old_text : std::string(), *content);
  return ToolOutcome::ok(fmt::format("Written {} bytes to {}", content->size(), text));
}

// The match count is judged before the write, so a refused edit leaves the file as it was. Unless
// replace_all is set, old_str has to match exactly once.
ToolOutcome tool_edit_file(const json& args) {
  auto path_arg = arg_string(args, "path");
  if (!path_arg) return missing_argument("path");
  auto old_str = arg_string(args, "old_str");
  if (!old_str) return missing_argument("old_str");
  auto new_str = arg_string(args, "new_str");
  if (!new_str) return missing_argument("new_str");
  bool replace_all_flag = arg_true(args, "replace_all");
  auto session = current_session();
  auto path = resolve_tool_path(*path_arg, session);
  auto text = path_text(path);
  if (auto refusal = guard_session_path(path)) return ToolOutcome::error(*refusal);
  auto original = read_utf8_file(path);
  if (!original) {
    return ToolOutcome::error(fmt::format("Cannot read {}: {}", text, original.error().message()));
  }
  // An empty old_str fills an empty file; in any other file it could only scatter new_str
  // between every character.
  if (old_str->empty() && !original->empty()) {
    return ToolOutcome::error(fmt::format(
        "edit_file: old_str is empty. Give the exact text to replace in {} (use write_file to "
        "create a file).",
        text));
  }
  // Search text and file text are both compared with LF breaks, so an old_str with either kind of
  // break can match. new_str is not converted.
  auto needle = replace_all(*old_str, "\r\n", "\n");
  auto normalized = normalize(*original);
  auto hits = occurrences(normalized.text, needle);
  if (hits.empty()) {
    return ToolOutcome::error(fmt::format(
        "edit_file: old_str not found in {}. Check exact whitespace and indentation (copy "
        "verbatim from read_file output).",
        text));
  }
  if (hits.size() >= 2 && !replace_all_flag) {
    return ToolOutcome::error(fmt::format(
        "edit_file: old_str matches {} locations in {}. Provide more surrounding context to make "
        "it unique, or set replace_all=true.",
        hits.size(), text));
  }
  auto updated = replace_matches(*original, normalized, hits, needle.size(), *new_str);
  if (auto written = replace_file_contents(path, updated); !written) {
    return ToolOutcome::error(fmt::format("Cannot write {}: {}", text, written.error().message()));
  }
  session_facts::note_file_edited(session, path);
  // The diff shows the replaced snippet once, however many places were changed.
  record_single_diff(text, needle, *new_str);
  return ToolOutcome::ok(
      fmt::format("Applied {} replacement(s) in {}", replace_all_flag ? hits.size() : 1, text));
}

// The source is looked up before the destination's folders are made, so a wrong source name leaves
// no new folders behind. Folders made for a move that then fails stay in place.
ToolOutcome tool_move_file(const json& args) {
  auto source_arg = arg_string(args, "source");
  if (!source_arg) return missing_argument("source");
  auto dest_arg = arg_string(args, "destination");
  if (!dest_arg) return missing_argument("destination");
  auto session = current_session();
  auto source = resolve_tool_path(*source_arg, session);
  auto dest = resolve_tool_path(*dest_arg, session);
  if (auto refusal = guard_session_path(source)) return ToolOutcome::error(*refusal);
  if (auto refusal = guard_session_path(dest)) return ToolOutcome::error(*refusal);
  auto cannot_move = [&](std::string_view why) {
    return ToolOutcome::error(
        fmt::format("Cannot move {} → {}: {}", path_text(source), path_text(dest), why));
  };
  // Both ends are named through their folders opened beneath the roots, and the move is
  // made between those descriptors: a component swapped for a link since the checks above
  // cannot lead outside.
  const auto roots = session_roots(session);
  auto from = open_entry_confined(roots, source, EntryUse::Change);
  struct stat st {};
  std::error_code ec;
  // (The name's own status only picks the message: a missing folder is a missing source.)
  if (from ? ::fstatat(from->folder.get(), from->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0
           : !fs::exists(fs::symlink_status(source, ec))) {
    return ToolOutcome::error("move_file: source does not exist: " + path_text(source));
  }
  // Reached when the source exists by name but could not be opened beneath the roots.
  if (!from) return cannot_move(from.error().message());
  if (dest.has_parent_path()) {
    if (auto made = make_dirs_confined(roots, dest.parent_path()); !made) {
      return cannot_move(made.error().message());
    }
  }
  auto to = open_entry_confined(roots, dest, EntryUse::Change);
  if (!to) return cannot_move(to.error().message());
  // The name itself is looked at, so even a link that points nowhere counts as an existing
  // destination.
  if (::fstatat(to->folder.get(), to->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return ToolOutcome::error("move_file: destination already exists: " + path_text(dest));
  }
  // RENAME_NOREPLACE: a destination that appears after the check is still never replaced.
  if (::renameat2(from->folder.get(), from->name.c_str(), to->folder.get(), to->name.c_str(),
                  RENAME_NOREPLACE) != 0) {
    // Copied first, because building the message may change errno.
    int err = errno;
    if (err == EEXIST) {
      return ToolOutcome::error("move_file: destination already exists: " + path_text(dest));
    }
    // Also the end of a move between two file systems, which a rename cannot do; there is no
    // fallback that copies and deletes.
    return cannot_move(errno_text(err));
  }
  return ToolOutcome::ok(fmt::format("Moved {} → {}", path_text(source), path_text(dest)));
}

ToolOutcome tool_create_directory(const json& args) {
  auto path_arg = arg_string(args, "path");
  if (!path_arg) return missing_argument("path");
  auto path = resolve_tool_path(*path_arg, current_session());
  if (auto refusal = guard_session_path(path)) return ToolOutcome::error(*refusal);
  std::error_code ec;
  // A directory that is already there is no error, so repeating the call succeeds.
  fs::create_directories(path, ec);
  if (ec || !fs::is_directory(path)) {
    return ToolOutcome::error(fmt::format("Cannot create {}: {}", path_text(path),
                                          ec ? error_code_text(ec) : "not a directory"));
  }
  return ToolOutcome::ok("Created directory " + path_text(path));
}

namespace {

// One edit whose arguments have been checked. old_text already has LF breaks, ready to be compared
// with Normalized::text; new_text is as given.
struct BatchEdit {
  fs::path path;
  // The printed path, used as the map key: edits whose resolved paths print alike share one
  // buffer.
  std::string key;
  std::string old_text;
  std::string new_text;
  bool replace_all = false;
};

// Writes the changed files in order; on a failure the ones already written get their
// first bytes back. Returns the failure text, or nothing when all were written.
std::optional<std::string> write_all_or_restore(const std::vector<std::string>& order,
                                                const std::map<std::string, fs::path>& paths,
                                                const std::map<std::string, std::string>& initial,
                                                const std::map<std::string, std::string>& current,
                                                bool count_word_files) {
  // Every key in `order` must be present in the maps, as at() throws on an absent one.
  std::vector<std::string> written;
  for (const auto& key : order) {
    auto result = replace_file_contents(paths.at(key), current.at(key));
    if (!result) {
      // The file whose write failed is not in `written`. If the third of three fails, the first
      // two get their initial text back and the message says 2.
      for (const auto& done : written)
        (void)replace_file_contents(paths.at(done), initial.at(done));
      return fmt::format("Write failed for {} (rolled back {}{}): {}", key, written.size(),
                         count_word_files ? " file(s)" : "", result.error().message());
    }
    written.push_back(key);
  }
  return std::nullopt;
}

}  // namespace

// Runs in three passes: check the arguments of every edit, apply the edits in memory, then write.
// An error in the first two returns before anything is written, which is what "No files were
// changed" rests on. Edit numbers in messages start at 0.
ToolOutcome tool_batch_edit(const json& args) {
  auto it = args.is_object() ? args.find("edits") : args.end();
  if (!args.is_object() || it == args.end() || !it->is_array() || it->empty()) {
    return ToolOutcome::error("'edits' must be a non-empty array");
  }
  auto session = current_session();
  std::vector<BatchEdit> edits;
  for (std::size_t i = 0; i < it->size(); ++i) {
    const auto& e = (*it)[i];
    auto path = arg_string(e, "path");
    if (!path) return ToolOutcome::error(fmt::format("edit[{}]: missing 'path'", i));
    auto old_str = arg_string(e, "old_str");
    if (!old_str) return ToolOutcome::error(fmt::format("edit[{}]: missing 'old_str'", i));
    auto new_str = arg_string(e, "new_str");
    if (!new_str) return ToolOutcome::error(fmt::format("edit[{}]: missing 'new_str'", i));
    if (old_str->empty()) return ToolOutcome::error(fmt::format("edit[{}]: empty 'old_str'", i));
    auto resolved = resolve_tool_path(*path, session);
    if (auto refusal = guard_session_path(resolved)) {
      return ToolOutcome::error(fmt::format("edit[{}]: {}", i, *refusal));
    }
    edits.push_back({resolved, path_text(resolved), replace_all(*old_str, "\r\n", "\n"), *new_str,
                     arg_true(e, "replace_all")});
  }
  // `initial` keeps the text as read, for rollback and diffs; `current` takes the edits.
  std::map<std::string, std::string> initial, current;
  std::map<std::string, fs::path> paths;
  std::vector<std::string> first_seen;
  for (std::size_t i = 0; i < edits.size(); ++i) {
    const auto& e = edits[i];
    // A file is read at its first edit only. Reading it again for the next one would throw away
    // the changes made so far.
    if (!current.contains(e.key)) {
      auto text = read_utf8_file(e.path);
      if (!text) {
        return ToolOutcome::error(fmt::format("Cannot read {}: {}", e.key, text.error().message()));
      }
      initial[e.key] = *text;
      current[e.key] = *text;
      paths[e.key] = e.path;
      first_seen.push_back(e.key);
    }
    auto& text = current[e.key];
    // Computed afresh for each edit, because the one before may have shifted the positions. Edits
    // to one file build on each other: after one turns "a" into "b", the next can match that "b".
    auto normalized = normalize(text);
    auto hits = occurrences(normalized.text, e.old_text);
    if (hits.empty()) {
      return ToolOutcome::error(fmt::format(
          "batch_edit: old_str not found in {} (edit {}). No files were changed.", e.key, i));
    }
    if (hits.size() >= 2 && !e.replace_all) {
      return ToolOutcome::error(fmt::format(
          "batch_edit: old_str matches {} times in {} — use replace_all or add more context. No "
          "files were changed.",
          hits.size(), e.key));
    }
    text = replace_matches(text, normalized, hits, e.old_text.size(), e.new_text);
  }
  std::vector<std::string> changed;
  for (const auto& key : first_seen) {
    // A file whose edits cancel out is not written, noted or listed, so fewer files may be
    // reported than the edits name.
    if (initial[key] != current[key]) changed.push_back(key);
  }
  if (auto failure = write_all_or_restore(changed, paths, initial, current, true)) {
    return ToolOutcome::error(*failure);
  }
  for (const auto& key : changed) session_facts::note_file_edited(session, paths[key]);
  if (auto id = current_tool_call_id()) {
    EditDiff diff;
    for (const auto& key : changed) {
      diff.files.push_back(edit_diff::compute_file_diff(key, initial[key], current[key]));
    }
    edit_diff::record_diff(*id, std::move(diff));
  }
  std::string list;
  for (std::size_t i = 0; i < changed.size(); ++i) list += (i ? ", " : "") + changed[i];
  // Counts edits, not replacements: one edit with replace_all that hits five places adds one.
  return ToolOutcome::ok(
      fmt::format("Applied {} edits across {} file(s): {}", edits.size(), changed.size(), list));
}

// ---- apply_patch ----

namespace {

enum class PatchLineKind { Context, Remove, Add };
struct PatchLine {
  PatchLineKind kind;
  std::string text;
};
// Holds what applying a hunk needs; the new side's numbers in the header are not kept.
struct PatchHunk {
  // Line number counted from 1, as in the header; 0 is accepted and means the top of the file.
  std::uint64_t old_start = 0;
  // Empty if the header gives no count, which tool_apply_patch treats differently from a count of
  // 0.
  std::optional<std::uint64_t> old_count;
  std::vector<PatchLine> lines;
};
struct PatchFile {
  std::string path;
  std::vector<PatchHunk> hunks;
};

// Reads the old side only: "@@ -12,3 +12,4 @@" gives 12 and a count of 3, "@@ -12 +12 @@" gives 12
// and no count.
kelmora_common::Result<std::pair<std::uint64_t, std::optional<std::uint64_t>>> parse_hunk_header(
    std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && line[i] == '@') ++i;
  while (i < line.size() && line[i] == ' ') ++i;
  if (i >= line.size() || line[i] != '-') {
    return std::unexpected(kelmora_common::Error("invalid hunk header: missing -"));
  }
  auto rest = line.substr(i + 1);
  auto cut = rest.find_first_of(", ");
  auto piece = rest.substr(0, cut);
  auto digits = piece.starts_with('+') ? piece.substr(1) : piece;
  std::uint64_t value = 0;
  bool ok = !digits.empty();
  for (char c : digits) {
    // Tested before the multiplication, so a number too large for 64 bits is rejected instead of
    // wrapping.
    if (c < '0' || c > '9' || value > (UINT64_MAX - (c - '0')) / 10) {
      ok = false;
      break;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (!ok) {
    return std::unexpected(
        kelmora_common::Error(fmt::format("invalid hunk header line number: {}", piece)));
  }
  std::optional<std::uint64_t> count;
  if (cut != std::string_view::npos && rest[cut] == ',') {
    auto after = rest.substr(cut + 1);
    std::uint64_t c = 0;
    std::size_t k = 0;
    for (; k < after.size() && after[k] >= '0' && after[k] <= '9'; ++k)
      c = c * 10 + (after[k] - '0');
    if (k > 0) count = c;
  }
  return std::pair{value, count};
}

// The target path after "+++ ": leading "b/" steps dropped, and the tab that diff
// programs put before a time stamp ends the name.
std::string header_path(std::string_view rest) {
  if (auto tab = rest.find('\t'); tab != std::string_view::npos) rest = rest.substr(0, tab);
  while (rest.starts_with("b/")) rest.remove_prefix(2);
  return std::string(rest);
}

// Goes line by line with at most one open file and one open hunk. The next "@@ " or "+++ " line,
// or the end of the patch, moves the open hunk into its file; the next "+++ " line or the end does
// the same for the file.
kelmora_common::Result<std::vector<PatchFile>> parse_patch(std::string_view patch) {
  std::vector<PatchFile> files;
  std::optional<PatchFile> file;
  std::optional<PatchHunk> hunk;
  std::size_t pos = 0;
  while (pos <= patch.size()) {
    auto nl = patch.find('\n', pos);
    auto line = nl == std::string_view::npos ? patch.substr(pos) : patch.substr(pos, nl - pos);
    // Lets a patch with CRLF breaks match, as split_file takes the carriage return off the file's
    // lines too.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() >= 4 && line.starts_with("+++ ")) {
      if (hunk && file) file->hunks.push_back(std::move(*hunk));
      if (file) files.push_back(std::move(*file));
      // A hunk that came before the first "+++ " line goes to the file named there.
      if (hunk && !file) {
        file = PatchFile{header_path(line.substr(4)), {std::move(*hunk)}};
      } else {
        file = PatchFile{header_path(line.substr(4)), {}};
      }
      // An optional that was moved from still holds a value; without the reset the emptied hunk
      // would be added once more to the next file.
      hunk.reset();
    } else if (line.size() >= 4 && line.starts_with("--- ")) {
      // the old side's header
    } else if (line.size() >= 3 && line.starts_with("@@ ")) {
      if (file && hunk) file->hunks.push_back(std::move(*hunk));
      auto header = parse_hunk_header(line);
      if (!header) return std::unexpected(header.error());
      hunk = PatchHunk{header->first, header->second, {}};
    } else if (hunk && !line.empty()) {
      char c = line[0];
      auto text = std::string(line.substr(1));
      if (c == ' ') hunk->lines.push_back({PatchLineKind::Context, text});
      if (c == '+') hunk->lines.push_back({PatchLineKind::Add, text});
      if (c == '-') hunk->lines.push_back({PatchLineKind::Remove, text});
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  // Hunks without any "+++ " line have no file to go to; the list stays empty and tool_apply_patch
  // reports that no files were found.
  if (file) {
    if (hunk) file->hunks.push_back(std::move(*hunk));
    files.push_back(std::move(*file));
  }
  return files;
}

// A file's lines with the line break each one had ("" for a last line without one).
struct FileLines {
  // `text` and `eol` run in parallel: the same index in both describes one line, so every insert
  // or erase has to be made in both.
  std::vector<std::string> text;
  std::vector<std::string> eol;
  // The first break found in the file, not the most frequent one; "\n" if the file has none.
  std::string dominant_eol = "\n";
  bool final_break = false;
};

// "a\r\nb" becomes the lines "a" and "b" with the breaks "\r\n" and "", dominant_eol "\r\n" and
// final_break false. An unchanged result goes back through join_file to the same bytes.
FileLines split_file(std::string_view content) {
  FileLines f;
  std::size_t pos = 0;
  bool dominant_set = false;
  while (pos < content.size()) {
    auto nl = content.find('\n', pos);
    if (nl == std::string_view::npos) {
      f.text.emplace_back(content.substr(pos));
      f.eol.emplace_back();
      break;
    }
    // nl > pos keeps the look back inside the current line, and inside the content when it begins
    // with a line feed.
    bool crlf = nl > pos && content[nl - 1] == '\r';
    f.text.emplace_back(content.substr(pos, nl - pos - (crlf ? 1 : 0)));
    f.eol.emplace_back(crlf ? "\r\n" : "\n");
    if (!dominant_set) {
      f.dominant_eol = f.eol.back();
      dominant_set = true;
    }
    pos = nl + 1;
  }
  f.final_break = !content.empty() && content.back() == '\n';
  return f;
}

std::string join_file(const FileLines& f) {
  std::string out;
  for (std::size_t i = 0; i < f.text.size(); ++i) {
    out += f.text[i];
    bool last = i + 1 == f.text.size();
    if (!last) {
      // An inner line can have an empty break after lines were added behind a last line that had
      // none. It gets the dominant break here, or the two lines would run together.
      out += f.eol[i].empty() ? f.dominant_eol : f.eol[i];
    } else if (f.final_break) {
      out += f.eol[i].empty() ? f.dominant_eol : f.eol[i];
    }
  }
  return out;
}

std::string join_lf(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

// Tries the positions from `start` to the end first, then those before it. A match further on thus
// wins over a nearer one above: with start 10 and matches at 9 and 40 the answer is 40.
std::optional<std::size_t> find_context_position(const std::vector<std::string>& lines,
                                                 const std::vector<std::string>& old_side,
                                                 std::size_t start) {
  // Also keeps the subtraction below from wrapping.
  if (old_side.size() > lines.size()) return std::nullopt;
  std::size_t last = lines.size() - old_side.size();
  auto matches_at = [&](std::size_t at) {
    for (std::size_t k = 0; k < old_side.size(); ++k) {
      if (lines[at + k] != old_side[k]) return false;
    }
    return true;
  };
  for (std::size_t at = start; at <= last; ++at) {
    if (matches_at(at)) return at;
  }
  // Compares before it decrements, so the loop ends after position 0 and the unsigned index is not
  // used after wrapping.
  for (std::size_t at = std::min(start, last); at-- > 0;) {
    if (matches_at(at)) return at;
  }
  return std::nullopt;
}

std::string expected_lines_list(const std::vector<std::string>& old_side) {
  std::string out = "[";
  // Quotes at most three lines, to keep the message short for a long hunk.
  for (std::size_t i = 0; i < old_side.size() && i < 3; ++i) {
    out += (i ? ", " : "") + json_quoted(old_side[i]);
  }
  return out + "]";
}

}  // namespace

// Uses the same parser as tool_apply_patch, so both see the same targets. The paths are as written
// in the patch, not resolved, and may repeat; a patch that does not parse gives an empty list.
std::vector<std::string> patch_file_paths(std::string_view patch) {
  std::vector<std::string> out;
  if (auto files = parse_patch(patch)) {
    for (auto& file : *files) out.push_back(std::move(file.path));
  }
  return out;
}

// Loads every target, places all hunks in memory and only then writes, so a hunk that does not fit
// leaves the disk unchanged. The maps are keyed by the path as the patch spells it, and two
// sections with the same path build on the same lines.
ToolOutcome tool_apply_patch(const json& args) {
  auto patch = arg_string(args, "patch");
  if (!patch) return missing_argument("patch");
  auto parsed = parse_patch(*patch);
  if (!parsed) return ToolOutcome::error("Failed to parse patch: " + parsed.error().message());
  if (parsed->empty()) return ToolOutcome::error("No files found in patch");
  auto session = current_session();
  std::map<std::string, fs::path> paths;
  std::map<std::string, std::string> initial;
  std::map<std::string, FileLines> current;
  for (const auto& file : *parsed) {
    auto resolved = resolve_tool_path(file.path, session);
    if (auto refusal = guard_session_path(resolved)) return ToolOutcome::error(*refusal);
    auto text = read_utf8_file(resolved);
    if (!text) {
      return ToolOutcome::error(
          fmt::format("Cannot read {}: {}", file.path, text.error().message()));
    }
    paths[file.path] = resolved;
    initial[file.path] = *text;
    current[file.path] = split_file(*text);
  }
  for (const auto& file : *parsed) {
    auto& lines = current[file.path];
    for (const auto& hunk : file.hunks) {
      std::vector<std::string> old_side, new_side;
      std::vector<bool> new_is_context;
      // The old side, context and removed lines, has to be found in the file; the new side,
      // context and added lines, takes its place.
      for (const auto& l : hunk.lines) {
        if (l.kind != PatchLineKind::Add) old_side.push_back(l.text);
        if (l.kind != PatchLineKind::Remove) {
          new_side.push_back(l.text);
          new_is_context.push_back(l.kind == PatchLineKind::Context);
        }
      }
      if (old_side.empty()) {
        // "-3,0" means "after line 3" in unified diffs; without a count the lines go
        // in front of the numbered line.
        std::uint64_t index = hunk.old_count == std::optional<std::uint64_t>(0)
                                  ? hunk.old_start
                                  : (hunk.old_start == 0 ? 0 : hunk.old_start - 1);
        std::size_t at = std::min<std::uint64_t>(index, lines.text.size());
        // The lines go behind a last line without a break, which now needs one. final_break is
        // false, so the new last line ends without a break, as the file did before: "a" with "b"
        // added becomes "a\nb".
        if (at == lines.text.size() && at > 0 && lines.eol[at - 1].empty()) {
          lines.eol[at - 1] = lines.dominant_eol;
          lines.final_break = false;
        }
        lines.text.insert(lines.text.begin() + static_cast<std::ptrdiff_t>(at), new_side.begin(),
                          new_side.end());
        lines.eol.insert(lines.eol.begin() + static_cast<std::ptrdiff_t>(at), new_side.size(),
                         lines.dominant_eol);
        continue;
      }
      // The header counts lines of the file before the patch, and earlier hunks may have moved
      // them, so the number is just where the search begins.
      std::size_t start = hunk.old_start == 0 ? 0 : hunk.old_start - 1;
      auto at = find_context_position(lines.text, old_side, start);
      // Needed when `start` lies past the last index where the lines fit. In a 10-line file three
      // lines fit at index 7 at the latest; with start 20 the first call tries 6 down to 0, and
      // this one also reaches 7.
      if (!at) at = find_context_position(lines.text, old_side, 0);
      if (!at) {
        return ToolOutcome::error(fmt::format(
            "Failed to apply hunk to {}: context not found in file (expected lines: {})", file.path,
            expected_lines_list(old_side)));
      }
      // Context lines keep the break they had; added lines take the file's own.
      std::vector<std::string> old_eols(
          lines.eol.begin() + static_cast<std::ptrdiff_t>(*at),
          lines.eol.begin() + static_cast<std::ptrdiff_t>(*at + old_side.size()));
      std::vector<std::string> new_eols;
      std::size_t old_pos = 0;
      // old_pos advances over context and removed lines, since those have a place in the file; an
      // added line has none, so it does not move.
      for (const auto& l : hunk.lines) {
        if (l.kind == PatchLineKind::Context) {
          new_eols.push_back(old_eols[old_pos]);
          ++old_pos;
        } else if (l.kind == PatchLineKind::Remove) {
          ++old_pos;
        } else {
          new_eols.push_back(lines.dominant_eol);
        }
      }
      bool replaced_last = *at + old_side.size() == lines.text.size();
      // The new last line takes over the break of the old one. Replacing "b" by "c" and "d" in
      // "a\nb" leaves "d" with an empty break, so the file still ends without a line feed.
      if (replaced_last && !new_eols.empty()) new_eols.back() = old_eols.back();
      auto first = lines.text.begin() + static_cast<std::ptrdiff_t>(*at);
      lines.text.erase(first, first + static_cast<std::ptrdiff_t>(old_side.size()));
      // The erase has invalidated `first`, so the position is worked out again from begin().
      lines.text.insert(lines.text.begin() + static_cast<std::ptrdiff_t>(*at), new_side.begin(),
                        new_side.end());
      auto efirst = lines.eol.begin() + static_cast<std::ptrdiff_t>(*at);
      lines.eol.erase(efirst, efirst + static_cast<std::ptrdiff_t>(old_side.size()));
      lines.eol.insert(lines.eol.begin() + static_cast<std::ptrdiff_t>(*at), new_eols.begin(),
                       new_eols.end());
    }
  }
  std::vector<std::string> order;
  std::map<std::string, std::string> final_text;
  for (const auto& file : *parsed) {
    // A path patched in two sections is written once, with the result of both.
    if (!final_text.contains(file.path)) order.push_back(file.path);
    final_text[file.path] = join_file(current[file.path]);
  }
  // Unlike tool_batch_edit, this also writes files whose text came out unchanged.
  if (auto failure = write_all_or_restore(order, paths, initial, final_text, false)) {
    return ToolOutcome::error(*failure);
  }
  for (const auto& file : *parsed) session_facts::note_file_edited(session, paths[file.path]);
  if (auto id = current_tool_call_id()) {
    EditDiff diff;
    for (const auto& file : *parsed) {
      // Both sides are joined with LF, so a difference in line breaks alone does not show in the
      // diff.
      diff.files.push_back(
          edit_diff::compute_file_diff(file.path, join_lf(split_file(initial[file.path]).text),
                                       join_lf(current[file.path].text)));
    }
    edit_diff::record_diff(*id, std::move(diff));
  }
  std::string list;
  for (std::size_t i = 0; i < parsed->size(); ++i) list += (i ? ", " : "") + (*parsed)[i].path;
  return ToolOutcome::ok(fmt::format("Patched {} file(s): {}", parsed->size(), list));
}

}  // namespace kelmora::agent::tools::detail
