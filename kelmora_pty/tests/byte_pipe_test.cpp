/*
 * Drives the in-memory pipe from a single thread and checks byte order, the two wakers and
 * closing. Each waker bumps a counter, so a test can tell exactly when one end signals the other.
 * The calls in a test build on each other, because an end is signalled for room or data after it
 * has met WouldBlock.
 */
#include "byte_pipe.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace kelmora_pty::detail {
namespace {

struct WakeCounts {
  int reader = 0;
  int writer = 0;
};

// The wakers hold a reference to `counts`, so it must outlive both ends of the pipe.
std::pair<PipeReader, PipeWriter> counted_pipe(std::size_t capacity, WakeCounts& counts) {
  return make_pipe(
      capacity, [&] { ++counts.reader; }, [&] { ++counts.writer; });
}

std::vector<std::uint8_t> iota_bytes(std::size_t n, std::uint8_t start) {
  std::vector<std::uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), start);
  return bytes;
}

TEST(BytePipe, KeepsOrderAcrossTheRingsEnd) {
  WakeCounts counts;
  auto [reader, writer] = counted_pipe(8, counts);
  std::vector<std::uint8_t> out(8);

  EXPECT_EQ(writer.write(iota_bytes(6, 0)).first, 6u);
  EXPECT_EQ(reader.read(std::span(out.data(), 4)).first, 4u);
  // 2 unread; 5 more wrap past the end of the ring; the 6th byte does not fit.
  EXPECT_EQ(writer.write(iota_bytes(7, 6)).first, 6u);
  // The ring holds 4 and 5 from the first write and 6 to 11 from the second, which fills all 8
  // places.
  auto [n, status] = reader.read(out);
  ASSERT_EQ(status, PipeStatus::Ready);
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + n),
            (std::vector<std::uint8_t>{4, 5, 6, 7, 8, 9, 10, 11}));
}

TEST(BytePipe, WakesOnlyAnArmedEnd) {
  WakeCounts counts;
  auto [reader, writer] = counted_pipe(4, counts);
  std::vector<std::uint8_t> out(4);

  writer.write(iota_bytes(2, 0));
  EXPECT_EQ(counts.reader, 0) << "nobody waited for data yet";
  reader.read(out);
  // This empty read arms the reader, so the next write wakes it.
  EXPECT_EQ(reader.read(out), std::make_pair(std::size_t{0}, PipeStatus::WouldBlock));
  writer.write(iota_bytes(1, 0));
  EXPECT_EQ(counts.reader, 1);

  // One byte is still unread, so these 3 fill the capacity of 4 and the next write is refused,
  // which arms the writer.
  writer.write(iota_bytes(3, 0));
  EXPECT_EQ(writer.write(iota_bytes(1, 0)), std::make_pair(std::size_t{0}, PipeStatus::WouldBlock));
  EXPECT_EQ(counts.writer, 0);
  reader.read(std::span(out.data(), 1));
  EXPECT_EQ(counts.writer, 1);
}

TEST(BytePipe, ClosingAnEndWakesTheOtherAndDataIsStillRead) {
  WakeCounts counts;
  auto [reader, writer] = counted_pipe(4, counts);
  std::vector<std::uint8_t> out(4);

  writer.write(iota_bytes(3, 1));
  writer.close();
  EXPECT_EQ(counts.reader, 1);
  EXPECT_EQ(reader.read(out).first, 3u);
  // Closed is reported once the 3 remaining bytes are drained.
  EXPECT_EQ(reader.read(out), std::make_pair(std::size_t{0}, PipeStatus::Closed));

  WakeCounts second;
  auto [reader2, writer2] = counted_pipe(4, second);
  reader2.close();
  EXPECT_EQ(second.writer, 1);
  EXPECT_EQ(writer2.write(iota_bytes(1, 0)), std::make_pair(std::size_t{0}, PipeStatus::Closed));
}

}  // namespace
}  // namespace kelmora_pty::detail
