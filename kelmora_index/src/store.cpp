/*
 * Keeps text chunks with their embedding vectors in an SQLite file and answers a query by scoring
 * every row. Opening compares a stored schema version and recreates the chunk table when it is
 * absent or different. SQLite exceptions do not leave the operations: they become error results, a
 * count of 0, or rows left out of a search. The connection does no locking between threads, so
 * callers must serialise their use of a store.
 */
#include "kelmora_index/store.hpp"

#include <sqlite3.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "text.hpp"

namespace kelmora_index {
namespace fs = std::filesystem;
using kelmora_common::Error;
using kelmora_common::Result;

struct ChunkStore::Db {
  // NOMUTEX allows one thread at a time on this connection. When another connection holds the
  // file's lock, a statement waits up to 5000 milliseconds before it fails.
  explicit Db(const fs::path& file)
      : db(file.string(),
           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
           5000) {}
  SQLite::Database db;
};

namespace {

// The key spans fragment id and path, so the same fragment in two files makes two rows. The index
// serves delete_by_path.
constexpr const char* kCreateChunks =
    "CREATE TABLE IF NOT EXISTS chunks ("
    "fragment_id TEXT NOT NULL, "
    "path TEXT NOT NULL, "
    "byte_start INTEGER NOT NULL, "
    "byte_end INTEGER NOT NULL, "
    "text TEXT NOT NULL, "
    "embedding BLOB NOT NULL, "
    "PRIMARY KEY (fragment_id, path));"
    "CREATE INDEX IF NOT EXISTS idx_chunks_path ON chunks(path);";

std::unexpected<Error> sqlite_error(std::string_view step, const std::exception& e) {
  return std::unexpected(Error(step, e.what()));
}

}  // namespace

ChunkStore::ChunkStore(std::unique_ptr<Db> db, bool rebuilt)
    : db_(std::move(db)), rebuilt_(rebuilt) {}
// The special members are defined here because destroying the pointer needs the complete Db. A
// moved-from store has no database and must not be used.
ChunkStore::ChunkStore(ChunkStore&&) noexcept = default;
ChunkStore& ChunkStore::operator=(ChunkStore&&) noexcept = default;
ChunkStore::~ChunkStore() = default;

Result<ChunkStore> ChunkStore::open(const fs::path& file) {
  std::unique_ptr<Db> db;
  std::string step = "open chunk store at " + file.string();
  try {
    db = std::make_unique<Db>(file);
    db->db.exec("CREATE TABLE IF NOT EXISTS schema_meta (version INTEGER NOT NULL);");
  } catch (const std::exception& e) {
    return sqlite_error(step, e);
  }
  bool current = false;
  try {
    // The statement lives only in this block: SQLite refuses to drop a table while a read is still
    // open on the same connection.
    SQLite::Statement q(db->db, "SELECT version FROM schema_meta LIMIT 1");
    if (q.executeStep()) {
      const SQLite::Column col = q.getColumn(0);
      current = col.getType() == SQLITE_INTEGER && col.getInt64() == kStoreSchemaVersion;
    }
  } catch (const std::exception&) {
    current = false;  // an unreadable version rebuilds the store
  }
  try {
    if (!current) {
      // The old table must go, since CREATE TABLE IF NOT EXISTS would keep its former columns.
      // Emptying schema_meta leaves a single version row for the query above to find next time.
      db->db.exec(
          "DROP TABLE IF EXISTS chunks;"
          "DROP INDEX IF EXISTS idx_chunks_path;"
          "DELETE FROM schema_meta;");
      SQLite::Statement ins(db->db, "INSERT INTO schema_meta (version) VALUES (?1)");
      ins.bind(1, static_cast<int64_t>(kStoreSchemaVersion));
      ins.exec();
    }
    db->db.exec(kCreateChunks);
  } catch (const std::exception& e) {
    return sqlite_error(step, e);
  }
  // A newly created file counts as rebuilt too, since it had no version row.
  return ChunkStore(std::move(db), !current);
}

// Inserting the same fragment id and path again overwrites the earlier row.
Result<void> ChunkStore::insert(std::string_view fragment_id, const fs::path& path,
                                std::uint64_t byte_start, std::uint64_t byte_end,
                                std::string_view text, std::span<const float> embedding) {
  try {
    SQLite::Statement q(db_->db,
                        "INSERT OR REPLACE INTO chunks (fragment_id, path, byte_start, byte_end, "
                        "text, embedding) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    q.bind(1, std::string(fragment_id));
    q.bind(2, path_text(path));
    q.bind(3, static_cast<int64_t>(byte_start));
    q.bind(4, static_cast<int64_t>(byte_end));
    q.bind(5, std::string(text));
    // Floats as little-endian bytes, which is their in-memory form here.
    static_assert(std::endian::native == std::endian::little);
    // The blob's length records the dimension, four bytes per float; search relies on it to
    // compare vectors of equal size.
    q.bind(6, embedding.data(), static_cast<int>(embedding.size_bytes()));
    q.exec();
  } catch (const std::exception& e) {
    return sqlite_error("insert chunk", e);
  }
  return {};
}

// Matches the exact path text, so a folder's path does not delete the files below it. Finding no
// row is a success.
Result<void> ChunkStore::delete_by_path(const fs::path& path) {
  try {
    SQLite::Statement q(db_->db, "DELETE FROM chunks WHERE path = ?1");
    q.bind(1, path_text(path));
    q.exec();
  } catch (const std::exception& e) {
    return sqlite_error("delete chunks of " + path.string(), e);
  }
  return {};
}

Result<void> ChunkStore::clear() {
  try {
    db_->db.exec("DELETE FROM chunks");
  } catch (const std::exception& e) {
    return sqlite_error("clear chunk store", e);
  }
  return {};
}

// A failed query gives 0, which a caller cannot tell from an empty store.
std::uint64_t ChunkStore::count() {
  try {
    SQLite::Statement q(db_->db, "SELECT COUNT(*) FROM chunks");
    if (!q.executeStep()) return 0;
    auto n = q.getColumn(0).getInt64();
    return n > 0 ? static_cast<std::uint64_t>(n) : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

// Scores are plain dot products over a full scan, so they equal cosine similarity only for vectors
// of unit length.
Result<std::vector<ChunkHit>> ChunkStore::search(std::span<const float> query, std::size_t k) {
  std::vector<ChunkHit> best;  // kept sorted: score descending, scan order among equals
  if (k == 0) return best;
  std::unique_ptr<SQLite::Statement> q;
  try {
    q = std::make_unique<SQLite::Statement>(
        db_->db, "SELECT path, byte_start, byte_end, text, embedding FROM chunks");
  } catch (const std::exception& e) {
    return sqlite_error("search chunk store", e);
  }
  std::vector<float> stored(query.size());
  // Not-a-number scores rank below every number, so the order stays total.
  auto before = [](float a, float b) {
    // A score of 0.2 comes before a NaN, a NaN does not come before 0.2, and two NaNs count as
    // equal.
    if (std::isnan(b)) return !std::isnan(a);
    return a > b;
  };
  while (true) {
    try {
      if (!q->executeStep()) break;
    } catch (const std::exception&) {
      break;  // a failing step ends the scan; what was read still counts
    }
    try {
      const SQLite::Column path = q->getColumn(0), start = q->getColumn(1), end = q->getColumn(2),
                           text = q->getColumn(3), embedding = q->getColumn(4);
      if (path.getType() != SQLITE_TEXT || start.getType() != SQLITE_INTEGER ||
          end.getType() != SQLITE_INTEGER || text.getType() != SQLITE_TEXT) {
        continue;
      }
      const void* blob = embedding.getBlob();
      int bytes = embedding.getBytes();
      // Rows of another dimension are skipped: a query of 384 floats accepts only blobs of 1536
      // bytes. This also bounds the copy into the buffer.
      if (bytes < 0 || static_cast<std::size_t>(bytes) != query.size() * sizeof(float)) continue;
      if (bytes > 0) std::memcpy(stored.data(), blob, static_cast<std::size_t>(bytes));
      float score = 0.0f;
      for (std::size_t i = 0; i < query.size(); ++i) score += query[i] * stored[i];
      // With k = 2 and scores 0.9 and 0.5 kept, another 0.5 is turned away so the earlier row
      // stays, while 0.7 goes in between and pushes 0.5 out.
      if (best.size() == k && !before(score, best.back().score)) continue;
      auto pos = std::upper_bound(best.begin(), best.end(), score,
                                  [&](float s, const ChunkHit& h) { return before(s, h.score); });
      ChunkHit hit;
      hit.path = path.getString();
      hit.byte_start = static_cast<std::uint64_t>(start.getInt64());
      hit.byte_end = static_cast<std::uint64_t>(end.getInt64());
      hit.text = text.getString();
      hit.score = score;
      best.insert(pos, std::move(hit));
      if (best.size() > k) best.pop_back();
    } catch (const std::exception&) {
      continue;
    }
  }
  return best;
}

}  // namespace kelmora_index
