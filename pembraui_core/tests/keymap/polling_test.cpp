// Timed polling loops over channels, driven by a manual clock.

#include <gtest/gtest.h>

#include "../support.hpp"
#include "pembraui_core/core/polling.hpp"

namespace pembraui_core::core::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Runs `poll_channel` on a model under a clock that moves only when a test advances it, so each
// check of the channel happens at a known moment. `start` hands the receiver to the loop, `tick`
// lets time pass and runs what is due, and `seen` records the callbacks in order. The last test
// covers `RefreshCoalescer`, which needs neither clock nor model.
class PollingTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    model = add_counter("poller");
  }
  // Starts a loop over `rx` whose value handler answers with `next`.
  void start(kelmora_common::Receiver<int> rx, PollNext next) {
    app().update([&](AppContext& cx) {
      cx.update_model(model, [&](Counter&, ModelContext<Counter>& mcx) {
        poll_channel(
            mcx, 20ms, std::move(rx),
            [this, next](Counter& c, int value, ModelContext<Counter>&) {
              c.value += value;
              seen.push_back("value " + std::to_string(value));
              return next;
            },
            [this](Counter&, ModelContext<Counter>&) { seen.push_back("closed"); });
      });
    });
  }
  // The clock moves first, since timers run only once they are due. The default step is exactly
  // one polling period.
  void tick(std::chrono::nanoseconds d = 20ms) {
    clock.advance(d);
    loop->run_until_idle();
  }

  ModelHandle<Counter> model;
  std::vector<std::string> seen;
};

TEST_F(PollingTest, ChecksOncePerPeriodUntilAValueArrives) {
  auto [tx, rx] = kelmora_common::make_channel<int>();
  start(std::move(rx), PollNext::Stop);
  tick();
  // 39 ms have now passed, 1 ms short of the second check.
  tick(19ms);
  EXPECT_TRUE(seen.empty());
  ASSERT_TRUE(tx.send(5));
  ASSERT_TRUE(tx.send(6));
  // Not before the next period is over.
  EXPECT_TRUE(seen.empty());
  tick(1ms);
  EXPECT_THAT(seen, ElementsAre("value 5"));
  // Stopped: the second value is never taken, and the receiver is gone.
  tick();
  tick();
  EXPECT_THAT(seen, ElementsAre("value 5"));
  // Sending fails once the receiver is destroyed, which shows that the stopped loop let go of it.
  EXPECT_FALSE(tx.send(7));
}

TEST_F(PollingTest, AgainKeepsTheReceiverAndClosedIsReportedOnce) {
  auto [tx, rx] = kelmora_common::make_channel<int>();
  start(std::move(rx), PollNext::Again);
  ASSERT_TRUE(tx.send(1));
  ASSERT_TRUE(tx.send(2));
  // Each period takes one value even when more are waiting, so two values need two ticks.
  tick();
  tick();
  { auto gone = std::move(tx); }
  tick();
  tick();
  tick();
  EXPECT_THAT(seen, ElementsAre("value 1", "value 2", "closed"));
  app().update([&](AppContext& cx) { EXPECT_EQ(cx.read_model(model).value, 3); });
}

TEST_F(PollingTest, ReleasedModelEndsTheLoopAndReleasesTheReceiver) {
  auto [tx, rx] = kelmora_common::make_channel<int>();
  start(std::move(rx), PollNext::Again);
  // This drops the only handle the test holds, and the loop must not keep the model alive by
  // itself.
  model = ModelHandle<Counter>();
  loop->run_until_idle();
  tick();
  tick();
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(tx.send(1));
}

TEST(RefreshCoalescer, RequestsDuringARefreshBecomeOneFollowUpOfTheLatestTarget) {
  RefreshCoalescer<std::string> refresh;
  // True tells the caller to start a refresh; false means one is running and the target has been
  // noted.
  EXPECT_TRUE(refresh.request("/a"));
  EXPECT_FALSE(refresh.request("/b"));
  EXPECT_FALSE(refresh.request("/c"));
  // Returns the target to refresh next, here the latest one, with "/b" dropped. The refresh still
  // counts as running until a call finds nothing waiting.
  EXPECT_EQ(refresh.complete(), "/c");
  EXPECT_TRUE(refresh.in_flight());
  EXPECT_EQ(refresh.complete(), std::nullopt);
  EXPECT_FALSE(refresh.in_flight());
  EXPECT_TRUE(refresh.request("/d"));
}

}  // namespace
}  // namespace pembraui_core::core::testing
