#include "event_loop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace kelmora_pty::detail {
namespace {

struct Recorded {
  std::vector<std::size_t> chunks;
  int notifies = 0;
};

OutputCallbacks recording(Recorded& rec, std::optional<std::size_t> threshold) {
  return OutputCallbacks{
      .on_output = [&rec](std::span<const std::uint8_t> chunk) -> std::size_t {
        rec.chunks.push_back(chunk.size());
        return chunk.size();
      },
      .notify_threshold = [threshold] { return threshold; },
      .notify = [&rec] { ++rec.notifies; },
  };
}

TEST(DeliverOutput, CutsOneReadIntoBoundedChunksEachFollowedByTheCheck) {
  Recorded rec;
  auto callbacks = recording(rec, std::nullopt);
  std::vector<std::uint8_t> bytes(20000, 'x');
  deliver_output(bytes, callbacks);
  EXPECT_EQ(rec.chunks, (std::vector<std::size_t>{8192, 8192, 3616}));
  EXPECT_EQ(rec.notifies, 3);
}

TEST(DeliverOutput, NotifiesOnlyAboveTheThreshold) {
  struct Case {
    std::size_t size;
    int notifies;
  };
  for (const Case c : {Case{5, 0}, Case{10, 0}, Case{11, 1}}) {
    Recorded rec;
    auto callbacks = recording(rec, 10);
    std::vector<std::uint8_t> bytes(c.size, 'x');
    deliver_output(bytes, callbacks);
    EXPECT_EQ(rec.notifies, c.notifies) << c.size << " bytes";
  }
}

TEST(Poller, ReportsPostsWakesAndAWatchedFdOnce) {
  auto poller = Poller::create();
  ASSERT_TRUE(poller.has_value()) << poller.error().message();
  std::vector<ReadinessEvent> events;

  (*poller)->wake();
  ASSERT_TRUE((*poller)->wait(events, kMaxEvents, std::nullopt));
  EXPECT_TRUE(events.empty()) << "a wake carries no event";

  const ReadinessEvent io{.key = kPtyIoKey, .readable = true, .writable = true};
  (*poller)->post(io);
  (*poller)->post(io);
  ASSERT_TRUE((*poller)->wait(events, kMaxEvents, std::nullopt));
  EXPECT_EQ(events, (std::vector<ReadinessEvent>{io, io}));

  // A watched fd that is readable already is reported at once, then only once.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  ASSERT_EQ(::write(write_end.get(), "x", 1), 1);
  const ReadinessEvent exit_event{.key = kChildExitKey, .readable = true};
  ASSERT_TRUE((*poller)->watch_readable(read_end.get(), exit_event));
  events.clear();
  ASSERT_TRUE((*poller)->wait(events, kMaxEvents, std::nullopt));
  EXPECT_EQ(events, (std::vector<ReadinessEvent>{exit_event}));
  events.clear();
  ASSERT_TRUE((*poller)->wait(events, kMaxEvents, std::chrono::milliseconds(0)));
  EXPECT_TRUE(events.empty());
}

// A post from another thread must reach a waiter however the two meet: while the waiter
// still watches the queue after earlier posts, just as it goes to block, or long after it
// blocked. One post at a time, each answered before the next, so a single lost signal
// leaves the waiter blocked with the post unseen.
TEST(Poller, EveryPostFromAnotherThreadReachesTheWaiter) {
  auto created = Poller::create();
  ASSERT_TRUE(created.has_value()) << created.error().message();
  std::shared_ptr<Poller> poller = *created;
  const ReadinessEvent io{.key = kPtyIoKey, .readable = true};
  constexpr int kPosts = 400;
  std::atomic<int> seen{0};
  std::atomic<bool> stop{false};
  std::thread waiter([&] {
    std::vector<ReadinessEvent> events;
    while (!stop.load()) {
      events.clear();
      if (!poller->wait(events, kMaxEvents, std::nullopt)) return;
      for (const ReadinessEvent& ev : events) {
        if (ev == io) seen.fetch_add(1);
      }
    }
  });
  // Pauses around the waiter's watching spell (tens of microseconds) and well past it.
  const std::chrono::microseconds pauses[] = {
      std::chrono::microseconds(0), std::chrono::microseconds(20), std::chrono::microseconds(60),
      std::chrono::microseconds(300), std::chrono::microseconds(3000)};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int posted = 0;
  for (; posted < kPosts; ++posted) {
    std::this_thread::sleep_for(pauses[posted % std::size(pauses)]);
    poller->post(io);
    while (seen.load() <= posted && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    if (seen.load() <= posted) break;
  }
  const int seen_then = seen.load();
  stop.store(true);
  poller->wake();
  waiter.join();
  EXPECT_EQ(posted, kPosts) << "post " << posted + 1 << " (after a pause of "
                            << pauses[posted % std::size(pauses)].count()
                            << " us) was not seen within 60 s; the waiter had seen " << seen_then;
}

}  // namespace
}  // namespace kelmora_pty::detail
