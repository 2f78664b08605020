#pragma once

#include <filesystem>
#include <memory>

#include "kelmora_persistence/records.hpp"

namespace kelmora_persistence {

namespace detail {
struct DatabaseImpl;
}

// One open, migrated connection to the session database. Used by one thread at a
// time; closed when dropped.
class Database {
 public:
  Database(Database&&) noexcept;
  Database& operator=(Database&&) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  const std::filesystem::path& path() const;
  detail::DatabaseImpl& impl() { return *impl_; }

 private:
  friend struct detail::DatabaseImpl;
  explicit Database(std::unique_ptr<detail::DatabaseImpl> impl);
  std::unique_ptr<detail::DatabaseImpl> impl_;
};

// `kelmora.sqlite` in the roaming folder, which is created (0700) when missing; an
// existing folder open to others is tightened to 0700 (and that is logged).
Result<std::filesystem::path> default_db_path();

// `session.json` beside the database; nothing is created.
Result<std::filesystem::path> legacy_session_path();

// Opens (creating it with mode 0600 when missing) the database at `path`, switches on
// foreign keys, a busy time-out of 1000 ms and the WAL journal, and applies pending
// migrations.
Result<Database> open_db(const std::filesystem::path& path);

// True when SQLite opened the connection's database read-only (its file, or its folder,
// is not writable by us): no write can succeed.
bool is_read_only(Database& db);

// True when `path` is a file SQLite cannot read as a sound database (not a database,
// or a failed quick check), as opposed to one that merely cannot be opened.
bool database_is_corrupt(const std::filesystem::path& path);

// Moves a corrupt database (with its -wal and -shm files) aside as
// "<name>.corrupt-<UTC time>"; returns the new path of the main file.
Result<std::filesystem::path> set_aside_corrupt_database(const std::filesystem::path& path);

}  // namespace kelmora_persistence
