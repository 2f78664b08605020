/*
 * Checks that percent_encode escapes all but the unreserved bytes and that percent_decode undoes
 * it, with PlusMeans deciding whether '+' stands for a blank.
 */
#include "kelmora_common/url_coding.hpp"

#include <gtest/gtest.h>

namespace kelmora_common {
namespace {

TEST(UrlCoding, EncodesAllButUnreservedBytes) {
  EXPECT_EQ(percent_encode("aZ09-._~"), "aZ09-._~");
  EXPECT_EQ(percent_encode("a b&c=d/é"), "a%20b%26c%3Dd%2F%C3%A9");
  // The length is given because a zero byte would otherwise end the text.
  EXPECT_EQ(percent_encode(std::string_view("\0\xff", 2)), "%00%FF");
  EXPECT_EQ(percent_encode("a b+c/:?&="), "a%20b%2Bc%2F%3A%3F%26%3D");
  EXPECT_EQ(percent_encode(""), "");
}

// A broken escape stays and decoding goes on after it: "%zz%41" gives "%zzA". A '+' that comes
// from "%2b" is not turned into a blank.
TEST(UrlCoding, DecodesEscapesAndKeepsBrokenOnes) {
  struct Case {
    const char* in;
    PlusMeans plus;
    const char* out;
  } cases[] = {
      {"a%20b", PlusMeans::Plus, "a b"},    {"a+b", PlusMeans::Plus, "a+b"},
      {"a+b", PlusMeans::Space, "a b"},     {"%2b", PlusMeans::Space, "+"},
      {"100%", PlusMeans::Plus, "100%"},    {"%4", PlusMeans::Plus, "%4"},
      {"%zz%41", PlusMeans::Plus, "%zzA"},  {"%C3%A9", PlusMeans::Plus, "\xC3\xA9"},
      {"%FF", PlusMeans::Plus, "\xFF"},     {"a+b%2Fc%zz", PlusMeans::Space, "a b/c%zz"},
      {"%zz%4", PlusMeans::Space, "%zz%4"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in, c.plus), c.out) << c.in;
}

TEST(UrlCoding, RoundTripsEveryByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(percent_decode(percent_encode(all)), all);
  // Holds in this mode too, since '+' is encoded as %2B.
  EXPECT_EQ(percent_decode(percent_encode(all), PlusMeans::Space), all);
}

}  // namespace
}  // namespace kelmora_common
