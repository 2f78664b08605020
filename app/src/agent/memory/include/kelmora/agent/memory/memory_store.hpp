#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora_common/error.hpp"

namespace kelmora::agent::memory {

// One persistent memory of a project: a markdown file with a small header.
struct MemoryFile {
  std::string name;
  std::string description;
  std::string type = "project";
  std::string body;
  friend bool operator==(const MemoryFile&, const MemoryFile&) = default;
};

namespace memory_store {

// "<project data folder>/memory".
std::filesystem::path memory_dir(const std::filesystem::path& project_dir);
std::optional<MemoryFile> parse_memory_file(const std::filesystem::path& file);
std::string memory_file_slug(std::string_view name);
// Writes the memory (atomically) and rebuilds MEMORY.md. Line breaks in the
// description and type become blanks so they cannot add header lines.
kelmora_common::Result<void> save_memory(const std::filesystem::path& folder, std::string_view name,
                                         std::string_view description, std::string_view type,
                                         std::string_view body);
std::optional<std::vector<MemoryFile>> list_memories(const std::filesystem::path& folder);
// Deletes the memory files whose slug is not in `keep`, then rebuilds the index.
void remove_memory_files_except(const std::filesystem::path& folder,
                                const std::vector<std::string>& keep);
std::size_t relevance_score(const MemoryFile& memory, const std::vector<std::string>& words);
std::string memory_prompt_block(const std::filesystem::path& folder, std::string_view query);

}  // namespace memory_store
}  // namespace kelmora::agent::memory
