#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora::agent::context {

// The repository facts of a git status snapshot that the agent is told.
struct GitSnapshot {
  std::string branch;
  std::uint32_t changed_files = 0;
  std::uint32_t untracked_files = 0;
};

struct ProjectScan {
  std::vector<std::filesystem::path> mentioned_files;  // at most 20, in order met
  std::optional<std::filesystem::path> root;
  std::optional<std::filesystem::path> relative_dir;
  std::optional<std::string> branch;
  std::uint32_t changed_files = 0;
  std::uint32_t untracked_files = 0;
};

namespace project_context {

// The nearest project root at or above `dir`, git facts, and the source files that a
// command's output names. Reads only file metadata; never fails.
ProjectScan scan_project(const std::filesystem::path& dir, const GitSnapshot* git,
                         std::string_view output);

}  // namespace project_context

bool is_source_file_path(std::string_view text);

// The files a file-changing tool call is about to write, move, delete or patch.
std::vector<std::filesystem::path> paths_touched_by_tool_call(std::string_view tool,
                                                              std::string_view arguments_json,
                                                              const std::filesystem::path& cwd);

void push_unique_path(std::vector<std::filesystem::path>& paths, std::filesystem::path path);

}  // namespace kelmora::agent::context
