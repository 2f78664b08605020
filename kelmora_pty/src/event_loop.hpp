#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

#include "child.hpp"
#include "input_gate.hpp"
#include "kelmora_common/channel.hpp"
#include "kelmora_common/error.hpp"
#include "kelmora_pty/session.hpp"
#include "poller.hpp"
#include "unblocked.hpp"

namespace kelmora_pty::detail {

inline constexpr std::uint64_t kPtyIoKey = 1;
inline constexpr std::uint64_t kChildExitKey = 2;
inline constexpr std::size_t kReadBufferSize = 1 << 20;
inline constexpr std::size_t kMaxEvents = 1024;
// Output read in one I/O phase before the loop looks at its commands again, so that a
// program flooding a slow consumer cannot keep Ctrl-C, a resize or Shutdown waiting.
inline constexpr std::size_t kReadBudget = 256 * 1024;
// How long a shell may take to end after SIGHUP before it gets SIGKILL.
inline constexpr std::chrono::milliseconds kStopGrace{1000};
// After the shell exits, output still in flight is drained until the terminal reports
// its end (EIO); a process that inherited the terminal can hold that back, so the drain
// also ends after this much quiet, or at the latest after kExitDrainLimit.
inline constexpr std::chrono::milliseconds kExitDrainQuiet{250};
inline constexpr std::chrono::milliseconds kExitDrainLimit{5000};

// The pseudo-terminal made pollable: output, input and the shell's exit.
struct EventedPty {
  // The writer thread tells `gate` what of the queued input has reached the terminal.
  static kelmora_common::Result<std::unique_ptr<EventedPty>> create(
      std::shared_ptr<PtyMaster> master, std::shared_ptr<PtyChild> child,
      std::shared_ptr<InputGate> gate);

  kelmora_common::Result<void> resize(std::uint16_t rows, std::uint16_t cols) {
    return master->resize(rows, cols);
  }
  void kill_child() { child->kill_tree(master->foreground_group(), kStopGrace); }

  std::unique_ptr<ChildExitWatch> exit_watch;
  std::unique_ptr<UnblockedReader> reader;
  std::unique_ptr<UnblockedWriter> writer;
  std::shared_ptr<PtyMaster> master;
  std::shared_ptr<PtyChild> child;
};

struct OutputCallbacks {
  OutputCallback on_output;
  NotifyThresholdCallback notify_threshold;
  NotifyCallback notify;
};

// Hands `bytes` to on_output in chunks of kOutputChunk, each followed by the threshold
// check and, when the consumed count exceeds it, notify.
void deliver_output(std::span<const std::uint8_t> bytes, OutputCallbacks& callbacks);

struct EventLoopInputs {
  std::unique_ptr<EventedPty> pty;
  kelmora_common::Receiver<PtyCommand> commands;
  std::shared_ptr<Poller> poller;
  kelmora_common::Sender<PtyEvent> events;
  // Shared with the command senders; told of each applied resize, closed at the end.
  std::shared_ptr<InputGate> gate;
  OutputCallbacks callbacks;
};

// Starts the thread "kelmora-pty-event-loop"; it is not joined.
void spawn_event_loop(EventLoopInputs inputs);

}  // namespace kelmora_pty::detail
