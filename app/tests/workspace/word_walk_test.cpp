#include "workspace/word_walk.hpp"

#include <gtest/gtest.h>

namespace kelmora::workspace {
namespace {

using Mode = WordBoundaryWalk::Mode;

std::vector<std::size_t> walk(std::string_view text, std::size_t start, Mode mode) {
  WordBoundaryWalk w(text, start, mode);
  std::vector<std::size_t> out;
  while (auto b = w.next()) {
    out.push_back(*b);
    if (out.size() > 20) break;  // a walk that never ends is a failure, not a hang
  }
  return out;
}

TEST(WordBoundaryWalk, YieldsBoundariesInEachMode) {
  struct Case {
    std::string_view text;
    std::size_t start;
    Mode mode;
    std::vector<std::size_t> boundaries;
  } cases[] = {
      {"ab  cd", 0, Mode::StartsForward, {0, 4, 6}},
      {"ab  cd", 0, Mode::EndsForward, {2, 6}},
      {"ab  cd", 6, Mode::StartsBackward, {4, 0}},
      {"   ", 0, Mode::StartsForward, {3}},
      {"   ", 0, Mode::EndsForward, {3}},
      {"   ", 3, Mode::StartsBackward, {0}},
      {"", 0, Mode::EndsForward, {0}},
      // Characters count one position each and map to their bytes.
      {"é\u00A0ü", 0, Mode::StartsForward, {0, 4, 6}},
      {"日本 語", 0, Mode::EndsForward, {6, 10}},
      {"ab cd", 4, Mode::StartsBackward, {3, 0}},  // from inside the last word
      {"ab", 9, Mode::EndsForward, {}},            // a start past the text yields nothing
  };
  for (const auto& c : cases) {
    EXPECT_EQ(walk(c.text, c.start, c.mode), c.boundaries)
        << c.text << " mode " << static_cast<int>(c.mode);
  }
}

// What a double click in command output selects: the run of non-blank characters around
// the clicked character, as bytes.
TEST(WordBoundaryWalk, TheWordAroundACharacterIsItsRunOfNonBlanks) {
  using Range = std::optional<std::pair<std::size_t, std::size_t>>;
  const struct {
    std::string_view text;
    std::size_t byte;
    Range word;
  } cases[] = {
      {"ab  cd", 0, std::pair{0, 2}},
      {"ab  cd", 1, std::pair{0, 2}},                  // the last character of a word
      {"ab  cd", 4, std::pair{4, 6}},                  // the first character of a word after blanks
      {"ab  cd", 2, std::nullopt},                     // a blank
      {"ab  cd", 6, std::nullopt},                     // past the text
      {"see ~/src/main.rs:12,", 8, std::pair{4, 21}},  // punctuation is part of it
      {"\u00e9t\u00e9 x", 3, std::pair{0, 5}},         // bytes of two-byte letters
      {"\u65e5\u672c\u00a0\u8a9e", 3, std::pair{0, 6}},  // a no-break space parts words
  };
  for (const auto& c : cases) {
    EXPECT_EQ(word_around(c.text, c.byte), c.word) << c.text << " at " << c.byte;
  }
}

}  // namespace
}  // namespace kelmora::workspace
