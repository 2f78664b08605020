/*
 * Passes input, replies and resizes to a PtyCommandSender and turns its errors into log lines, so
 * callers need not handle a closed session.
 */
#include "kelmora_pty/pty_writer.hpp"

#include "kelmora_common/log.hpp"

namespace kelmora_pty {
namespace {

constexpr std::string_view kPtyWriterLog = "kelmora::terminal::manager::pty_writer";

}  // namespace

void PtyWriter::write(const PtyCommandSender& commands, std::string_view bytes) {
  if (bytes.empty()) return;
  if (auto written = commands.write(bytes); !written) {
    kelmora_common::log_error(kPtyWriterLog, "PTY write failed: {}", written.error().message());
  }
}

// False has two causes: a closed channel, which is logged, and a reply refused because too much
// input is already waiting, which is not.
bool PtyWriter::write_reply(const PtyCommandSender& commands, std::string_view bytes) {
  auto sent = commands.write_reply(bytes);
  if (!sent) {
    kelmora_common::log_error(kPtyWriterLog, "PTY write failed: {}", sent.error().message());
    return false;
  }
  return *sent;
}

void PtyWriter::resize(const PtyCommandSender& commands, std::uint16_t rows, std::uint16_t cols) {
  if (auto resized = commands.resize(rows, cols); !resized) {
    kelmora_common::log_error(kPtyWriterLog, "PTY resize failed: {}", resized.error().message());
  }
}

}  // namespace kelmora_pty
