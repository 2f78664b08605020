#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "kelmora/auth/model_runtime.hpp"
#include "kelmora_common/clock.hpp"

namespace kelmora::auth {

// Timers on a Clock, run by whoever calls run_due on the owning thread; background jobs
// on detached named threads.
class TimerQueue : public TaskRunner {
 public:
  explicit TimerQueue(kelmora_common::Clock& clock) : clock_(clock) {}

  void run_after(std::chrono::nanoseconds delay, std::move_only_function<void()> task) override;
  void spawn(std::string name, std::move_only_function<void()> job) override;
  kelmora_common::Clock& clock() override { return clock_; }

  // Runs the tasks that were due when called, earliest first (timers armed meanwhile
  // wait for the next call). Returns how many ran.
  std::size_t run_due();
  std::optional<kelmora_common::Clock::Instant> next_deadline() const;
  std::size_t pending() const;

 private:
  kelmora_common::Clock& clock_;
  mutable std::mutex mutex_;
  std::uint64_t sequence_ = 0;
  std::map<std::pair<kelmora_common::Clock::Instant, std::uint64_t>,
           std::move_only_function<void()>>
      timers_;
};

}  // namespace kelmora::auth
