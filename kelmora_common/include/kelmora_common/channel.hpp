#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kelmora_common {

enum class TrySendError { Full, Closed };
enum class TryRecvError { Empty, Closed };

namespace detail {

template <typename T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable readable;
  std::condition_variable writable;
  std::deque<T> queue;
  std::size_t capacity = 0;  // 0: unbounded
  std::size_t senders = 1;
  bool receiver_alive = true;
  std::function<void()> on_send;

  bool full() const { return capacity != 0 && queue.size() >= capacity; }
};

}  // namespace detail

template <typename T>
class Receiver;

// The sending end. Copies are further senders; the channel closes for the receiver
// once every sender is gone and the queue is drained.
template <typename T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : state_(other.state_) { add_ref(); }
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      release();
      state_ = other.state_;
      add_ref();
    }
    return *this;
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { release(); }

  // Blocks while a bounded channel is full. Returns false (dropping `value`) when
  // the receiver is gone.
  bool send(T value) {
    if (!state_) return false;
    std::function<void()> notify;
    {
      std::unique_lock lock(state_->mutex);
      state_->writable.wait(lock, [&] { return !state_->receiver_alive || !state_->full(); });
      if (!state_->receiver_alive) return false;
      state_->queue.push_back(std::move(value));
      notify = state_->on_send;
    }
    state_->readable.notify_one();
    if (notify) notify();
    return true;
  }

  // Never blocks; on failure `value` is left untouched with the caller.
  std::optional<TrySendError> try_send(T& value) {
    if (!state_) return TrySendError::Closed;
    std::function<void()> notify;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return TrySendError::Closed;
      if (state_->full()) return TrySendError::Full;
      state_->queue.push_back(std::move(value));
      notify = state_->on_send;
    }
    state_->readable.notify_one();
    if (notify) notify();
    return std::nullopt;
  }

  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  friend class Receiver<T>;
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);

  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  void add_ref() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void release() {
    if (!state_) return;
    bool last;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) {
      state_->readable.notify_all();
      std::function<void()> notify;
      {
        std::lock_guard lock(state_->mutex);
        notify = state_->on_send;
      }
      if (notify) notify();
    }
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// The receiving end (one per channel, move-only). Dropping it closes the channel for
// the senders.
template <typename T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Blocks for the next value; nullopt once every sender is gone and nothing is left.
  std::optional<T> recv() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->readable.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return pop(lock);
  }

  // As recv, but gives up after `timeout` (nullopt then too; check is_closed()).
  template <typename Rep, typename Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->readable.wait_for(lock, timeout,
                              [&] { return !state_->queue.empty() || state_->senders == 0; });
    return pop(lock);
  }

  std::expected<T, TryRecvError> try_recv() {
    if (!state_) return std::unexpected(TryRecvError::Closed);
    std::unique_lock lock(state_->mutex);
    if (state_->queue.empty()) {
      return std::unexpected(state_->senders == 0 ? TryRecvError::Closed : TryRecvError::Empty);
    }
    auto value = pop(lock);
    return std::move(*value);
  }

  // True once no sender remains and the queue is empty.
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0 && state_->queue.empty();
  }

  std::size_t size() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->queue.size();
  }

  // Called (on the sending thread, outside the channel's lock) after every send and
  // when the last sender goes, so an event loop can wake and drain.
  void set_on_send(std::function<void()> notify) {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->on_send = std::move(notify);
  }

  // Refuses further sends; queued values stay receivable.
  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      state_->on_send = nullptr;
    }
    state_->writable.notify_all();
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);

  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  std::optional<T> pop(std::unique_lock<std::mutex>& lock) {
    if (state_->queue.empty()) return std::nullopt;
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    lock.unlock();
    state_->writable.notify_one();
    return value;
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// A multi-producer channel; `capacity` 0 makes it unbounded.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity = 0) {
  auto state = std::make_shared<detail::ChannelState<T>>();
  state->capacity = capacity;
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace kelmora_common
