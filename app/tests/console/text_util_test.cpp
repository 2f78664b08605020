#include "console/text_util.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelmora::console {
namespace {

// Trimming finds the ends of the text the way reading it from the start does, also where
// a multi-byte space or an ill-formed tail sits at the end, and keeps a long text's middle.
TEST(TrimUnicode, TrimsSpacesAtBothEndsAndNothingElse) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {" \t\n", ""},
      {"  ls -la \n", "ls -la"},
      {"\u3000echo\u00a0\u2028", "echo"},
      {"x\u2003", "x"},
      {"caf\u00e9 ", "caf\u00e9"},
      // A lone continuation byte and a cut-off sequence end the text as they are.
      {"a \x80", "a \x80"},
      {"a \xe3\x80", "a \xe3\x80"},
      {"\xe3\x80\x80 \xe3\x80", "\xe3\x80"},
      {"b\x80 ", "b\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode(c.in), c.out) << c.in;

  std::string long_text(1u << 20, 'w');
  long_text += "\n \u3000";
  EXPECT_EQ(trim_unicode(long_text).size(), 1u << 20);
}

}  // namespace
}  // namespace kelmora::console
