#pragma once

#include <cstddef>
#include <mutex>
#include <string_view>

#include "unique_fd.hpp"

namespace kelmora_pty::detail {

// Lets a sender write input straight into the terminal from its own thread while nothing
// it sent before is still on its way through the event loop, so that a key skips the two
// thread hand-offs (loop, then writer thread) on its way to the shell. Whatever cannot go
// in at once (earlier input still queued, a resize not yet applied, a full terminal) goes
// through the loop as before, which keeps input in order and lets a resize still reach
// the terminal before the input sent after it.
//
// The count of what waits is raised under the gate's lock together with the send, and
// lowered by the writer thread once the bytes are in the terminal and by the loop once a
// resize is applied. The loop closes the gate when the shell has ended and before it lets
// go of the session; a sender closes it before Shutdown. A closed gate sends everything
// through the loop, which drops input as it always did then.
class InputGate {
 public:
  // `terminal`: a non-blocking descriptor of the terminal's master side.
  explicit InputGate(UniqueFd terminal) : terminal_(std::move(terminal)) {}

  // Writes what the terminal takes of `bytes` at once when nothing waits, and hands the
  // rest (all of it otherwise; nothing when all went in) to `queue`, which sends it to
  // the loop and says whether the loop took it. False when `queue` refused.
  template <typename Queue>
  bool write(std::string_view bytes, Queue&& queue) {
    std::lock_guard lock(mutex_);
    return write_locked(bytes, queue);
  }

  // As `write`, for bytes worth sending only while the shell keeps reading: refused,
  // sending nothing, once `limit` bytes would be waiting for a terminal that is not read.
  template <typename Queue>
  bool write_unless_backlogged(std::string_view bytes, std::size_t limit, Queue&& queue) {
    std::lock_guard lock(mutex_);
    if (waiting_bytes_ + bytes.size() > limit) return false;
    return write_locked(bytes, queue);
  }

  // Sends a resize through `queue`; input written after it waits until it is applied.
  template <typename Queue>
  bool resize(Queue&& queue) {
    std::lock_guard lock(mutex_);
    if (!queue()) return false;
    ++waiting_resizes_;
    return true;
  }

  // The writer thread put `count` queued bytes into the terminal.
  void written(std::size_t count);
  // The loop applied (or failed to apply) a resize it was sent.
  void resize_applied();
  // No more direct writes; the terminal's descriptor is closed.
  void close();

 private:
  template <typename Queue>
  bool write_locked(std::string_view bytes, Queue& queue) {
    if (!bytes.empty() && waiting_bytes_ == 0 && waiting_resizes_ == 0) {
      bytes.remove_prefix(write_now(bytes));
      if (bytes.empty()) return true;
    }
    if (!queue(bytes)) return false;
    waiting_bytes_ += bytes.size();
    return true;
  }

  // The count of bytes the terminal took, without waiting.
  std::size_t write_now(std::string_view bytes);

  std::mutex mutex_;
  UniqueFd terminal_;
  std::size_t waiting_bytes_ = 0;
  std::size_t waiting_resizes_ = 0;
};

}  // namespace kelmora_pty::detail
