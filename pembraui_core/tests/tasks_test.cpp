// The background executor and work spawned from model and view contexts.

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <set>

#include "kelmora_common/testing/log_capture.hpp"
#include "kelmora_common/thread.hpp"
#include "support.hpp"

namespace pembraui_core::core::testing {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

TEST(BackgroundExecutor, NamesEveryWorkerUniquely) {
  std::set<std::string> names;
  std::mutex mutex;
  {
    BackgroundExecutor executor(3);
    EXPECT_EQ(executor.worker_count(), 3u);
    // Each job waits at the latch until all three have arrived, so no worker can take a second job
    // and three names mean three workers. The test thread only waits and does not count down.
    std::latch all(3);
    for (int i = 0; i < 3; ++i) {
      executor.spawn([&] {
        {
          std::lock_guard lock(mutex);
          // The name goes in before the job arrives at the latch, so the set is complete once the
          // test thread gets past its own wait.
          names.insert(kelmora_common::current_thread_name());
        }
        all.arrive_and_wait();
      });
    }
    all.wait();
  }
  ASSERT_EQ(names.size(), 3u);
  for (const auto& name : names) EXPECT_TRUE(name.starts_with("background-executor-")) << name;
  EXPECT_EQ(BackgroundExecutor(1).worker_count(), 1u);
}

// Runs a callback when destroyed, to see where dropped jobs go.
struct OnDrop {
  std::function<void()> fn;
  OnDrop(std::function<void()> f) : fn(std::move(f)) {}
  // A moved-from std::function may still hold its target, so it is replaced with null by hand.
  // That way the callback runs once, for the guard that ends up owning it. Declaring this
  // constructor also removes copying, which makes a job that captures a guard move-only.
  OnDrop(OnDrop&& other) noexcept : fn(std::exchange(other.fn, nullptr)) {}
  ~OnDrop() {
    if (fn) fn();
  }
};

TEST(BackgroundExecutor, RefusesWorkAfterShutdownAndDropsItUnrun) {
  BackgroundExecutor executor(1);
  std::promise<void> release;
  // The future is shared so that the job can capture its own copy by value.
  auto blocked = release.get_future().share();
  std::atomic<bool> started{false};
  // Occupies the only worker until release is set, which keeps the next job in the queue,
  // unstarted, while shutdown begins.
  executor.spawn([&started, blocked] {
    started = true;
    blocked.wait();
  });
  while (!started) std::this_thread::yield();
  // A queued job whose destruction tries to spawn more: refused, not crashed.
  bool nested_accepted = true;
  // The flag starts as true and only this guard can clear it, so a false value at the end shows
  // both that the queued job was destroyed and that its nested spawn was refused.
  executor.spawn([guard = OnDrop([&] { nested_accepted = executor.spawn([] {}); })] {});
  // Shutdown gets its own thread because the worker stays blocked until this thread sets release
  // further down. Calling it here could wait forever.
  std::thread stopper([&] { executor.shutdown(); });
  while (!executor.is_shut_down()) std::this_thread::yield();
  bool ran = false;
  bool dropped = false;
  // The refused closure is gone by the end of this statement, so the guard has already set dropped
  // when the next line reads it.
  EXPECT_FALSE(executor.spawn([&ran, guard = OnDrop([&] { dropped = true; })] { ran = true; }));
  EXPECT_TRUE(dropped);
  EXPECT_FALSE(ran);
  release.set_value();
  stopper.join();
  EXPECT_FALSE(nested_accepted);
}

class TaskTest : public RuntimeTest {
 protected:
  // The base SetUp has to come first because open_window needs the loop. Running until idle then
  // clears the work left from opening the window, so a test starts with nothing queued.
  void SetUp() override {
    RuntimeTest::SetUp();
    std::tie(window, root) = open_window("root");
    loop->run_until_idle();
  }
  WindowId window;
  ViewHandle<TestView> root;
};

TEST_F(TaskTest, BackgroundResultReachesTheViewOnTheMainThread) {
  std::thread::id main = std::this_thread::get_id();
  std::thread::id worker;
  std::optional<int> outcome;
  bool ran_inside_spawn = false;
  app().update([&](AppContext& cx) {
    cx.update_view(root, [&](TestView&, ViewContext<TestView>& vcx) {
      vcx.spawn_local(
          [&] {
            worker = std::this_thread::get_id();
            return 41;
          },
          [&](TestView& view, std::optional<int> value, ViewContext<TestView>& inner) {
            EXPECT_EQ(std::this_thread::get_id(), main);
            EXPECT_EQ(view.name_, "root");
            // The worker's 41 becomes 42 here. A missing value would give 1, so the final check
            // also proves that the result arrived.
            outcome = value.value_or(0) + 1;
            inner.notify();
          });
      // Read right after the spawn and inside the same update, to show that the callback is not
      // called from within spawn_local.
      ran_inside_spawn = outcome.has_value();
    });
  });
  EXPECT_FALSE(ran_inside_spawn);
  ASSERT_TRUE(loop->run_until([&] { return outcome.has_value(); }));
  EXPECT_EQ(*outcome, 42);
  EXPECT_NE(worker, main);
  // A delivered task must also leave the task table, or the count would grow with every spawn.
  app().read([&](const AppContext& cx) { EXPECT_EQ(cx.task_count(), 0u); });
}

TEST_F(TaskTest, ResultForAReleasedViewIsDroppedUnrunOnTheMainThread) {
  auto child = add_child(window, root.id(), "child");
  std::promise<void> go;
  auto gate = go.get_future().share();
  bool ran = false;
  std::thread::id dropped_on;
  app().update([&](AppContext& cx) {
    cx.update_view(child, [&](TestView&, ViewContext<TestView>& vcx) {
      // The job is held at the gate so that its result cannot arrive before the view is released.
      // The guard travels inside the callback and records the thread that destroys it. A default
      // thread id matches no running thread, so the last check fails as well if the callback is
      // never destroyed.
      vcx.spawn_local(
          [gate] {
            gate.wait();
            return 1;
          },
          [&ran, guard = OnDrop([&] { dropped_on = std::this_thread::get_id(); })](
              TestView&, std::optional<int>, ViewContext<TestView>&) { ran = true; });
    });
  });
  child = ViewHandle<TestView>();
  // The empty update gives the runtime a turn to act on the dropped handle before the gate opens.
  app().update([](AppContext&) {});
  go.set_value();
  ASSERT_TRUE(loop->run_until(
      [&] { return app().read([](const AppContext& cx) { return cx.task_count() == 0; }); }));
  EXPECT_FALSE(ran);
  EXPECT_EQ(dropped_on, std::this_thread::get_id());
}

TEST_F(TaskTest, WorkOutlivingItsWindowIsDroppedAndItsStaleHandleRefused) {
  auto [other, other_root] = open_window("other");
  auto model = add_counter("owner");
  bool view_callback_ran = false;
  // Empty means the model's timer never ran, and false means it ran and update_view refused the
  // handle. The test needs to tell these apart.
  std::optional<bool> stale_update;
  app().update([&](AppContext& cx) {
    cx.update_view(other_root, [&](TestView&, ViewContext<TestView>& vcx) {
      vcx.spawn_timer(10ms, [&](TestView&, std::optional<Instant>, ViewContext<TestView>&) {
        view_callback_ran = true;
      });
    });
    cx.update_model(model, [&](Counter&, ModelContext<Counter>& mcx) {
      // Both timers are due at 10ms, but this one belongs to a model, which closing the window
      // does not end. It carries a copy of the view's handle past the close and tries to use it.
      mcx.spawn_timer(10ms, [&, view = other_root](Counter&, std::optional<Instant>,
                                                   ModelContext<Counter>& inner) {
        stale_update = inner.app().update_view(
            view, [](TestView& v, ViewContext<TestView>&) { v.name_ = "changed"; });
      });
    });
  });
  loop->close_window(other);
  clock.advance(10ms);
  loop->run_until_idle();
  EXPECT_FALSE(view_callback_ran);
  ASSERT_TRUE(stale_update.has_value());
  EXPECT_FALSE(*stale_update);
}

TEST_F(TaskTest, AnAbortedTaskDropsItsCallbackUnrunAndSilently) {
  std::promise<void> go;
  auto gate = go.get_future().share();
  std::vector<std::string> outcomes;
  kelmora_common::testing::LogCapture logs;
  app().update([&](AppContext& cx) {
    cx.update_view(root, [&](TestView&, ViewContext<TestView>& vcx) {
      auto handle = vcx.spawn_local(
          [gate](CancelToken token) {
            // The gate opens only after abort has been called, so the job cannot deliver a result
            // first. Whichever number it returns, a callback that ran would add an entry to
            // outcomes.
            gate.wait();
            return token.cancelled() ? -1 : 1;
          },
          [&](TestView&, std::optional<int> value, ViewContext<TestView>&) {
            outcomes.push_back(value ? std::to_string(*value) : "aborted");
          });
      handle.abort();
      auto timer = vcx.spawn_timer(
          10s, [&](TestView&, std::optional<Instant> fired, ViewContext<TestView>&) {
            outcomes.push_back(fired ? "fired" : "timer aborted");
          });
      timer.abort();
      // The same update starts the timer again (a debounce): only this one runs.
      vcx.spawn_timer(10s, [&](TestView&, std::optional<Instant> fired, ViewContext<TestView>&) {
        outcomes.push_back(fired ? "second fired" : "second aborted");
      });
    });
  });
  go.set_value();
  // Goes well past the 10s deadline, so the aborted timer would have fired by now if it were still
  // armed.
  clock.advance(20s);
  // Every outcome has been delivered once no task waits for one.
  const auto tasks_left = [&] {
    return app().update([](AppContext& cx) { return cx.task_count(); });
  };
  ASSERT_TRUE(loop->run_until([&] { return tasks_left() == 0; })) << tasks_left() << " left";
  // One more pass, so that a callback still queued after the count reached zero would show up in
  // outcomes.
  loop->run_until_idle();
  EXPECT_THAT(outcomes, ElementsAre("second fired"));
  // Aborting is an ordinary request by the caller, so unlike the canceled task in the next test it
  // must not log a warning.
  EXPECT_EQ(logs.warnings(), 0) << logs.all();
}

TEST_F(TaskTest, ACanceledTaskLogsOnceAndDropsItsCallbackUnrun) {
  std::vector<std::string> outcomes;
  // The executor is shut down before the log capture starts, so what the shutdown itself may log
  // stays out of the counts below.
  app().update([&](AppContext& cx) { cx.background_executor().shutdown(); });
  kelmora_common::testing::LogCapture logs;
  app().update([&](AppContext& cx) {
    cx.update_view(root, [&](TestView&, ViewContext<TestView>& vcx) {
      vcx.spawn_local([] { return 1; },
                      [&](TestView&, std::optional<int> value, ViewContext<TestView>&) {
                        outcomes.push_back(value ? std::to_string(*value) : "canceled");
                      });
    });
  });
  EXPECT_TRUE(logs.contains("tried to spawn a background task after the executor was shut down"))
      << logs.all();
  // The refusal is logged during the spawn, but the lost result is only noticed when the loop
  // polls the task, so this message has to be waited for.
  ASSERT_TRUE(loop->run_until([&] {
    return logs.contains("sender unexpectedly dropped before receiver");
  })) << logs.all();
  loop->run_until_idle();
  // The streamed text is evaluated only when the check fails, and then outcomes has a first entry
  // to show.
  EXPECT_TRUE(outcomes.empty()) << outcomes.front();
  EXPECT_EQ(logs.count("sender unexpectedly dropped before receiver", "ERROR"), 1) << logs.all();
}

TEST_F(TaskTest, TimersFollowTheClockAndZeroDelayWaitsForALaterTurn) {
  std::vector<std::string> order;
  Instant start = clock.now();
  app().update([&](AppContext& cx) {
    cx.update_view(root, [&](TestView&, ViewContext<TestView>& vcx) {
      vcx.spawn_timer(0s, [&](TestView&, std::optional<Instant>, ViewContext<TestView>&) {
        order.push_back("zero");
      });
      vcx.spawn_timer(500ms, [&](TestView&, std::optional<Instant> fired, ViewContext<TestView>&) {
        order.push_back("half second");
        // The manual clock moves only by the two advances below, 499ms and 1ms, so the firing time
        // is exactly 500ms after start.
        EXPECT_EQ(*fired - start, 500ms);
      });
      vcx.notify();
    });
    EXPECT_TRUE(order.empty());
  });
  // Checked again after the update has closed: even a zero delay waits for a turn of the loop and
  // does not run while the update finishes.
  EXPECT_TRUE(order.empty());
  loop->run_until_idle();
  EXPECT_THAT(order, ElementsAre("zero"));
  // Stops one millisecond short of the deadline to show that the timer does not fire early.
  clock.advance(499ms);
  loop->run_until_idle();
  EXPECT_THAT(order, ElementsAre("zero"));
  clock.advance(1ms);
  loop->run_until_idle();
  EXPECT_THAT(order, ElementsAre("zero", "half second"));
}

TEST_F(TaskTest, PeriodicModelTimerIsAChainOfOneShots) {
  auto model = add_counter("poller");
  // Arms itself again until three ticks were seen.
  std::function<void(Counter&, ModelContext<Counter>&)> arm = [&](Counter&,
                                                                  ModelContext<Counter>& cx) {
    cx.spawn_timer(20ms, [&](Counter& c, std::optional<Instant>, ModelContext<Counter>& inner) {
      // The value goes to 1 and 2, each time arming the next timer, and then to 3, which arms
      // none. The function refers to itself by reference, so it must outlive the last timer.
      if (++c.value < 3) arm(c, inner);
    });
  };
  app().update([&](AppContext& cx) { cx.update_model(model, arm); });
  // Five turns for three ticks: the last two find no timer armed and must leave the value at 3.
  // The loop runs after each advance because the next timer is armed only when the previous one
  // fires.
  for (int i = 0; i < 5; ++i) {
    clock.advance(20ms);
    loop->run_until_idle();
  }
  app().update([&](AppContext& cx) { EXPECT_EQ(cx.read_model(model).value, 3); });
}

TEST_F(TaskTest, StreamItemsArriveOneUpdateEachThenDone) {
  auto [tx, rx] = kelmora_common::make_channel<int>();
  std::vector<std::string> seen;
  // Sent before anything listens, so the stream has to deliver items that were already in the
  // channel.
  tx.send(1);
  app().update([&](AppContext& cx) {
    cx.update_view(root, [&](TestView&, ViewContext<TestView>& vcx) {
      vcx.spawn_stream_local(
          std::move(rx),
          [&](TestView&, int item, ViewContext<TestView>& inner) {
            // A count of 1 inside the callback shows that each item gets an update of its own,
            // neither nested in another nor run outside one.
            seen.push_back(std::to_string(item) + " pending " +
                           std::to_string(inner.app().pending_updates()));
          },
          [&](TestView&, ViewContext<TestView>&) { seen.push_back("done"); });
    });
  });
  // The thread's function owns the sender, so the channel closes when the function is destroyed
  // after the second send. That close is what leads to the "done" entry.
  std::thread producer([tx = std::move(tx)]() mutable {
    tx.send(2);
    tx.send(3);
  });
  producer.join();
  // Four entries are the three items plus "done".
  ASSERT_TRUE(loop->run_until([&] { return seen.size() == 4; }));
  EXPECT_THAT(seen, ElementsAre("1 pending 1", "2 pending 1", "3 pending 1", "done"));
}

TEST_F(TaskTest, StreamOfAReleasedViewEndsAtItsNextItem) {
  auto child = add_child(window, root.id(), "child");
  auto [tx, rx] = kelmora_common::make_channel<int>();
  int items = 0;
  bool done = false;
  app().update([&](AppContext& cx) {
    cx.update_view(child, [&](TestView&, ViewContext<TestView>& vcx) {
      vcx.spawn_stream_local(
          std::move(rx), [&](TestView&, int, ViewContext<TestView>&) { ++items; },
          [&](TestView&, ViewContext<TestView>&) { done = true; });
    });
  });
  tx.send(1);
  // The first item must arrive while the view is alive, so that the stream is known to work before
  // the handle is dropped.
  loop->run_until([&] { return items == 1; });
  child = ViewHandle<TestView>();
  app().update([](AppContext&) {});
  // Releasing the view does not end the stream by itself. The runtime finds the view gone when it
  // tries to deliver this item, and then drops the receiver, which the sender sees as closed.
  tx.send(2);
  loop->run_until([&] { return tx.is_closed(); });
  EXPECT_TRUE(tx.is_closed());
  EXPECT_EQ(items, 1);
  // The done callback needs a live view too, so it is dropped along with the item callback.
  EXPECT_FALSE(done);
}

TEST_F(TaskTest, StreamThatEndsWithoutItemsRunsDoneOnce) {
  auto model = add_counter("listener");
  auto [tx, rx] = kelmora_common::make_channel<std::string>();
  // Replacing the only sender with an empty one closes the channel before the stream is even
  // attached.
  tx = kelmora_common::Sender<std::string>();
  int done = 0;
  app().update([&](AppContext& cx) {
    cx.update_model(model, [&](Counter&, ModelContext<Counter>& mcx) {
      mcx.spawn_stream_local(
          std::move(rx), [](Counter&, std::string, ModelContext<Counter>&) { FAIL(); },
          [&](Counter&, ModelContext<Counter>&) { ++done; });
    });
  });
  loop->run_until_idle();
  EXPECT_EQ(done, 1);
}

TEST_F(TaskTest, DeliveryWithoutARecordKeepsTheCountBalanced) {
  // Uses borrow_mut because an update would itself be counted as pending. From a count of zero, a
  // relay that raised it and failed to lower it on the error path would show.
  app().borrow_mut([](AppContext& cx) {
    // This test spawns nothing, so no callback is recorded under the id and the relay must return
    // an error.
    auto result = cx.relay_stream_item(12345, AnyBox::of(1));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Unable to retrieve task callback.");
    EXPECT_EQ(cx.pending_updates(), 0u);
  });
}

TEST_F(TaskTest, SpawnSequenceNumbersCountEverySpawn) {
  app().update([&](AppContext& cx) {
    cx.update_view(root, [&](TestView&, ViewContext<TestView>& vcx) {
      auto first =
          vcx.spawn_timer(0s, [](TestView&, std::optional<Instant>, ViewContext<TestView>&) {});
      vcx.spawn_timer(0s, [](TestView&, std::optional<Instant>, ViewContext<TestView>&) {});
      // A job that returns nothing still delivers a value, std::monostate, so its callback has the
      // same shape as the others.
      auto third = vcx.spawn_local(
          [] {}, [](TestView&, std::optional<std::monostate>, ViewContext<TestView>&) {});
      // Timers and background jobs draw from one counter: if the first spawn gets n, the second
      // gets n + 1 and this one n + 2.
      EXPECT_EQ(third.sequence() - first.sequence(), 2u);
    });
  });
  loop->run_until(
      [&] { return app().read([](const AppContext& cx) { return cx.task_count() == 0; }); });
}

TEST_F(TaskTest, ResultAfterTheApplicationIsGoneIsDropped) {
  std::promise<void> go;
  auto gate = go.get_future().share();
  bool ran = false;
  app().update([&](AppContext& cx) {
    cx.update_view(root, [&](TestView&, ViewContext<TestView>& vcx) {
      vcx.spawn_local(
          [gate] {
            gate.wait();
            return 0;
          },
          [&](TestView&, std::optional<int>, ViewContext<TestView>&) { ran = true; });
    });
  });
  // The gate opens before the shutdown so that the worker can finish. Its result may come before
  // or after the loop is gone, and in both cases the callback must not run.
  go.set_value();
  loop->shut_down();
  // Destroys the application inside the test. TearDown then finds a null loop and skips its own
  // shutdown.
  loop.reset();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace pembraui_core::core::testing
