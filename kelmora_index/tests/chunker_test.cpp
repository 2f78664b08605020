/*
 * Checks how chunk_file cuts text into fragments: their byte ranges, ids and symbols, and which of
 * them an edit changes. Most inputs are built from lines of equal length, so the expected cut
 * points can be worked out by hand.
 */
#include <gtest/gtest.h>

#include <string>

#include "kelmora_index/chunks.hpp"

namespace kelmora_index {
namespace {

// bytes_per_line includes the newline and must be at least 1, as 0 would wrap the unsigned
// subtraction.
std::string repeat_lines(std::size_t count, std::size_t bytes_per_line) {
  std::string line(bytes_per_line - 1, 'x');
  line.push_back('\n');
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += line;
  return out;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges(const std::vector<Fragment>& fs) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (const auto& f : fs) out.emplace_back(f.byte_start, f.byte_end);
  return out;
}

using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

TEST(Chunker, EmptyTextGivesOneEmptyFragment) {
  auto fs = chunk_file("a.rs", "");
  ASSERT_EQ(fs.size(), 1u);
  EXPECT_EQ(fs[0].content_hash, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(fs[0].fragment_id, fs[0].content_hash + ":0:0");
  EXPECT_TRUE(fs[0].symbols.empty());
}

TEST(Chunker, RangesFollowLineAndByteLimits) {
  struct Case {
    std::string text;
    Ranges want;
  };
  std::string big_first = std::string(30000, 'y') + "\n" + repeat_lines(3, 10);
  std::string exact = repeat_lines(24, 1024);  // 24,576 bytes
  // Cuts fall after whole lines, at 400 lines or before 24,576 bytes would be exceeded. With
  // 100-byte lines, 245 fit (24,500) and a 246th would make 24,600. Exactly 24,576 is allowed, and
  // a single longer line stays whole in its own fragment.
  const Case cases[] = {
      {"abc", {{0, 3}}},
      {repeat_lines(1000, 10), {{0, 4000}, {4000, 8000}, {8000, 10000}}},
      {repeat_lines(300, 100), {{0, 24500}, {24500, 30000}}},
      {exact, {{0, 24576}}},
      {exact + "z\n", {{0, 24576}, {24576, 24578}}},
      {big_first, {{0, 30001}, {30001, 30031}}},
      {"a\nb", {{0, 3}}},
      {"a\nb\n", {{0, 4}}},
  };
  for (const auto& c : cases) {
    auto fs = chunk_file("f.txt", c.text);
    EXPECT_EQ(ranges(fs), c.want) << c.text.substr(0, 20);
    for (const auto& f : fs) {
      EXPECT_EQ(f.fragment_id, f.content_hash + ":" + std::to_string(f.byte_start) + ":" +
                                   std::to_string(f.byte_end));
      EXPECT_EQ(f.path, "f.txt");
    }
  }
}

TEST(Chunker, ByteChangeTouchesOnlyItsFragment) {
  std::string text = repeat_lines(1000, 10);
  auto before = chunk_file("f", text);
  // Offset 4500 starts a line in the second fragment, 4000 to 8000. No newline is overwritten, so
  // the cuts stay put.
  text[4500] = 'q';
  auto after = chunk_file("f", text);
  ASSERT_EQ(before.size(), after.size());
  EXPECT_EQ(before[0], after[0]);
  EXPECT_NE(before[1].fragment_id, after[1].fragment_id);
  EXPECT_EQ(before[2], after[2]);
  EXPECT_EQ(chunk_file("f", text), after);

  // Inserting shifts the ids of every later fragment even when their bytes are equal.
  auto shifted = chunk_file("f", "x" + text);
  // The extra byte moves this fragment from 8000-10000 to 8001-10001, and its id contains those
  // offsets.
  EXPECT_EQ(shifted[2].content_hash, after[2].content_hash);
  EXPECT_NE(shifted[2].fragment_id, after[2].fragment_id);
}

TEST(Chunker, SymbolsAreRelativeToTheirChunk) {
  std::string text = repeat_lines(400, 10) + "fn second() {}\n";
  auto fs = chunk_file("m.rs", text);
  ASSERT_EQ(fs.size(), 2u);
  ASSERT_EQ(fs[1].symbols.size(), 1u);
  EXPECT_EQ(fs[1].symbols[0].name, "second");
  EXPECT_EQ(fs[1].symbols[0].line, 0u);
  EXPECT_EQ(fs[1].symbols[0].byte_offset, 0u);
}

TEST(Chunker, InvalidUtf8ChunkHasNoSymbols) {
  auto fs = chunk_file("m.rs", "fn a() {}\n\xff\xfe");
  ASSERT_EQ(fs.size(), 1u);
  EXPECT_TRUE(fs[0].symbols.empty());
  // Ten valid bytes and two invalid ones: the range still covers them all.
  EXPECT_EQ(fs[0].byte_end, 12u);
}

}  // namespace
}  // namespace kelmora_index
