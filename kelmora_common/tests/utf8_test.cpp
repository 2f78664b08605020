#include "kelmora_common/utf8.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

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

TEST(Utf8, WhiteSpaceIsTheUnicodeProperty) {
  for (char32_t cp :
       {U'\t', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u200A', U'\u2028', U'\u3000'}) {
    EXPECT_TRUE(is_unicode_white_space(cp)) << static_cast<std::uint32_t>(cp);
  }
  // Zero-width space and the byte-order mark look blank but are not white space.
  for (char32_t cp : {U'a', U'\u200B', U'\uFEFF', U'\u180E', U'\0'}) {
    EXPECT_FALSE(is_unicode_white_space(cp)) << static_cast<std::uint32_t>(cp);
  }
}

TEST(Utf8, TrimTakesWhiteSpaceOfEveryLengthFromBothEndsOnly) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"  error: disk full \t", "error: disk full"},
      {"\xC2\xA0\xE3\x80\x80warning\xE2\x80\xA8\xC2\x85", "warning"},  // NBSP, U+3000, U+2028, NEL
      {"a \xC2\xA0 b", "a \xC2\xA0 b"},                                // inside stays
      {"\xE2\x80\x8Bzero width\xEF\xBB\xBF", "\xE2\x80\x8Bzero width\xEF\xBB\xBF"},
      {" \xA0 ", "\xA0"},         // a lone continuation byte is not white space
      {"\xE3\x80 ", "\xE3\x80"},  // nor a cut-off sequence
      {"caf\xC3\xA9 ", "caf\xC3\xA9"},
      {" \xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {" \t\xC2\xA0", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_white_space(c.in), c.out) << c.in;
}

TEST(Utf8, AppendEncodesEveryLengthAndReplacesNonCharacters) {
  struct Case {
    char32_t cp;
    const char* bytes;
  } cases[] = {
      {U'A', "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    append_utf8(out, c.cp);
    EXPECT_EQ(out, std::string("x") + c.bytes) << static_cast<std::uint32_t>(c.cp);
    EXPECT_TRUE(is_valid_utf8(out));
  }
}

TEST(Utf8, LowerMapsEachCodePointAndKeepsIllFormedBytes) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"Read_File 42", "read_file 42"},
      {"ÜBER ÉTÉ", "über été"},
      // One code point for one: a final capital sigma takes the plain small form, and
      // capital I with dot above the plain "i".
      {"ΣΑΣ", "σασ"},
      {"İ", "i"},
      {"𐐀", "𐐨"},                            // four bytes
      {"A\xFFZ\xE2\x82", "a\xFFz\xE2\x82"},  // a stray and a cut-off byte stay
      {"", ""},
  };
  std::string out = "left over";
  for (const auto& c : cases) {
    lower_utf8(c.in, out);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

// Each case lists the starts of the text's clusters after the first; the steps forward and
// back from every position land on them, never inside a cluster.
TEST(Utf8, GraphemeBoundariesKeepClustersWhole) {
  struct Case {
    const char* name;
    std::u32string text;
    std::vector<std::size_t> starts;
  };
  const Case cases[] = {
      {"plain letters", U"ab", {1}},
      {"an emoji and its skin tone", U"x\U0001F44D\U0001F3FDy", {1, 3}},
      {"a joined family", U"a\U0001F468\u200D\U0001F469\u200D\U0001F467b", {1, 6}},
      {"a letter and two marks", U"Z\u030C\u0323!", {3}},
      {"two flags", U"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", {2}},
      {"a heart with its emoji form", U"\u2764\uFE0F.", {2}},
      {"a mark after a line feed starts a cluster", U"a\n\u0301b", {1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::size_t> bounds{0};
    bounds.insert(bounds.end(), c.starts.begin(), c.starts.end());
    bounds.push_back(c.text.size());
    for (std::size_t pos = 0; pos <= c.text.size(); ++pos) {
      const auto after = std::upper_bound(bounds.begin(), bounds.end(), pos);
      const std::size_t next = after == bounds.end() ? c.text.size() : *after;
      const std::size_t previous =
          pos == 0 ? 0 : *std::prev(std::lower_bound(bounds.begin(), bounds.end(), pos));
      EXPECT_EQ(next_grapheme_boundary(c.text, pos), next) << "forward from " << pos;
      EXPECT_EQ(previous_grapheme_boundary(c.text, pos), previous) << "back from " << pos;
      EXPECT_EQ(grapheme_start_at(c.text, pos), *std::prev(after)) << "inside at " << pos;
    }
  }
}

TEST(LogCapture, SeesRecordsOfEveryLevel) {
  testing::LogCapture capture;
  log_at(LogLevel::Trace, "anything::here", "detail {}", 7);
  EXPECT_TRUE(capture.contains("TRACE anything::here] detail 7"));
}

}  // namespace
}  // namespace kelmora_common
