#include "event_loop.hpp"

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelmora_common/thread.hpp"

namespace kelmora_pty::detail {
namespace {

using Clock = std::chrono::steady_clock;
using kelmora_common::Result;

class EventLoop {
 public:
  // The read buffer is left uninitialised: a read writes only the bytes it returns, so an
  // idle session's buffer takes no memory beyond the pages its output has reached.
  explicit EventLoop(EventLoopInputs inputs)
      : in_(std::move(inputs)),
        buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(kReadBufferSize)) {}

  void run() {
    if (auto registered = register_sources(true); !registered) {
      send(event::Error{"poll error: " + registered.error().message()});
      finish();
      return;
    }
    serve();
    finish();
  }

 private:
  bool input_waiting() const { return current_.has_value() || !pending_.empty(); }

  Result<void> register_sources(bool want_write) {
    const ReadinessEvent io{.key = kPtyIoKey, .readable = true, .writable = want_write};
    in_.pty->reader->register_with(in_.poller, io, RegistrationMode::Persistent);
    in_.pty->writer->register_with(in_.poller, io, RegistrationMode::Persistent);
    registered_writable_ = want_write;
    return in_.pty->exit_watch->register_with(
        in_.poller, ReadinessEvent{.key = kChildExitKey, .readable = true, .writable = false});
  }

  // Re-registers when whether input waits no longer matches the writable interest;
  // false (after reporting) when the poller refused.
  bool update_interest() {
    if (exit_code_ || input_waiting() == registered_writable_) return true;
    if (auto registered = register_sources(input_waiting()); !registered) {
      send(event::Error{"poll error: " + registered.error().message()});
      return false;
    }
    return true;
  }

  void serve() {
    for (;;) {
      if (drain_commands()) {
        if (exit_code_) {
          send_exit();
        } else {
          in_.pty->kill_child();
        }
        return;
      }
      if (!update_interest()) return;

      events_.clear();
      const auto timeout = output_waiting_ ? std::chrono::milliseconds(0) : drain_timeout();
      if (auto waited = in_.poller->wait(events_, kMaxEvents, timeout); !waited) {
        send(event::Error{"poll error: " + waited.error().message()});
        return;
      }
      read_ready_ = output_waiting_;
      for (const ReadinessEvent& ev : events_) {
        if (ev.key == kChildExitKey) {
          if (!note_exit()) return;
        } else if (ev.key == kPtyIoKey) {
          read_ready_ = read_ready_ || ev.readable;
          write_ready_ = write_ready_ || ev.writable;
        }
      }
      output_waiting_ = io_phase();
      if (exit_code_ && (output_closed_ || Clock::now() >= drain_deadline())) {
        // Every byte the shell wrote before it ended has gone to on_output by now.
        send_exit();
        return;
      }
      if (!update_interest()) return;
    }
  }

  // The shell's end: its exit code, or why none could be read.
  void send_exit() {
    if (auto failure = in_.pty->exit_watch->wait_failure()) {
      send(event::Error{*failure});
      return;
    }
    send(event::Exited{*exit_code_});
  }

  // True when Shutdown was taken.
  bool drain_commands() {
    for (;;) {
      auto next = in_.commands.try_recv();
      if (!next) return false;
      bool shutdown = false;
      std::visit(
          [&](auto& cmd) {
            using T = std::decay_t<decltype(cmd)>;
            if constexpr (std::is_same_v<T, command::Write>) {
              // Once the shell has ended its input has no reader.
              if (!exit_code_) pending_.push_back(std::move(cmd.bytes));
            } else if constexpr (std::is_same_v<T, command::Resize>) {
              auto resized = in_.pty->resize(cmd.rows, cmd.cols);
              in_.gate->resize_applied();
              if (!resized) send(event::Error{"resize error: " + resized.error().message()});
            } else if constexpr (std::is_same_v<T, command::Shutdown>) {
              shutdown = true;
            }
          },
          *next);
      if (shutdown) return true;
    }
  }

  // False (after reporting) when the exit watch could not be re-armed.
  bool note_exit() {
    if (exit_code_) return true;
    if (auto code = in_.pty->exit_watch->try_exit_code()) {
      exit_code_ = *code;
      exit_time_ = Clock::now();
      last_output_ = exit_time_;
      // The shell's input has no reader any more; what is sent from now on is dropped.
      in_.gate->close();
      in_.pty->exit_watch->deregister();
      pending_.clear();
      current_.reset();
      return true;
    }
    auto rearmed = in_.pty->exit_watch->register_with(
        in_.poller, ReadinessEvent{.key = kChildExitKey, .readable = true});
    if (!rearmed) send(event::Error{"poll error: " + rearmed.error().message()});
    return rearmed.has_value();
  }

  Clock::time_point drain_deadline() const {
    return std::min(last_output_ + kExitDrainQuiet, exit_time_ + kExitDrainLimit);
  }

  std::optional<std::chrono::milliseconds> drain_timeout() const {
    if (!exit_code_) return std::nullopt;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(drain_deadline() - Clock::now());
    return std::max(left, std::chrono::milliseconds(0)) + std::chrono::milliseconds(1);
  }

  // Returns true when the read budget ran out with output still waiting.
  bool io_phase() {
    std::size_t read_total = 0;
    for (;;) {
      bool progress = false;
      if (read_ready_) {
        const std::size_t n = read_step();
        read_total += n;
        progress = n > 0;
      }
      if (write_ready_ && input_waiting()) progress = write_step() || progress;
      if (!progress) return false;
      if (read_total >= kReadBudget && read_ready_) return true;
    }
  }

  std::size_t read_step() {
    auto [n, status] = in_.pty->reader->read(std::span(buffer_.get(), kReadBufferSize));
    if (n == 0) {
      read_ready_ = false;
      if (status == PipeStatus::Closed) output_closed_ = true;
      return 0;
    }
    deliver_output(std::span<const std::uint8_t>(buffer_.get(), n), in_.callbacks);
    if (exit_code_) last_output_ = Clock::now();
    return n;
  }

  bool write_step() {
    bool progressed = false;
    while (input_waiting()) {
      if (!current_) {
        current_ = std::move(pending_.front());
        pending_.pop_front();
        offset_ = 0;
      }
      if (offset_ >= current_->size()) {
        current_.reset();
        continue;
      }
      const auto* data = reinterpret_cast<const std::uint8_t*>(current_->data());
      auto [n, status] = in_.pty->writer->write(
          std::span<const std::uint8_t>(data + offset_, current_->size() - offset_));
      if (n == 0) {
        write_ready_ = false;
        return progressed;
      }
      offset_ += n;
      progressed = true;
    }
    return progressed;
  }

  void send(PtyEvent ev) {
    // A receiver that is gone has stopped listening; nothing to do then.
    [[maybe_unused]] bool sent = in_.events.send(std::move(ev));
  }

  void finish() {
    in_.gate->close();
    in_.pty->exit_watch->deregister();
    in_.pty->reader->deregister();
    in_.pty->writer->deregister();
    events_.clear();
    pending_.clear();
    current_.reset();
    in_.callbacks.notify = nullptr;
    in_.callbacks.notify_threshold = nullptr;
    in_.callbacks.on_output = nullptr;
    // Closing the terminal and joining the pipe threads before the event stream ends
    // lets an owner that saw the end rely on the session's descriptors being gone.
    in_.pty.reset();
    in_.commands = kelmora_common::Receiver<PtyCommand>();
    in_.poller.reset();
    in_.gate.reset();
    in_.events = kelmora_common::Sender<PtyEvent>();
  }

  EventLoopInputs in_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::deque<std::string> pending_;
  std::optional<std::string> current_;
  std::size_t offset_ = 0;
  bool read_ready_ = false;
  // The last I/O phase stopped at its read budget: read on without waiting.
  bool output_waiting_ = false;
  bool write_ready_ = false;
  bool registered_writable_ = true;
  bool output_closed_ = false;
  std::optional<std::uint32_t> exit_code_;
  Clock::time_point exit_time_;
  Clock::time_point last_output_;
  std::vector<ReadinessEvent> events_;
};

}  // namespace

Result<std::unique_ptr<EventedPty>> EventedPty::create(std::shared_ptr<PtyMaster> master,
                                                       std::shared_ptr<PtyChild> child,
                                                       std::shared_ptr<InputGate> gate) {
  auto reader_fd = master->duplicate();
  if (!reader_fd) return std::unexpected(reader_fd.error());
  auto writer_fd = master->duplicate();
  if (!writer_fd) return std::unexpected(writer_fd.error());
  auto reader_parker = Parker::create();
  if (!reader_parker) return std::unexpected(reader_parker.error());
  auto writer_parker = Parker::create();
  if (!writer_parker) return std::unexpected(writer_parker.error());

  auto pty = std::make_unique<EventedPty>();
  pty->exit_watch = std::make_unique<ChildExitWatch>(child);
  pty->reader = std::make_unique<UnblockedReader>(std::move(*reader_fd), kPipeCapacity,
                                                  std::move(*reader_parker));
  pty->writer = std::make_unique<UnblockedWriter>(
      std::move(*writer_fd), kPipeCapacity, std::move(*writer_parker),
      [gate = std::move(gate)](std::size_t count) { gate->written(count); });
  pty->master = std::move(master);
  pty->child = std::move(child);
  return pty;
}

void deliver_output(std::span<const std::uint8_t> bytes, OutputCallbacks& callbacks) {
  for (std::size_t offset = 0; offset < bytes.size(); offset += kOutputChunk) {
    const auto chunk = bytes.subspan(offset, std::min(kOutputChunk, bytes.size() - offset));
    const std::size_t consumed = callbacks.on_output ? callbacks.on_output(chunk) : 0;
    const std::size_t threshold =
        callbacks.notify_threshold ? callbacks.notify_threshold().value_or(0) : 0;
    if (consumed > threshold && callbacks.notify) callbacks.notify();
  }
}

void spawn_event_loop(EventLoopInputs inputs) {
  kelmora_common::spawn_thread("kelmora-pty-event-loop", [inputs = std::move(inputs)]() mutable {
    EventLoop(std::move(inputs)).run();
  }).detach();
}

}  // namespace kelmora_pty::detail
