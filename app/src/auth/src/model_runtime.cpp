#include "kelmora/auth/testing/timer_queue.hpp"

#include "kelmora_common/thread.hpp"

namespace kelmora::auth {

void TimerQueue::run_after(std::chrono::nanoseconds delay, std::move_only_function<void()> task) {
  std::lock_guard lock(mutex_);
  timers_.emplace(std::make_pair(clock_.now() + delay, sequence_++), std::move(task));
}

void TimerQueue::spawn(std::string name, std::move_only_function<void()> job) {
  kelmora_common::spawn_thread(std::move(name), std::move(job)).detach();
}

std::size_t TimerQueue::run_due() {
  const auto now = clock_.now();
  std::uint64_t limit = 0;
  {
    std::lock_guard lock(mutex_);
    limit = sequence_;
  }
  std::size_t ran = 0;
  for (;;) {
    std::move_only_function<void()> task;
    {
      std::lock_guard lock(mutex_);
      auto it = timers_.begin();
      while (it != timers_.end() && it->first.first <= now && it->first.second >= limit) ++it;
      if (it == timers_.end() || it->first.first > now) break;
      task = std::move(it->second);
      timers_.erase(it);
    }
    task();
    ++ran;
  }
  return ran;
}

std::optional<kelmora_common::Clock::Instant> TimerQueue::next_deadline() const {
  std::lock_guard lock(mutex_);
  if (timers_.empty()) return std::nullopt;
  return timers_.begin()->first.first;
}

std::size_t TimerQueue::pending() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

}  // namespace kelmora::auth
