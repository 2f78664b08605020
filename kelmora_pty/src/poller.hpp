#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "kelmora_common/error.hpp"
#include "unique_fd.hpp"

namespace kelmora_pty::detail {

// What a source reports to the poller: the key its registrant chose and which
// readiness it stands for.
struct ReadinessEvent {
  std::uint64_t key = 0;
  bool readable = false;
  bool writable = false;

  friend bool operator==(const ReadinessEvent&, const ReadinessEvent&) = default;
};

// The event loop's single wait: readiness events posted from other threads (the pipe
// threads) and file descriptors watched by the kernel (the shell's pidfd), plus bare
// wake-ups from command senders. An epoll set with an eventfd for posts and wakes.
class Poller {
 public:
  static kelmora_common::Result<std::shared_ptr<Poller>> create();

  // Queues `event` for the next wait; safe from any thread.
  void post(ReadinessEvent event);
  // Makes a blocked wait return (with no event of its own).
  void wake();

  // Reports `event` once when `fd` becomes readable; watching again re-arms it, and an
  // fd that is already readable is reported at once.
  kelmora_common::Result<void> watch_readable(int fd, ReadinessEvent event);
  void unwatch(int fd);

  // Appends up to `max` events to `out`. Returns with none after a wake, a signal or
  // the time-out (none: wait for ever).
  kelmora_common::Result<void> wait(std::vector<ReadinessEvent>& out, std::size_t max,
                                    std::optional<std::chrono::milliseconds> timeout);

 private:
  Poller(UniqueFd epoll, UniqueFd wake);
  void signal();

  UniqueFd epoll_;
  UniqueFd wake_;
  std::mutex mutex_;
  std::deque<ReadinessEvent> posted_;
};

}  // namespace kelmora_pty::detail
