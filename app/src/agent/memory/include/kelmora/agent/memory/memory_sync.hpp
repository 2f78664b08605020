#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora/agent/memory/backend.hpp"
#include "kelmora/agent/memory/transcript.hpp"
#include "kelmora_common/error.hpp"

namespace kelmora::agent::memory {

struct MemItem {
  std::string name;
  std::string description;
  std::string type;
  std::string body;
};

// The "memories" array of an extract or consolidate reply.
kelmora_common::Result<std::vector<MemItem>> parse_memories_reply(std::string_view text);

namespace memory_extractor {

std::string request_body(std::string_view model_name, const std::vector<HistoryMessage>& messages);
// Sends the conversation to the backend and saves the memories it returns.
void extract_memories(MemoryBackend& backend, std::string_view model_name,
                      const std::vector<HistoryMessage>& messages,
                      const std::filesystem::path& project_dir);

}  // namespace memory_extractor

struct ConsolidationState {
  std::uint64_t last_consolidated_at = 0;
  std::uint32_t sessions_since_last = 0;
  friend bool operator==(const ConsolidationState&, const ConsolidationState&) = default;
};

namespace dream_consolidator {

inline constexpr std::uint32_t kMinSessions = 5;
inline constexpr std::uint64_t kMinSeconds = 86400;
inline constexpr std::size_t kMinMemories = 3;

ConsolidationState load_state(const std::filesystem::path& project_dir);
void save_state(const ConsolidationState& state, const std::filesystem::path& project_dir);
// Counts a conversation and, past the thresholds, replaces the project's memories
// with the set the backend consolidates them into. `now` is Unix seconds.
void consolidate(MemoryBackend& backend, std::string_view model_name,
                 const std::filesystem::path& project_dir, std::uint64_t now);

}  // namespace dream_consolidator
}  // namespace kelmora::agent::memory
