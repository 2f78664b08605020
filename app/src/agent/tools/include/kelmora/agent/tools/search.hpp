#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelmora/agent/tools/edit_diff.hpp"

namespace kelmora::platform {
class CommandSandbox;
}

namespace kelmora::agent::tools {

class CodeIndex;

// One file read by the guarded reader: exactly one of content and skip_reason.
struct FileContent {
  std::filesystem::path path;
  std::optional<std::string> content;
  std::optional<std::string> skip_reason;
};

// Reads each path inside `roots` (at most 256 KiB, binary files skipped).
std::vector<FileContent> read_files_guarded(const std::vector<std::filesystem::path>& roots,
                                            const std::vector<std::filesystem::path>& paths);

struct GrepMatch {
  std::filesystem::path path;
  std::uint64_t line_number = 0;
  std::string line_text;
};

struct GrepResult {
  std::vector<GrepMatch> matches;  // at most 50
  bool truncated = false;
  std::string backend;  // "rg" or "grep"
  std::optional<std::string> error;
};

inline constexpr std::size_t kMaxTextSearchMatches = 50;

// Searches with rg, or grep when rg cannot be started.
GrepResult run_text_search(const std::string& pattern,
                           const std::optional<std::filesystem::path>& dir,
                           const std::optional<std::string>& glob);

struct FragmentHit {
  std::filesystem::path path;
  std::uint64_t byte_start = 0;
  std::uint64_t byte_end = 0;
  std::string preview;
  std::optional<std::string> matched_symbol;
  std::optional<float> score;
};

struct SearchCodebaseResult {
  std::vector<FragmentHit> hits;
  // Whether the code index answered; without it the hits are text matches of the query's
  // words, and the caller's model must be told so.
  bool index_ready = false;
};

// The best chunks of `index`, then text matches from files not named yet. Without an index
// that is ready, the text matches are of the query's words, files with more of them first.
SearchCodebaseResult search_codebase(const std::vector<std::filesystem::path>& roots,
                                     const std::string& query,
                                     const std::filesystem::path& repo_root, CodeIndex* index);
std::string fragment_hit_text(const FragmentHit& hit);
// The hits' texts joined for the model, or `none` without hits, with a note when the index
// did not answer.
std::string search_codebase_text(const SearchCodebaseResult& result, std::string_view none);

// Several searches and reads in parallel, ranked, without repeats, grouped by file.
std::string run_explore(const std::string& arguments, const std::string& base_path,
                        const std::vector<std::filesystem::path>& roots);

// The allowed roots of the self-heal fix loop, and the code index its search asks
// (none: text matches only). A command the fix runs without the user's approval (`unasked`)
// runs in `sandbox`, or not at all.
struct HealToolContext {
  std::vector<std::filesystem::path> read_roots;
  std::vector<std::filesystem::path> search_roots;
  std::vector<std::filesystem::path> write_roots;
  std::vector<std::filesystem::path> edit_roots;
  std::vector<std::filesystem::path> command_roots;
  std::shared_ptr<CodeIndex> code_index;
  std::shared_ptr<const platform::CommandSandbox> sandbox;
  bool unasked = false;
};

std::string execute_heal_tool(const HealToolContext& context, const std::string& name,
                              const std::string& arguments, const std::filesystem::path& base);

struct DirEntry {
  std::filesystem::path path;
  bool is_dir = false;
  std::uint64_t size_bytes = 0;
};
inline constexpr std::size_t kMaxListedEntries = 200;
void list_directory_entries(const std::filesystem::path& dir, bool recursive,
                            std::vector<DirEntry>& entries);

}  // namespace kelmora::agent::tools
