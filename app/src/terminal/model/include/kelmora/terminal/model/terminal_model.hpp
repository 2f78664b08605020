#pragma once

// The terminal model: submits commands into a pane's session and hands the session events
// that the state queued to the application's observers, on the main thread and never
// under the session lock.

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "kelmora/terminal/model/terminal_session_core.hpp"

namespace kelmora::terminal::model {

class TerminalModel {
 public:
  using Observer = std::function<void(const SessionHandle&, const SessionEvent&)>;

  // Returns an id for unsubscribe.
  std::size_t subscribe(Observer observer);
  void unsubscribe(std::size_t id);

  // The user submitted `text`: a clear command arms the clear rule, and with no block
  // running a block opens for it (a running program gets the text as its input instead).
  void submit_command(const SessionHandle& session, std::string_view text);

  // Emits each event in order, except that the ContentChanged events of the batch are
  // emitted once, after all others.
  void emit_session_events(const SessionHandle& session, const std::vector<SessionEvent>& events);

  // Takes the session's pending events under its lock and emits them after releasing it.
  std::vector<SessionEvent> take_events(const SessionHandle& session);

 private:
  std::vector<std::pair<std::size_t, Observer>> observers_;
  std::size_t next_id_ = 1;
};

}  // namespace kelmora::terminal::model
