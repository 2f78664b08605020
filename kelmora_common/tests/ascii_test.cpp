#include "kelmora_common/ascii.hpp"

#include <gtest/gtest.h>

namespace kelmora_common {
namespace {

// Only A-Z fold: bytes of multi-byte characters and the neighbours of the letter ranges
// ('@', '[', '`', '{') must pass unchanged.
TEST(Ascii, LowersOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lower("Content-Length: 12"), "content-length: 12");
  EXPECT_EQ(ascii_lower("@[`{AZaz"), "@[`{azaz");
  EXPECT_EQ(ascii_lower("\xC3\x89T\xC3\xA9"), "\xC3\x89t\xC3\xA9");  // "ÉTé": É stays
  EXPECT_EQ(ascii_lower(std::string_view("\0A", 2)), std::string_view("\0a", 2));
}

TEST(Ascii, ComparesIgnoringAsciiCase) {
  struct Case {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"TRUE", "true", true},
      {"True", "tru", false},
      {"", "", true},
      {"\xC3\x89", "\xC3\xA9", false},  // É and é differ: no Unicode folding
      {"[", "{", false},
      {"a", "A", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal) << c.a << " " << c.b;
  EXPECT_TRUE(ascii_istarts_with("Content-Length: 3", "content-length:"));
  EXPECT_FALSE(ascii_istarts_with("Content", "content-length:"));
}

}  // namespace
}  // namespace kelmora_common
