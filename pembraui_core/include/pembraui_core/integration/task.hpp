#pragma once

// The integration driver's coroutines. A `Task<T>` starts when it is awaited and resumes
// its awaiter when it ends; `spawn_task` starts one that nobody awaits. Waits suspend on
// the dispatcher's deadline queue, so the main thread keeps handling events and drawing
// frames meanwhile and every resumption runs on the main thread between updates.

#include <chrono>
#include <coroutine>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "pembraui_core/core/platform.hpp"

namespace pembraui_core::integration {

template <typename T>
class Task;

namespace detail {

struct FinalAwaiter {
  bool await_ready() const noexcept { return false; }
  template <typename Promise>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> h) const noexcept {
    auto next = h.promise().continuation;
    return next ? next : std::noop_coroutine();
  }
  void await_resume() const noexcept {}
};

struct PromiseBase {
  std::coroutine_handle<> continuation;
  std::suspend_always initial_suspend() const noexcept { return {}; }
  FinalAwaiter final_suspend() const noexcept { return {}; }
  // Our code does not throw; a throw from a test callback is a broken test.
  void unhandled_exception() const noexcept { std::terminate(); }
};

template <typename T>
struct ValuePromise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object();
  void return_value(T v) { value = std::move(v); }
};

struct VoidPromise : PromiseBase {
  Task<void> get_return_object();
  void return_void() const noexcept {}
};

template <typename T>
using PromiseOf = std::conditional_t<std::is_void_v<T>, VoidPromise, ValuePromise<T>>;

}  // namespace detail

template <typename T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::PromiseOf<T>;

  explicit Task(std::coroutine_handle<promise_type> h) : handle_(h) {}
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&&) = delete;
  ~Task() {
    if (handle_) handle_.destroy();
  }

  bool await_ready() const noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiter) noexcept {
    handle_.promise().continuation = awaiter;
    return handle_;
  }
  T await_resume() {
    if constexpr (!std::is_void_v<T>) return std::move(*handle_.promise().value);
  }

 private:
  std::coroutine_handle<promise_type> handle_;
};

template <typename T>
Task<T> detail::ValuePromise<T>::get_return_object() {
  return Task<T>(std::coroutine_handle<ValuePromise<T>>::from_promise(*this));
}
inline Task<void> detail::VoidPromise::get_return_object() {
  return Task<void>(std::coroutine_handle<VoidPromise>::from_promise(*this));
}

// Runs `task` to its end with nobody awaiting it; its frame is freed when it ends.
void spawn_task(Task<void> task);

// Suspends until the dispatcher's clock reaches now + `delay`. A dispatcher that no
// longer takes work never resumes the waiter (the process is ending).
class Sleep {
 public:
  Sleep(core::Dispatcher& dispatcher, std::chrono::nanoseconds delay)
      : dispatcher_(dispatcher), delay_(delay) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    (void)dispatcher_.dispatch_at(dispatcher_.clock().now() + delay_, [h] { h.resume(); });
  }
  void await_resume() const noexcept {}

 private:
  core::Dispatcher& dispatcher_;
  std::chrono::nanoseconds delay_;
};

// One frame at 60 Hz: the tick of every poll of the driver.
inline constexpr std::chrono::nanoseconds kFrameTick{16'666'000};

}  // namespace pembraui_core::integration
