#include "kelmora/git_status/text.hpp"

#include <gtest/gtest.h>

namespace kelmora::git_status {
namespace {

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSequenceOnce) {
  struct Case {
    std::string in;
    std::string out;
    bool valid;
  } cases[] = {
      {"plain \xC3\xA9 \xE2\x80\xA6", "plain \xC3\xA9 \xE2\x80\xA6", true},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b",
       false},
      // A cut-off three-byte sequence is one replacement, not two.
      {"x\xE2\x80", "x\xEF\xBF\xBD", false},
      // Overlong and surrogate encodings are invalid byte by byte.
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", false},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
  }
}

TEST(Trim, StripsAsciiWhiteSpaceOnly) {
  EXPECT_EQ(trim(" \t main\r\n"), "main");
  EXPECT_EQ(trim(" \n "), "");
  EXPECT_EQ(trim("a b"), "a b");
}

}  // namespace
}  // namespace kelmora::git_status
