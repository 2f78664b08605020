/*
 * Forwards pane writes to the pseudo-terminal layer's writer and owns the side shell's session
 * parts. The handle shuts its shell down when destroyed or assigned over; a move hands that duty
 * on and leaves the source empty.
 */
#include "kelmora/terminal/manager/pty_writer.hpp"

#include <utility>

#include "kelmora_pty/pty_writer.hpp"

namespace kelmora::terminal::manager {

void PtyWriter::write(const kelmora_pty::PtyCommandSender& commands, std::string_view bytes) {
  // The namespace is needed: a bare PtyWriter here would name this struct and call itself.
  kelmora_pty::PtyWriter::write(commands, bytes);
}

bool PtyWriter::write_reply(const kelmora_pty::PtyCommandSender& commands, std::string_view bytes) {
  return kelmora_pty::PtyWriter::write_reply(commands, bytes);
}

void PtyWriter::resize(const kelmora_pty::PtyCommandSender& commands, std::uint16_t rows,
                       std::uint16_t cols) {
  kelmora_pty::PtyWriter::resize(commands, rows, cols);
}

void PtyWriter::notify_interrupt(const kelmora_pty::PtyCommandSender& commands) {
  (void)commands.notify_interrupt();
}

SideShellPtyHandle::SideShellPtyHandle(kelmora_pty::PtySession session) {
  auto [commands, events] = std::move(session).into_parts();
  commands_.emplace(std::move(commands));
  events_.emplace(std::move(events));
}

// A plain move would leave the source's optionals engaged, and its destructor would then send a
// shutdown through a moved-from sender; exchanging in nullopt prevents that.
SideShellPtyHandle::SideShellPtyHandle(SideShellPtyHandle&& other) noexcept
    : commands_(std::exchange(other.commands_, std::nullopt)),
      events_(std::exchange(other.events_, std::nullopt)) {}

SideShellPtyHandle& SideShellPtyHandle::operator=(SideShellPtyHandle&& other) noexcept {
  // Without this check, a self-move would shut down the handle's own shell.
  if (this != &other) {
    release();
    commands_ = std::exchange(other.commands_, std::nullopt);
    events_ = std::exchange(other.events_, std::nullopt);
  }
  return *this;
}

SideShellPtyHandle::~SideShellPtyHandle() {
  release();
}

// Does nothing on an empty handle, so it may run again after a move or an earlier release.
void SideShellPtyHandle::release() {
  // A loop that already ended refuses the shutdown; there is nothing left to stop then.
  if (commands_) (void)commands_->shutdown();
  commands_.reset();
  // The last receiver closes the event channel; a loop still sending ignores that.
  events_.reset();
}

}  // namespace kelmora::terminal::manager
