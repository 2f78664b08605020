#pragma once

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "kelmora/auth/testing/timer_queue.hpp"
#include "kelmora_common/clock.hpp"

namespace kelmora::testing {

// A TimerQueue on a manual clock whose background jobs are joinable, so a test can let
// every job finish before the next timer looks at its channel.
class TestRunner : public auth::TimerQueue {
 public:
  explicit TestRunner(kelmora_common::ManualClock& clock) : TimerQueue(clock), clock_(clock) {}
  ~TestRunner() override { join_jobs(); }

  void spawn(std::string name, std::move_only_function<void()> job) override {
    std::lock_guard lock(mutex_);
    names_.push_back(std::move(name));
    threads_.emplace_back(std::move(job));
  }

  void join_jobs() {
    for (;;) {
      std::vector<std::thread> running;
      {
        std::lock_guard lock(mutex_);
        running.swap(threads_);
      }
      if (running.empty()) return;
      for (auto& t : running) t.join();
    }
  }

  // Moves time forward by `d`, running every timer that falls due on the way, each after
  // the jobs started so far have finished.
  void advance(std::chrono::nanoseconds d) {
    const auto target = clock_.now() + d;
    for (;;) {
      join_jobs();
      auto next = next_deadline();
      if (!next || *next > target) break;
      if (*next > clock_.now()) clock_.advance(*next - clock_.now());
      run_due();
    }
    if (target > clock_.now()) clock_.advance(target - clock_.now());
    join_jobs();
    run_due();
  }

  std::size_t spawned(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& s : names_) n += s == name;
    return n;
  }

 private:
  kelmora_common::ManualClock& clock_;
  mutable std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::vector<std::string> names_;
};

}  // namespace kelmora::testing
