#pragma once

#include <cstdint>
#include <string_view>

#include "kelmora_pty/session.hpp"

namespace kelmora_pty {

// Writing and resizing for callers that only need a failure recorded: failures are
// logged at error level and dropped.
struct PtyWriter {
  // An empty write sends nothing.
  static void write(const PtyCommandSender& commands, std::string_view bytes);
  // False when the answer was dropped for a backlog (see PtyCommandSender::write_reply)
  // or the session has ended (logged).
  static bool write_reply(const PtyCommandSender& commands, std::string_view bytes);
  static void resize(const PtyCommandSender& commands, std::uint16_t rows, std::uint16_t cols);
};

}  // namespace kelmora_pty
