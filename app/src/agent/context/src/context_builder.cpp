/*
 * Gathers a project's directory tree, a fixed set of config files and code excerpts matching a
 * query, and renders them as one text section. build_context takes the tree and files from a
 * one-entry cache when it holds the same directory, and otherwise builds and stores them; excerpts
 * are looked up on each call. prebuild_static_context fills that cache from a background thread,
 * so it is useful ahead of the first build_context for a directory.
 */
#include "kelmora/agent/context/context_builder.hpp"

#include <chrono>
#include <mutex>
#include <optional>

#include "kelmora/agent/context/dir_walks.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/git_command.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/paths.hpp"
#include "kelmora_common/process.hpp"
#include "kelmora_common/thread.hpp"
#include "kelmora_common/utf8.hpp"
#include "settings/app_settings.hpp"
#include "text_util.hpp"

namespace kelmora::agent::context {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLog = "kelmora::agent::context_builder";
// The order here is the order in which the files appear in the result.
constexpr std::string_view kConfigNames[] = {
    ".kelmorarules",    "go.mod",   "Cargo.toml",         "package.json", "pyproject.toml",
    "requirements.txt", "Makefile", "docker-compose.yml", "README.md"};
constexpr std::size_t kConfigLimit = 2048;
constexpr std::size_t kMaxChunks = 4;
constexpr std::string_view kFence = "```";

// Holds the parts that do not depend on the query, which is why they can be reused for a
// directory.
struct StaticEntry {
  fs::path directory;
  std::string file_tree;
  std::vector<ConfigFile> config_files;
};

// Guards g_cache, which the prebuild thread and build_context may reach at the same time. The
// cache has no age check: an entry is served until the next store replaces it, whichever directory
// that store is for.
std::mutex g_cache_mutex;
std::optional<StaticEntry> g_cache;

long long millis_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Callers finish scanning first, so the lock is held only while the entry is copied in. When two
// scans overlap, the last to finish wins.
void store_static(const fs::path& dir, const std::string& tree,
                  const std::vector<ConfigFile>& files) {
  std::lock_guard lock(g_cache_mutex);
  g_cache = StaticEntry{dir, tree, files};
}

ChunkScope current_scope() {
  const auto settings = kelmora::settings::AppSettings::current();
  switch (settings->agent.context_scope) {
    case kelmora::settings::ContextScope::CurrentDir:
      return ChunkScope::CurrentDir;
    case kelmora::settings::ContextScope::GitTracked:
      return ChunkScope::GitTracked;
    case kelmora::settings::ContextScope::Workspace:
      // Leaves the switch for the return below, which also answers for a value that matches no
      // case.
      break;
  }
  return ChunkScope::Workspace;
}

// Keeps at most the first 12 lines, then cuts the result with a limit of 480. Newlines go between
// lines rather than after them, so "a\n" gives "a".
std::string excerpt_of(std::string_view text) {
  std::string out;
  for (int line = 0; line < 12 && !text.empty(); ++line) {
    const auto end = text.find('\n');
    auto piece = text.substr(0, end);
    if (end != std::string_view::npos && piece.ends_with('\r')) piece.remove_suffix(1);
    if (line) out += '\n';
    out += piece;
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  return std::string(utf8_chars(out, 480));
}

void append_fenced(std::string& out, std::string_view heading, std::string_view body) {
  out += heading;
  out += '\n';
  out += kFence;
  out += '\n';
  out += body;
  out += '\n';
  out += kFence;
  out += '\n';
}

}  // namespace

bool is_git_tracked(const fs::path& dir, const fs::path& path) {
  // With --error-unmatch, git ls-files exits with a failure when the path is not tracked, so the
  // exit status alone gives the answer. The "--" keeps a path that begins with '-' from being read
  // as an option.
  auto options = kelmora_common::git_spawn_options(
      {kelmora_common::GitUse::Look, dir, {"ls-files", "--error-unmatch", "--", path.string()}});
  // A git run that cannot be set up, fails or exceeds ten seconds counts as not tracked, so
  // callers see one kind of "no".
  if (!options) return false;
  auto result = kelmora_common::run_process(std::move(*options), {}, std::chrono::seconds(10));
  return result && !result->timed_out && result->status.success();
}

namespace context_builder {

// Files that are missing, unreadable or not valid UTF-8 are left out silently; an empty file is
// kept with empty content.
std::vector<ConfigFile> read_config_files(const fs::path& dir) {
  std::vector<ConfigFile> files;
  for (auto name : kConfigNames) {
    const auto path = dir / name;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) continue;
    auto text = kelmora_common::read_file(path);
    if (!text || !kelmora_common::is_valid_utf8(*text)) continue;
    std::string content(utf8_prefix(*text, kConfigLimit));
    // The limit is in bytes and the mark comes on top of it, so content can be slightly longer
    // than kConfigLimit.
    if (text->size() > kConfigLimit) content += "…";
    files.push_back({std::string(name), std::move(content)});
  }
  return files;
}

// Takes the first kMaxChunks hits that pass the scope filter, in the order the index gave them.
// Paths below dir are shown relative to it, others in full.
std::vector<RelevantChunk> select_relevant_chunks(const std::vector<IndexHit>& hits,
                                                  ChunkScope scope, const fs::path& dir) {
  std::vector<RelevantChunk> chunks;
  for (const auto& hit : hits) {
    if (chunks.size() >= kMaxChunks) break;
    const auto below = strip_path_prefix(hit.path, dir);
    if (scope == ChunkScope::CurrentDir && !below) continue;
    // This runs a git process for each hit that gets here, so the size check at the top of the
    // loop also saves processes.
    if (scope == ChunkScope::GitTracked && !is_git_tracked(dir, hit.path)) continue;
    chunks.push_back(
        {kelmora_common::utf8_lossy((below ? *below : hit.path).native()), excerpt_of(hit.text)});
  }
  return chunks;
}

ProjectContext build_context(const fs::path& dir, std::string_view query, CodeSearch* index) {
  const auto start = Clock::now();
  ProjectContext context;
  bool hit = false;
  {
    // The entry is copied out and the lock released before any scanning, so a slow tree walk does
    // not hold up other threads.
    std::lock_guard lock(g_cache_mutex);
    if (g_cache && kelmora_common::paths::same_path(g_cache->directory, dir)) {
      context.file_tree = g_cache->file_tree;
      context.config_files = g_cache->config_files;
      hit = true;
    }
  }
  if (hit) {
    kelmora_common::log_info(kLog,
                             "[context] static context served from cache ({} chars tree, {} "
                             "config files)",
                             context.file_tree.size(), context.config_files.size());
  } else {
    const auto tree_start = Clock::now();
    context.file_tree = format_file_tree(dir);
    kelmora_common::log_info(kLog, "[context] file_tree built in {}ms ({} chars)",
                             millis_since(tree_start), context.file_tree.size());
    const auto files_start = Clock::now();
    context.config_files = read_config_files(dir);
    kelmora_common::log_info(kLog, "[context] read {} config file(s) in {}ms",
                             context.config_files.size(), millis_since(files_start));
    store_static(dir, context.file_tree, context.config_files);
  }
  // The index pointer may be null, and a blank query skips the search.
  if (!trim(query).empty() && index && index->is_ready()) {
    const auto scope = current_scope();
    // Workspace scope drops no hits, so it asks for just the 4 that can be kept. The other scopes
    // filter: with 16 hits of which 10 are rejected, 6 remain and 4 are used.
    const auto hits = index->query(dir, query, scope == ChunkScope::Workspace ? 4 : 16);
    context.relevant_chunks = select_relevant_chunks(hits, scope, dir);
  }
  // The same message covers a blank query, an absent or unready index, and hits that were all
  // filtered out.
  if (context.relevant_chunks.empty()) {
    kelmora_common::log_info(
        kLog,
        "[context] total context build: {}ms (0 relevant chunks — index not ready or no query "
        "match)",
        millis_since(start));
  } else {
    std::string paths;
    for (const auto& chunk : context.relevant_chunks) {
      if (!paths.empty()) paths += ", ";
      paths += "\"" + chunk.path + "\"";
    }
    kelmora_common::log_info(
        kLog,
        "[context] total context build: {}ms — injected {} relevant chunk(s) from index: [{}]",
        millis_since(start), context.relevant_chunks.size(), paths);
  }
  return context;
}

// Returns at once and always rescans, so calling it again for a directory replaces the cached
// entry with a fresh one.
void prebuild_static_context(const fs::path& dir) {
  // The path is captured by value because the detached thread can outlive the caller's argument.
  kelmora_common::spawn_thread("ctx-prebuild", [dir] {
    const auto start = Clock::now();
    auto tree = format_file_tree(dir);
    auto files = read_config_files(dir);
    kelmora_common::log_info(kLog, "[context] static context pre-built in {}ms",
                             millis_since(start));
    store_static(dir, tree, files);
  }).detach();
}

// The main heading is written even for an empty context; each part below it appears only when it
// has content.
std::string format_project_context_section(const ProjectContext& context) {
  std::string out = "\n\n## Project context (gathered automatically before this conversation)\n";
  if (!context.file_tree.empty()) {
    append_fenced(out, "\n### Directory structure", context.file_tree);
  }
  for (const auto& file : context.config_files) {
    append_fenced(out, "\n### " + file.name, file.content);
  }
  if (!context.relevant_chunks.empty()) {
    out +=
        "\n### Code likely relevant to the request (from semantic search — verify before "
        "relying on it)\n";
    for (const auto& chunk : context.relevant_chunks) {
      append_fenced(out, "\n#### " + chunk.path, chunk.excerpt);
    }
  }
  return out;
}

}  // namespace context_builder
}  // namespace kelmora::agent::context
