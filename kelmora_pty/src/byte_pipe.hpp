#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

namespace kelmora_pty::detail {

// A fixed-capacity byte ring with one reading and one writing end, each used by one
// thread. A non-blocking read on an empty pipe (or write on a full one) arms that
// end's waker; the other end calls it when it adds data (or makes room). Closing an
// end always calls the other end's waker so a parked thread sees the closure.
struct PipeState;

enum class PipeStatus { Ready, WouldBlock, Closed };

class PipeReader {
 public:
  PipeReader() = default;
  PipeReader(PipeReader&&) noexcept = default;
  PipeReader& operator=(PipeReader&& other) noexcept;
  ~PipeReader();

  // Copies up to out.size() bytes. Returns the count, 0 with the status when none.
  std::pair<std::size_t, PipeStatus> read(std::span<std::uint8_t> out);
  // The contiguous run of unread bytes (empty with the status when none), for reading
  // without a copy; `consume` then drops what was used.
  std::pair<std::span<const std::uint8_t>, PipeStatus> peek();
  void consume(std::size_t n);
  bool has_data() const;
  void close();

 private:
  friend std::pair<PipeReader, class PipeWriter> make_pipe(std::size_t, std::function<void()>,
                                                           std::function<void()>);
  explicit PipeReader(std::shared_ptr<PipeState> state) : state_(std::move(state)) {}
  std::shared_ptr<PipeState> state_;
};

class PipeWriter {
 public:
  PipeWriter() = default;
  PipeWriter(PipeWriter&&) noexcept = default;
  PipeWriter& operator=(PipeWriter&& other) noexcept;
  ~PipeWriter();

  // Copies as much of `in` as fits. Returns the count, 0 with the status when none.
  std::pair<std::size_t, PipeStatus> write(std::span<const std::uint8_t> in);
  // The contiguous free run (empty with the status when none), to fill in place;
  // `commit` then publishes what was filled.
  std::pair<std::span<std::uint8_t>, PipeStatus> space();
  void commit(std::size_t n);
  bool has_room() const;
  void close();

 private:
  friend std::pair<PipeReader, PipeWriter> make_pipe(std::size_t, std::function<void()>,
                                                     std::function<void()>);
  explicit PipeWriter(std::shared_ptr<PipeState> state) : state_(std::move(state)) {}
  std::shared_ptr<PipeState> state_;
};

// `reader_waker` runs for the reading end, `writer_waker` for the writing end; both on
// the other end's thread, outside the pipe's lock.
std::pair<PipeReader, PipeWriter> make_pipe(std::size_t capacity,
                                            std::function<void()> reader_waker,
                                            std::function<void()> writer_waker);

}  // namespace kelmora_pty::detail
