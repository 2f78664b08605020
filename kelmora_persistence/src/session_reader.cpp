/*
 * Answers history queries over a connection of its own, opened at the first query and kept for
 * later ones. Each query gets the connection, runs one load function from the session store and
 * passes the result through keep_or_drop, which closes the connection after a failure.
 */
#include "kelmora_persistence/session_reader.hpp"

#include "kelmora_persistence/session_store.hpp"

namespace kelmora_persistence {

SessionReader::SessionReader(std::optional<std::filesystem::path> path) : path_(std::move(path)) {}

Result<Database*> SessionReader::connection() {
  // The pointer leads into db_ and holds only until keep_or_drop resets it, so callers use it for
  // one query and do not store it.
  if (db_) return &*db_;
  if (!path_) {
    // The default path is looked up once and remembered; a failed lookup leaves path_ empty, and
    // the next query tries again.
    auto path = default_db_path();
    if (!path) return std::unexpected(path.error());
    path_ = *path;
  }
  auto db = open_db(*path_);
  if (!db) return std::unexpected(db.error());
  db_.emplace(std::move(*db));
  return &*db_;
}

// A failed read may have left the connection unusable (a file replaced under it); the
// next read opens a fresh one.
template <typename T>
Result<T> SessionReader::keep_or_drop(Result<T> result) {
  if (!result) db_.reset();
  return result;
}

Result<std::vector<RecentCommand>> SessionReader::recent_commands(std::int64_t count) {
  auto db = connection();
  if (!db) return std::unexpected(db.error());
  return keep_or_drop(load_recent_commands(**db, count));
}

Result<std::vector<ConversationBlock>> SessionReader::conversation(const Uuid& pane_uuid,
                                                                   const Uuid& conversation_id) {
  auto db = connection();
  if (!db) return std::unexpected(db.error());
  return keep_or_drop(load_conversation(**db, pane_uuid, conversation_id));
}

Result<std::optional<std::int64_t>> SessionReader::max_block_sort_order(const Uuid& pane_uuid) {
  auto db = connection();
  if (!db) return std::unexpected(db.error());
  // The namespace is spelled out because the member of the same name would otherwise hide the free
  // function.
  return keep_or_drop(kelmora_persistence::max_block_sort_order(**db, pane_uuid));
}

Result<std::vector<ConversationSummary>> SessionReader::conversation_summaries(
    const Uuid& pane_uuid, std::int64_t count) {
  auto db = connection();
  if (!db) return std::unexpected(db.error());
  return keep_or_drop(load_conversation_summaries(**db, pane_uuid, count));
}

}  // namespace kelmora_persistence
