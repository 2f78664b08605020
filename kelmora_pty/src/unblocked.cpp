/*
 * Moves bytes between the terminal and two in-memory pipes on a thread each, so the event loop
 * never blocks on the terminal. The reader thread fills a pipe that the loop empties, and the
 * writer thread empties a pipe that the loop fills. A thread with nothing to do sleeps on its
 * Parker, and the loop learns of progress through events that ReadinessRegistration posts to the
 * Poller.
 */
#include "unblocked.hpp"

#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kelmora_common/error.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/thread.hpp"

namespace kelmora_pty::detail {
namespace {

constexpr std::string_view kUnblockedLog = "kelmora_pty::blocking";

// After a failed read(2)/write(2) on the terminal: whether to go on, waiting for the
// terminal first when it had nothing (EAGAIN). EIO is how the terminal says that its
// other side is gone, which ends the thread quietly.
bool continue_after_failure(int err, int fd, short events, Parker& parker, std::string_view what) {
  if (err == EINTR) return true;
  if (err == EAGAIN) {
    pollfd fds[2] = {{.fd = fd, .events = events, .revents = 0},
                     {.fd = parker.fd(), .events = POLLIN, .revents = 0}};
    // Waiting on the parker's descriptor as well lets an unpark end the wait on a silent terminal.
    // After EINTR both revents are still 0, so the caller simply tries again.
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
      kelmora_common::log_error(kUnblockedLog, "{}{}", what, std::strerror(errno));
      return false;
    }
    // Left undrained, the eventfd would stay readable and each later poll would return at once.
    if (fds[1].revents != 0) parker.drain();
    // Input nobody will read: the shell's side has hung up. (Output is read on until the
    // terminal says EIO, so none of it is lost.)
    return !(events == POLLOUT && (fds[0].revents & (POLLHUP | POLLERR)) != 0);
  }
  if (err != EIO) kelmora_common::log_error(kUnblockedLog, "{}{}", what, std::strerror(err));
  return false;
}

// Both pipe threads try the terminal first and wait only when it has nothing for them,
// so a busy stream costs one system call per transfer.
void reader_main(UniqueFd source, PipeWriter pipe, std::shared_ptr<Parker> parker) {
  while (!parker->stopped()) {
    // Room is claimed before reading, so no more is taken from the terminal than the pipe can
    // hold; a full pipe leaves the output in the terminal.
    auto [room, status] = pipe.space();
    if (status == PipeStatus::Closed) return;
    if (status == PipeStatus::WouldBlock) {
      parker->park();
      continue;
    }
    const ssize_t n = ::read(source.get(), room.data(), std::min(room.size(), kMaxTransfer));
    if (n > 0) {
      pipe.commit(static_cast<std::size_t>(n));
    } else if (n == 0 || !continue_after_failure(errno, source.get(), POLLIN, *parker,
                                                 "unblocked reader error: ")) {
      return;
    }
  }
}

void writer_main(UniqueFd sink, PipeReader pipe, std::shared_ptr<Parker> parker,
                 const std::function<void(std::size_t)>& on_written) {
  while (!parker->stopped()) {
    auto [waiting, status] = pipe.peek();
    if (status == PipeStatus::Closed) return;
    if (status == PipeStatus::WouldBlock) {
      parker->park();
      continue;
    }
    const ssize_t n = ::write(sink.get(), waiting.data(), std::min(waiting.size(), kMaxTransfer));
    if (n > 0) {
      // Only what the terminal took leaves the pipe: if 40 of 100 bytes were written, the next
      // round peeks at the other 60. The same count is then reported through on_written.
      pipe.consume(static_cast<std::size_t>(n));
      on_written(static_cast<std::size_t>(n));
    } else if (n == 0 || !continue_after_failure(errno, sink.get(), POLLOUT, *parker,
                                                 "unblocked writer error: ")) {
      return;
    }
  }
}

}  // namespace

void ReadinessRegistration::set(std::shared_ptr<Poller> poller, ReadinessEvent event,
                                RegistrationMode mode, bool ready_now) {
  std::lock_guard lock(mutex_);
  stored_ = Stored{std::move(poller), event, mode};
  if (ready_now) {
    stored_->poller->post(event);
    // The event just posted uses up a one-shot registration, so a later wake posts nothing until
    // the source registers again.
    if (mode == RegistrationMode::OneShot) stored_.reset();
  }
}

void ReadinessRegistration::clear() {
  std::lock_guard lock(mutex_);
  stored_.reset();
}

// Does nothing without a registration, or when the registered event does not ask for the readiness
// this source stands for.
void ReadinessRegistration::wake() {
  std::lock_guard lock(mutex_);
  if (!stored_ || !wants(stored_->event)) return;
  stored_->poller->post(stored_->event);
  if (stored_->mode == RegistrationMode::OneShot) stored_.reset();
}

kelmora_common::Result<std::shared_ptr<Parker>> Parker::create() {
  UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!fd.valid()) return kelmora_common::fail_errno("eventfd", errno);
  return std::make_shared<Parker>(std::move(fd));
}

// The eventfd remembers the signal, so an unpark that comes before park makes that park return at
// once. Several unparks merge into one.
void Parker::unpark() {
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(fd_.get(), &one, sizeof one);
}

void Parker::drain() {
  std::uint64_t count;
  [[maybe_unused]] auto n = ::read(fd_.get(), &count, sizeof count);
}

// May return early when a signal interrupts poll, so callers must check their condition again in a
// loop, as both thread functions do.
void Parker::park() {
  pollfd fd{.fd = fd_.get(), .events = POLLIN, .revents = 0};
  if (::poll(&fd, 1, -1) > 0) drain();
}

// The order matters: deregistering first stops further events to the loop, and stopping must come
// before the join, which would otherwise wait for a thread still running its loop.
PipeThreadSource::~PipeThreadSource() {
  deregister();
  parker_->stop();
  thread_.join();
}

UnblockedReader::UnblockedReader(UniqueFd source, std::size_t capacity,
                                 std::shared_ptr<Parker> parker)
    : PipeThreadSource(PipeSide::Reader, std::move(parker)) {
  // The loop keeps the reading end and the thread gets the writing end, each paired with the waker
  // for its own side. The thread starts last, once pipe_ is in place.
  auto [reader, writer] = make_pipe(capacity, loop_waker(), thread_waker());
  pipe_ = std::move(reader);
  thread_ = kelmora_common::spawn_thread(
      "kelmora-pty-unblocked-reader",
      [source = std::move(source), writer = std::move(writer), parker = parker_]() mutable {
        reader_main(std::move(source), std::move(writer), std::move(parker));
      });
}

void UnblockedReader::register_with(std::shared_ptr<Poller> poller, ReadinessEvent event,
                                    RegistrationMode mode) {
  // The first registration is reported ready even with an empty pipe; later ones only when
  // readable is asked for and data is waiting.
  const bool ready_now = first_wake_pending_ || (event.readable && pipe_.has_data());
  first_wake_pending_ = false;
  registration_->set(std::move(poller), event, mode, ready_now);
}

UnblockedWriter::UnblockedWriter(UniqueFd sink, std::size_t capacity,
                                 std::shared_ptr<Parker> parker,
                                 std::function<void(std::size_t)> on_written)
    : PipeThreadSource(PipeSide::Writer, std::move(parker)) {
  // The ends and wakers are swapped compared with the reader: here the thread reads the pipe and
  // the loop writes to it.
  auto [reader, writer] = make_pipe(capacity, thread_waker(), loop_waker());
  pipe_ = std::move(writer);
  thread_ = kelmora_common::spawn_thread(
      "kelmora-pty-unblocked-writer",
      [sink = std::move(sink), reader = std::move(reader), parker = parker_,
       on_written = std::move(on_written)]() mutable {
        writer_main(std::move(sink), std::move(reader), std::move(parker), on_written);
      });
}

void UnblockedWriter::register_with(std::shared_ptr<Poller> poller, ReadinessEvent event,
                                    RegistrationMode mode) {
  // Room already in the pipe is reported at once, since no wake need follow to announce it.
  registration_->set(std::move(poller), event, mode, event.writable && pipe_.has_room());
}

}  // namespace kelmora_pty::detail
