/*
 * Counts input still on its way to the terminal and does the direct writes; write_now runs with
 * the mutex already held, so it must not lock it again.
 */
#include "input_gate.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kelmora_pty::detail {

void InputGate::written(std::size_t count) {
  // A sender holds this lock until it has counted what it queued, so an early report waits here.
  std::lock_guard lock(mutex_);
  waiting_bytes_ -= std::min(count, waiting_bytes_);
}

void InputGate::resize_applied() {
  std::lock_guard lock(mutex_);
  if (waiting_resizes_ > 0) --waiting_resizes_;
}

void InputGate::close() {
  std::lock_guard lock(mutex_);
  terminal_.reset();
}

std::size_t InputGate::write_now(std::string_view bytes) {
  std::size_t done = 0;
  while (terminal_.valid() && done < bytes.size()) {
    const ssize_t n = ::write(terminal_.get(), bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // A full terminal (EAGAIN) or any failure: the loop's writer meets it as before.
      break;
    }
  }
  return done;
}

}  // namespace kelmora_pty::detail
