// Display columns of block-list text: ASCII runs are counted without decoding, so every
// kind of character is checked at each offset around the eight bytes counted at once.

#include <gtest/gtest.h>

#include <string>

#include "kelmora/terminal/render/text_columns.hpp"

namespace kelmora::terminal::render {
namespace {

TEST(TextColumnsTest, EveryAsciiCharacterTakesOneColumn) {
  std::string all;
  for (int c = 0; c < 0x80; ++c) all.push_back(static_cast<char>(c));
  EXPECT_EQ(display_width(all), 128u);
  for (int c = 0; c < 0x80; ++c) {
    EXPECT_EQ(display_width(std::string(1, static_cast<char>(c))), 1u) << "character " << c;
  }
}

TEST(TextColumnsTest, CharactersAmongAsciiRunsKeepTheirColumns) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t columns;
  };
  const Case cases[] = {
      {"wide", "\u6f22", 2},             // CJK ideograph
      {"narrow accented", "\u00e9", 1},  // two bytes, one column
      {"combining", "\u0301", 0},        // shares the cell before it
      {"joiner", "\u200d", 0},
      {"emoji", "\U0001F600", 2},                                   // four bytes
      {"family", "\U0001F468\u200d\U0001F469\u200d\U0001F467", 2},  // one joined picture
      {"skin tone", "\U0001F44D\U0001F3FD", 2},
      {"joiner before letters", "\U0001F468\u200dabcdefgh\U0001F469", 12},
      {"stray continuation byte", "\x80", 1},
      {"cut lead byte", "\xe6\xbc", 2},  // two replacement characters
  };
  // The character at every offset of a 24-byte ASCII text and at its end, so that it falls
  // inside, at the start and at the end of an eight-byte word.
  for (const Case& c : cases) {
    for (std::size_t at = 0; at <= 24; ++at) {
      std::string text = std::string(at, 'a') + c.text + std::string(24 - at, 'b');
      EXPECT_EQ(display_width(text), 24 + c.columns) << c.name << " after " << at << " bytes";
    }
  }
  EXPECT_EQ(display_width(""), 0u);
  EXPECT_EQ(display_width("\u6f22\u5b57\u6f22\u5b57"), 8u);
}

}  // namespace
}  // namespace kelmora::terminal::render
