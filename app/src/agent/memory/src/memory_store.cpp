/*
 * Stores memories as markdown files, one per slug, and turns them into text for a prompt. A save
 * writes the memory's file and then rebuilds MEMORY.md from the files on disk, so the index is
 * derived data and is not read back as a source of memories. Reading goes through
 * parse_memory_file, and a file it rejects is skipped without failing the rest.
 * memory_prompt_block joins the index with the few memories that share words with the query.
 */
#include "kelmora/agent/memory/memory_store.hpp"

#include <utf8proc.h>

#include <algorithm>

#include "kelmora/agent/memory/project_key.hpp"
#include "kelmora/theme/unicode_case.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/utf8.hpp"

namespace kelmora::agent::memory::memory_store {
namespace {

namespace fs = std::filesystem;

// Caps both the files the index is built from and the index lines put into a prompt. The heading
// and the blank line after it count as lines, so a prompt shows at most 198 entries.
constexpr std::size_t kIndexLimit = 200;
constexpr std::string_view kIndexName = "MEMORY.md";
constexpr std::string_view kPreamble =
    "\n## Persistent memory & standing rules\n\nLearned about this user and project across past "
    "sessions. Treat `user` and `feedback` entries as STANDING RULES for how you work: apply them "
    "silently and by default, never re-ask what the user has already told you, and do NOT "
    "announce that you are following a remembered rule (just follow it). A newer rule overrides "
    "an older one it contradicts. `project` and `reference` entries are context.\n\n";

// A byte that starts no valid character becomes U+FFFD and decoding resumes at the next byte, so
// the loop moves on whatever the input.
std::u32string decode(std::string_view text) {
  std::u32string out;
  std::size_t at = 0;
  while (at < text.size()) {
    utf8proc_int32_t c = 0;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                    static_cast<utf8proc_ssize_t>(text.size() - at), &c);
    if (n <= 0) {
      out.push_back(0xFFFD);
      ++at;
    } else {
      out.push_back(static_cast<char32_t>(c));
      at += static_cast<std::size_t>(n);
    }
  }
  return out;
}

std::string encode(char32_t c) {
  utf8proc_uint8_t buf[4];
  const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

std::string trim(std::string_view text) {
  auto chars = decode(text);
  std::size_t start = 0;
  std::size_t end = chars.size();
  while (start < end && kelmora_common::is_unicode_white_space(chars[start])) ++start;
  while (end > start && kelmora_common::is_unicode_white_space(chars[end - 1])) --end;
  std::string out;
  for (std::size_t i = start; i < end; ++i) out += encode(chars[i]);
  return out;
}

// Full Unicode lower-casing: a final sigma stays final, "İ" keeps its dot.
std::string lower(std::string_view text) {
  return theme::to_lower(text);
}

// A text that ends in a line break gives no empty last line. A carriage return is dropped only
// right before a line feed.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  return lines;
}

// The name needs something before the dot: a file called just ".md" does not count.
bool has_extension_md(const fs::path& path) {
  const auto name = path.filename().string();
  const auto dot = name.rfind('.');
  return dot != std::string::npos && dot > 0 && name.substr(dot + 1) == "md";
}

bool is_memory_file(const fs::path& path) {
  return has_extension_md(path) && path.filename() != kIndexName;
}

// `ok` tells whether the folder could be opened, which lets callers tell a missing folder from an
// empty one.
std::vector<fs::directory_entry> list_entries(const fs::path& folder, bool& ok) {
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  ok = !ec;
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  return entries;
}

std::string single_line(std::string_view text) {
  std::string out(text);
  std::replace_if(
      out.begin(), out.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return out;
}

// Newest files come first, so past the limit it is the oldest that drop out of the index. A folder
// that cannot be opened counts as success with nothing written.
kelmora_common::Result<void> rebuild_index(const fs::path& folder) {
  bool ok = false;
  auto entries = list_entries(folder, ok);
  if (!ok) return {};
  struct Dated {
    fs::path path;
    fs::file_time_type time;
  };
  std::vector<Dated> files;
  for (const auto& entry : entries) {
    std::error_code ec;
    if (!is_memory_file(entry.path())) continue;
    const auto time = entry.last_write_time(ec);
    if (!ec) files.push_back({entry.path(), time});
  }
  std::stable_sort(files.begin(), files.end(),
                   [](const Dated& a, const Dated& b) { return a.time > b.time; });
  std::string index = "# Memory index\n";
  for (std::size_t i = 0; i < files.size() && i < kIndexLimit; ++i) {
    const auto memory = parse_memory_file(files[i].path);
    // A file that does not parse still uses up one of the 200 places.
    if (!memory) continue;
    index += "\n- [" + memory->name + "](" + files[i].path.filename().string() + ") — " +
             memory->description;
  }
  return kelmora_common::write_file_atomically(folder / kIndexName, index);
}

}  // namespace

fs::path memory_dir(const fs::path& project_dir) {
  return project_data_dir(project_dir) / "memory";
}

// The header lines may come in any order; unknown ones are ignored, the last of a repeated one
// wins, and without a type line the default "project" stays. A file without a name is no memory.
std::optional<MemoryFile> parse_memory_file(const fs::path& file) {
  auto text = kelmora_common::read_file(file);
  if (!text || !kelmora_common::is_valid_utf8(*text)) return std::nullopt;
  std::string_view rest = *text;
  if (!rest.starts_with("---\n")) return std::nullopt;
  rest.remove_prefix(4);
  // The first closing line ends the header, so a later "---" line belongs to the body. The 5 added
  // below is the length of this marker.
  const auto close = rest.find("\n---\n");
  if (close == std::string_view::npos) return std::nullopt;
  MemoryFile memory;
  memory.body = trim(rest.substr(close + 5));
  for (auto line : split_lines(rest.substr(0, close))) {
    if (line.size() < 6) continue;
    if (line.starts_with("name: ")) {
      memory.name = trim(line.substr(6));
    } else if (line.size() >= 13 && line.starts_with("description: ")) {
      memory.description = trim(line.substr(13));
    } else if (line.starts_with("type: ")) {
      memory.type = trim(line.substr(6));
    }
  }
  if (memory.name.empty()) return std::nullopt;
  return memory;
}

// Letters, digits and underscores stay and everything else becomes a dash, so the result holds no
// separator or dot and works as a single file name: "My rule #1" gives "My-rule--1". Different
// names can share a slug, as "a.b" and "a b" both give "a-b"; the later save then replaces the
// earlier file.
std::string memory_file_slug(std::string_view name) {
  std::string slug;
  for (char32_t c : decode(name)) {
    if (c < 0x80) {
      slug += (std::isalnum(static_cast<int>(c)) || c == '_') ? static_cast<char>(c) : '-';
      continue;
    }
    const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    // The range checks rely on utf8proc numbering its letter categories in a row, and its number
    // categories likewise. Combining marks lie outside both and become dashes.
    const bool alnum = (cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO) ||
                       (cat >= UTF8PROC_CATEGORY_ND && cat <= UTF8PROC_CATEGORY_NO);
    slug += alnum ? encode(c) : "-";
  }
  return slug;
}

// The header gets the slug, not the given name, so a memory read back is named by its slug. An
// error may also come from the index rebuild, when the memory's own file is already written.
kelmora_common::Result<void> save_memory(const fs::path& folder, std::string_view name,
                                         std::string_view description, std::string_view type,
                                         std::string_view body) {
  if (auto made = kelmora_common::create_dirs(folder); !made) return made;
  const auto slug = memory_file_slug(name);
  const std::string content = "---\nname: " + slug + "\ndescription: " + single_line(description) +
                              "\ntype: " + single_line(type) + "\n---\n\n" + std::string(body) +
                              "\n";
  if (auto written = kelmora_common::write_file_atomically(folder / (slug + ".md"), content);
      !written) {
    return written;
  }
  return rebuild_index(folder);
}

// nullopt means the folder could not be opened; an empty list means it holds no readable memory.
std::optional<std::vector<MemoryFile>> list_memories(const fs::path& folder) {
  bool ok = false;
  const auto entries = list_entries(folder, ok);
  if (!ok) return std::nullopt;
  std::vector<MemoryFile> memories;
  for (const auto& entry : entries) {
    if (!is_memory_file(entry.path())) continue;
    if (auto memory = parse_memory_file(entry.path())) memories.push_back(std::move(*memory));
  }
  return memories;
}

// `keep` is compared with file names without ".md", so it must hold slugs and not the names they
// came from. An empty `keep` removes all memory files; the index is not one of them and is rebuilt
// last, from what remains.
void remove_memory_files_except(const fs::path& folder, const std::vector<std::string>& keep) {
  bool ok = false;
  for (const auto& entry : list_entries(folder, ok)) {
    if (!is_memory_file(entry.path())) continue;
    const auto stem = entry.path().stem().string();
    if (std::find(keep.begin(), keep.end(), stem) != keep.end()) continue;
    std::error_code ec;
    fs::remove(entry.path(), ec);
  }
  (void)rebuild_index(folder);
}

// Counts the words found anywhere in the name, description or body, also inside longer words:
// "fix" matches "fixes". The words must already be lower case, as the searched text is. Words
// under three bytes are ignored, and a repeated word counts each time.
std::size_t relevance_score(const MemoryFile& memory, const std::vector<std::string>& words) {
  const auto haystack =
      lower(memory.name) + " " + lower(memory.description) + " " + lower(memory.body);
  return static_cast<std::size_t>(std::count_if(words.begin(), words.end(), [&](const auto& w) {
    return w.size() >= 3 && haystack.find(w) != std::string::npos;
  }));
}

std::string memory_prompt_block(const fs::path& folder, std::string_view query) {
  std::error_code ec;
  (void)fs::status(folder, ec);
  if (ec || !fs::exists(folder, ec)) return {};
  const auto index = kelmora_common::read_file(folder / kIndexName).value_or(std::string());
  std::vector<std::string> words;
  {
    std::string current;
    for (char32_t c : decode(lower(query))) {
      if (kelmora_common::is_unicode_white_space(c)) {
        if (!current.empty()) words.push_back(std::move(current));
        current.clear();
      } else {
        current += encode(c);
      }
    }
    if (!current.empty()) words.push_back(std::move(current));
  }
  std::vector<std::pair<std::size_t, MemoryFile>> scored;
  if (auto memories = list_memories(folder)) {
    for (auto& memory : *memories) {
      if (auto score = relevance_score(memory, words))
        scored.emplace_back(score, std::move(memory));
    }
  }
  // Only scores are compared, and the stable sort leaves equal ones in the order the folder listed
  // them.
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  if (scored.size() > 5) scored.resize(5);
  if (index.empty() && scored.empty()) return {};
  std::string out(kPreamble);
  if (!index.empty()) {
    const auto lines = split_lines(index);
    out += "**Index (MEMORY.md):**\n";
    for (std::size_t i = 0; i < lines.size() && i < kIndexLimit; ++i) {
      if (i) out += "\n";
      out += lines[i];
    }
    out += "\n\n";
  }
  if (!scored.empty()) {
    out += "**Relevant memories:**\n\n";
    for (const auto& [score, memory] : scored) {
      out += "### " + memory.name + " (" + memory.type + ")\n" + memory.body + "\n\n";
    }
  }
  return out;
}

}  // namespace kelmora::agent::memory::memory_store
