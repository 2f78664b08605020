/*
 * Exercises the allocation functions and the report they write to standard error for large
 * requests. The tracing tests turn a shared switch on, capture the output around a single
 * allocation sequence and turn the switch off again, so later tests run untraced. The rest check
 * alignment, contents, frame filtering and report layout directly.
 */
#include "workspace/big_alloc_trace.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>

#include "kelmora_common/files.hpp"
#include "kelmora_common/testing/temp_home.hpp"

namespace kelmora::workspace {

// Named outside the anonymous namespace and kept out of line, so its frame shows up in the
// report.
__attribute__((noinline)) void kelmora_test_allocate(std::size_t size) {
  void* p = big_alloc(size, 16);
  ASSERT_NE(p, nullptr);
  big_dealloc(p, 16);
}

namespace {

// Runs `fn` with standard error sent to a file and returns what was written.
template <typename Fn>
std::string capture_stderr(Fn fn) {
  // Redirects the descriptor itself, so output that bypasses the C and C++ streams is caught too.
  // The file is read before home goes out of scope.
  kelmora_common::testing::TempHome home;
  auto file = home.root() / "stderr";
  int saved = ::dup(STDERR_FILENO);
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
  fn();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  return kelmora_common::read_file(file).value_or("");
}

TEST(BigAllocTrace, ReportsRequestsFromTheThresholdUp) {
  set_big_alloc_trace(true);
  // A null header means no report is expected, which makes the threshold inclusive. Sizes are in
  // units of 1,048,576 bytes, rounded down: 200,000,000 bytes is about 190.7, shown as 190.
  struct Case {
    std::size_t size;
    const char* header;
  } cases[] = {
      {kBigAllocThreshold, "\n[BIG_ALLOC] alloc 128 MB\n  "},
      {kBigAllocThreshold - 1, nullptr},
      {200'000'000, "\n[BIG_ALLOC] alloc 190 MB\n  "},
  };
  for (const auto& c : cases) {
    std::string out = capture_stderr([&] { kelmora_test_allocate(c.size); });
    if (!c.header) {
      EXPECT_EQ(out, "") << c.size;
      continue;
    }
    EXPECT_TRUE(out.starts_with(c.header)) << out;
    EXPECT_TRUE(out.ends_with("\n\n")) << out;
    EXPECT_NE(out.find("kelmora_test_allocate"), std::string::npos) << out;
    EXPECT_EQ(out.find("big_alloc("), std::string::npos) << out;  // the tracer's own frames
    // The header's own BIG_ALLOC starts at index 2, so a search from 5 can find only a second
    // report, such as one made on release.
    EXPECT_EQ(out.find("BIG_ALLOC", 5), std::string::npos);       // reported once
  }
  set_big_alloc_trace(false);
  EXPECT_EQ(capture_stderr([] { kelmora_test_allocate(kBigAllocThreshold); }), "");
}

TEST(BigAllocTrace, ReallocReportsTheNewSize) {
  set_big_alloc_trace(true);
  std::string out = capture_stderr([] {
    // Starts far below the threshold, so the output must open with the realloc report.
    void* p = big_alloc(16, 16);
    p = big_realloc(p, 16, 16, kBigAllocThreshold * 2);
    big_dealloc(p, 16);
  });
  set_big_alloc_trace(false);
  EXPECT_TRUE(out.starts_with("\n[BIG_ALLOC] realloc 256 MB\n")) << out;
}

TEST(BigAllocTrace, OverAlignedBlocksKeepTheirAlignmentAndContents) {
  auto* p = static_cast<std::uint8_t*>(big_alloc(100, 64));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 64, 0u);
  for (int i = 0; i < 100; ++i) p[i] = static_cast<std::uint8_t>(i);
  auto* q = static_cast<std::uint8_t*>(big_realloc(p, 100, 64, 5000));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(q) % 64, 0u);
  // Only the first 100 bytes have known values; the grown part up to 5000 isn't checked.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(q[i], i);
  big_dealloc(q, 64);
  auto* z = static_cast<std::uint8_t*>(big_alloc_zeroed(256, 128));
  for (int i = 0; i < 256; ++i) ASSERT_EQ(z[i], 0);
  big_dealloc(z, 128);
  // operator new with an over-aligned type goes the same way.
  struct alignas(256) Wide {
    char bytes[10];
  };
  auto wide = std::make_unique<Wide>();
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wide.get()) % 256, 0u);
}

TEST(BigAllocTrace, KeepsOnlyTheProgramsOwnFrames) {
  // A bare "kelmora" isn't enough to keep a line, while a source path can be kept without a
  // namespace. The big_alloc case shows that the tracer's own frames are dropped despite their
  // kelmora:: prefix.
  struct Case {
    const char* line;
    bool kept;
  } cases[] = {
      {"kelmora::terminal::Grid::resize(unsigned long)+0x42", true},
      {"pembraui_core::scene::Scene::push()+0x10", true},
      {"/work/app/src/agent/x.cpp:10", true},
      {"std::vector<int>::reserve(unsigned long)+0x3", false},
      {"kelmora::workspace::big_alloc(unsigned long, unsigned long)+0x9", false},
      {"/usr/include/c++/12/bits/vector.tcc kelmora", false},
      {"kelmora main.cpp:12", false},
      {"Kelmora::Upper()", false},  // plain substring tests are case-sensitive
  };
  for (const auto& c : cases) EXPECT_EQ(keep_backtrace_line(c.line), c.kept) << c.line;
}

TEST(BigAllocTrace, ReportLayout) {
  std::vector<std::string> lines = {"kelmora::a()+0x1", "kelmora::b()+0x2"};
  // Frames keep their order, each indented by two spaces, and an empty line closes the report.
  EXPECT_EQ(format_big_alloc_report("alloc", kBigAllocThreshold, lines),
            "\n[BIG_ALLOC] alloc 128 MB\n  kelmora::a()+0x1\n  kelmora::b()+0x2\n\n");
}

}  // namespace
}  // namespace kelmora::workspace
