#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include "kelmora_common/error.hpp"

namespace kelmora::agent::mcp {

// The longest message a server may send over any transport; what waits in memory for one
// connection stays within a small multiple of it.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{16} << 20;

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

inline Deadline deadline_after(std::chrono::milliseconds timeout) {
  if (timeout.count() <= 0) return std::nullopt;
  return Clock::now() + timeout;
}

// Something the runtime closes when it shuts down, so that every coroutine waiting on
// it wakes and ends.
class Closable {
 public:
  virtual ~Closable() = default;
  virtual void close() = 0;
};

// The MCP client's own event loop: one io_context run by worker threads and a pool for
// blocking work, every thread named "mcp-runtime".
class McpRuntime {
 public:
  static std::shared_ptr<McpRuntime> create(unsigned workers = 0);
  ~McpRuntime();
  McpRuntime(const McpRuntime&) = delete;
  McpRuntime& operator=(const McpRuntime&) = delete;

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }

  // True on the runtime's own threads, where block_on must not be used.
  static bool on_runtime_thread();

  // Runs `job` on the blocking pool (inline once the runtime has shut down).
  void post_blocking(std::move_only_function<void()> job);

  void track(std::weak_ptr<Closable> closable);

  // Runs `task` on the runtime and waits for it on the calling (non-runtime) thread.
  template <typename T>
  T block_on(asio::awaitable<T> task);

 private:
  McpRuntime() = default;
  void start(unsigned workers);
  void blocking_worker();

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  std::vector<std::thread> workers_;

  std::mutex blocking_mutex_;
  std::condition_variable blocking_cv_;
  std::deque<std::move_only_function<void()>> blocking_jobs_;
  std::vector<std::thread> blocking_threads_;
  std::size_t idle_blocking_ = 0;
  bool blocking_stopped_ = false;

  std::mutex track_mutex_;
  std::vector<std::weak_ptr<Closable>> tracked_;
  std::size_t prune_at_ = 64;
};

// A thread-safe queue whose receiver is a coroutine. Multi-producer, one consumer at a
// time; `capacity` 0 means unbounded.
template <typename T>
class Mailbox : public Closable, public std::enable_shared_from_this<Mailbox<T>> {
 public:
  enum class Push { Ok, Full, Closed };
  enum class Wait { Value, Closed, TimedOut };

  static std::shared_ptr<Mailbox> create(McpRuntime& runtime, std::size_t capacity = 0) {
    auto box = std::shared_ptr<Mailbox>(new Mailbox(runtime, capacity));
    runtime.track(box);
    return box;
  }

  Push try_push(T value) {
    std::vector<std::move_only_function<void()>> wake;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return Push::Closed;
      if (capacity_ != 0 && queue_.size() >= capacity_) return Push::Full;
      queue_.push_back(std::move(value));
      wake = take_waiters();
    }
    for (auto& w : wake) w();
    return Push::Ok;
  }

  // Waits while a bounded mailbox is full; false when it is closed.
  asio::awaitable<bool> push(T value) {
    for (;;) {
      std::uint64_t seen;
      {
        std::lock_guard lock(mutex_);
        if (closed_) co_return false;
        if (capacity_ == 0 || queue_.size() < capacity_) break;
        seen = version_;
      }
      co_await wait_change(seen, std::nullopt);
    }
    co_return try_push(std::move(value)) == Push::Ok;
  }

  // The next value; nullopt once closed and drained.
  asio::awaitable<std::optional<T>> recv() {
    auto r = co_await recv_until(std::nullopt);
    if (!r) co_return std::nullopt;
    co_return std::move(*r);
  }

  asio::awaitable<std::expected<T, Wait>> recv_until(Deadline deadline) {
    for (;;) {
      std::uint64_t seen;
      {
        std::lock_guard lock(mutex_);
        if (!queue_.empty()) {
          T value = std::move(queue_.front());
          queue_.pop_front();
          auto wake = take_waiters();
          for (auto& w : wake) w();
          co_return value;
        }
        if (closed_) co_return std::unexpected(Wait::Closed);
        if (deadline && Clock::now() >= *deadline) co_return std::unexpected(Wait::TimedOut);
        seen = version_;
      }
      co_await wait_change(seen, deadline);
    }
  }

  void close() override {
    std::vector<std::move_only_function<void()>> wake;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      closed_ = true;
      wake = take_waiters();
    }
    for (auto& w : wake) w();
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  Mailbox(McpRuntime& runtime, std::size_t capacity)
      : executor_(runtime.executor()), capacity_(capacity) {}

  // Called with the lock held.
  std::vector<std::move_only_function<void()>> take_waiters() {
    ++version_;
    return std::exchange(waiters_, {});
  }

  // Resumes once the mailbox changed after `seen`, or at the deadline.
  asio::awaitable<void> wait_change(std::uint64_t seen, Deadline deadline) {
    auto self = this->shared_from_this();
    // g++ 12 destroys a closure passed as a temporary inside co_await twice: every
    // closure handed to a coroutine call is named first.
    auto initiation = [this, seen, deadline](auto handler) {
      start_wait(std::move(handler), seen, deadline);
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiation),
                                                                         asio::use_awaitable);
  }

  template <typename Handler>
  void start_wait(Handler handler, std::uint64_t seen, Deadline deadline) {
    struct Once {
      std::mutex mutex;
      std::move_only_function<void()> resume;
      std::shared_ptr<asio::steady_timer> timer;
    };
    auto once = std::make_shared<Once>();
    auto executor = asio::get_associated_executor(handler, executor_);
    once->resume = [h = std::move(handler), executor]() mutable {
      asio::post(executor, std::move(h));
    };
    auto fire = [once](bool from_timer) {
      std::move_only_function<void()> resume;
      std::shared_ptr<asio::steady_timer> timer;
      {
        std::lock_guard lock(once->mutex);
        resume = std::move(once->resume);
        once->resume = nullptr;
        timer = std::move(once->timer);
      }
      if (timer && !from_timer) asio::post(timer->get_executor(), [timer] { timer->cancel(); });
      if (resume) resume();
    };
    if (deadline) {
      auto timer = std::make_shared<asio::steady_timer>(asio::make_strand(executor_), *deadline);
      {
        std::lock_guard lock(once->mutex);
        once->timer = timer;
      }
      timer->async_wait([fire](std::error_code ec) {
        if (!ec) fire(true);
      });
    }
    std::unique_lock lock(mutex_);
    if (version_ != seen || closed_) {
      lock.unlock();
      fire(false);
      return;
    }
    waiters_.push_back([fire] { fire(false); });
  }

  asio::any_io_executor executor_;
  mutable std::mutex mutex_;
  std::deque<T> queue_;
  std::size_t capacity_;
  bool closed_ = false;
  std::uint64_t version_ = 0;
  std::vector<std::move_only_function<void()>> waiters_;
};

// Runs `fn` on the blocking pool and resumes with its result (a Result<...>).
template <typename F>
auto run_blocking(McpRuntime& runtime, F fn) -> asio::awaitable<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto box = Mailbox<R>::create(runtime, 1);
  auto job = [box, fn = std::move(fn)]() mutable { box->try_push(fn()); };
  runtime.post_blocking(std::move(job));
  auto result = co_await box->recv();
  if (!result) co_return std::unexpected(kelmora_common::Error("mcp runtime", "shutting down"));
  co_return std::move(*result);
}

// What a task that ended with an exception gives its waiter.
template <typename T>
T failed_task_value(const std::string& what) {
  if constexpr (std::is_constructible_v<T, std::unexpected<kelmora_common::Error>>) {
    return T(std::unexpected(kelmora_common::Error("mcp task", what)));
  } else if constexpr (requires { typename T::error_type; }) {
    return T(std::unexpected(typename T::error_type{"mcp task: " + what}));
  } else {
    return T{};
  }
}

template <typename T>
T McpRuntime::block_on(asio::awaitable<T> task) {
  // Waiting on the runtime from one of its own threads could wait for itself.
  if (on_runtime_thread())
    return failed_task_value<T>("cannot wait on the MCP runtime from its own thread");
  std::promise<T> promise;
  auto future = promise.get_future();
  asio::co_spawn(io_, std::move(task), [&promise](std::exception_ptr error, T value) {
    if (!error) {
      promise.set_value(std::move(value));
      return;
    }
    std::string what = "unknown failure";
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    promise.set_value(failed_task_value<T>(what));
  });
  return future.get();
}

}  // namespace kelmora::agent::mcp
