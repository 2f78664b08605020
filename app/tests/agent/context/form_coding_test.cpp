/*
 * Checks percent-encoding of text and the decoding of form values, which also turns "+" into a
 * space.
 */
#include "kelmora/agent/context/form_coding.hpp"

#include <gtest/gtest.h>

namespace {

using kelmora::agent::context::form_decode;
using kelmora::agent::context::percent_encode;

TEST(FormCodingTest, EncodesAllButUnreserved) {
  EXPECT_EQ(percent_encode("a b/c?d=é"), "a%20b%2Fc%3Fd%3D%C3%A9");
  EXPECT_EQ(percent_encode("Az09-._~"), "Az09-._~");
  EXPECT_EQ(percent_encode(""), "");
}

TEST(FormCodingTest, Decodes) {
  // Broken escapes such as "%zz1" or "%4" stay as written. "%e9" decodes to a single byte that is
  // not UTF-8, so it becomes the replacement character.
  const std::pair<const char*, const char*> cases[] = {
      {"a+b%20c", "a b c"}, {"%41%42", "AB"}, {"%C3%A9", "é"}, {"%e9", "\xEF\xBF\xBD"},
      {"%zz1", "%zz1"},     {"abc%", "abc%"}, {"%4", "%4"},    {"", ""},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(form_decode(in), out);
  }
  // A literal "+" survives because it is encoded as %2B first.
  for (const char* text : {"a b+c%", "é ☃ \"x\"&y=z", "~~"}) {
    EXPECT_EQ(form_decode(percent_encode(text)), text);
  }
}

}  // namespace
