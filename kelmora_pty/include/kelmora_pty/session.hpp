#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kelmora_common/channel.hpp"
#include "kelmora_common/error.hpp"

namespace kelmora_pty {

namespace detail {
class InputGate;
class Poller;
}  // namespace detail

// The options of one spawn.
struct PtySpawnConfig {
  // The program to run; when absent or not found, resolve_shell picks one.
  std::optional<std::string> shell;
  // The shell's working directory; when it is not an existing directory the shell
  // starts in HOME, else in the program's own working directory.
  std::optional<std::filesystem::path> cwd;
  std::uint16_t rows = 24;
  std::uint16_t cols = 80;
  // Start arguments added after the login flag ("-l" for bash and zsh).
  std::vector<std::string> extra_args;
  // Variables set in the child's environment last, over the shell environment; shell
  // integration passes what its hook scripts need this way.
  std::vector<std::pair<std::string, std::string>> extra_env;

  // No shell, the current working directory (absent when unreadable), 24 x 80.
  static PtySpawnConfig make_default();
};

namespace command {
struct Write {
  std::string bytes;
};
struct Resize {
  std::uint16_t rows;
  std::uint16_t cols;
};
// Only wakes the event loop; sent right after writing Ctrl-C (0x03) to a pane's shell.
struct InterruptNotice {};
// Only wakes the event loop; sent right after writing Ctrl-C to a side shell.
struct CancelNotice {};
// Kills the shell's process tree and ends the session without a further event.
struct Shutdown {};
}  // namespace command

using PtyCommand = std::variant<command::Write, command::Resize, command::InterruptNotice,
                                command::CancelNotice, command::Shutdown>;

namespace event {
// The shell ended (128 + n when signal n killed it); the last event of a session, sent
// after every byte of its output went to the output callback.
struct Exited {
  std::uint32_t code;
};
// A failure inside the loop: "resize error: …" (the session goes on) or
// "poll error: …" (the last event of the session).
struct Error {
  std::string message;
};
}  // namespace event

using PtyEvent = std::variant<event::Exited, event::Error>;

inline constexpr std::size_t kPtyEventCapacity = 512;
// The largest piece of output handed to the output callback at once, so its consumer
// holds its lock only for short spans.
inline constexpr std::size_t kOutputChunk = 8192;
// The most input bytes that may wait for the shell before the terminal's answers to its
// queries are dropped.
inline constexpr std::size_t kReplyBacklog = 1 << 20;

// Receives each chunk of shell output in order, on the session's event-loop thread;
// returns the count it consumed.
using OutputCallback = std::move_only_function<std::size_t(std::span<const std::uint8_t>)>;
// Read after each chunk; nullopt counts as 0.
using NotifyThresholdCallback = std::move_only_function<std::optional<std::size_t>()>;
// Called after a chunk whose consumed count exceeds the threshold.
using NotifyCallback = std::move_only_function<void()>;

// Sends commands to a session's event loop without blocking. Copies share the channel.
// Input goes straight into the terminal from the caller's thread when nothing sent before
// it is still waiting in the loop; otherwise it waits its turn there.
class PtyCommandSender {
 public:
  PtyCommandSender() = default;

  kelmora_common::Result<void> send(PtyCommand command) const;
  // Each fails with "PTY session command channel closed" once the session has ended.
  kelmora_common::Result<void> write(std::string_view bytes) const;
  // For the terminal's own answers to a program's queries: written in order with other
  // input, but dropped (false) rather than queued once kReplyBacklog bytes already wait
  // for a terminal nobody reads, so a flood of queries cannot grow what waits without end.
  kelmora_common::Result<bool> write_reply(std::string_view bytes) const;
  kelmora_common::Result<void> resize(std::uint16_t rows, std::uint16_t cols) const;
  kelmora_common::Result<void> notify_interrupt() const;
  kelmora_common::Result<void> notify_cancel() const;
  kelmora_common::Result<void> shutdown() const;

 private:
  friend class PtySession;
  PtyCommandSender(kelmora_common::Sender<PtyCommand> sender,
                   std::shared_ptr<detail::Poller> poller, std::shared_ptr<detail::InputGate> gate);

  // Sends on the channel and wakes the loop; false when the loop has ended.
  bool push(PtyCommand command) const;

  // `mutable`: sending does not change the sender, but the channel's send is non-const.
  mutable kelmora_common::Sender<PtyCommand> sender_;
  std::shared_ptr<detail::Poller> poller_;
  std::shared_ptr<detail::InputGate> gate_;
};

// One shell running in a pseudo-terminal. Its event-loop thread applies commands, feeds
// the shell's input, hands its output to the output callback in chunks of at most
// kOutputChunk bytes and reports its end on `events`. Dropping the session does not stop
// the shell: send Shutdown first.
//
// Threads: the three callbacks run one after the other on the session's own thread
// (a terminal model takes its state lock inside on_output and lets `notify` post a
// wake-up to the UI thread); `events` carries only the end of the session and loop
// errors, never output, and is read by the owner on its own thread. Commands may be
// sent from any thread and never block.
class PtySession {
 public:
  static kelmora_common::Result<PtySession> spawn(PtySpawnConfig config, OutputCallback on_output,
                                                  NotifyThresholdCallback notify_threshold,
                                                  NotifyCallback notify);

  kelmora_common::Result<void> write(std::string_view bytes) const {
    return commands_.write(bytes);
  }
  kelmora_common::Result<void> resize(std::uint16_t rows, std::uint16_t cols) const {
    return commands_.resize(rows, cols);
  }
  kelmora_common::Result<void> notify_interrupt() const { return commands_.notify_interrupt(); }
  kelmora_common::Result<void> notify_cancel() const { return commands_.notify_cancel(); }
  kelmora_common::Result<void> shutdown() const { return commands_.shutdown(); }

  const PtyCommandSender& commands() const { return commands_; }
  // Single consumer; closed after the session's last event. A consumer on another
  // thread's loop can hook set_on_send to be woken.
  kelmora_common::Receiver<PtyEvent>& events() { return events_; }

  // Takes the session apart, for owners that keep the two sides separately.
  std::pair<PtyCommandSender, kelmora_common::Receiver<PtyEvent>> into_parts() && {
    return {std::move(commands_), std::move(events_)};
  }

 private:
  PtySession(PtyCommandSender commands, kelmora_common::Receiver<PtyEvent> events)
      : commands_(std::move(commands)), events_(std::move(events)) {}

  PtyCommandSender commands_;
  kelmora_common::Receiver<PtyEvent> events_;
};

}  // namespace kelmora_pty
