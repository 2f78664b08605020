/*
 * Runs the MCP event loop on worker threads and blocking jobs on a second pool that grows on
 * demand. blocking_mutex_ guards the job queue, idle count and stop flag, which tie post_blocking
 * to blocking_worker. Shutdown closes the tracked objects, stops and joins the loop threads, and
 * only then stops the blocking pool.
 */
#include "runtime.hpp"

#include <signal.h>

#include <algorithm>

#include "kelmora_common/thread.hpp"

namespace kelmora::agent::mcp {
namespace {

thread_local bool t_on_runtime = false;
constexpr const char* kThreadName = "mcp-runtime";

}  // namespace

std::shared_ptr<McpRuntime> McpRuntime::create(unsigned workers) {
  auto runtime = std::shared_ptr<McpRuntime>(new McpRuntime());
  runtime->start(workers);
  return runtime;
}

void McpRuntime::start(unsigned workers) {
  // A server that exits closes the pipe we write to; that must be an error, not a signal
  // that ends the program.
  ::signal(SIGPIPE, SIG_IGN);
  if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
  guard_.emplace(io_.get_executor());
  for (unsigned i = 0; i < workers; ++i) {
    workers_.push_back(kelmora_common::spawn_thread(kThreadName, [this] {
      t_on_runtime = true;
      io_.run();
    }));
  }
}

McpRuntime::~McpRuntime() {
  std::vector<std::shared_ptr<Closable>> live;
  {
    std::lock_guard lock(track_mutex_);
    for (auto& weak : tracked_) {
      if (auto strong = weak.lock()) live.push_back(std::move(strong));
    }
    tracked_.clear();
  }
  for (auto& c : live) c->close();
  live.clear();

  guard_.reset();
  io_.stop();
  for (auto& t : workers_) t.join();

  {
    std::lock_guard lock(blocking_mutex_);
    blocking_stopped_ = true;
  }
  blocking_cv_.notify_all();
  // Once blocking_stopped_ is set, post_blocking runs jobs inline, so this vector no longer grows
  // while it is walked.
  for (auto& t : blocking_threads_) t.join();
}

bool McpRuntime::on_runtime_thread() {
  return t_on_runtime;
}

void McpRuntime::track(std::weak_ptr<Closable> closable) {
  std::lock_guard lock(track_mutex_);
  // Expired entries are swept only at the threshold, which then moves to twice the survivors, but
  // not below 64: 50 left of 64 gives 100, 10 left gives 64.
  if (tracked_.size() >= prune_at_) {
    std::erase_if(tracked_, [](const auto& w) { return w.expired(); });
    prune_at_ = std::max<std::size_t>(64, tracked_.size() * 2);
  }
  tracked_.push_back(std::move(closable));
}

void McpRuntime::post_blocking(std::move_only_function<void()> job) {
  {
    std::unique_lock lock(blocking_mutex_);
    if (!blocking_stopped_) {
      // The new job is counted before the comparison: with one idle thread a first job wakes it,
      // but a second one queued before it has woken makes 1 < 2 and starts another thread.
      blocking_jobs_.push_back(std::move(job));
      // Every queued job needs a thread of its own: a job may block for a long time.
      if (idle_blocking_ < blocking_jobs_.size()) {
        blocking_threads_.push_back(
            kelmora_common::spawn_thread(kThreadName, [this] { blocking_worker(); }));
      } else {
        blocking_cv_.notify_one();
      }
      return;
    }
  }
  job();
}

void McpRuntime::blocking_worker() {
  t_on_runtime = true;
  std::unique_lock lock(blocking_mutex_);
  for (;;) {
    if (!blocking_jobs_.empty()) {
      auto job = std::move(blocking_jobs_.front());
      blocking_jobs_.pop_front();
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
      continue;
    }
    // Tested only once the queue is empty, so jobs queued before shutdown still run.
    if (blocking_stopped_) return;
    ++idle_blocking_;
    blocking_cv_.wait(lock);
    --idle_blocking_;
  }
}

}  // namespace kelmora::agent::mcp
