#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include <fmt/core.h>

#include "confined_files.hpp"
#include "handlers.hpp"
#include "kelmora/agent/tools/paths.hpp"
#include "kelmora/agent/tools/place_policy.hpp"
#include "kelmora/agent/tools/search.hpp"
#include "kelmora/agent/tools/services.hpp"
#include "kelmora/agent/tools/unasked_commands.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/paths.hpp"
#include "kelmora_common/process.hpp"
#include "kelmora_common/strict_json.hpp"
#include "kelmora_common/utf8.hpp"
#include "util.hpp"

namespace kelmora::agent::tools {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kSearchTarget = "kelmora::agent::tools::search_codebase";
constexpr std::string_view kIndexNotReadyNote =
    "[note] The code index is not ready: the query's words were searched as plain text, not "
    "by meaning. Other words, grep or read_file may find more.";

fs::path strip_root(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) break;
    if (p == path.end() || *p != *r) return path;
  }
  fs::path rest;
  for (; p != path.end(); ++p) rest /= *p;
  return rest;
}

// Whether the file a hit names really lies in the searched root. A link in the project may
// lead anywhere (~/.ssh/id_rsa, /etc/passwd), and neither the index nor the text search
// shows text it did not read beneath the root.
bool lies_in_root(const fs::path& root, const fs::path& path) {
  return detail::open_confined({root}, root / path, O_RDONLY | O_NONBLOCK).has_value();
}

std::string preview_of(std::string_view text) {
  auto lines = detail::split_lines_lf(text);
  std::string joined;
  for (std::size_t i = 0; i < lines.size() && i < 5; ++i)
    joined += (i ? "\n" : "") + std::string(lines[i]);
  // 500 characters, never splitting one.
  std::size_t pos = 0;
  for (std::size_t count = 0; count < 500 && pos < joined.size(); ++count) {
    ++pos;
    while (pos < joined.size() && (static_cast<unsigned char>(joined[pos]) & 0xC0) == 0x80) ++pos;
  }
  return joined.substr(0, pos);
}

// The words of a query worth searching for as text: runs of letters, digits and '_' of at
// least three characters, without the small words of a sentence, each once, at most eight.
std::vector<std::string> query_words(std::string_view query) {
  static const std::set<std::string, std::less<>> kSmall = {
      "the",  "and", "for",  "with",  "where", "what", "how",  "that", "this", "from",
      "into", "are", "does", "which", "who",   "why",  "when", "find", "code", "all",
      "any",  "its", "can",  "not",   "use",   "used", "uses", "there"};
  std::vector<std::string> words;
  std::string word;
  auto flush = [&] {
    std::string lower = kelmora_common::ascii_lower(word);
    if (word.size() >= 3 && !kSmall.contains(lower) &&
        std::find(words.begin(), words.end(), lower) == words.end() && words.size() < 8) {
      words.push_back(std::move(lower));
    }
    word.clear();
  };
  for (char c : query) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '_') {
      word.push_back(c);
    } else {
      flush();
    }
  }
  flush();
  return words;
}

// A pattern that finds `word` in any letter case, read alike by rg and by grep.
std::string any_case_pattern(std::string_view word) {
  std::string pattern;
  for (char c : word) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      pattern += fmt::format("[{}{}]", static_cast<char>(std::tolower(u)),
                             static_cast<char>(std::toupper(u)));
    } else {
      pattern.push_back(c);
    }
  }
  return pattern;
}

// Text matches of the query's words: each file once, with its first matching line, the
// files that hold more of the words first and otherwise in the order found.
std::vector<GrepMatch> word_matches(std::string_view query, const fs::path& root) {
  struct Found {
    GrepMatch first;
    std::size_t words = 0;
    std::size_t order = 0;
  };
  std::map<std::string, Found> by_file;
  for (const auto& word : query_words(query)) {
    std::set<std::string> counted;
    for (auto& m : run_text_search(any_case_pattern(word), root, std::nullopt).matches) {
      auto [it, fresh] = by_file.try_emplace(m.path.native(), Found{m, 0, by_file.size()});
      if (counted.insert(m.path.native()).second) ++it->second.words;
    }
  }
  std::vector<Found> found;
  for (auto& [path, f] : by_file) found.push_back(std::move(f));
  std::ranges::stable_sort(found, [](const Found& a, const Found& b) {
    return a.words != b.words ? a.words > b.words : a.order < b.order;
  });
  std::vector<GrepMatch> matches;
  for (auto& f : found) matches.push_back(std::move(f.first));
  return matches;
}

std::string strip_quotes(std::string_view text) {
  while (text.starts_with('"')) text.remove_prefix(1);
  while (text.ends_with('"')) text.remove_suffix(1);
  return std::string(text);
}

std::string heal_run_command(const HealToolContext& context, const std::string& command,
                             const fs::path& base) {
  if (detail::trim(command).empty()) return "Error: empty command";
  if (check_guarded_path(context.command_roots, base.native())) {
    return fmt::format("Permission denied: {} is outside the allowed roots",
                       detail::path_text(base));
  }
  kelmora_common::SpawnOptions options;
  options.argv = {"sh", "-c", command};
  options.cwd = base;
  options.in = kelmora_common::Stdio::Null;
  options.new_session = true;
  // Unapproved, it runs in the sandbox or not at all.
  std::optional<ConfinedCommand> sandbox;
  if (context.unasked) {
    if (!context.sandbox || !context.sandbox->available()) {
      return "Error: the command was not approved, and commands cannot run confined here";
    }
    auto prepared = ConfinedCommand::prepare(*context.sandbox, context.command_roots, options);
    if (!prepared) return "Failed to start command: " + prepared.error().message();
    sandbox.emplace(std::move(*prepared));
  }
  auto out = kelmora_common::run_process(std::move(options), {}, std::chrono::seconds(120));
  if (!out) return "Failed to start command: " + out.error().message();
  auto rtrim = [](std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return std::string(s);
  };
  std::string stdout_text = kelmora_common::is_valid_utf8(out->out) ? out->out : std::string();
  std::string stderr_text = kelmora_common::is_valid_utf8(out->err) ? out->err : std::string();
  std::string output;
  if (!detail::trim(stdout_text).empty()) output = rtrim(stdout_text);
  if (!detail::trim(stderr_text).empty()) {
    if (!output.empty()) output += "\n";
    output += rtrim(stderr_text);
  }
  if (output.size() > 16384)
    output = "…(truncated)…\n" + std::string(detail::utf8_suffix(output, 16384));
  std::string heading;
  if (out->timed_out) {
    heading = "TIMED OUT after 120s";
  } else if (out->status.signal != 0) {
    heading = "FAILED (exit signal)";
  } else if (out->status.code == 0) {
    heading = "PASSED (exit 0)";
  } else {
    heading = fmt::format("FAILED (exit {})", out->status.code);
  }
  std::string text = rtrim(heading + "\n$ " + command + "\n" + output);
  return context.unasked ? with_sandbox_note(std::move(text), heading != "PASSED (exit 0)") : text;
}

}  // namespace

std::string search_codebase_text(const SearchCodebaseResult& result, std::string_view none) {
  std::string out = result.hits.empty() ? std::string(none) : std::string();
  for (std::size_t i = 0; i < result.hits.size(); ++i) {
    out += (i ? "\n\n" : "") + fragment_hit_text(result.hits[i]);
  }
  // The model weighs plain text matches differently from ranked ones, so it is told.
  if (!result.index_ready) {
    out += result.hits.empty() ? " " : "\n\n";
    out += kIndexNotReadyNote;
  }
  return out;
}

std::string fragment_hit_text(const FragmentHit& hit) {
  return fmt::format("{} {}:{}-{}\n{}", hit.score ? "[semantic]" : "[grep]",
                     detail::path_text(hit.path), hit.byte_start, hit.byte_end, hit.preview);
}

SearchCodebaseResult search_codebase(const std::vector<fs::path>& roots, const std::string& query,
                                     const fs::path& repo_root, CodeIndex* index) {
  SearchCodebaseResult result;
  if (check_guarded_path(roots, repo_root.native())) {
    kelmora_common::log_warn(kSearchTarget, "SearchCodebase blocked: {} not in allowed roots",
                             detail::path_text(repo_root));
    return result;
  }
  // A search runs unasked, so with the home folder among the roots it leaves out the
  // home folder's hidden files that a read would ask for (grep, unlike rg, reads them all).
  const auto home = kelmora_common::paths::home_dir();
  const auto hidden = [&](const fs::path& path) { return in_hidden_home_place(path, roots, home); };
  std::set<fs::path> seen;
  bool ready = index && index->is_ready();
  result.index_ready = ready;
  if (ready) {
    for (const auto& chunk : index->query(repo_root, query, 5)) {
      if (!lies_in_root(repo_root, chunk.path) || hidden(chunk.path)) continue;
      FragmentHit hit;
      hit.path = strip_root(chunk.path, repo_root);
      hit.preview = preview_of(chunk.text);
      hit.byte_start = chunk.byte_start;
      hit.byte_end = chunk.byte_end;
      hit.score = chunk.score;
      seen.insert(hit.path);
      result.hits.push_back(std::move(hit));
    }
  }
  std::size_t semantic = result.hits.size();
  if (semantic < 10) {
    // Without the index a query in words would find nothing as one literal text.
    auto matches = ready ? run_text_search(query, repo_root, std::nullopt).matches
                         : word_matches(query, repo_root);
    for (std::size_t i = 0; i < matches.size() && i < 10 - semantic; ++i) {
      const auto& m = matches[i];
      auto path = strip_root(m.path, repo_root);
      if (!lies_in_root(repo_root, m.path) || hidden(m.path) || !seen.insert(path).second) {
        continue;
      }
      FragmentHit hit;
      hit.path = path;
      hit.byte_end = m.line_text.size();
      hit.preview = preview_of(m.line_text);
      result.hits.push_back(std::move(hit));
    }
  }
  kelmora_common::log_info(kSearchTarget,
                           "[search_codebase] query={} — {} semantic hit(s) (index {}, top score "
                           "{:.3f}), {} grep hit(s)",
                           detail::json_quoted(query), semantic,
                           (index && index->is_ready()) ? "ready" : "NOT ready — semantic skipped",
                           semantic ? *result.hits[0].score : 0.0f, result.hits.size() - semantic);
  return result;
}

namespace detail {

ToolOutcome tool_search_codebase(const json& args, const ToolServices& services) {
  auto query = arg_string(args, "query");
  if (!query) return missing_argument("query");
  auto root = resolve_tool_path(arg_string(args, "repo_root").value_or("."), current_session());
  // The root itself must be one the session may search.
  if (auto refusal = guard_session_path(root)) return ToolOutcome::error(*refusal);
  // Judged against the session's roots, which say whether the home folder is one.
  auto result =
      search_codebase(session_roots(current_session()), *query, root, services.code_index.get());
  return ToolOutcome::ok(search_codebase_text(result, "No results found."));
}

}  // namespace detail

std::string execute_heal_tool(const HealToolContext& context, const std::string& name,
                              const std::string& arguments, const fs::path& base) {
  json args = kelmora_common::parse_json_limited(arguments).value_or(
      nlohmann::json(nlohmann::json::value_t::discarded));
  bool is_json = !args.is_discarded();
  auto member = [&](std::string_view key) -> std::optional<std::string> {
    return is_json ? detail::arg_string(args, key) : std::nullopt;
  };
  if (name == "grep") {
    std::string pattern = is_json ? member("pattern").value_or("") : arguments;
    auto path = member("path");
    std::optional<fs::path> dir;
    if (path) dir = base / *path;
    // The search stays inside the roots the fix loop may read.
    if (check_guarded_path(context.read_roots, (dir ? *dir : base).native())) {
      return fmt::format("Permission denied: {} is outside the allowed roots",
                         detail::path_text(dir ? *dir : base));
    }
    auto result = run_text_search(pattern, dir ? dir : std::optional<fs::path>(base), std::nullopt);
    std::string out;
    for (std::size_t i = 0; i < result.matches.size(); ++i) {
      const auto& m = result.matches[i];
      out += fmt::format("{}{}:{}: {}", i ? "\n" : "", detail::path_text(m.path), m.line_number,
                         m.line_text);
    }
    return out;
  }
  if (name == "search_codebase" || name == "search") {
    std::string query = member("query").value_or(strip_quotes(arguments));
    auto result = search_codebase(context.search_roots, query, base, context.code_index.get());
    return search_codebase_text(result, "No results found for: " + query);
  }
  if (name == "explore") return run_explore(arguments, base.native(), context.command_roots);
  if (name == "read_file") {
    fs::path path = member("path") ? base / *member("path") : fs::path(strip_quotes(arguments));
    auto contents = read_files_guarded(context.read_roots, {path});
    std::string out;
    for (const auto& c : contents) {
      if (!c.content) continue;
      out += (out.empty() ? "" : "\n\n") +
             ("=== " + detail::path_text(c.path) + " ===\n" + *c.content);
    }
    if (!out.empty()) return out;
    return "Error reading file: " +
           (contents.empty() ? std::string() : contents[0].skip_reason.value_or(""));
  }
  if (name == "edit_file") {
    fs::path path = member("path") ? base / *member("path") : fs::path();
    std::string old_str = member("old_str").value_or("");
    std::string new_str = member("new_str").value_or("");
    auto text = detail::path_text(path);
    if (check_guarded_path(context.edit_roots, path.native())) return "Permission denied: " + text;
    auto content = detail::read_confined_text(context.edit_roots, path, detail::kMaxWholeFileBytes);
    if (!content) return "IO error: " + content.error().message();
    auto pos = content->find(old_str);
    if (pos == std::string::npos) return "String not found in " + text;
    std::string updated = content->substr(0, pos) + new_str + content->substr(pos + old_str.size());
    if (auto w = detail::replace_confined(context.edit_roots, path, updated); !w)
      return "IO error: " + w.error().message();
    return fmt::format("Edited {} ({} hunks)", text, compute_diff_hunks(*content, updated).size());
  }
  if (name == "write_file") {
    fs::path path = base / member("path").value_or("output.txt");
    std::string content = member("content").value_or("");
    auto text = detail::path_text(path);
    if (check_guarded_path(context.write_roots, path.native())) return "Permission denied: " + text;
    auto old = detail::read_confined_text(context.write_roots, path, detail::kMaxWholeFileBytes);
    std::error_code ec;
    bool existed = fs::exists(fs::symlink_status(path, ec));
    if (path.has_parent_path()) {
      if (auto made = detail::make_dirs_confined(context.write_roots, path.parent_path()); !made)
        return "IO error: " + made.error().message();
    }
    if (auto w = detail::replace_confined(context.write_roots, path, content); !w)
      return "IO error: " + w.error().message();
    if (!existed) return "Created " + text;
    return fmt::format("Updated {} ({} hunks changed)", text,
                       compute_diff_hunks(old ? *old : std::string(), content).size());
  }
  if (name == "run_command") {
    return heal_run_command(context, member("command").value_or(strip_quotes(arguments)), base);
  }
  if (name == "list_directory") {
    fs::path dir = member("path") ? base / *member("path") : base;
    if (check_guarded_path(context.read_roots, dir.native())) {
      return fmt::format("Permission denied: {} is outside the allowed roots",
                         detail::path_text(dir));
    }
    std::vector<DirEntry> entries;
    list_directory_entries(dir, is_json && detail::arg_true(args, "recursive"), entries);
    std::string out;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      out += fmt::format("{}[{}] {}", i ? "\n" : "", entries[i].is_dir ? "dir" : "file",
                         detail::path_text(entries[i].path));
    }
    if (entries.size() >= kMaxListedEntries) out += "\n(truncated)";
    return out;
  }
  return "Unknown tool: " + name;
}

}  // namespace kelmora::agent::tools
