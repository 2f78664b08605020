/*
 * Turns raw tool names, argument summaries and results into the short texts that describe a step
 * or a whole turn. A step's name is first normalized, so that a tool offered through a server gets
 * the same wording as a local one, and the result is then matched against fixed lists of names.
 * The functions keep no state between calls, and names or values they don't recognize fall back to
 * a generic form.
 */
#include <fmt/core.h>
#include <utf8proc.h>

#include "kelmora/agent/tools/records.hpp"
#include "kelmora/theme/unicode_case.hpp"
#include "kelmora_common/utf8.hpp"

namespace kelmora::agent::tools {

namespace {

// Drops the prefix and then everything up to the last "__": "mcp__files__read_file" becomes
// "files__read_file", then "read_file". With no second "__", as in "mcp__ping", the rest stays
// whole. The callers pass a longer_than one below the prefix length, so a name that is just the
// prefix becomes empty.
std::string strip_prefix(std::string name, std::string_view prefix, std::size_t longer_than) {
  if (name.size() <= longer_than || !name.starts_with(prefix)) return name;
  std::string rest = name.substr(prefix.size());
  auto last = rest.rfind("__");
  return last == std::string::npos ? rest : rest.substr(last + 2);
}

// Cuts at either kind of slash: "src/main.cpp" gives "main.cpp". Text without a slash comes back
// whole.
std::string last_component(std::string_view summary) {
  auto pos = summary.find_last_of("/\\");
  return std::string(pos == std::string_view::npos ? summary : summary.substr(pos + 1));
}

// Full upper-casing of each piece's first character: "ß" opens a word as "SS".
std::string title_words(std::string_view name) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    auto underscore = name.find('_', pos);
    // pos is 0 only for the first piece, since later ones start after an underscore. So
    // "run_all_tests" gets a space before "All" and "Tests" but none in front.
    if (pos != 0) out.push_back(' ');
    out += theme::upper_first(name.substr(
        pos, underscore == std::string_view::npos ? std::string_view::npos : underscore - pos));
    if (underscore == std::string_view::npos) return out;
    pos = underscore + 1;
  }
}

std::string_view trim_unicode(std::string_view text) {
  return kelmora_common::trim_unicode_white_space(text);
}

// A final newline opens no further line: "a\nb\n" counts 2, "a\n\nb" counts 3 and empty text 0.
std::size_t line_count(std::string_view text) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    ++count;
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return count;
}

}  // namespace

// The prefixes are matched before lower-casing, so only their lower-case spelling is removed. What
// a strip leaves holds no "__", so at most one of the three takes effect. "Read File" ends as
// "read_file", the form the name lists below are written in.
std::string normalize_tool_name(std::string_view raw) {
  std::string name(raw);
  name = strip_prefix(std::move(name), "mcp__", 4);
  name = strip_prefix(std::move(name), "prompt__", 7);
  name = strip_prefix(std::move(name), "resource__", 9);
  name = theme::to_lower(name);
  for (char& c : name) {
    if (c == ' ') c = '_';
  }
  return name;
}

// Takes the word after the first occurrence of key, without its quotes: "pattern='foo' path=src"
// with "pattern=" gives "foo". Without the key the whole text is returned, so the step still shows
// something.
std::string extract_arg_value(std::string_view text, std::string_view key) {
  auto pos = text.find(key);
  if (pos == std::string_view::npos) return std::string(text);
  auto rest = text.substr(pos + key.size());
  // The first run of characters that are not white space.
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(rest.data());
  std::size_t i = 0, start = std::string_view::npos, end = rest.size();
  while (i < rest.size()) {
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(p + i, static_cast<utf8proc_ssize_t>(rest.size() - i), &cp);
    // A byte that starts no valid sequence counts as a character, not as space.
    bool space = n > 0 && kelmora_common::is_unicode_white_space(static_cast<char32_t>(cp));
    // An undecodable byte gives n <= 0; stepping over one byte keeps the loop moving.
    if (n <= 0) n = 1;
    if (start == std::string_view::npos && !space) start = i;
    if (start != std::string_view::npos && space) {
      end = i;
      break;
    }
    i += static_cast<std::size_t>(n);
  }
  std::string_view token = start == std::string_view::npos ? rest : rest.substr(start, end - start);
  while (!token.empty() && (token.front() == '\'' || token.front() == '"')) token.remove_prefix(1);
  while (!token.empty() && (token.back() == '\'' || token.back() == '"')) token.remove_suffix(1);
  return std::string(token);
}

// Gives the verb, the object and the glyph of a step: "mcp__fs__read_file" with "src/a.cpp"
// becomes "Read", "a.cpp", "◇". The match is exact and no name stands in two lists, so the order
// of the tests doesn't matter. A new entry must be in the normalized spelling.
ToolStepPresentation tool_step_presentation(std::string_view name, std::string_view args_summary) {
  auto canonical = normalize_tool_name(name);
  std::string summary(trim_unicode(args_summary));
  auto is = [&](std::initializer_list<std::string_view> names) {
    for (auto n : names) {
      if (canonical == n) return true;
    }
    return false;
  };
  if (is({"read_file", "read_multiple_files"})) return {"Read", last_component(summary), "◇"};
  if (is({"list_directory", "directory_tree", "list_directory_with_sizes",
          "list_allowed_directories"})) {
    return {"Listed", last_component(summary), "◇"};
  }
  if (is({"get_file_info"})) return {"Inspected", last_component(summary), "◇"};
  if (is({"write_file"})) return {"Wrote", last_component(summary), "◆"};
  if (is({"edit_file", "apply_patch"})) return {"Edited", last_component(summary), "◆"};
  if (is({"batch_edit"})) return {"Edited", summary, "◆"};
  if (is({"create_directory"})) return {"Created", last_component(summary), "◆"};
  if (is({"move_file"})) return {"Moved", summary, "◆"};
  if (is({"grep", "search_files"}))
    return {"Searched", extract_arg_value(summary, "pattern="), "◈"};
  if (is({"search_codebase"})) return {"Searched", summary, "◈"};
  if (is({"web_search", "fetch_url"})) return {"Searched web", summary, "◈"};
  if (is({"run_command"})) return {"Ran", summary, "▷"};
  if (is({"repl"})) return {"Ran", extract_arg_value(summary, "lang="), "▷"};
  if (is({"spawn_subagent"})) return {"Delegated", summary, "✦"};
  if (is({"skill"})) return {"Skill", extract_arg_value(summary, "name="), "✦"};
  if (is({"mcp_auth"})) return {"Authenticated", summary, "✦"};
  if (is({"sleep"})) return {"Waited", summary, "◷"};
  // A tool without an entry shows its own name as the verb: "list_issues" reads "List Issues".
  return {title_words(canonical), summary, "◇"};
}

// Counts lines after trimming, so blank lines around the result add nothing: "a\nb\n" from grep
// gives "2 matches". Every remaining line of a search result counts as one match. Tools outside
// these two groups get an empty summary.
std::string tool_result_summary(std::string_view name, std::string_view result) {
  auto canonical = normalize_tool_name(name);
  auto trimmed = trim_unicode(result);
  auto count = line_count(trimmed);
  if (canonical == "grep" || canonical == "search_files" || canonical == "search_codebase") {
    if (count == 0 || trimmed.empty()) return "no matches";
    return fmt::format("{} match{}", count, count == 1 ? "" : "es");
  }
  if (canonical == "read_file" || canonical == "read_multiple_files")
    return fmt::format("{} lines", count);
  return {};
}

// Rounds down and has no unit above minutes: 1999 gives "1s", 125000 gives "2m 5s" and 3725000
// gives "62m 5s".
std::string format_duration_ms(std::int64_t ms) {
  if (ms < 1000) return fmt::format("{}ms", ms);
  if (ms < 60'000) return fmt::format("{}s", ms / 1000);
  return fmt::format("{}m {}s", ms / 60'000, (ms / 1000) % 60);
}

// Two edited files, 10 lines added, 3 removed, one command and 65000 ms give "Edited 2 files · +10
// −3 · ran 1 command · 1m 5s". Line counts appear only along with edited files.
std::string turn_summary_text(std::uint64_t edited_files, std::uint64_t added,
                              std::uint64_t removed, std::uint64_t commands, std::uint64_t reads,
                              std::optional<std::int64_t> duration_ms) {
  std::vector<std::string> parts;
  if (edited_files != 0) {
    std::string part = fmt::format("Edited {} file{}", edited_files, edited_files == 1 ? "" : "s");
    if (added + removed != 0) part += fmt::format(" · +{} −{}", added, removed);
    parts.push_back(std::move(part));
  }
  if (commands != 0)
    parts.push_back(fmt::format("ran {} command{}", commands, commands == 1 ? "" : "s"));
  // Reads are mentioned only in a turn that neither edited nor ran anything.
  if (edited_files == 0 && commands == 0 && reads != 0) {
    parts.push_back(fmt::format("Explored {} file{}", reads, reads == 1 ? "" : "s"));
  }
  // The duration joins only a list that already has a part, so an empty list still marks a turn
  // with nothing to report, which gets the "Worked for" or "Done" text.
  if (!parts.empty() && duration_ms) parts.push_back(format_duration_ms(*duration_ms));
  if (parts.empty()) return duration_ms ? "Worked for " + format_duration_ms(*duration_ms) : "Done";
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? " · " : "") + parts[i];
  return out;
}

}  // namespace kelmora::agent::tools
