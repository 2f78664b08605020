// Spawned work: background jobs, one-shot timers and channel streams, and the
// delivery of their results to callbacks on the main thread.

#include "kelmora_common/log.hpp"
#include "pembraui_core/core/app.hpp"

namespace pembraui_core::core {

namespace detail {

// Drains a channel on the main thread: woken by each send (on the sending thread),
// it delivers every available item in its own update.
struct StreamRelay : std::enable_shared_from_this<StreamRelay> {
  // Monostate means nothing is available now, a bool of either value means the stream has ended,
  // and an AnyBox carries one item.
  UniqueFunction<std::variant<std::monostate, bool, AnyBox>()> poll;
  std::shared_ptr<Dispatcher> dispatcher;
  std::weak_ptr<App> app;
  TaskId task = 0;
  // True while a drain is queued but has not started.
  std::atomic<bool> scheduled{false};
  bool finished = false;

  void schedule() {
    // Merges wake-ups: five sends before the drain starts queue one drain, which then takes all
    // five items.
    if (scheduled.exchange(true)) return;
    // The closure owns the relay, so it stays alive through the drain even when complete_task
    // removes it from stream_relays_.
    dispatcher->dispatch([self = shared_from_this()] { self->drain(); });
  }

  void drain() {
    // Cleared before the first poll, so a send during the drain queues another one. Clearing it
    // after the loop could lose an item that arrives between the last empty poll and the clear.
    scheduled.store(false);
    while (!finished) {
      auto strong = app.lock();
      if (!strong) {
        // The application is gone: items are dropped and nothing runs.
        finished = true;
        return;
      }
      auto next = poll();
      if (std::holds_alternative<std::monostate>(next)) return;
      if (std::holds_alternative<bool>(next)) {
        finished = true;
        strong->borrow_mut([&](AppContext& cx) { cx.complete_task(task); });
        return;
      }
      auto delivered = strong->borrow_mut([&](AppContext& cx) {
        return cx.relay_stream_item(task, std::move(std::get<AnyBox>(next)));
      });
      // A failed delivery ends the stream just as a closed channel does; items still in the
      // channel are not polled.
      if (!delivered) {
        finished = true;
        strong->borrow_mut([&](AppContext& cx) { cx.complete_task(task); });
      }
    }
  }
};

namespace {

// The sending side of a task's result. Dropped unsent (the executor shut down and
// dropped the job), it still tells the main thread that no result will come.
class ResultSender {
 public:
  ResultSender(std::shared_ptr<Dispatcher> dispatcher, std::weak_ptr<App> app, TaskId task,
               std::string_view target)
      : dispatcher_(std::move(dispatcher)), app_(std::move(app)), task_(task), target_(target) {}
  // Moving leaves the source with a null dispatcher_, so the destructor of a moved-from sender
  // posts nothing. Capturing the sender in the job relies on this.
  ResultSender(ResultSender&&) noexcept = default;
  ResultSender& operator=(ResultSender&&) = delete;
  ~ResultSender() {
    if (dispatcher_) post(TaskDelivery{}, false);
  }

  void send(TaskDelivery delivery) {
    post(std::move(delivery), true);
    // Marks the result as sent; otherwise the destructor would post a second, empty delivery.
    dispatcher_.reset();
  }

 private:
  void post(TaskDelivery delivery, bool log_failure) {
    bool posted =
        dispatcher_->dispatch([app = app_, task = task_, delivery = std::move(delivery)]() mutable {
          // The application is locked only when the closure runs on the main thread, so a pending
          // result does not keep it alive.
          if (auto strong = app.lock()) strong->deliver_task_output(task, std::move(delivery));
        });
    // Only a real result is worth an error; the destructor's notice during shutdown may fail
    // silently.
    if (!posted && log_failure) {
      kelmora_common::log_error(target_, "Error sending background task result to main thread");
    }
  }

  std::shared_ptr<Dispatcher> dispatcher_;
  std::weak_ptr<App> app_;
  TaskId task_;
  // Not an owned copy: the text passed as log target must outlive the job.
  std::string_view target_;
};

}  // namespace
}  // namespace detail

void AppContext::store_task(TaskId id, TaskCallback record) {
  // Also used to put a stream's record back after each item, under the same id.
  task_callbacks_.insert_or_assign(id, std::move(record));
}

// Runs the work on the background executor and sends its result to the main thread through
// ResultSender. The record is stored before the job starts, so the delivery can find it by task
// id. The job itself holds only a weak reference to the application.
SpawnedTaskHandle AppContext::spawn_background(TaskCallback record,
                                               UniqueFunction<AnyBox(CancelToken)> work,
                                               std::string_view log_target) {
  TaskId task = next_task_id_++;
  auto abort = std::make_shared<detail::AbortState>();
  store_task(task, std::move(record));
  detail::ResultSender sender(dispatcher_, weak_self_, task, log_target);
  background_->spawn([sender = std::move(sender), work = std::move(work), abort]() mutable {
    TaskDelivery delivery;
    // Aborted before it started: the work is not run at all.
    if (abort->aborted.load()) {
      delivery.kind = TaskDelivery::Kind::Aborted;
    } else {
      AnyBox output =
          work(CancelToken(std::shared_ptr<const std::atomic<bool>>(abort, &abort->aborted)));
      // Destroys whatever the work captured here on the worker, before the result is posted, so
      // the callback does not run while those captures are still held.
      work = nullptr;
      // An abort during the work discards the finished output and reports an abort instead.
      if (abort->aborted.load()) {
        delivery.kind = TaskDelivery::Kind::Aborted;
      } else {
        delivery.kind = TaskDelivery::Kind::Output;
        delivery.output = std::move(output);
      }
    }
    sender.send(std::move(delivery));
  });
  return SpawnedTaskHandle(std::move(abort), next_spawn_sequence());
}

SpawnedTaskHandle AppContext::spawn_timer(TaskCallback record, std::chrono::nanoseconds delay) {
  TaskId task = next_task_id_++;
  auto abort = std::make_shared<detail::AbortState>();
  store_task(task, std::move(record));
  // Whichever comes first, the deadline or the abort, delivers; the other finds the
  // task delivered. Nothing here holds the abort state from inside itself.
  auto deliver = [app = weak_self_, task](detail::AbortState& state, TaskDelivery delivery) {
    // The exchange lets exactly one of the two callers through; the loser returns without touching
    // the task.
    if (state.delivered.exchange(true)) return;
    if (auto strong = app.lock()) strong->deliver_task_output(task, std::move(delivery));
  };
  // Both closures hold the dispatcher weakly. The deadline closure waits in the dispatcher's own
  // queue, so a strong pointer there would be a cycle.
  std::weak_ptr<Dispatcher> weak_dispatcher = dispatcher_;
  {
    std::lock_guard lock(abort->mutex);
    abort->on_abort = [weak_dispatcher, weak_state = std::weak_ptr(abort), deliver] {
      auto dispatcher = weak_dispatcher.lock();
      auto state = weak_state.lock();
      if (!dispatcher || !state) return;
      // The abort is posted rather than delivered on the spot, so the callback does not run inside
      // the abort call. If the deadline gets there first, this delivery is dropped.
      dispatcher->dispatch([state, deliver]() mutable {
        deliver(*state, TaskDelivery{TaskDelivery::Kind::Aborted, {}});
      });
    };
  }
  // The closure owns the abort state, which keeps it alive until the deadline has run. The output
  // is the time at which the timer actually fires, not the deadline that was asked for.
  dispatcher_->dispatch_at(clock().now() + delay, [weak_dispatcher, abort, deliver]() mutable {
    auto dispatcher = weak_dispatcher.lock();
    if (!dispatcher) return;
    deliver(*abort,
            TaskDelivery{TaskDelivery::Kind::Output, AnyBox::of(dispatcher->clock().now())});
  });
  return SpawnedTaskHandle(std::move(abort), next_spawn_sequence());
}

TaskId AppContext::spawn_stream(TaskCallback record,
                                UniqueFunction<std::variant<std::monostate, bool, AnyBox>()> poll,
                                UniqueFunction<void(std::function<void()>)> set_wake) {
  TaskId task = next_task_id_++;
  auto relay = std::make_shared<detail::StreamRelay>();
  relay->poll = std::move(poll);
  relay->dispatcher = dispatcher_;
  relay->app = weak_self_;
  relay->task = task;
  // This map is the lasting owner of the relay; complete_task removes it.
  stream_relays_[task] = relay;
  store_task(task, std::move(record));
  // Weak, so a sender that outlives the stream does not keep the relay alive; a wake after
  // completion does nothing.
  set_wake([weak = std::weak_ptr<detail::StreamRelay>(relay)] {
    if (auto strong = weak.lock()) strong->schedule();
  });
  // Items sent before this point, or a channel already closed, need a first look.
  relay->schedule();
  return task;
}

kelmora_common::Result<void> AppContext::relay_stream_item(TaskId task, AnyBox output) {
  ++pending_updates_;
  std::optional<kelmora_common::Error> error;
  // Taking the record out of the map lets the callback spawn or complete tasks without disturbing
  // the record in use. One-shot records are not put back, while streams are stored again for the
  // next item.
  auto node = task_callbacks_.extract(task);
  if (node.empty()) {
    output = AnyBox{};
    error = kelmora_common::Error("Unable to retrieve task callback.");
  } else {
    std::visit(
        [&](auto& record) {
          using T = std::decay_t<decltype(record)>;
          if constexpr (std::is_same_v<T, ModelTask>) {
            // A one-shot result whose model is gone is dropped without an error.
            with_model(record.model, [&](ModelSlot& model) {
              std::move(record.callback)(model, std::move(output), *this, record.model);
            });
          } else if constexpr (std::is_same_v<T, ModelStream>) {
            if (!with_model(record.model, [&](ModelSlot& model) {
                  record.item(model, std::move(output), *this, record.model);
                })) {
              error = kelmora_common::Error(
                  "Unable to retrieve model when relaying task output from stream");
            }
            // Stored even after a failed delivery: the drain then calls complete_task, which finds
            // the record and removes it.
            store_task(task, std::move(record));
          } else if constexpr (std::is_same_v<T, ViewTask>) {
            auto visit = with_view(record.window, record.view, [&](View& view) {
              std::move(record.callback)(view, std::move(output), *this, record.window,
                                         record.view);
            });
            // Only a missing window is an error here; a missing view drops the result quietly.
            if (visit == Visit::WindowGone) {
              error = kelmora_common::Error("Unable to retrieve window for view");
            }
          } else {
            auto visit = with_view(record.window, record.view, [&](View& view) {
              record.item(view, std::move(output), *this, record.window, record.view);
            });
            if (visit == Visit::Missing) {
              error = kelmora_common::Error(
                  "Unable to retrieve view when relaying task output from stream");
              store_task(task, std::move(record));
            } else if (visit == Visit::WindowGone) {
              // The record is deliberately not stored again. The error makes the drain call
              // complete_task, which treats a view stream with a missing window as fatal but does
              // nothing when no record is found.
              error = kelmora_common::Error("Unable to retrieve window for view");
            } else {
              store_task(task, std::move(record));
            }
          }
        },
        node.mapped());
  }
  // Destroys a one-shot record and its captures before the effects are flushed.
  node = {};
  // Reached on failure as well, to match the count raised at the top; the error is returned only
  // afterwards.
  flush_effects();
  if (error) return std::unexpected(std::move(*error));
  return {};
}

// Ends a task and runs the done callback of a stream whose model or view still exists. One-shot
// records are dropped without a call, and an unknown id only clears the relay entry.
void AppContext::complete_task(TaskId task) {
  ++pending_updates_;
  auto node = task_callbacks_.extract(task);
  if (!node.empty()) {
    std::visit(
        [&](auto& record) {
          using T = std::decay_t<decltype(record)>;
          if constexpr (std::is_same_v<T, ModelStream>) {
            with_model(record.model, [&](ModelSlot& model) {
              std::move(record.done)(model, *this, record.model);
            });
          } else if constexpr (std::is_same_v<T, ViewStream>) {
            auto visit = with_view(record.window, record.view, [&](View& view) {
              std::move(record.done)(view, *this, record.window, record.view);
            });
            if (visit == Visit::WindowGone) kelmora_common::fatal("Window should exist.");
          }
        },
        node.mapped());
  }
  // When called from a drain this does not destroy the running relay, because the queued closure
  // still owns it.
  stream_relays_.erase(task);
  flush_effects();
}

void AppContext::start_view_timer(std::uint64_t timer_id, WindowId window, EntityId view,
                                  std::chrono::nanoseconds delay) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  // Starting a timer again under the same id replaces the old one: its deadline still fires but
  // finds its flag set and returns. Without the flag, the old deadline would take the new entry
  // and notify too early.
  if (auto old = view_timers_.find(timer_id); old != view_timers_.end()) old->second->store(true);
  view_timers_[timer_id] = cancelled;
  dispatcher_->dispatch_at(
      clock().now() + delay, [app = weak_self_, timer_id, window, view, cancelled] {
        if (cancelled->load()) return;
        if (auto strong = app.lock()) {
          strong->borrow_mut([&](AppContext& cx) { cx.on_view_timer(timer_id, window, view); });
        }
      });
}

void AppContext::on_view_timer(std::uint64_t timer_id, WindowId window, EntityId view) {
  // The entry is consumed, so a timer notifies once; one whose entry is already gone does nothing.
  if (view_timers_.extract(timer_id).empty()) return;
  kelmora_common::log_info("pembraui_core::core::app",
                           "notifying view observers and updating windows for timer id {}",
                           timer_id);
  invalidate_view(window, view);
  update_windows();
}

std::optional<std::uint64_t> AppContext::request_repaint_at(WindowId window, Instant deadline) {
  static std::atomic<std::uint64_t> next_request{0};
  for (const auto& [_, request] : repaint_requests_) {
    // An earlier or equal request for the same window already covers this one. With one pending at
    // 100 ms, asking for 150 ms returns nothing, while asking for 50 ms adds a second request and
    // both deadlines run.
    if (request.window == window && request.deadline <= deadline) return std::nullopt;
  }
  std::uint64_t id = next_request.fetch_add(1);
  repaint_requests_.insert_or_assign(id, RepaintRequest{window, deadline});
  dispatcher_->dispatch_at(deadline, [app = weak_self_, id] {
    if (auto strong = app.lock()) {
      strong->borrow_mut([&](AppContext& cx) { cx.on_repaint_deadline(id); });
    }
  });
  return id;
}

void AppContext::on_repaint_deadline(std::uint64_t request) {
  // Removing the request first means that it no longer holds back new ones, including those made
  // while the windows update below.
  auto node = repaint_requests_.extract(request);
  if (node.empty()) return;
  invalidations_[node.mapped().window].repaint = true;
  update_windows();
}

}  // namespace pembraui_core::core
