#include "input_editor/text_metrics.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "chars.hpp"
#include "pembraui_core/fonts/font_store.hpp"

namespace kelmora::console::input_editor {
namespace {

TEST(WordBoundaries, LeftEndAndFirstNonBlank) {
  struct Case {
    const char* text;
    std::size_t pos;
    std::size_t left;
    std::size_t end;
  } cases[] = {
      {"foo bar", 7, 4, 7}, {"foo bar", 4, 0, 7}, {"foo bar", 5, 4, 7}, {"foo bar", 1, 0, 3},
      {"foo bar", 0, 0, 3}, {"a-b_c", 5, 0, 5},   {"foo   ", 6, 0, 6},  {"foo.bar", 3, 0, 3},
      {"foo. x", 4, 0, 5},  {"héllo w", 5, 0, 6}, {"ab  cd", 2, 0, 4},  {"x", 9, 0, 1},
  };
  for (const auto& c : cases) {
    const auto chars = decode(c.text);
    EXPECT_EQ(word_left_boundary(chars, c.pos), c.left) << c.text << " from " << c.pos;
    EXPECT_EQ(word_end_boundary(chars, c.pos), c.end) << c.text << " from " << c.pos;
    EXPECT_GE(word_end_boundary(chars, c.pos), std::min(c.pos, chars.size()));
  }
  struct Blank {
    const char* text;
    std::size_t pos;
    std::size_t want;
  } blanks[] = {{"  ls", 3, 2}, {"a\n  \nb", 3, 2}, {"", 0, 0}, {"x\n\ty z", 6, 3}};
  for (const auto& b : blanks) {
    EXPECT_EQ(first_non_blank(decode(b.text), b.pos), b.want) << b.text;
  }
}

// What is added goes after one blank, unless the text is empty or ends in white space
// of any kind (a blank beyond ASCII included); a last character that is not ASCII is
// read whole, not as its bytes.
TEST(AppendedText, OneBlankBetweenUnlessTheTextEndsInWhiteSpace) {
  struct Case {
    const char* text;
    const char* more;
    const char* want;
  } cases[] = {
      {"", "'/p/a'", "'/p/a'"},
      {"look at", "'/p/a' '/p/b c'", "look at '/p/a' '/p/b c'"},
      {"look at ", "'/p/a'", "look at '/p/a'"},
      {"look at\n", "'/p/a'", "look at\n'/p/a'"},
      {"a\t", "b", "a\tb"},
      {"a\u3000", "b", "a\u3000b"},
      {"a\u00a0", "b", "a\u00a0b"},
      {"caf\u00e9", "b", "caf\u00e9 b"},
      {"\u2028", "b", "\u2028b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(appended_text(c.text, c.more), c.want) << c.text;
  }
}

class Measuring : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto created = pembraui_core::fonts::FontStore::create();
    ASSERT_TRUE(created);
    store = std::move(*created).release();
    auto family = store->load_system_family("Fira Code");
    ASSERT_TRUE(family) << family.error().message();
    fira = *family;
  }
  void SetUp() override {
    layout = std::make_unique<pembraui_core::text_layout::TextLayout>(*store);
  }
  TextMeasure m() { return {*layout, fira, 14}; }

  static pembraui_core::fonts::FontStore* store;
  static pembraui_core::fonts::FamilyId fira;
  std::unique_ptr<pembraui_core::text_layout::TextLayout> layout;
};
pembraui_core::fonts::FontStore* Measuring::store = nullptr;
pembraui_core::fonts::FamilyId Measuring::fira = 0;

TEST_F(Measuring, CaretAndColumnAgreeOnARealFont) {
  const std::string text = "git status";
  EXPECT_EQ(caret_x(m(), text, 0), 0.0f);
  const float width = caret_x(m(), text, 10);
  EXPECT_GT(width, 0.0f);
  EXPECT_EQ(caret_x(m(), text, 99), width) << "past the end is the line's width";
  // A monospaced face: every caret stop is a whole number of advances.
  const float advance = caret_x(m(), text, 1);
  EXPECT_NEAR(caret_x(m(), text, 4), 4 * advance, 0.01);
  for (std::size_t i = 0; i <= 10; ++i) {
    EXPECT_EQ(column_for_x(m(), text, caret_x(m(), text, i)), i);
    EXPECT_EQ(column_for_x(m(), text, caret_x(m(), text, i) + advance * 0.3f), i);
  }
  EXPECT_EQ(column_for_x(m(), text, -5), 0u);
  EXPECT_EQ(column_for_x(m(), text, 5000), 10u);
  EXPECT_EQ(column_for_offset_x(m(), text, 100 + 2 * advance, 100), 2u);
  EXPECT_EQ(column_for_offset_x(m(), text, 50, 100), 0u);
  // Characters, not bytes: the accented letter is one column.
  const std::string accented = "héllo";
  EXPECT_EQ(column_for_x(m(), accented, caret_x(m(), accented, 2)), 2u);
}

// A joined family is drawn as the one picture the emoji font has for it, as the output
// draws it, not as its members side by side; a point over it finds the edge nearer to it,
// never a place inside it.
TEST_F(Measuring, AJoinedEmojiIsOnePicture) {
  const std::string one = "a\U0001F468b";
  const std::string family = "a\U0001F468\u200D\U0001F469\u200D\U0001F467b";
  const float man = caret_x(m(), one, 2) - caret_x(m(), one, 1);
  ASSERT_GT(man, 0.0f);
  const float start = caret_x(m(), family, 1);
  const float joined = caret_x(m(), family, 6) - start;
  EXPECT_NEAR(joined, man, man * 0.25f) << "the family is " << joined / man << " emoji wide";
  for (const auto& [part, column] : {std::pair{0.2f, 1u}, {0.4f, 1u}, {0.6f, 6u}, {0.9f, 6u}}) {
    EXPECT_EQ(column_for_x(m(), family, start + joined * part), column) << part;
  }
}

TEST_F(Measuring, RowsOfAHitTest) {
  const std::vector<VisualLine> lines{{"abc", 0}, {"de", 4}, {"fghij", 7}};
  const float advance = caret_x(m(), "a", 1);
  // Line pitch at 14 px is 20.8: y 41 lies on the second line, 42 on the third.
  EXPECT_EQ(index_for_point(m(), {advance, 41}, {0, 0}, lines), 5u);
  EXPECT_EQ(index_for_point(m(), {advance, 42}, {0, 0}, lines), 8u);
  EXPECT_EQ(index_for_point(m(), {10 + advance, 1000}, {10, 0}, lines), 8u)
      << "below the last line is the last line";
  EXPECT_EQ(index_for_point(m(), {0, -30}, {0, 0}, lines), 0u);
  EXPECT_EQ(index_for_point(m(), {5, 5}, {0, 0}, {}), std::nullopt);
  EXPECT_FLOAT_EQ(line_pitch(14), 20.8f);
}

TEST_F(Measuring, WrapLineCoversTheLine) {
  EXPECT_EQ(wrap_line(m(), "", 50), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}}));
  EXPECT_EQ(wrap_line(m(), "a long line of words", 10000),
            (std::vector<std::pair<std::size_t, std::size_t>>{{0, 20}}));
  const std::string line = "echo one two three four five six";
  const float advance = caret_x(m(), "a", 1);
  const auto ranges = wrap_line(m(), line, advance * 12);
  ASSERT_GT(ranges.size(), 2u);
  EXPECT_EQ(ranges.front().first, 0u);
  EXPECT_EQ(ranges.back().second, decode(line).size());
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    EXPECT_EQ(ranges[i].first, ranges[i - 1].second) << "ranges are contiguous";
    EXPECT_LE(
        caret_x(m(), line.substr(ranges[i - 1].first, ranges[i - 1].second - ranges[i - 1].first),
                99),
        advance * 13);
  }
}

}  // namespace
}  // namespace kelmora::console::input_editor
