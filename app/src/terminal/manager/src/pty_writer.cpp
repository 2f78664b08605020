#include "kelmora/terminal/manager/pty_writer.hpp"

#include "kelmora_pty/pty_writer.hpp"

namespace kelmora::terminal::manager {

void PtyWriter::write(const kelmora_pty::PtyCommandSender& commands, std::string_view bytes) {
  kelmora_pty::PtyWriter::write(commands, bytes);
}

void PtyWriter::resize(const kelmora_pty::PtyCommandSender& commands, std::uint16_t rows,
                       std::uint16_t cols) {
  kelmora_pty::PtyWriter::resize(commands, rows, cols);
}

void PtyWriter::notify_interrupt(const kelmora_pty::PtyCommandSender& commands) {
  (void)commands.notify_interrupt();
}

}  // namespace kelmora::terminal::manager
