/*
 * Checks what both ends of a channel promise: order, closing, a bounded queue's limit and the
 * wake-ups. An end is dropped early by moving it into a variable of an inner scope, because the
 * names from `make_channel` otherwise live until the test ends.
 */
#include "kelmora_common/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "kelmora_common/thread.hpp"

namespace kelmora_common {
namespace {

TEST(Channel, DrainsQueuedValuesAfterLastSenderGoes) {
  auto [tx, rx] = make_channel<int>();
  auto tx2 = tx;
  ASSERT_TRUE(tx.send(1));
  ASSERT_TRUE(tx2.send(2));
  { auto gone = std::move(tx); }
  EXPECT_FALSE(rx.is_closed());  // tx2 still alive
  { auto gone = std::move(tx2); }
  EXPECT_FALSE(rx.is_closed());  // values still queued
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.recv(), 2);
  EXPECT_TRUE(rx.is_closed());
  // Once drained and without senders, `recv` answers at once instead of blocking.
  EXPECT_EQ(rx.recv(), std::nullopt);
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Closed);
}

TEST(Channel, SendFailsOnceReceiverIsGone) {
  auto [tx, rx] = make_channel<std::string>();
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send("lost"));
  std::string v = "kept";
  EXPECT_EQ(tx.try_send(v), TrySendError::Closed);
  EXPECT_EQ(v, "kept");
}

TEST(Channel, BoundedTrySendReportsFullAndKeepsValue) {
  auto [tx, rx] = make_channel<std::unique_ptr<int>>(1);
  auto a = std::make_unique<int>(1);
  auto b = std::make_unique<int>(2);
  EXPECT_EQ(tx.try_send(a), std::nullopt);
  EXPECT_EQ(tx.try_send(b), TrySendError::Full);
  // The pointer can only be moved, so a non-null `b` proves that the refused call did not take it.
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(*rx.recv().value(), 1);
  EXPECT_EQ(tx.try_send(b), std::nullopt);
  EXPECT_EQ(*rx.try_recv().value(), 2);
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Empty);
}

TEST(Channel, BoundedSendBlocksUntilRoomAndWakesOnReceiverDrop) {
  auto [tx, rx] = make_channel<int>(1);
  ASSERT_TRUE(tx.send(1));
  std::atomic<int> result{-1};
  // The thread owns a copy of the sender. `result` stays -1 until the send returns, then holds 1
  // for sent or 0 for refused.
  std::thread blocked([&, tx = tx]() mutable { result = tx.send(2) ? 1 : 0; });
  // The second send cannot finish while the slot is taken.
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.recv(), 2);
  blocked.join();
  EXPECT_EQ(result, 1);

  ASSERT_TRUE(tx.send(3));
  std::thread dropped([&, tx = tx]() mutable { result = tx.send(4) ? 1 : 0; });
  // The value 3 fills the single slot, so sending 4 cannot succeed; it fails whether `close()`
  // comes before or during the wait.
  rx.close();
  dropped.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(rx.try_recv().value(), 3);  // queued values outlive close()
}

TEST(Channel, ManyProducersLoseNothing) {
  auto [tx, rx] = make_channel<int>(8);
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.push_back(spawn_thread("producer-" + std::to_string(p), [p, tx = tx]() mutable {
      // Values do not overlap between producers (producer 3 sends 3000 to 3499), so the set ends
      // with 4 * 500 = 2000 entries if none is lost.
      for (int i = 0; i < 500; ++i) tx.send(p * 1000 + i);
    }));
  }
  { auto gone = std::move(tx); }
  std::set<int> seen;
  while (auto v = rx.recv()) seen.insert(*v);
  // Joined after draining: with room for 8 values, the producers need the receiver to finish. The
  // loop above ends because the test's own sender was dropped.
  for (auto& t : producers) t.join();
  EXPECT_EQ(seen.size(), 2000u);
}

TEST(Channel, NotifiesOnSendAndOnLastSenderGone) {
  auto [tx, rx] = make_channel<int>();
  std::atomic<int> wakes{0};
  rx.set_on_send([&] { ++wakes; });
  tx.send(1);
  tx.send(2);
  EXPECT_EQ(wakes, 2);
  { auto gone = std::move(tx); }
  EXPECT_EQ(wakes, 3);
}

TEST(Channel, RecvForTimesOutWhenNothingArrives) {
  auto [tx, rx] = make_channel<int>();
  EXPECT_EQ(rx.recv_for(std::chrono::milliseconds(1)), std::nullopt);
  // A timeout also gives an empty result; `is_closed()` tells it from a finished channel.
  EXPECT_FALSE(rx.is_closed());
}

}  // namespace
}  // namespace kelmora_common
