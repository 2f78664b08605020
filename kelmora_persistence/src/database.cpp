#include "kelmora_persistence/database.hpp"

#include <SQLiteCpp/Statement.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

#include <fmt/chrono.h>
#include <fmt/core.h>

#include "kelmora_common/files.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/paths.hpp"
#include "kelmora_common/utf8.hpp"
#include "schema.hpp"
#include "sql.hpp"
#include "text.hpp"

namespace kelmora_persistence {

Database::Database(std::unique_ptr<detail::DatabaseImpl> impl) : impl_(std::move(impl)) {}
Database::Database(Database&&) noexcept = default;
Database& Database::operator=(Database&&) noexcept = default;
Database::~Database() = default;

const std::filesystem::path& Database::path() const {
  return impl_->path;
}

// SQLite answers 1 for read-only, 0 for writable and -1 for an unknown database name; only 1
// counts here.
bool is_read_only(Database& db) {
  return sqlite3_db_readonly(db.impl().db.getHandle(), "main") == 1;
}

namespace {

constexpr std::string_view kDatabaseLog = "kelmora_persistence::database";

// The roaming folder holds the command history: only its owner may look in.
Result<std::filesystem::path> config_folder(bool create) {
  std::filesystem::path dir = kelmora_common::paths::roaming_dir();
  if (dir.empty()) return std::unexpected(Error("config directory unavailable"));
  // A caller that only looks for a file gets the path without the folder being made or its mode
  // changed.
  if (!create) return dir;
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) {
    // Made by something else, or by hand: the command history must not be readable.
    struct stat st {};
    // The mask 077 picks the group and other bits: 0755 leaves 055 and is tightened, 0700 leaves 0
    // and is kept. A failed change is logged and the folder is used all the same.
    if (::stat(dir.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
      if (::chmod(dir.c_str(), 0700) == 0) {
        kelmora_common::log_warn(kDatabaseLog, "tightened {} from mode {:o} to 0700", dir.string(),
                                 st.st_mode & 07777);
      } else {
        kelmora_common::log_warn(kDatabaseLog, "could not make {} private (mode {:o}): {}",
                                 dir.string(), st.st_mode & 07777,
                                 std::error_code(errno, std::generic_category()).message());
      }
    }
    return dir;
  }
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(Error("create " + dir.string(), ec.message()));
  ::chmod(dir.c_str(), 0700);
  return dir;
}

// SQLite would create the file with the umask's mode; it holds command history, so it
// is made private first. SQLite gives its -wal and -shm files the same mode.
void create_private_file(const std::filesystem::path& path) {
  // O_EXCL makes this a no-op for an existing file, whose content and mode stay as they are.
  // Failure is not reported here; if the file cannot be opened, SQLite's own open reports it.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

}  // namespace

Result<std::filesystem::path> default_db_path() {
  auto dir = config_folder(true);
  if (!dir) return std::unexpected(dir.error());
  return *dir / "kelmora.sqlite";
}

Result<std::filesystem::path> legacy_session_path() {
  auto dir = config_folder(false);
  if (!dir) return std::unexpected(dir.error());
  return *dir / "session.json";
}

Result<Database> open_db(const std::filesystem::path& path) {
  if (!kelmora_common::is_valid_utf8(path.native())) {
    return std::unexpected(Error("invalid database path " + detail::lossy_utf8(path.native())));
  }
  std::unique_ptr<detail::DatabaseImpl> impl;
  try {
    create_private_file(path);
    impl = std::make_unique<detail::DatabaseImpl>(
        path, SQLite::Database(path.string(),
                               SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_URI));
  } catch (const std::exception& e) {
    return std::unexpected(Error("connect to sqlite at " + path.string(), e.what()));
  }
  // Foreign keys and the busy timeout belong to the connection and must be set at each opening,
  // whereas WAL mode is remembered in the file. The timeout lets a statement that meets a lock
  // wait up to 1000 ms.
  if (auto r = detail::execute_script(
          impl->db,
          "PRAGMA foreign_keys = ON; PRAGMA busy_timeout = 1000; PRAGMA journal_mode = WAL;");
      !r) {
    return std::unexpected(r.error().context("sqlite pragmas"));
  }
  if (auto r = detail::run_migrations(impl->db, detail::migrations().size()); !r) {
    return std::unexpected(Error("run sqlite migrations: " + r.error().message()));
  }
  return detail::DatabaseImpl::wrap(std::move(impl));
}

bool database_is_corrupt(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  try {
    SQLite::Database db(path.string(), SQLite::OPEN_READONLY);
    SQLite::Statement check(db, "PRAGMA quick_check");
    while (check.executeStep()) {
      if (check.getColumn(0).getString() != "ok") return true;
    }
    return false;
  } catch (const SQLite::Exception& e) {
    // The low byte of an extended code is the primary one: 267 & 0xff is 11, SQLITE_CORRUPT. Other
    // errors, such as a lock or a missing permission, say nothing about damage and must not
    // condemn the file.
    int code = e.getErrorCode() & 0xff;
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
  } catch (const std::exception&) {
    return false;
  }
}

Result<std::filesystem::path> set_aside_corrupt_database(const std::filesystem::path& path) {
  // The main file goes first: if it cannot be moved, its journals stay beside it.
  auto aside = kelmora_common::move_aside(path, "corrupt");
  if (!aside) return aside;
  std::error_code ec;
  // The journal files belong to the damaged file; they must not be replayed into the
  // fresh one.
  for (const char* suffix : {"-wal", "-shm"}) {
    std::filesystem::path from = path;
    from += suffix;
    std::filesystem::path to = *aside;
    to += suffix;
    if (std::filesystem::exists(from, ec)) std::filesystem::rename(from, to, ec);
  }
  return aside;
}

}  // namespace kelmora_persistence
