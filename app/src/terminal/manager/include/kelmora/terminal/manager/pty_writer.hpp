#pragma once

// Writes to a pane's pseudo-terminal for callers that only need a failure recorded: the
// terminal view's input, submissions and replies. Failures are logged and dropped.

#include <cstdint>
#include <optional>
#include <string_view>

#include "kelmora_pty/session.hpp"

namespace kelmora::terminal::manager {

struct PtyWriter {
  // An empty write sends nothing; a closed session logs "PTY write failed: <cause>".
  static void write(const kelmora_pty::PtyCommandSender& commands, std::string_view bytes);
  // An answer to a program's query: false when it was dropped because the shell reads
  // none of the input that waits for it; a closed session logs as `write` does.
  static bool write_reply(const kelmora_pty::PtyCommandSender& commands, std::string_view bytes);
  // A closed session logs "PTY resize failed: <cause>".
  static void resize(const kelmora_pty::PtyCommandSender& commands, std::uint16_t rows,
                     std::uint16_t cols);
  // Wakes the session after a Ctrl-C byte; a closed session is no error worth a line.
  static void notify_interrupt(const kelmora_pty::PtyCommandSender& commands);
};

// The side (scratch) shell's pseudo-terminal: the command side and the event receiver
// of its session. Releasing it shuts the shell's process tree down before the parts go,
// since a session whose sender is merely dropped keeps its shell running.
class SideShellPtyHandle {
 public:
  explicit SideShellPtyHandle(kelmora_pty::PtySession session);
  SideShellPtyHandle(SideShellPtyHandle&& other) noexcept;
  SideShellPtyHandle& operator=(SideShellPtyHandle&& other) noexcept;
  SideShellPtyHandle(const SideShellPtyHandle&) = delete;
  SideShellPtyHandle& operator=(const SideShellPtyHandle&) = delete;
  ~SideShellPtyHandle();

  // Only valid while the handle holds a session (not after it was moved from).
  const kelmora_pty::PtyCommandSender& commands() const { return *commands_; }

 private:
  void release();

  std::optional<kelmora_pty::PtyCommandSender> commands_;
  std::optional<kelmora_common::Receiver<kelmora_pty::PtyEvent>> events_;
};

}  // namespace kelmora::terminal::manager
