#pragma once

// Timed polling loops: the way results of blocking work on other threads reach a model
// on the main thread without the main thread ever waiting. A worker sends its result
// over a channel; a chain of timer tasks, at most one pending at a time, tries to
// receive without waiting, and either spawns the next timer with the same receiver,
// hands the value to the model, or reports the closed channel. Dropping the chain (a
// canceled timer, a released model) releases the receiver, which ends the loop.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "kelmora_common/channel.hpp"
#include "pembraui_core/core/app.hpp"

namespace pembraui_core::core {

// What a value handler of a polling loop asks for next.
enum class PollNext : std::uint8_t { Stop, Again };

// Polls `rx` every `period`. `on_value(model, T, cx)` receives each value; when it
// returns PollNext::Again the loop goes on with the same receiver, otherwise (or when
// it returns nothing) the loop ends. `on_closed(model, cx)` runs once the channel is
// closed and drained.
template <typename M, typename T, typename OnValue, typename OnClosed>
void poll_channel(ModelContext<M>& cx, std::chrono::nanoseconds period,
                  kelmora_common::Receiver<T> rx, OnValue on_value, OnClosed on_closed) {
  cx.spawn_timer(period, [period, rx = std::move(rx), on_value = std::move(on_value),
                          on_closed = std::move(on_closed)](
                             M& model, std::optional<Instant> fired,
                             ModelContext<M>& next_cx) mutable {
    if (!fired) return;  // Canceled or aborted: the receiver goes with this closure.
    auto received = rx.try_recv();
    if (received) {
      if constexpr (std::is_same_v<std::invoke_result_t<OnValue&, M&, T, ModelContext<M>&>,
                                   PollNext>) {
        if (on_value(model, std::move(*received), next_cx) == PollNext::Again) {
          poll_channel(next_cx, period, std::move(rx), std::move(on_value),
                       std::move(on_closed));
        }
      } else {
        on_value(model, std::move(*received), next_cx);
      }
      return;
    }
    if (received.error() == kelmora_common::TryRecvError::Empty) {
      poll_channel(next_cx, period, std::move(rx), std::move(on_value), std::move(on_closed));
      return;
    }
    on_closed(model, next_cx);
  });
}

// One refresh at a time of some target (a directory, say): requests made while a
// refresh runs collapse into one follow-up refresh, of the most recently requested
// target.
template <typename Target>
class RefreshCoalescer {
 public:
  // True when the caller should start refreshing `target` now; otherwise the request
  // is kept for the follow-up.
  bool request(Target target) {
    if (in_flight_) {
      follow_up_ = std::move(target);
      return false;
    }
    in_flight_ = true;
    return true;
  }
  // Ends the running refresh; the target of the follow-up refresh to start, if any
  // request came in meanwhile (the refresh counts as running again).
  std::optional<Target> complete() {
    in_flight_ = false;
    if (!follow_up_) return std::nullopt;
    auto next = std::move(follow_up_);
    follow_up_.reset();
    in_flight_ = true;
    return next;
  }
  bool in_flight() const { return in_flight_; }

 private:
  bool in_flight_ = false;
  std::optional<Target> follow_up_;
};

}  // namespace pembraui_core::core
