/*
 * Offers two clocks behind one interface: one blocks the calling thread for real, the other stands
 * still until advance() moves it. In the manual clock one mutex guards both times and the sleeper
 * count, and one condition variable wakes sleepers as well as wait_for_sleepers().
 */
#include "kelmora_common/clock.hpp"

#include <thread>

namespace kelmora_common {

void RealClock::sleep_until(Instant deadline) {
  std::this_thread::sleep_until(deadline);
}

Clock& real_clock() {
  static RealClock clock;
  return clock;
}

// Start far from the epoch so that "deadline - duration" never underflows in callers.
ManualClock::ManualClock()
    : now_(Instant{} + std::chrono::hours(24)),
      wall_(WallTime{} + std::chrono::seconds(1'800'000'000)) {}

Clock::Instant ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

Clock::WallTime ManualClock::wall_now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

void ManualClock::sleep_until(Instant deadline) {
  std::unique_lock lock(mutex_);
  ++sleepers_;
  // wait_for_sleepers() waits on this same variable for the count just raised.
  changed_.notify_all();
  changed_.wait(lock, [&] { return now_ >= deadline; });
  --sleepers_;
}

void ManualClock::advance(std::chrono::nanoseconds d) {
  {
    std::lock_guard lock(mutex_);
    now_ += d;
    wall_ += std::chrono::duration_cast<WallTime::duration>(d);
  }
  changed_.notify_all();
}

void ManualClock::wait_for_sleepers(int count) const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return sleepers_ >= count; });
}

}  // namespace kelmora_common
