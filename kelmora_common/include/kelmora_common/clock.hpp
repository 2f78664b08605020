#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kelmora_common {

// Time as timers and time-outs see it, so tests can move it by hand.
class Clock {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  using WallTime = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  virtual Instant now() const = 0;
  virtual WallTime wall_now() const = 0;
  // Blocks the caller until now() >= deadline.
  virtual void sleep_until(Instant deadline) = 0;
  void sleep_for(std::chrono::nanoseconds d) { sleep_until(now() + d); }
};

class RealClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }
  void sleep_until(Instant deadline) override;
};

// The process's real clock.
Clock& real_clock();

// A clock that moves only when told; sleepers wake when it passes their deadline.
class ManualClock final : public Clock {
 public:
  ManualClock();
  Instant now() const override;
  WallTime wall_now() const override;
  void sleep_until(Instant deadline) override;

  void advance(std::chrono::nanoseconds d);
  // Blocks until at least `count` threads are inside sleep_until, so a test can
  // advance time knowing the sleeper is already waiting.
  void wait_for_sleepers(int count) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Instant now_;
  WallTime wall_;
  int sleepers_ = 0;
};

}  // namespace kelmora_common
