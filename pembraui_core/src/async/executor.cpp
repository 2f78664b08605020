/*
 * Runs jobs on a fixed pool of threads that share one mutex-guarded queue, first in, first out.
 * spawn appends a job and wakes one worker; run_worker takes the front job under the lock and runs
 * it with the lock released. shutdown sets the stopping flag once, discards the jobs still queued
 * and joins the threads, so it waits for jobs already running.
 */
#include "pembraui_core/core/executor.hpp"

#include <string>

#include "kelmora_common/log.hpp"
#include "kelmora_common/thread.hpp"

namespace pembraui_core::core {

namespace {
constexpr std::string_view kExecutorLog = "pembraui_core::async::native::executor";
std::atomic<std::uint64_t> g_thread_counter{0};
}  // namespace

std::string BackgroundExecutor::thread_name() {
  return "background-executor-" + std::to_string(g_thread_counter.fetch_add(1));
}

// Zero workers asks for one per hardware thread; hardware_concurrency may itself return 0, so max
// keeps at least one.
BackgroundExecutor::BackgroundExecutor(std::size_t workers)
    : worker_count_(workers != 0 ? workers : std::max(1u, std::thread::hardware_concurrency())) {
  workers_.reserve(worker_count_);
  for (std::size_t i = 0; i < worker_count_; ++i) {
    workers_.push_back(kelmora_common::spawn_thread(thread_name(), [this] { run_worker(); }));
  }
}

BackgroundExecutor::~BackgroundExecutor() {
  shutdown();
}

bool BackgroundExecutor::spawn(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      jobs_.push_back(std::move(job));
      ready_.notify_one();
      return true;
    }
  }
  kelmora_common::log_error(kExecutorLog,
                            "tried to spawn a background task after the executor was shut down");
  // Destroy the refused job after the lock is released, since its destructor may call spawn again.
  job = nullptr;
  return false;
}

void BackgroundExecutor::shutdown() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    // Read as shut down before anything is destroyed, so destructors that spawn are
    // refused instead of reaching a half-stopped pool.
    stopping_ = true;
    shut_down_.store(true);
    dropped.swap(jobs_);
  }
  ready_.notify_all();
  // Job destructors run outside the lock for the same reason: one that calls spawn would deadlock
  // on mutex_.
  dropped.clear();
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  workers_.clear();
}

void BackgroundExecutor::run_worker() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      // shutdown empties the queue in the same locked step that sets stopping_, so an empty queue
      // here means the pool is stopping.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace pembraui_core::core
