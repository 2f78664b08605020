#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "kelmora_persistence/database.hpp"
#include "kelmora_persistence/records.hpp"

namespace kelmora_persistence {

// The reads of one view on a connection it keeps: opened (with its pragmas and
// migrations) on first use instead of on every read, so a read on the main thread
// costs one indexed statement. Reopened after a failure. Used by one thread at a time.
class SessionReader {
 public:
  // Reads the database at `path`; without one, the default path.
  explicit SessionReader(std::optional<std::filesystem::path> path = std::nullopt);

  Result<std::vector<RecentCommand>> recent_commands(std::int64_t count);
  Result<std::vector<ConversationBlock>> conversation(const Uuid& pane_uuid,
                                                      const Uuid& conversation_id);
  Result<std::optional<std::int64_t>> max_block_sort_order(const Uuid& pane_uuid);
  Result<std::vector<ConversationSummary>> conversation_summaries(const Uuid& pane_uuid,
                                                                  std::int64_t count);

 private:
  Result<Database*> connection();
  template <typename T>
  Result<T> keep_or_drop(Result<T> result);

  std::optional<std::filesystem::path> path_;
  std::optional<Database> db_;
};

}  // namespace kelmora_persistence
