#include <chrono>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "kelmora_common/files.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/thread.hpp"
#include "kelmora_persistence/database.hpp"
#include "kelmora_persistence/persistence.hpp"
#include "kelmora_persistence/session_store.hpp"

namespace kelmora_persistence {

using kelmora_common::log_error;
using kelmora_common::log_info;

namespace {

constexpr std::string_view kLibLog = "kelmora_persistence";

struct Opened {
  Database db;
  std::optional<RestoredSession> session;
};

Result<Opened> open_and_load(const std::filesystem::path& path) {
  auto db = open_db(path);
  if (!db) return std::unexpected(db.error());
  auto session = load_session(*db);
  if (!session) return std::unexpected(session.error());
  return Opened{std::move(*db), std::move(*session)};
}

// A damaged file is moved aside, never deleted or overwritten, and the run goes on
// with a fresh database; a file that merely cannot be opened is left alone.
Result<Opened> open_and_load_recovering(const std::filesystem::path& path) {
  auto opened = open_and_load(path);
  if (opened || !database_is_corrupt(path)) return opened;
  auto aside = set_aside_corrupt_database(path);
  if (!aside) return std::unexpected(aside.error().context(opened.error().message()));
  log_error(kLibLog,
            "the session database {} is damaged ({}); it was kept as {} and a fresh one was "
            "started",
            path.string(), opened.error().message(), aside->string());
  return open_and_load(path);
}

void import_legacy_file(Database& db) {
  auto legacy = legacy_session_path();
  if (!legacy) return;
  std::error_code ec;
  if (!std::filesystem::exists(*legacy, ec)) return;
  auto text = kelmora_common::read_file(*legacy);
  if (!text) return;
  // A file that does not import is kept under its name, so the next start tries again.
  if (!import_legacy_session(db, *text)) return;
  std::filesystem::path backup = *legacy;
  backup.replace_extension("json.bak");
  std::filesystem::rename(*legacy, backup, ec);
  log_info(kLibLog, "migrated session.json to sqlite");
}

struct Started {
  PersistenceWriter writer;
  std::optional<RestoredSession> session;
  bool degraded = false;
};

Result<Started> initialize() {
  auto path = default_db_path();
  if (!path) return std::unexpected(path.error());
  auto opened = open_and_load_recovering(*path);
  if (!opened) return std::unexpected(opened.error());
  if (is_read_only(opened->db)) {
    // What is stored still comes back; only this run's changes are lost, and the user
    // hears it once here rather than from every write.
    log_error(kLibLog,
              "the session database {} is read-only: this run's session changes will not be "
              "saved",
              path->string());
    return Started{start_noop_writer("the session database " + path->string() + " is read-only"),
                   std::move(opened->session), true};
  }
  if (!opened->session) {
    import_legacy_file(opened->db);
  }
  auto session = load_session(opened->db);
  if (!session) return std::unexpected(session.error());
  auto writer = start_writer(*path);
  if (!writer) return std::unexpected(writer.error());
  return Started{std::move(*writer), std::move(*session), false};
}

}  // namespace

std::unique_ptr<PersistenceService> PersistenceService::start() {
  auto began = std::chrono::steady_clock::now();
  std::unique_ptr<PersistenceService> service(new PersistenceService());
  if (auto started = initialize()) {
    service->writer_ = std::move(started->writer);
    service->restored_ = std::move(started->session);
    service->degraded_ = started->degraded;
  } else {
    log_error(kLibLog, "failed to initialize persistence: {}", started.error().message());
    service->writer_ = start_noop_writer(started.error().message());
    service->degraded_ = true;
  }
  double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
  log_info(kLibLog, "persistence ready in {:.0f}ms", ms);
  return service;
}

namespace {

// Created once, never torn down: the writer thread serves until the process exits.
struct Global {
  std::once_flag once;
  PersistenceService* service = nullptr;
};

Global& global() {
  static Global* g = new Global();
  return *g;
}

void shutdown_at_exit() {
  global().service->shutdown();
}

PersistenceService& service() {
  Global& g = global();
  std::call_once(g.once, [&] {
    g.service = PersistenceService::start().release();
    // Writes still queued when the program ends are executed before it goes, even
    // when nobody called shutdown_persistence.
    std::atexit(shutdown_at_exit);
  });
  return *g.service;
}

}  // namespace

void init_persistence() {
  try {
    std::thread([] {
      kelmora_common::set_current_thread_name("kelmora-persistence-init");
      service();
    }).detach();
  } catch (const std::system_error&) {
    // The first caller of persistence_writer or restored_session starts it instead.
  }
}

PersistenceWriter persistence_writer() {
  return service().writer();
}

std::optional<RestoredSession> restored_session() {
  return service().restored_session();
}

void shutdown_persistence() {
  service().shutdown();
}

}  // namespace kelmora_persistence
