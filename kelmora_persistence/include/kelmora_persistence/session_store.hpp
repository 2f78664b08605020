#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora_persistence/database.hpp"
#include "kelmora_persistence/records.hpp"
#include "kelmora_persistence/write_request.hpp"

namespace kelmora_persistence {

// Block output as stored in `blocks`.`output_json`: compact JSON, written by hand so
// the bytes are always the same for the same lines.
std::string serialize_block_output(std::span<const PersistedColoredLine> lines);
Result<std::vector<PersistedColoredLine>> parse_block_output(std::string_view json);

// Executes one write request on `db` (what the writer thread does for each request).
// Flush and Shutdown are the writer's own business and succeed here without effect.
Result<void> apply_write_request(Database& db, const WriteRequest& request);

// The stored session, or none when no tab is stored. A malformed row or tab is skipped
// with a warning; only a failing database makes this an error.
Result<std::optional<RestoredSession>> load_session(Database& db);

// Writes the tabs and pane trees of a legacy `session.json` text as one layout save.
Result<void> import_legacy_session(Database& db, std::string_view text);

// Reads for the views. The callers keep one connection for them (opened once) or run
// them off the main thread; a failure is theirs to treat as an empty result.

// At most `count` commands, most recently used first; a negative count means all.
Result<std::vector<RecentCommand>> load_recent_commands(Database& db, std::int64_t count);

// The agent blocks of one conversation of one pane, in stored order.
Result<std::vector<ConversationBlock>> load_conversation(Database& db, const Uuid& pane_uuid,
                                                         const Uuid& conversation_id);

// The largest sort order of the pane's agent blocks: where their numbering goes on.
Result<std::optional<std::int64_t>> max_block_sort_order(Database& db, const Uuid& pane_uuid);

// At most `count` conversations of a pane, most recently active first.
Result<std::vector<ConversationSummary>> load_conversation_summaries(Database& db,
                                                                     const Uuid& pane_uuid,
                                                                     std::int64_t count);

}  // namespace kelmora_persistence
