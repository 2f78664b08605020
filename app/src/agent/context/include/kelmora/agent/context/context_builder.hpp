#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora::agent::context {

struct ConfigFile {
  std::string name;
  std::string content;
  friend bool operator==(const ConfigFile&, const ConfigFile&) = default;
};

struct RelevantChunk {
  std::string path;
  std::string excerpt;
  friend bool operator==(const RelevantChunk&, const RelevantChunk&) = default;
};

struct ProjectContext {
  std::string file_tree;
  std::vector<ConfigFile> config_files;
  std::vector<RelevantChunk> relevant_chunks;
};

struct IndexHit {
  std::filesystem::path path;
  std::string text;
};

// The code index as the builder asks it; the application wires the index manager in.
class CodeSearch {
 public:
  virtual ~CodeSearch() = default;
  virtual bool is_ready() const = 0;
  virtual std::vector<IndexHit> query(const std::filesystem::path& dir, std::string_view text,
                                      std::size_t top_k) = 0;
};

enum class ChunkScope { CurrentDir, Workspace, GitTracked };

namespace context_builder {

// The project context for a request; `index` may be null (no index). Never fails.
ProjectContext build_context(const std::filesystem::path& dir, std::string_view query,
                             CodeSearch* index);
std::string format_project_context_section(const ProjectContext& context);
// Fills the static-context cache for `dir` on a detached thread.
void prebuild_static_context(const std::filesystem::path& dir);
std::vector<ConfigFile> read_config_files(const std::filesystem::path& dir);
std::vector<RelevantChunk> select_relevant_chunks(const std::vector<IndexHit>& hits,
                                                  ChunkScope scope,
                                                  const std::filesystem::path& dir);

}  // namespace context_builder

// Whether git tracks `path` in the repository of `dir`; false when git can't run.
bool is_git_tracked(const std::filesystem::path& dir, const std::filesystem::path& path);

}  // namespace kelmora::agent::context
