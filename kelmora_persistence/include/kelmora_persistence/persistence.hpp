#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "kelmora_common/channel.hpp"
#include "kelmora_persistence/records.hpp"
#include "kelmora_persistence/write_request.hpp"

namespace kelmora_persistence {

namespace detail {
struct WriterShared;
}

// The sending handle of the writer's bounded channel (1024 requests; 1 for the no-op
// writer). Sending waits only while the channel is full. Cloned freely; only the
// handle returned by start_writer / start_noop_writer owns the thread, and dropping it
// (or calling shutdown) executes every queued request before the thread ends.
class PersistenceWriter {
 public:
  PersistenceWriter() = default;
  PersistenceWriter(PersistenceWriter&&) noexcept = default;
  PersistenceWriter& operator=(PersistenceWriter&& other) noexcept;
  PersistenceWriter(const PersistenceWriter&) = delete;
  PersistenceWriter& operator=(const PersistenceWriter&) = delete;
  ~PersistenceWriter();

  PersistenceWriter clone() const;

  // Queues a request, waiting while the channel is full. When the writer has ended the
  // request is dropped, counted and logged.
  void send(WriteRequest request) const;
  void send_layout(SessionLayout layout) const;
  void clear_pane_blocks(const Uuid& pane_uuid) const;
  void clear_pane_agent_blocks(const Uuid& pane_uuid) const;

  // Waits until every request sent before has been executed; false when the writer
  // has ended, discards requests (the no-op writer), or a request since the previous
  // flush was not saved.
  bool flush() const;

  // Owning handle only: executes what is queued, ends the thread and waits for it.
  void shutdown();

  // Requests that reached no database: dropped after the writer ended, or discarded by
  // the no-op writer.
  std::uint64_t dropped_requests() const;

  // Why session changes are not being saved: the cause of the last write that failed
  // (cleared by the next one that lands), or why this run has no database at all.
  std::optional<std::string> save_problem() const;
  // Calls `changed` (on the writer's thread) each time the save problem comes or goes.
  void observe_save_problem(std::function<void()> changed) const;

 private:
  friend Result<PersistenceWriter> start_writer(const std::filesystem::path& db_path);
  friend PersistenceWriter start_noop_writer(std::string cause);

  using Loop = std::move_only_function<void(kelmora_common::Receiver<WriteRequest>,
                                            std::shared_ptr<detail::WriterShared>)>;
  // A fresh channel of `capacity` requests with the thread `name` running `loop` on its
  // receiving end; the system's refusal of a thread is the error.
  static Result<PersistenceWriter> launch(std::string name, std::size_t capacity, Loop loop);

  mutable kelmora_common::Sender<WriteRequest>
      sender_;  // sending locks the channel, not the handle
  std::shared_ptr<detail::WriterShared> shared_;
  std::thread thread_;  // only in the owning handle
};

// Opens the writer's own connection and starts `kelmora-sqlite-writer`.
Result<PersistenceWriter> start_writer(const std::filesystem::path& db_path);

// The writer of a run whose database is unusable: `kelmora-sqlite-writer-noop`
// discards every request, counting and logging each; `cause` is its save problem.
PersistenceWriter start_noop_writer(std::string cause);

// One persistence start: opens and migrates the database (setting a corrupt file
// aside and starting a fresh one), imports a legacy session.json when nothing is
// stored, loads the session and starts the writer, or falls back to the no-op writer.
// A database that opens read-only still gives its session, and the run is degraded
// (the no-op writer, reported once).
class PersistenceService {
 public:
  // Runs the whole start on the calling thread.
  static std::unique_ptr<PersistenceService> start();

  PersistenceWriter writer() const { return writer_.clone(); }
  const std::optional<RestoredSession>& restored_session() const { return restored_; }
  bool degraded() const { return degraded_; }

  // Executes every queued request and ends the writer thread.
  void shutdown() { writer_.shutdown(); }

 private:
  PersistenceService() = default;
  PersistenceWriter writer_;
  std::optional<RestoredSession> restored_;
  bool degraded_ = false;
};

// The process-wide service. init_persistence starts it on `kelmora-persistence-init`
// and returns at once; the others wait until it exists (starting it on the caller's
// thread when init_persistence was never called).
void init_persistence();
PersistenceWriter persistence_writer();
std::optional<RestoredSession> restored_session();
// Called before the process exits: no queued write is lost.
void shutdown_persistence();

}  // namespace kelmora_persistence
