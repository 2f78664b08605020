#pragma once

// Writes to a pane's pseudo-terminal for callers that only need a failure recorded: the
// terminal view's input, submissions and replies. Failures are logged and dropped.

#include <cstdint>
#include <string_view>

#include "kelmora_pty/session.hpp"

namespace kelmora::terminal::manager {

struct PtyWriter {
  // An empty write sends nothing; a closed session logs "PTY write failed: <cause>".
  static void write(const kelmora_pty::PtyCommandSender& commands, std::string_view bytes);
  // A closed session logs "PTY resize failed: <cause>".
  static void resize(const kelmora_pty::PtyCommandSender& commands, std::uint16_t rows,
                     std::uint16_t cols);
  // Wakes the session after a Ctrl-C byte; a closed session is no error worth a line.
  static void notify_interrupt(const kelmora_pty::PtyCommandSender& commands);
};

}  // namespace kelmora::terminal::manager
