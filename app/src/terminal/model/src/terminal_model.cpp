/*
 * Passes session events to subscribed observers. Events are taken from the state under the
 * session's mutex and emitted after it is released, so an observer can lock the session itself.
 */
#include "kelmora/terminal/model/terminal_model.hpp"

#include <algorithm>

namespace kelmora::terminal::model {

std::size_t TerminalModel::subscribe(Observer observer) {
  observers_.emplace_back(next_id_, std::move(observer));
  return next_id_++;
}

void TerminalModel::unsubscribe(std::size_t id) {
  std::erase_if(observers_, [id](const auto& entry) { return entry.first == id; });
}

void TerminalModel::submit_command(const SessionHandle& session, std::string_view text) {
  std::vector<SessionEvent> events;
  {
    std::lock_guard lock(session->mutex);
    TerminalSessionState& state = session->state;
    if (is_clear_command(text)) state.clear_requested = true;
    // While a block runs, the text opens no block of its own; the shell's later report does that.
    if (!state.running_block) state.on_preexec(text);
    events = state.take_events();
  }
  emit_session_events(session, events);
}

void TerminalModel::emit_session_events(const SessionHandle& session,
                                        const std::vector<SessionEvent>& events) {
  // Observers may subscribe or unsubscribe while they run: emit to a copy.
  const auto observers = observers_;
  // Content changes are merged into one, sent last: content, blocks, content reaches observers as
  // blocks, content. They then redraw once per batch, after the other events have been handled.
  bool content_changed = false;
  for (const SessionEvent& event : events) {
    if (std::holds_alternative<session_event::ContentChanged>(event)) {
      content_changed = true;
      continue;
    }
    for (const auto& [id, observer] : observers) observer(session, event);
  }
  if (content_changed) {
    const SessionEvent event = session_event::ContentChanged{};
    for (const auto& [id, observer] : observers) observer(session, event);
  }
}

std::vector<SessionEvent> TerminalModel::take_events(const SessionHandle& session) {
  std::lock_guard lock(session->mutex);
  return session->state.take_events();
}

}  // namespace kelmora::terminal::model
