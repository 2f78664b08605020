/*
 * Passes the session's queued events on to the model's listeners. Each path changes or drains the
 * shared state under the session mutex, releases it, and only then emits, so no emit runs with the
 * mutex held.
 */
#include "kelmora/terminal/view/session/session_model.hpp"

namespace kelmora::terminal::view {

void TerminalSessionModel::emit_pending(Context& cx) {
  std::vector<model::SessionEvent> events;
  {
    std::lock_guard lock(session_->mutex);
    events = session_->state.take_events();
  }
  emit_session_events(cx, std::move(events));
}

void TerminalSessionModel::drain_fallback(Context& cx, const model::ColorTable& colors) {
  {
    std::lock_guard lock(session_->mutex);
    session_->state.finalise_draining_block(colors);
  }
  emit_pending(cx);
}

void TerminalSessionModel::update_mode_and_drain(Context& cx, ProcessState state) {
  // The code counts only for Exited: going from Exited 0 to Exited 1 is a change, a differing code
  // under another status is not.
  const bool changed =
      state.status != process_.status ||
      (state.status == ProcessState::Status::Exited && state.code != process_.code);
  if (changed) {
    process_ = state;
    std::lock_guard lock(session_->mutex);
    session_->state.pending_events.emplace_back(model::session_event::SessionInfoChanged{});
  }
  emit_pending(cx);
}

void TerminalSessionModel::emit_session_events(Context& cx,
                                               std::vector<model::SessionEvent> events) {
  // However many ContentChanged events a batch holds, one goes out, after all the others.
  bool content_changed = false;
  for (model::SessionEvent& event : events) {
    if (std::holds_alternative<model::session_event::ContentChanged>(event)) {
      content_changed = true;
      continue;
    }
    cx.emit(std::move(event));
  }
  if (content_changed) cx.emit(model::session_event::ContentChanged{});
}

}  // namespace kelmora::terminal::view
