#include "kelmora_common/utf8.hpp"

#include <gtest/gtest.h>

#include "kelmora_common/testing/log_capture.hpp"

namespace kelmora_common {
namespace {

TEST(Utf8, ReplacesEachIllFormedSubpartOnce) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"caf\xE9.txt", "caf" + r + ".txt"},         // Latin-1 byte
      {"\xE2\x82", r},                             // truncated sequence: one replacement
      {"\xC0\xAF", r + r},                         // overlong: never a lead byte
      {"\xED\xA0\x80", r + r + r},                 // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},         // past U+10FFFF
      {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},  // emoji
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(LogCapture, SeesRecordsOfEveryLevel) {
  testing::LogCapture capture;
  log_trace("anything::here", "detail {}", 7);
  EXPECT_TRUE(capture.contains("TRACE anything::here] detail 7"));
}

}  // namespace
}  // namespace kelmora_common
