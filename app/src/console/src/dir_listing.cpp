#include "console/dir_listing.hpp"
#include "kelmora_common/ascii.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include "console/case_fold.hpp"
#include "console/text_util.hpp"

namespace kelmora::console {

namespace {

using kelmora_common::ascii_lower;

std::string joined(const StyledLine& line) {
  std::string out;
  for (const auto& span : line) out += span.text;
  return out;
}

struct Flags {
  bool flags_only = true;
  bool classify = false;
};

bool accepted_flag(std::string_view word, Flags& flags) {
  if (word == "-") return true;
  if (ascii_lower(word) == "-force") return true;
  if (word.starts_with("--")) {
    std::string_view name = word.substr(2);
    name = name.substr(0, name.find('='));
    if (name == "classify") flags.classify = true;
    return name == "all" || name == "almost-all" || name == "color" || name == "classify" ||
           name == "show-control-chars";
  }
  if (word.size() < 2 || word.front() != '-') return false;
  for (char c : word.substr(1)) {
    if (std::string_view("AaCFGx1").find(c) == std::string_view::npos) return false;
    if (c == 'F') flags.classify = true;
  }
  return true;
}

Rgba default_color(EntryKind kind, const ListingPalette& palette, bool table) {
  switch (kind) {
    case EntryKind::Directory:
      return palette.blue;
    case EntryKind::Executable:
      return palette.green;
    case EntryKind::Symlink:
      return table ? palette.foreground.with_alpha(229) : palette.accent;
    case EntryKind::File:
      break;
  }
  return palette.foreground.with_alpha(229);
}

bool near(Rgba a, Rgba b) {
  return std::abs(a.r - b.r) < 30 && std::abs(a.g - b.g) < 30 && std::abs(a.b - b.b) < 30;
}

std::optional<std::vector<ListingEntry>> table_mode(const std::vector<std::string>& texts,
                                                    const ListingPalette& palette) {
  std::size_t header = 0;
  for (; header < texts.size(); ++header) {
    auto lower = ascii_lower(texts[header]);
    if (lower.find("mode") != std::string::npos &&
        lower.find("lastwritetime") != std::string::npos &&
        lower.find("name") != std::string::npos) {
      break;
    }
  }
  if (header + 1 >= texts.size()) return std::nullopt;
  const std::string& dashes = texts[header + 1];
  if (!trim_unicode(dashes).starts_with("----")) return std::nullopt;
  // Columns in characters of the dash line; the table is ASCII up to the names.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < dashes.size(); ++i) {
    if (dashes[i] == '-' && (i == 0 || dashes[i - 1] != '-')) starts.push_back(i);
  }
  if (starts.size() < 2) return std::nullopt;
  const std::size_t name_start = starts.back();
  const std::size_t size_start = starts[starts.size() - 2];

  std::vector<ListingEntry> entries;
  for (std::size_t i = header + 2; i < texts.size(); ++i) {
    std::string_view line = texts[i];
    if (trim_unicode(line).empty() || line.size() <= name_start) continue;
    // PowerShell right-aligns the date under its heading, so the date reaches into
    // the stretch before the second column: the mode is that stretch's first word.
    std::string_view mode = trim_unicode(line.substr(0, starts[1]));
    mode = mode.substr(0, mode.find_first_of(" \t"));
    if (mode.empty() || mode.find_first_not_of("adhlrs-") != std::string_view::npos) continue;
    std::string_view name = trim_unicode(line.substr(name_start));
    if (name.empty()) continue;
    ListingEntry entry;
    entry.name = std::string(name);
    entry.kind = mode.front() == 'd'        ? EntryKind::Directory
                 : mode.front() == 'l'      ? EntryKind::Symlink
                 : is_executable_name(name) ? EntryKind::Executable
                                            : EntryKind::File;
    entry.color = default_color(entry.kind, palette, true);
    std::string size;
    for (char c : trim_unicode(line.substr(size_start, name_start - size_start))) {
      if (c != ',') size += c;
    }
    std::string_view digits = size;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size()) {
      entry.size = value;
    }
    entries.push_back(std::move(entry));
  }
  if (entries.empty()) return std::nullopt;
  return entries;
}

bool refuses_plain_names(const std::vector<WordOffsets>& words) {
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::string_view w = words[i].word;
    if (w.starts_with("--format=") &&
        (w.find("long") != std::string_view::npos || w.find("verbose") != std::string_view::npos)) {
      return true;
    }
    if (w == "--directory" || w == "--dereference" || w == "--human-readable") return true;
    if (w.starts_with('-') && !w.starts_with("--") &&
        w.find_first_of("Ldhl") != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

bool is_long_format_line(std::string_view line) {
  if (line.starts_with("total ")) return true;
  return line.size() >= 10 && (line[0] == '-' || line[0] == 'd' || line[0] == 'l') &&
         line[9] == ' ';
}

bool is_error_line(std::string_view line) {
  auto lower = ascii_lower(line);
  for (const char* needle : {"no such file", "permission denied", "cannot access",
                             "command not found", "is not recognized"}) {
    if (lower.find(needle) != std::string::npos) return true;
  }
  return false;
}

// The explicit colour of the span in which byte `offset` of the joined line lies.
std::optional<Rgba> color_at(const StyledLine& line, std::size_t offset) {
  std::size_t pos = 0;
  for (const auto& span : line) {
    if (offset < pos + span.text.size()) return span.foreground;
    pos += span.text.size();
  }
  return std::nullopt;
}

std::optional<std::string> local_date(std::filesystem::file_time_type time) {
  const auto sys = std::chrono::file_clock::to_sys(time);
  const std::time_t t = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(sys));
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
  char buf[16];
  if (std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm) == 0) return std::nullopt;
  return std::string(buf);
}

// The kind, size and date of `name` in the listed folder; false when it can't be read
// there (removed since, or printed by something else).
bool read_from_disk(ListingEntry& entry, const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path path = folder / entry.name;
  const fs::file_status own = fs::symlink_status(path, ec);
  if (ec || !fs::exists(own)) return false;
  if (fs::is_symlink(own)) {
    entry.kind = EntryKind::Symlink;
  } else if (fs::is_directory(own)) {
    entry.kind = EntryKind::Directory;
  } else if (entry.kind != EntryKind::Executable) {
    entry.kind = EntryKind::File;
  }
  if (fs::is_regular_file(path, ec)) {
    if (const auto size = fs::file_size(path, ec); !ec) entry.size = size;
  }
  if (const auto time = fs::last_write_time(path, ec); !ec) entry.modified = local_date(time);
  return true;
}

ListingEntry entry_for_name(std::string name, std::optional<Rgba> printed, bool classify,
                            const ListingPalette& palette,
                            const std::optional<std::filesystem::path>& folder) {
  ListingEntry entry;
  entry.kind = EntryKind::File;
  const bool printed_dir = name.size() > 1 && name.ends_with('/');
  if (printed_dir) {
    entry.kind = EntryKind::Directory;
  } else if (classify && name.size() > 1 &&
             std::string_view("*@|=").find(name.back()) != std::string_view::npos) {
    entry.kind = name.back() == '*'   ? EntryKind::Executable
                 : name.back() == '@' ? EntryKind::Symlink
                                      : EntryKind::File;
    name.pop_back();
  } else if (printed && near(*printed, palette.green)) {
    entry.kind = EntryKind::Executable;
  }
  while (name.size() > 1 && name.ends_with('/')) name.pop_back();
  entry.name = std::move(name);
  // The folder that was listed knows what each name is; the printed cues (a "/", the
  // colour ls gives directories) serve only where it can't tell.
  const bool on_disk = folder && read_from_disk(entry, *folder);
  if (printed_dir) {
    entry.kind = EntryKind::Directory;
  } else if (!on_disk && entry.kind == EntryKind::File && printed && near(*printed, palette.blue)) {
    entry.kind = EntryKind::Directory;
  }
  entry.color = default_color(entry.kind, palette, false);
  if (printed) {
    if (entry.kind == EntryKind::Directory && near(*printed, palette.blue)) {
      entry.color = palette.blue;
    } else if (*printed != palette.foreground.with_alpha(229)) {
      entry.color = *printed;
    }
  }
  return entry;
}

std::optional<std::vector<ListingEntry>> plain_names(
    const std::vector<StyledLine>& lines, const std::vector<std::string>& texts, bool classify,
    const ListingPalette& palette, const std::optional<std::filesystem::path>& folder) {
  for (const auto& text : texts) {
    if (is_long_format_line(text)) return std::nullopt;
  }
  std::vector<ListingEntry> entries;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::string_view t = trim_unicode(texts[i]);
    if (t.empty() || is_error_line(t)) continue;
    const std::size_t line_offset = static_cast<std::size_t>(t.data() - texts[i].data());
    std::size_t search_from = 0;
    for (auto& name : split_ls_names(t)) {
      // The colour of the span where the printed name begins.
      std::size_t at = t.find(name.substr(0, 1), search_from);
      std::optional<Rgba> printed;
      if (at != std::string_view::npos) {
        printed = color_at(lines[i], line_offset + at);
        search_from = at + 1;
      }
      entries.push_back(entry_for_name(std::move(name), printed, classify, palette, folder));
    }
  }
  if (entries.empty()) return std::nullopt;
  return entries;
}

}  // namespace

bool is_executable_name(std::string_view name) {
  auto lower = ascii_lower(name);
  for (const char* ext : {".exe", ".bat", ".cmd", ".com", ".ps1"}) {
    if (std::string_view(lower).ends_with(ext)) return true;
  }
  return false;
}

std::vector<std::string> split_ls_names(std::string_view line) {
  std::vector<std::string> names;
  std::string current;
  bool in_name = false;
  bool quoted = false;
  auto finish = [&] {
    if (!in_name) return;
    for (char& c : current) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    names.push_back(std::move(current));
    current.clear();
    in_name = false;
  };
  std::size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == '\t') {
      finish();
      ++i;
      continue;
    }
    if (c == ' ') {
      std::size_t run = line.find_first_not_of(' ', i);
      run = run == std::string_view::npos ? line.size() : run;
      // Outside quotes ls never prints a bare blank inside a quoted-style name; in
      // literal style names keep single blanks, and columns are two or more apart.
      if (run - i >= 2 || quoted) {
        finish();
      } else if (in_name) {
        current += ' ';
      }
      i = run;
      continue;
    }
    in_name = true;
    if (c == '\'') {
      quoted = true;
      auto close = line.find('\'', i + 1);
      if (close == std::string_view::npos) close = line.size();
      current.append(line.substr(i + 1, close - i - 1));
      i = close + 1;
    } else if (c == '"') {
      quoted = true;
      ++i;
      while (i < line.size() && line[i] != '"') {
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        current += line[i++];
      }
      ++i;
    } else if (c == '$' && i + 1 < line.size() && line[i + 1] == '\'') {
      quoted = true;
      i += 2;
      while (i < line.size() && line[i] != '\'') {
        if (line[i] == '\\' && i + 1 < line.size()) {
          char e = line[i + 1];
          if (e == 'n')
            current += '\n';
          else if (e == 't')
            current += '\t';
          else if (e == 'r')
            current += '\r';
          else if (e >= '0' && e <= '7') {
            int value = 0, digits = 0;
            while (digits < 3 && i + 1 < line.size() && line[i + 1] >= '0' && line[i + 1] <= '7') {
              value = value * 8 + (line[i + 1] - '0');
              ++i;
              ++digits;
            }
            current += static_cast<char>(value);
            ++i;
            continue;
          } else {
            current += e;
          }
          i += 2;
        } else {
          current += line[i++];
        }
      }
      ++i;
    } else if (c == '\\' && i + 1 < line.size()) {
      current += line[i + 1];
      i += 2;
    } else {
      current += c;
      ++i;
    }
  }
  finish();
  // Literal output of a single spaced line: the blanks were separators after all.
  if (!quoted && names.size() < 2 && line.find(' ') != std::string_view::npos) {
    names.clear();
    for (auto& w : split_words_with_offsets(line)) names.push_back(std::move(w.word));
  }
  return names;
}

std::optional<std::filesystem::path> listing_folder(std::string_view command,
                                                    const std::filesystem::path& cwd,
                                                    const std::filesystem::path& home) {
  const auto words = split_words_with_offsets(command);
  std::vector<std::string> operands;
  bool options_end = false;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i].word;
    if (!options_end && word == "--") {
      options_end = true;
    } else if (!options_end && word.size() > 1 && word.front() == '-') {
      continue;
    } else {
      operands.push_back(word);
    }
  }
  if (operands.empty()) return cwd;
  if (operands.size() > 1) return std::nullopt;
  std::string operand = operands.front();
  if (operand.size() >= 2 && (operand.front() == '\'' || operand.front() == '"') &&
      operand.back() == operand.front()) {
    operand = operand.substr(1, operand.size() - 2);
  }
  // What the shell would have expanded (variables, globs) is not known here.
  if (operand.find_first_of("$`*?[{\\'\"") != std::string::npos) return std::nullopt;
  std::filesystem::path folder;
  if (operand == "~" || operand.starts_with("~/")) {
    if (home.empty()) return std::nullopt;
    folder = home / operand.substr(std::min<std::size_t>(operand.size(), 2));
  } else {
    folder = cwd / operand;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return std::nullopt;
  folder = folder.lexically_normal();
  // "src/" and "src" are one folder.
  if (!folder.has_filename() && folder != folder.root_path()) folder = folder.parent_path();
  return folder;
}

std::optional<std::vector<ListingEntry>> parse_dir_listing(
    std::string_view command, const std::vector<StyledLine>& lines,
    const std::optional<std::filesystem::path>& folder, const ListingPalette& palette) {
  auto words = split_words_with_offsets(command);
  if (words.empty()) return std::nullopt;
  const std::string first = ascii_lower(words.front().word);
  if (first != "ls" && first != "dir" && first != "gci" && first != "get-childitem") {
    return std::nullopt;
  }
  Flags flags;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (!accepted_flag(words[i].word, flags)) flags.flags_only = false;
  }
  std::vector<std::string> texts;
  texts.reserve(lines.size());
  bool all_blank = true;
  for (const auto& line : lines) {
    texts.push_back(joined(line));
    if (!trim_unicode(texts.back()).empty()) all_blank = false;
  }
  if (all_blank) {
    if (flags.flags_only) return std::vector<ListingEntry>{};
    return std::nullopt;
  }
  if (auto table = table_mode(texts, palette)) return table;
  if ((words.front().word == "ls" || flags.flags_only) && !refuses_plain_names(words)) {
    return plain_names(lines, texts, flags.classify, palette, folder);
  }
  return std::nullopt;
}

bool listing_order(const ListingEntry& a, const ListingEntry& b) {
  const bool a_dir = a.kind == EntryKind::Directory;
  const bool b_dir = b.kind == EntryKind::Directory;
  if (a_dir != b_dir) return a_dir;
  // Lower-cased characters compare in code-point order, which is the byte order of UTF-8.
  return full_lower_chars(a.name) < full_lower_chars(b.name);
}

bool listing_order_by(bool by_size, const ListingEntry& a, const ListingEntry& b) {
  const bool a_dir = a.kind == EntryKind::Directory;
  const bool b_dir = b.kind == EntryKind::Directory;
  if (a_dir != b_dir) return a_dir;
  // By size, larger first; a missing size counts as 0, so equal sizes and unsized entries
  // keep the order the listing printed them in (the sort is stable).
  if (by_size) return a.size && *a.size > b.size.value_or(0);
  return listing_order(a, b);
}

}  // namespace kelmora::console
