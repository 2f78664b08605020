#include "poller.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>

#include <cerrno>

namespace kelmora_pty::detail {
namespace {

using kelmora_common::Result;

constexpr std::uint64_t kWakeTag = ~std::uint64_t{0};

// A watched fd carries its event in the epoll data: the key above two flag bits.
std::uint64_t encode(ReadinessEvent event) {
  return (event.key << 2) | (event.readable ? 1u : 0u) | (event.writable ? 2u : 0u);
}
ReadinessEvent decode(std::uint64_t data) {
  return ReadinessEvent{.key = data >> 2, .readable = (data & 1) != 0, .writable = (data & 2) != 0};
}

}  // namespace

Poller::Poller(UniqueFd epoll, UniqueFd wake) : epoll_(std::move(epoll)), wake_(std::move(wake)) {}

Result<std::shared_ptr<Poller>> Poller::create() {
  UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
  if (!epoll.valid()) return kelmora_common::fail_errno("epoll_create1", errno);
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.valid()) return kelmora_common::fail_errno("eventfd", errno);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeTag;
  if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, wake.get(), &ev) != 0) {
    return kelmora_common::fail_errno("epoll_ctl", errno);
  }
  return std::shared_ptr<Poller>(new Poller(std::move(epoll), std::move(wake)));
}

void Poller::signal() {
  const std::uint64_t one = 1;
  // A full counter still wakes the waiter, so a failed write loses nothing.
  [[maybe_unused]] auto n = ::write(wake_.get(), &one, sizeof one);
}

void Poller::post(ReadinessEvent event) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(event);
  }
  signal();
}

void Poller::wake() {
  signal();
}

Result<void> Poller::watch_readable(int fd, ReadinessEvent event) {
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLONESHOT;
  ev.data.u64 = encode(event);
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, fd, &ev) == 0) return {};
  if (errno == ENOENT && ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev) == 0) return {};
  return kelmora_common::fail_errno("epoll_ctl", errno);
}

void Poller::unwatch(int fd) {
  ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
}

Result<void> Poller::wait(std::vector<ReadinessEvent>& out, std::size_t max,
                          std::optional<std::chrono::milliseconds> timeout) {
  {
    // Posts that arrived before this wait must not wait for the next signal.
    std::lock_guard lock(mutex_);
    if (!posted_.empty()) timeout = std::chrono::milliseconds(0);
  }
  epoll_event ready[16];
  const int timeout_ms = timeout ? static_cast<int>(timeout->count()) : -1;
  const int n = ::epoll_wait(epoll_.get(), ready, 16, timeout_ms);
  if (n < 0) {
    if (errno == EINTR) return {};
    return kelmora_common::fail_errno("epoll_wait", errno);
  }
  // Watched fds are one-shot, so every one that fired is reported; `max` bounds posts.
  for (int i = 0; i < n; ++i) {
    if (ready[i].data.u64 == kWakeTag) {
      std::uint64_t count;
      [[maybe_unused]] auto r = ::read(wake_.get(), &count, sizeof count);
      continue;
    }
    out.push_back(decode(ready[i].data.u64));
  }
  std::lock_guard lock(mutex_);
  while (!posted_.empty() && out.size() < max) {
    out.push_back(posted_.front());
    posted_.pop_front();
  }
  if (!posted_.empty()) signal();
  return {};
}

}  // namespace kelmora_pty::detail
