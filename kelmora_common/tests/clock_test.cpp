/*
 * Drives a clock by hand, so that ten seconds of sleep pass without waiting.
 */
#include "kelmora_common/clock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kelmora_common {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, SleeperWakesOnlyWhenDeadlinePasses) {
  ManualClock clock;
  auto start = clock.now();
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    clock.sleep_for(10s);
    woke = true;
  });
  // Without this, `advance` could run before the sleeper fixes its deadline, which would then lie
  // beyond the 10 seconds advanced, and `join` would hang.
  clock.wait_for_sleepers(1);
  clock.advance(9s);
  EXPECT_FALSE(woke);
  clock.advance(1s);
  sleeper.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(clock.now() - start, 10s);
}

TEST(ManualClock, WallTimeMovesWithAdvance) {
  ManualClock clock;
  auto wall = clock.wall_now();
  clock.advance(90s);
  EXPECT_EQ(clock.wall_now() - wall, 90s);
}

}  // namespace
}  // namespace kelmora_common
