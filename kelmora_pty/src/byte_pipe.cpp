#include "byte_pipe.hpp"

#include <algorithm>
#include <cstring>

namespace kelmora_pty::detail {

struct PipeState {
  mutable std::mutex mutex;
  std::vector<std::uint8_t> ring;
  std::size_t head = 0;  // first unread byte
  std::size_t size = 0;  // unread bytes
  bool reader_open = true;
  bool writer_open = true;
  bool reader_armed = false;
  bool writer_armed = false;
  std::function<void()> reader_waker;
  std::function<void()> writer_waker;

  std::size_t capacity() const { return ring.size(); }
  std::size_t tail() const { return (head + size) % capacity(); }
};

namespace {

void call(const std::function<void()>& waker) {
  if (waker) waker();
}

}  // namespace

std::pair<PipeReader, PipeWriter> make_pipe(std::size_t capacity,
                                            std::function<void()> reader_waker,
                                            std::function<void()> writer_waker) {
  auto state = std::make_shared<PipeState>();
  state->ring.resize(capacity);
  state->reader_waker = std::move(reader_waker);
  state->writer_waker = std::move(writer_waker);
  return {PipeReader(state), PipeWriter(state)};
}

PipeReader& PipeReader::operator=(PipeReader&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

PipeReader::~PipeReader() {
  close();
}

void PipeReader::close() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->reader_open = false;
  }
  call(state_->writer_waker);
  state_.reset();
}

std::pair<std::span<const std::uint8_t>, PipeStatus> PipeReader::peek() {
  if (!state_) return {{}, PipeStatus::Closed};
  std::lock_guard lock(state_->mutex);
  if (state_->size == 0) {
    if (!state_->writer_open) return {{}, PipeStatus::Closed};
    state_->reader_armed = true;
    return {{}, PipeStatus::WouldBlock};
  }
  const std::size_t run = std::min(state_->size, state_->capacity() - state_->head);
  return {std::span<const std::uint8_t>(state_->ring.data() + state_->head, run),
          PipeStatus::Ready};
}

void PipeReader::consume(std::size_t n) {
  if (!state_ || n == 0) return;
  bool wake;
  {
    std::lock_guard lock(state_->mutex);
    n = std::min(n, state_->size);
    state_->head = (state_->head + n) % state_->capacity();
    state_->size -= n;
    wake = std::exchange(state_->writer_armed, false);
  }
  if (wake) call(state_->writer_waker);
}

std::pair<std::size_t, PipeStatus> PipeReader::read(std::span<std::uint8_t> out) {
  std::size_t total = 0;
  while (total < out.size()) {
    auto [run, status] = peek();
    if (status != PipeStatus::Ready) {
      if (total == 0) return {0, status};
      break;
    }
    const std::size_t n = std::min(run.size(), out.size() - total);
    std::memcpy(out.data() + total, run.data(), n);
    consume(n);
    total += n;
  }
  return {total, PipeStatus::Ready};
}

bool PipeReader::has_data() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->size > 0;
}

PipeWriter& PipeWriter::operator=(PipeWriter&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

PipeWriter::~PipeWriter() {
  close();
}

void PipeWriter::close() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->writer_open = false;
  }
  call(state_->reader_waker);
  state_.reset();
}

std::pair<std::span<std::uint8_t>, PipeStatus> PipeWriter::space() {
  if (!state_) return {{}, PipeStatus::Closed};
  std::lock_guard lock(state_->mutex);
  if (!state_->reader_open) return {{}, PipeStatus::Closed};
  if (state_->size == state_->capacity()) {
    state_->writer_armed = true;
    return {{}, PipeStatus::WouldBlock};
  }
  const std::size_t tail = state_->tail();
  const std::size_t run = std::min(state_->capacity() - state_->size, state_->capacity() - tail);
  return {std::span<std::uint8_t>(state_->ring.data() + tail, run), PipeStatus::Ready};
}

void PipeWriter::commit(std::size_t n) {
  if (!state_ || n == 0) return;
  bool wake;
  {
    std::lock_guard lock(state_->mutex);
    state_->size = std::min(state_->capacity(), state_->size + n);
    wake = std::exchange(state_->reader_armed, false);
  }
  if (wake) call(state_->reader_waker);
}

std::pair<std::size_t, PipeStatus> PipeWriter::write(std::span<const std::uint8_t> in) {
  std::size_t total = 0;
  while (total < in.size()) {
    auto [run, status] = space();
    if (status != PipeStatus::Ready) {
      if (total == 0) return {0, status};
      break;
    }
    const std::size_t n = std::min(run.size(), in.size() - total);
    std::memcpy(run.data(), in.data() + total, n);
    commit(n);
    total += n;
  }
  return {total, PipeStatus::Ready};
}

bool PipeWriter::has_room() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->size < state_->capacity();
}

}  // namespace kelmora_pty::detail
