#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "byte_pipe.hpp"
#include "kelmora_common/error.hpp"
#include "poller.hpp"
#include "unique_fd.hpp"

namespace kelmora_pty::detail {

inline constexpr std::size_t kPipeCapacity = 65536;
// Upper bound of one read or write on the terminal; the pipe's room usually binds first.
inline constexpr std::size_t kMaxTransfer = 131072;

enum class RegistrationMode { Persistent, OneShot };
enum class PipeSide { Reader, Writer };

// What a pipe end posts to the poller, and where; shared between the end the event
// loop owns and the waker that the pipe thread calls.
class ReadinessRegistration {
 public:
  explicit ReadinessRegistration(PipeSide side) : side_(side) {}

  // Stores the registration; posts it at once when `ready_now` says the side is ready.
  void set(std::shared_ptr<Poller> poller, ReadinessEvent event, RegistrationMode mode,
           bool ready_now);
  void clear();
  // Posts the stored event when it asks for this side's readiness.
  void wake();

 private:
  bool wants(const ReadinessEvent& event) const {
    return side_ == PipeSide::Reader ? event.readable : event.writable;
  }

  struct Stored {
    std::shared_ptr<Poller> poller;
    ReadinessEvent event;
    RegistrationMode mode;
  };
  std::mutex mutex_;
  std::optional<Stored> stored_;
  PipeSide side_;
};

// Parks a pipe thread until its waker runs; also the stop signal of the thread.
class Parker {
 public:
  static kelmora_common::Result<std::shared_ptr<Parker>> create();
  explicit Parker(UniqueFd fd) : fd_(std::move(fd)) {}
  int fd() const { return fd_.get(); }
  void unpark();
  void park();
  void drain();
  void stop() {
    stopped_ = true;
    unpark();
  }
  bool stopped() const { return stopped_; }

 private:
  UniqueFd fd_;
  std::atomic<bool> stopped_ = false;
};

// What both pipe-backed sources share: the registration that the loop's pipe end posts
// through, and the pipe thread with its parker, stopped and joined on destruction (after
// the derived source has closed its pipe end).
class PipeThreadSource {
 public:
  PipeThreadSource(const PipeThreadSource&) = delete;
  PipeThreadSource& operator=(const PipeThreadSource&) = delete;

  void deregister() { registration_->clear(); }

 protected:
  PipeThreadSource(PipeSide side, std::shared_ptr<Parker> parker)
      : registration_(std::make_shared<ReadinessRegistration>(side)), parker_(std::move(parker)) {}
  ~PipeThreadSource();

  std::function<void()> loop_waker() const {
    return [registration = registration_] { registration->wake(); };
  }
  std::function<void()> thread_waker() const {
    return [parker = parker_] { parker->unpark(); };
  }

  std::shared_ptr<ReadinessRegistration> registration_;
  std::shared_ptr<Parker> parker_;
  std::thread thread_;
};

// The shell's output: a thread copies from the terminal into an in-memory pipe that the
// event loop reads without blocking.
class UnblockedReader : public PipeThreadSource {
 public:
  UnblockedReader(UniqueFd source, std::size_t capacity, std::shared_ptr<Parker> parker);

  void register_with(std::shared_ptr<Poller> poller, ReadinessEvent event, RegistrationMode mode);
  std::pair<std::size_t, PipeStatus> read(std::span<std::uint8_t> out) { return pipe_.read(out); }

 private:
  PipeReader pipe_;
  bool first_wake_pending_ = true;
};

// The shell's input: the event loop writes without blocking into an in-memory pipe that
// a thread copies into the terminal, telling `on_written` the count of each transfer.
class UnblockedWriter : public PipeThreadSource {
 public:
  UnblockedWriter(UniqueFd sink, std::size_t capacity, std::shared_ptr<Parker> parker,
                  std::function<void(std::size_t)> on_written);

  void register_with(std::shared_ptr<Poller> poller, ReadinessEvent event, RegistrationMode mode);
  std::pair<std::size_t, PipeStatus> write(std::span<const std::uint8_t> in) {
    return pipe_.write(in);
  }

 private:
  PipeWriter pipe_;
};

}  // namespace kelmora_pty::detail
