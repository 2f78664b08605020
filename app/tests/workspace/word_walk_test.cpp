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

}  // namespace
}  // namespace kelmora::workspace
