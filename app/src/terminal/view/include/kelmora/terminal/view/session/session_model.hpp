#pragma once

// A pane's session as a model of the application: the shared session state and the
// process state of its shell. Every mutation takes the session lock, applies one
// operation, releases the lock and only then emits the events the state queued (those the
// PTY thread queued meanwhile included), as model events delivered after the update.

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "kelmora/terminal/model/terminal_session_core.hpp"
#include "pembraui_core/core/app.hpp"

namespace kelmora::terminal::view {

struct ProcessState {
  enum class Status : std::uint8_t { Unknown = 0, Running = 1, Exited = 2, Failed = 3 };
  Status status = Status::Unknown;
  std::int32_t code = 0;
  friend bool operator==(const ProcessState&, const ProcessState&) = default;
};

class TerminalSessionModel {
 public:
  using Event = model::SessionEvent;
  using Context = pembraui_core::core::ModelContext<TerminalSessionModel>;

  explicit TerminalSessionModel(model::SessionHandle session) : session_(std::move(session)) {}

  const model::SessionHandle& session() const { return session_; }
  ProcessState process() const { return process_; }

  // A locked read; `f` must copy what it keeps.
  template <typename F>
  decltype(auto) read(F&& f) const {
    std::lock_guard lock(session_->mutex);
    return std::forward<F>(f)(std::as_const(session_->state));
  }

  // One locked operation, then the queued events.
  template <typename F>
  decltype(auto) mutate(Context& cx, F&& f) {
    using R = decltype(f(session_->state));
    if constexpr (std::is_void_v<R>) {
      {
        std::lock_guard lock(session_->mutex);
        std::forward<F>(f)(session_->state);
      }
      emit_pending(cx);
    } else {
      std::optional<R> result;
      {
        std::lock_guard lock(session_->mutex);
        result.emplace(std::forward<F>(f)(session_->state));
      }
      emit_pending(cx);
      return std::move(*result);
    }
  }

  // Emits what the state queued (the wake-up drain after shell output).
  void emit_pending(Context& cx);
  // The fence that ends a block's output never came: the block still waiting for it is
  // finished, then the queued events are emitted.
  void drain_fallback(Context& cx, const model::ColorTable& colors);
  // Stores the shell's process state when it differs (for an exited shell, also when the
  // code differs) and tells the observers.
  void update_mode_and_drain(Context& cx, ProcessState state);

  // Every event in order, except that ContentChanged is emitted once, after the others.
  static void emit_session_events(Context& cx, std::vector<model::SessionEvent> events);

 private:
  model::SessionHandle session_;
  ProcessState process_;
};

}  // namespace kelmora::terminal::view
