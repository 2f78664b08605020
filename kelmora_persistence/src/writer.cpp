/*
 * Runs session writes on one background thread, so that callers only queue requests. send() puts a
 * request on a bounded channel; writer_loop() takes whatever is waiting as a batch, drops layouts
 * that a later one replaces and runs the rest in order on its own connection. WriterShared carries
 * the drop count and the current save problem back to the owning writer and its clones. For a run
 * without a database, start_noop_writer() starts a loop that discards requests and answers flushes
 * with false. The owner's shutdown() queues a Shutdown and joins the thread.
 */
#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "kelmora_common/error.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/thread.hpp"
#include "kelmora_persistence/database.hpp"
#include "kelmora_persistence/persistence.hpp"
#include "kelmora_persistence/session_store.hpp"
#include "writer_batch.hpp"

namespace kelmora_persistence {

using kelmora_common::log_debug;
using kelmora_common::log_error;
using kelmora_common::log_warn;

namespace detail {

Batch drop_superseded_layouts(Batch batch) {
  std::optional<std::size_t> last;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (std::holds_alternative<SaveLayout>(batch[i])) last = i;
  }
  if (!last) return batch;
  Batch kept;
  kept.reserve(batch.size());
  for (std::size_t i = 0; i < batch.size(); ++i) {
    // With layout A, a block clear and layout B in the batch, the clear and B remain, in that
    // order.
    if (std::holds_alternative<SaveLayout>(batch[i]) && i != *last) continue;
    kept.push_back(std::move(batch[i]));
  }
  return kept;
}

// Held through a shared_ptr by the thread, the owning writer and its clones, so it lasts as long
// as one of them needs it. The problem and its observers are touched only under problem_mutex.
struct WriterShared {
  std::atomic<std::uint64_t> dropped{0};
  std::atomic<bool> warned_gone{false};
  // Why the last write was not saved; cleared by the next write that is.
  std::mutex problem_mutex;
  std::optional<std::string> problem;
  std::vector<std::function<void()>> problem_observers;

  // Observers hear of a change, not of each failure: an equal cause returns early. They run on the
  // calling thread, which is the writer's own while it executes requests, and after the lock is
  // released, since an observer that calls save_problem() would otherwise block on a mutex its own
  // thread holds. An observer that called flush() from the writer thread would wait for itself.
  void set_problem(std::optional<std::string> cause) {
    std::vector<std::function<void()>> observers;
    {
      std::lock_guard lock(problem_mutex);
      if (problem == cause) return;
      problem = std::move(cause);
      observers = problem_observers;
    }
    for (const auto& observer : observers) observer();
  }
};

}  // namespace detail

namespace {

constexpr std::string_view kLog = "kelmora_persistence";
constexpr std::string_view kWriterLog = "kelmora_persistence::writer";
// Room for bursts of saves while the disk is slow; beyond it a sender waits rather than
// letting the queue grow without end.
constexpr std::size_t kWriterQueueCapacity = 1024;

void fulfil(const Flush& flush, bool saved) {
  if (flush.done) flush.done->set_value(saved);
}

// Executes one request; why it was not saved, none when it was. A database that turned
// read-only fails every write the same way: that is logged once, not once per write.
std::optional<std::string> execute_logged(const std::filesystem::path& path, Database& db,
                                          const WriteRequest& request, bool& read_only_reported) {
  auto r = apply_write_request(db, request);
  if (r) return std::nullopt;
  if (is_read_only(db)) {
    if (!std::exchange(read_only_reported, true)) {
      log_error(kWriterLog,
                "the session database {} is read-only: session changes are not saved ({})",
                path.string(), r.error().message());
    } else {
      log_debug(kWriterLog, "not saved, the database is read-only: {}", request_name(request));
    }
  } else if (std::holds_alternative<ClearAllBlocks>(request)) {
    log_warn(kLog, "[persistence] failed to clear terminal blocks on close: {}",
             r.error().message());
  } else {
    log_error(kWriterLog, "persistence write error: {}", r.error().message());
  }
  // A fresh connection clears whatever state the failure left behind; when even that
  // fails the old one is kept, so a passing lock or disk error stops nothing.
  if (auto fresh = open_db(path)) db = std::move(*fresh);
  // Asked again of the connection now in use, fresh or old, so the cause returned can differ from
  // the one logged above. The failed request is not run again on a fresh connection.
  if (is_read_only(db)) return "the session database " + path.string() + " is read-only";
  return r.error().message();
}

void writer_loop(std::filesystem::path path, Database db,
                 kelmora_common::Receiver<WriteRequest> requests, detail::WriterShared& shared) {
  bool stopping = false;
  bool all_saved = true;
  bool read_only_reported = false;
  for (;;) {
    detail::Batch batch;
    // Blocks for a first request only while running. After a Shutdown the loop just drains the
    // closed channel and ends at the first empty batch.
    if (!stopping) {
      auto first = requests.recv();
      if (!first) return;  // every sender is gone
      batch.push_back(std::move(*first));
    }
    while (auto next = requests.try_recv()) batch.push_back(std::move(*next));
    if (stopping && batch.empty()) return;

    for (const WriteRequest& request : detail::drop_superseded_layouts(std::move(batch))) {
      if (std::holds_alternative<Shutdown>(request)) {
        // Nothing sent from now on gets in; everything already queued still runs.
        if (!stopping) requests.close();
        stopping = true;
      } else if (const auto* flush = std::get_if<Flush>(&request)) {
        // A flush answers for the writes since the previous flush and starts afresh: after one
        // failed save the next flush gets false, and a second one right behind it gets true.
        fulfil(*flush, std::exchange(all_saved, true));
      } else if (auto failed = execute_logged(path, db, request, read_only_reported)) {
        all_saved = false;
        shared.set_problem(std::move(failed));
      } else {
        shared.set_problem(std::nullopt);
      }
    }
  }
}

void noop_loop(kelmora_common::Receiver<WriteRequest> requests,
               std::shared_ptr<detail::WriterShared> shared) {
  // Local count for the closing log line; the shared one also grows in send() once the loop has
  // ended. Flushes count in neither.
  std::uint64_t discarded = 0;
  while (auto request = requests.recv()) {
    if (std::holds_alternative<Shutdown>(*request)) break;
    if (const auto* flush = std::get_if<Flush>(&*request)) {
      // Nothing was saved: a caller that waits for its writes must not be told they are.
      fulfil(*flush, false);
      continue;
    }
    ++discarded;
    shared->dropped.fetch_add(1);
    log_debug(kWriterLog, "persistence unavailable: discarded {} ({} so far)",
              request_name(*request), discarded);
  }
  if (discarded > 0) {
    log_warn(kWriterLog, "persistence unavailable: {} write requests were not saved", discarded);
  }
}

}  // namespace

PersistenceWriter& PersistenceWriter::operator=(PersistenceWriter&& other) noexcept {
  if (this != &other) {
    // The old thread has to end while sender_ still leads to it; after the move, Shutdown would go
    // into the other writer's channel and the join could wait for ever.
    shutdown();
    sender_ = std::move(other.sender_);
    shared_ = std::move(other.shared_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

PersistenceWriter::~PersistenceWriter() {
  shutdown();
}

// The copy sends into the same channel but has no thread, so its destructor ends nothing. Once the
// owner has shut down, requests sent through a copy are counted as dropped.
PersistenceWriter PersistenceWriter::clone() const {
  PersistenceWriter copy;
  copy.sender_ = sender_;
  copy.shared_ = shared_;
  return copy;
}

void PersistenceWriter::send(WriteRequest request) const {
  // Taken before the request is moved into the channel, because the log line below still needs it.
  const std::string_view name = request_name(request);
  // Waits only while the channel is full; fails once the writer has ended.
  if (sender_.send(std::move(request))) return;
  if (!shared_) return;
  std::uint64_t dropped = shared_->dropped.fetch_add(1) + 1;
  if (!shared_->warned_gone.exchange(true)) {
    log_warn(kLog, "the persistence writer has stopped; write requests are no longer saved");
  }
  log_debug(kLog, "dropped {} after the writer stopped ({} so far)", name, dropped);
}

void PersistenceWriter::send_layout(SessionLayout layout) const {
  send(SaveLayout{std::move(layout)});
}

void PersistenceWriter::clear_pane_blocks(const Uuid& pane_uuid) const {
  send(ClearPaneBlocks{pane_uuid});
}

void PersistenceWriter::clear_pane_agent_blocks(const Uuid& pane_uuid) const {
  send(ClearPaneAgentBlocks{pane_uuid});
}

bool PersistenceWriter::flush() const {
  auto done = std::make_shared<std::promise<bool>>();
  std::future<bool> executed = done->get_future();
  // The promise is handed over and no reference stays here. If the writer ends with the flush
  // still queued, destroying the last reference breaks the promise and get() throws; a copy kept
  // here would leave get() waiting for ever.
  if (!sender_.send(Flush{std::move(done)})) return false;
  try {
    return executed.get();
  } catch (const std::future_error&) {
    return false;  // the writer ended before it reached the flush
  }
}

void PersistenceWriter::shutdown() {
  // False for clones and after an earlier join, so the destructor may follow an explicit
  // shutdown().
  if (!thread_.joinable()) return;
  sender_.send(Shutdown{});
  thread_.join();
}

std::optional<std::string> PersistenceWriter::save_problem() const {
  if (!shared_) return std::nullopt;
  std::lock_guard lock(shared_->problem_mutex);
  return shared_->problem;
}

// Registering does not report a problem that already exists; a caller that cares reads
// save_problem() as well.
void PersistenceWriter::observe_save_problem(std::function<void()> changed) const {
  if (!shared_) return;
  std::lock_guard lock(shared_->problem_mutex);
  shared_->problem_observers.push_back(std::move(changed));
}

std::uint64_t PersistenceWriter::dropped_requests() const {
  return shared_ ? shared_->dropped.load() : 0;
}

Result<PersistenceWriter> PersistenceWriter::launch(std::string name, std::size_t capacity,
                                                    Loop loop) {
  auto [sender, receiver] = kelmora_common::make_channel<WriteRequest>(capacity);
  PersistenceWriter writer;
  writer.sender_ = std::move(sender);
  writer.shared_ = std::make_shared<detail::WriterShared>();
  auto thread = kelmora_common::try_spawn_thread(
      std::move(name),
      [loop = std::move(loop), receiver = std::move(receiver), shared = writer.shared_]() mutable {
        loop(std::move(receiver), std::move(shared));
      });
  if (!thread) return std::unexpected(thread.error());
  writer.thread_ = std::move(*thread);
  return writer;
}

Result<PersistenceWriter> start_writer(const std::filesystem::path& db_path) {
  // Opened on the calling thread, so a failure comes back as an error before any thread exists.
  auto db = open_db(db_path);
  if (!db) return std::unexpected(db.error());
  return PersistenceWriter::launch(
      "kelmora-sqlite-writer", kWriterQueueCapacity,
      [path = db_path, db = std::move(*db)](kelmora_common::Receiver<WriteRequest> requests,
                                            std::shared_ptr<detail::WriterShared> shared) mutable {
        // The loop takes a plain reference; the `shared` parameter keeps the state alive until it
        // returns.
        writer_loop(std::move(path), std::move(db), std::move(requests), *shared);
      });
}

PersistenceWriter start_noop_writer(std::string cause) {
  log_warn(kLog, "persistence is unavailable for this run: session changes will not be saved");
  // Without even this thread every later send would wait for ever on a full channel.
  auto writer = PersistenceWriter::launch("kelmora-sqlite-writer-noop", 1, noop_loop);
  if (!writer) kelmora_common::fatal("spawn noop writer");
  // Set before the writer is handed out, so save_problem() gives the cause from the start;
  // noop_loop() never clears it.
  writer->shared_->set_problem(std::move(cause));
  return std::move(*writer);
}

}  // namespace kelmora_persistence
