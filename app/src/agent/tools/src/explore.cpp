/*
 * Answers an explore request: parses a list of small search and read tasks, runs them on threads
 * in batches, and merges the hits into one text grouped by file. run_explore drives the steps.
 * Each task's hits carry a fixed score by kind, which decides their order and which of them
 * survive the limits on output. Bad arguments produce a message instead of an error value, while a
 * single task that finds nothing simply adds no hits.
 */
#include <algorithm>
#include <map>
#include <thread>

#include <fmt/core.h>

#include "kelmora/agent/tools/place_policy.hpp"
#include "kelmora/agent/tools/search.hpp"
#include "kelmora_common/paths.hpp"
#include "kelmora_common/strict_json.hpp"
#include "util.hpp"

namespace kelmora::agent::tools {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Tasks run at most this many at a time, so one call cannot start hundreds of
// searches at once.
constexpr std::size_t kMaxParallelTasks = 8;

// Concept and Search run the same way and share a label; the kinds differ in limit, score and how
// the value is used.
enum class TaskKind { Grep, Concept, Search, ReadFile, Callers };

struct ExploreTask {
  TaskKind kind;
  std::string value;  // query, path or symbol
  // Filled only for Grep; parse_task does not look at it for the other kinds.
  std::optional<std::string> glob;
};

struct ExploreHit {
  std::string label;
  std::string path;
  std::string text;
  // Depends on the kind of task alone, not on how well the text matched.
  float score = 0;
};

kelmora_common::Result<std::string> string_member(const json& v, std::string_view key) {
  auto it = v.find(key);
  if (it == v.end())
    return std::unexpected(kelmora_common::Error(fmt::format("missing field `{}`", key)));
  if (!it->is_string()) {
    return std::unexpected(
        kelmora_common::Error(fmt::format("invalid type for `{}`: expected a string", key)));
  }
  return it->get<std::string>();
}

// Accepts a task as an object with a "kind" member or as an array led by the kind. The array form
// is first rewritten as an object, so one set of checks serves both: ["callers", "run"] becomes
// {"symbol": "run"}.
kelmora_common::Result<ExploreTask> parse_task(const json& v) {
  auto fail = [](std::string message) {
    return std::unexpected(kelmora_common::Error(std::move(message)));
  };
  std::string kind;
  const json* fields = &v;
  json object;
  if (v.is_array()) {
    if (v.empty() || !v[0].is_string()) return fail("invalid task: expected the kind first");
    kind = v[0].get<std::string>();
    object = json::object();
    if (kind == "grep") {
      // The grep array has to hold the glob's place even when there is none: ["grep", "foo",
      // null].
      if (v.size() != 3)
        return fail("invalid length, expected tuple variant ExploreTask::Grep with 2 elements");
      object["query"] = v[1];
      if (!v[2].is_null()) object["file_glob"] = v[2];
    } else {
      if (v.size() != 2) return fail("invalid length, expected 1 element");
      // An unknown kind gets "query" here for the moment and is refused by the lookup below.
      object[kind == "read_file" ? "path" : kind == "callers" ? "symbol" : "query"] = v[1];
    }
    fields = &object;
  } else if (v.is_object()) {
    auto k = string_member(v, "kind");
    if (!k) return std::unexpected(k.error());
    kind = *k;
  } else {
    return fail("invalid type: expected an ExploreTask");
  }
  // Links each kind to the member that holds its value; that member is required.
  static const std::map<std::string, std::pair<TaskKind, std::string_view>> kinds = {
      {"grep", {TaskKind::Grep, "query"}},
      {"concept", {TaskKind::Concept, "query"}},
      {"search", {TaskKind::Search, "query"}},
      {"read_file", {TaskKind::ReadFile, "path"}},
      {"callers", {TaskKind::Callers, "symbol"}}};
  auto it = kinds.find(kind);
  if (it == kinds.end()) {
    return fail(fmt::format(
        "unknown variant `{}`, expected one of `grep`, `concept`, `search`, `read_file`, `callers`",
        kind));
  }
  auto value = string_member(*fields, it->second.second);
  if (!value) return std::unexpected(value.error());
  ExploreTask task{it->second.first, *value, std::nullopt};
  if (task.kind == TaskKind::Grep) {
    auto g = fields->find("file_glob");
    if (g != fields->end() && !g->is_null()) {
      if (!g->is_string()) return fail("invalid type for `file_glob`: expected a string");
      task.glob = g->get<std::string>();
    }
  }
  return task;
}

// Takes either {"tasks": [...]} or an array whose single element is the task list. One invalid
// task fails the whole request, so no task runs on arguments that are only partly understood.
kelmora_common::Result<std::vector<ExploreTask>> parse_args(const std::string& text) {
  auto value = kelmora_common::parse_strict_json(text);
  if (!value) return std::unexpected(value.error());
  const json* tasks = nullptr;
  if (value->is_object()) {
    auto it = value->find("tasks");
    if (it == value->end()) return std::unexpected(kelmora_common::Error("missing field `tasks`"));
    tasks = &*it;
  } else if (value->is_array() && value->size() == 1) {
    tasks = &(*value)[0];
  } else {
    return std::unexpected(kelmora_common::Error("invalid type: expected struct ExploreArgs"));
  }
  if (!tasks->is_array())
    return std::unexpected(kelmora_common::Error("invalid type for `tasks`: expected a sequence"));
  std::vector<ExploreTask> out;
  for (const auto& t : *tasks) {
    auto task = parse_task(t);
    if (!task) return std::unexpected(task.error());
    out.push_back(std::move(*task));
  }
  return out;
}

std::string label_of(const ExploreTask& task) {
  auto cut = [](const std::string& q) {
    if (q.size() <= 30) return q;
    auto prefix = detail::utf8_prefix(q, 30);
    return prefix.size() == 30 ? std::string(prefix) : q;
  };
  switch (task.kind) {
    case TaskKind::Grep:
      return "grep:" + cut(task.value);
    case TaskKind::Concept:
    case TaskKind::Search:
      return "search:" + cut(task.value);
    case TaskKind::Callers:
      return "callers:" + task.value;
    case TaskKind::ReadFile:
      return "read:" + task.value;
  }
  return {};
}

// Shortens a path below base to its relative form: with base /w/app, /w/app/src/x.cpp becomes
// src/x.cpp. Anything else keeps its full path, so /w/lib/y.cpp is not shown as ../lib/y.cpp.
std::string strip_base(const fs::path& path, const fs::path& base) {
  auto rel = path.lexically_relative(base);
  if (!rel.empty() && *rel.begin() != "..") {
    // Only when the base really is a component prefix.
    auto b = base.begin();
    auto p = path.begin();
    for (; b != base.end() && p != path.end(); ++b, ++p) {
      // A base with a trailing slash ends in an empty component, which must not count as a
      // difference.
      if (b->empty()) continue;
      if (*b != *p) return detail::path_text(path);
    }
    if (b == base.end()) return detail::path_text(rel);
  }
  return detail::path_text(path);
}

// Runs on a worker thread, so it only reads the shared task, base and roots and returns its hits
// by value.
std::vector<ExploreHit> run_task(const ExploreTask& task, const std::string& label,
                                 const fs::path& base, const std::vector<fs::path>& roots) {
  std::vector<ExploreHit> hits;
  // Exploring runs unasked: with the home folder among the roots, the home folder's
  // hidden files (keys, tokens, histories) that a read would ask for stay out of it.
  const auto home = kelmora_common::paths::home_dir();
  const auto hidden = [&](const fs::path& path) { return in_hidden_home_place(path, roots, home); };
  if (task.kind == TaskKind::ReadFile) {
    fs::path p(task.value);
    // Relative paths are taken from the base folder. This comes before the hidden check, which
    // then judges the path that would really be read.
    if (!p.is_absolute()) p = base / p;
    if (hidden(p)) return hits;
    auto contents = read_files_guarded(roots, {p});
    // A file that gives no content yields no hits and no message, so the other tasks' results
    // still come through.
    if (contents.empty() || !contents[0].content) return hits;
    const auto& content = *contents[0].content;
    std::string text =
        content.size() <= 800 ? content : std::string(detail::utf8_prefix(content, 800)) + "…";
    hits.push_back({label, task.value, std::move(text), 1.0f});
    return hits;
  }
  // The word boundaries keep a search for the symbol run from matching inside rerun.
  std::string pattern = task.kind == TaskKind::Callers ? "\\b" + task.value + "\\b" : task.value;
  auto result =
      run_text_search(pattern, base, task.kind == TaskKind::Grep ? task.glob : std::nullopt);
  std::size_t keep = task.kind == TaskKind::Grep ? 10 : task.kind == TaskKind::Callers ? 15 : 8;
  // Together with the 1.0 of a read file, this fixes the order: reads, then callers, then grep,
  // then the other searches.
  float score = task.kind == TaskKind::Grep ? 0.7f : task.kind == TaskKind::Callers ? 0.8f : 0.5f;
  // The limit counts kept hits, not matches looked at, so hidden ones skipped below do not use up
  // places.
  for (std::size_t i = 0; i < result.matches.size() && hits.size() < keep; ++i) {
    const auto& m = result.matches[i];
    if (hidden(m.path)) continue;
    hits.push_back({label, strip_base(m.path, base),
                    fmt::format("L{}: {}", m.line_number, m.line_text), score});
  }
  return hits;
}

// The first `n` characters (not bytes) of a text.
std::string_view char_prefix(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t count = 0; count < n && pos < text.size(); ++count) {
    ++pos;
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  }
  return text.substr(0, pos);
}

}  // namespace

std::string run_explore(const std::string& arguments, const std::string& base_path,
                        const std::vector<fs::path>& roots) {
  auto tasks = parse_args(arguments);
  if (!tasks) return "Invalid explore args: " + tasks.error().message();
  if (tasks->empty()) return "No tasks provided to explore.";
  // Sized before any thread starts, so each thread writes only its own slot and no lock is needed.
  // The slots also keep the hits in task order, whichever thread ends first.
  std::vector<std::vector<ExploreHit>> per_task(tasks->size());
  fs::path base(base_path);
  // With 20 tasks the batches are 8, 8 and 4; a batch starts once the slowest task of the previous
  // one has ended.
  for (std::size_t start = 0; start < tasks->size(); start += kMaxParallelTasks) {
    std::vector<std::thread> threads;
    for (std::size_t i = start; i < std::min(tasks->size(), start + kMaxParallelTasks); ++i) {
      // The index is captured by value because the loop goes on changing it; the rest is captured
      // by reference and outlives the threads, which are joined below.
      threads.emplace_back(
          [&, i] { per_task[i] = run_task((*tasks)[i], label_of((*tasks)[i]), base, roots); });
    }
    for (auto& t : threads) t.join();
  }
  std::vector<ExploreHit> hits;
  for (auto& list : per_task) hits.insert(hits.end(), list.begin(), list.end());
  // The stable sort leaves hits of equal score in task order, so the same hits come out in the
  // same order each time.
  std::stable_sort(hits.begin(), hits.end(),
                   [](const ExploreHit& a, const ExploreHit& b) { return a.score > b.score; });
  std::vector<ExploreHit> kept;
  for (auto& hit : hits) {
    // Two hits repeat each other when the path and the first 60 characters agree. As the list is
    // sorted, the one with the higher score stays. Search hits begin with their line number, so
    // equal text on two different lines is kept twice.
    auto key = char_prefix(hit.text, 60);
    bool repeat = std::any_of(kept.begin(), kept.end(), [&](const ExploreHit& k) {
      return k.path == hit.path && char_prefix(k.text, 60) == key;
    });
    // The move has to come after the comparison, because key is a view into the text of hit.
    if (!repeat) kept.push_back(std::move(hit));
  }
  // Counts the files of every kept hit, before the limits below, so the heading can name more
  // files than are shown.
  std::vector<std::string> distinct;
  for (const auto& k : kept) {
    if (std::find(distinct.begin(), distinct.end(), k.path) == distinct.end())
      distinct.push_back(k.path);
  }
  std::string body;
  if (kept.empty()) {
    body = "No relevant code found.";
  } else {
    // Holds pointers into kept, which must not grow or be reordered from here on. The map puts the
    // files in path order, so the score decides which hits get in and their order within a file,
    // not the order of the files.
    std::map<fs::path, std::vector<const ExploreHit*>> groups;
    for (std::size_t i = 0; i < kept.size() && i < 30; ++i)
      groups[fs::path(kept[i].path)].push_back(&kept[i]);
    for (const auto& [path, group] : groups) {
      body += "\n### " + detail::path_text(path) + "\n";
      // At most 30 hits overall, then at most four per file; places a file loses here are not
      // given to another.
      for (std::size_t i = 0; i < group.size() && i < 4; ++i) {
        // Line breaks become " | ", so that a hit from a whole file still takes a single line.
        body += "  [" + group[i]->label + "] " + detail::replace_all(group[i]->text, "\n", " | ") +
                "\n";
      }
    }
    body = std::string(detail::trim(body));
  }
  return fmt::format("Explored {} tasks across {} files.\n\n{}", tasks->size(), distinct.size(),
                     body);
}

}  // namespace kelmora::agent::tools
