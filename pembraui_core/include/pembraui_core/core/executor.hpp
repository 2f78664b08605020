#pragma once

// The background executor: a fixed pool of worker threads named
// "background-executor-N" (N from one process-wide counter, never reused) that runs
// move-only jobs. It knows nothing of models, views or the main thread: results
// travel back through the dispatcher (see AppContext's spawn operations).

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "pembraui_core/core/ids.hpp"

namespace pembraui_core::core {

using Job = UniqueFunction<void()>;

class BackgroundExecutor {
 public:
  // `workers` 0 means one per logical processor.
  explicit BackgroundExecutor(std::size_t workers = 0);
  ~BackgroundExecutor();
  BackgroundExecutor(const BackgroundExecutor&) = delete;
  BackgroundExecutor& operator=(const BackgroundExecutor&) = delete;

  // Queues the job. After shutdown the job is dropped unrun (its destructor runs on
  // the calling thread), one error is logged and the answer is false.
  bool spawn(Job job);

  // Stops taking jobs, drops those not started, waits for running ones and joins the
  // workers. Jobs whose destruction spawns more work find the executor shut down.
  void shutdown();
  bool is_shut_down() const { return shut_down_.load(); }
  std::size_t worker_count() const { return worker_count_; }

  // The next worker name; each call takes the next counter value.
  static std::string thread_name();

 private:
  void run_worker();

  std::size_t worker_count_;
  std::atomic<bool> shut_down_{false};
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// What a long job looks at to learn that its task was aborted.
class CancelToken {
 public:
  CancelToken() = default;
  explicit CancelToken(std::shared_ptr<const std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  bool cancelled() const { return flag_ && flag_->load(); }

 private:
  std::shared_ptr<const std::atomic<bool>> flag_;
};

}  // namespace pembraui_core::core
