#include "visual_rows.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "chars.hpp"
#include "editor_fixture.hpp"
#include "input_editor/input_bar_text.hpp"

namespace kelmora::console::input_editor::testing {
namespace visual_rows_cases {

namespace scene = pembraui_core::scene;
constexpr core::Vector2F kOrigin{10, 20};
constexpr float kPitch = 14 * 1.2f + 4;
constexpr std::size_t kLines = 25'000;

std::size_t all_glyphs(const scene::Scene& s) {
  std::size_t n = 0;
  for (const auto* layer : s.layers()) n += layer->glyphs.size();
  return n;
}

// 25,000 short lines, every 50th one long enough to wrap, and a long line just before
// the last so the far end holds a line whose rows were only estimated.
struct BigText {
  std::string text;
  std::vector<std::size_t> line_starts;  // in characters
  std::string long_line;
};

BigText big_text() {
  BigText big;
  big.long_line = "tail";
  for (int w = 0; w < 40; ++w) big.long_line += fmt::format(" word{:02}", w);
  for (std::size_t i = 0; i < kLines; ++i) {
    big.line_starts.push_back(big.text.size());
    if (i + 2 == kLines) {
      big.text += big.long_line;
    } else if (i % 50 == 7) {
      big.text += fmt::format("long {:05} {}", i, std::string(150, 'x'));
    } else {
      big.text += fmt::format("line {:05} of the paste", i);
    }
    if (i + 1 < kLines) big.text += '\n';
  }
  return big;
}

class VisualRowsTest : public EditorTest {
 protected:
  std::size_t shaped(const core::ViewHandle<InputEditor>& e) {
    std::size_t n = 0;
    app().update([&](core::AppContext& cx) { n = cx.read_view(e)->rows(cx).shaped_lines(); });
    return n;
  }
  std::size_t row_count(const core::ViewHandle<InputEditor>& e) {
    std::size_t n = 0;
    app().update([&](core::AppContext& cx) { n = cx.read_view(e)->rows(cx).row_count(); });
    return n;
  }
  core::Event press(core::Vector2F p) {
    core::LeftMouseDown d;
    d.position = p;
    d.click_count = 1;
    return d;
  }
};

// A paste of 25,000 lines shapes and draws the rows in view, not the text: the far end is
// reachable, clicks land on the line drawn there, and moving up walks the exact rows of a
// long line that had only been estimated, where a selection is drawn.
TEST_F(VisualRowsTest, AHugeTextShapesOnlyTheRowsInViewAndItsFarEndIsExact) {
  const BigText big = big_text();
  auto e = make(kind::TerminalInput{}, big.text);
  paint(e);
  key(e, "end");  // records the width; the cursor is at the end of the text
  ASSERT_NEAR(ed(e).wrap_width(), 400, 0.01);
  auto frame = paint(e);

  EXPECT_LE(shaped(e), 40u) << "only the lines near the view are shaped";
  EXPECT_LT(all_glyphs(*frame.scene), 5'000u) << "only rows near the view are drawn";
  EXPECT_GT(row_count(e), kLines) << "the long lines take more than one row each";
  EXPECT_GT(ed(e).scroll_offset(), static_cast<float>(kLines - 20) * kPitch);

  // The last row sits at the bottom of the 300 px viewport.
  send(e, frame, press({kOrigin.x + 1, kOrigin.y + 300 - 6}));
  EXPECT_EQ(ed(e).cursor(), big.line_starts.back());

  const TextMeasure m = measure(ed(e));
  const auto wraps = wrap_line(m, big.long_line, ed(e).wrap_width());
  ASSERT_GE(wraps.size(), 3u);
  const std::size_t long_start = big.line_starts[kLines - 2];
  key(e, "up");
  EXPECT_EQ(ed(e).cursor(), long_start + wraps.back().first);
  key(e, "up");
  EXPECT_EQ(ed(e).cursor(), long_start + wraps[wraps.size() - 2].first);
  // A selection back to the start of that line covers rows first laid out just now.
  key(e, "shift-home");
  EXPECT_EQ(ed(e).selection(), (std::pair{long_start, long_start + wraps[wraps.size() - 2].first}));
  frame = paint(e);
  bool selection_drawn = false;
  for (const auto* layer : frame.scene->layers()) {
    for (const auto& r : layer->rects) {
      selection_drawn |= r.background.kind == scene::Fill::Kind::Solid &&
                         r.background.start_color == ColorU{61, 133, 224, 102};
    }
  }
  EXPECT_TRUE(selection_drawn);
  EXPECT_LE(shaped(e), 40u);

  // Back at the top the first line is under the first row.
  update(e, [&](InputEditor& ed, InputEditor::Cx& cx) { ed.set_cursor(3, cx); });
  key(e, "home");
  EXPECT_FLOAT_EQ(ed(e).scroll_offset(), 0.0f);
  frame = paint(e);
  send(e, frame, press({kOrigin.x + 1, kOrigin.y + kPitch * 7 + 5}));
  EXPECT_EQ(ed(e).cursor(), big.line_starts[7]);
  EXPECT_LE(shaped(e), 80u);
}

// Rows computed from a partly shaped index are the rows the whole text gives when every
// line is shaped: shaping a line on demand never loses or repeats a character.
TEST_F(VisualRowsTest, OnDemandRowsMatchTheFullyShapedOnes) {
  std::string text;
  for (int i = 0; i < 4'000; ++i) {
    text += i % 9 == 4 ? fmt::format("wrap {} {}", i, std::string(90, 'y'))
                       : fmt::format("l{} \u00e9t\u00e9", i);
    text += '\n';
  }
  ASSERT_GT(text.size(), detail::VisualRows::kShapeAllBytes);
  auto e = make(kind::TerminalInput{}, "");
  const TextMeasure m = measure(ed(e));
  const float width = 300;

  detail::VisualRows rows;
  rows.update(text, 1, width, m);
  EXPECT_EQ(rows.shaped_lines(), 0u);
  EXPECT_EQ(rows.logical_line_count(), 4'001u);
  // Shaping the last rows first, then walking from the top, as a view scrolled to the
  // end and back would.
  const auto tail = rows.lines(rows.row_count() - 5, rows.row_count(), m);
  ASSERT_FALSE(tail.empty());
  EXPECT_EQ(tail.back().text, "");
  std::vector<VisualLine> walked;
  for (std::size_t row = 0; row < rows.row_count(); row += 37) {
    for (auto& line : rows.lines(row, row + 37, m)) walked.push_back(std::move(line));
  }

  std::vector<VisualLine> expected;
  std::size_t start = 0;
  const std::u32string chars = pembraui_core::text_layout::decode_utf8(text);
  while (true) {
    std::size_t end = start;
    while (end < chars.size() && chars[end] != '\n') ++end;
    const auto logical = std::u32string_view(chars).substr(start, end - start);
    std::string encoded;
    for (char32_t c : logical) append_utf8(encoded, c);
    for (auto [from, to] : wrap_line(m, encoded, width)) {
      std::string piece;
      for (char32_t c : logical.substr(from, to - from)) append_utf8(piece, c);
      expected.push_back({piece, start + from});
    }
    if (end >= chars.size()) break;
    start = end + 1;
  }
  ASSERT_EQ(walked.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(walked[i].text, expected[i].text) << "row " << i;
    ASSERT_EQ(walked[i].start, expected[i].start) << "row " << i;
  }
  EXPECT_EQ(rows.row_count(), expected.size());
  EXPECT_EQ(rows.char_count(), chars.size());
  // Every character maps to the row holding it and back to its byte.
  for (std::size_t index : {std::size_t{0}, chars.size() / 2, chars.size() - 1, chars.size()}) {
    const std::size_t row = rows.row_of(index, m);
    const auto& line = expected[row];
    EXPECT_LE(line.start, index);
    EXPECT_LE(index, line.start + pembraui_core::text_layout::decode_utf8(line.text).size());
    std::string before;
    for (char32_t c : std::u32string_view(chars).substr(0, index)) {
      append_utf8(before, c);
    }
    EXPECT_EQ(rows.byte_of(index), before.size());
  }
}

// Growth of estimated lines above the view moves the view with them: the row at the top
// stays the row at the top.
TEST_F(VisualRowsTest, ShapingLinesAboveTheViewKeepsItsTopRow) {
  std::string text;
  for (int i = 0; i < 3'000; ++i) text += fmt::format("{} {}\n", i, std::string(400, 'z'));
  auto e = make(kind::TerminalInput{}, "");
  const TextMeasure m = measure(ed(e));
  detail::VisualRows rows;
  rows.update(text, 1, 300, m);
  const std::size_t top = rows.first_row_of_line(2'000);
  const std::size_t line_before = rows.line_of_row(top);
  const std::ptrdiff_t grown = rows.measure_rows(top - 20, top, top + 20, m);
  EXPECT_NE(grown, 0) << "the estimates of these lines are off, or the test shows nothing";
  EXPECT_EQ(rows.line_of_row(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(top) + grown)),
            line_before);
  EXPECT_EQ(rows.first_row_of_line(2'000),
            static_cast<std::size_t>(static_cast<std::ptrdiff_t>(top) + grown));
}

// A paste that would take the text past the limit leaves the text as it was and says why
// on screen until the next edit; one that reaches the limit exactly goes in.
TEST_F(VisualRowsTest, APastePastTheLimitIsRefusedWithAMessage) {
  struct Message {
    std::size_t bytes;
    std::size_t limit;
    const char* text;
  } messages[] = {
      {100u << 20, kMaxEditorTextBytes, "paste of 100 MB refused: over the 10 MB limit"},
      {(10u << 20) + 1, kMaxEditorTextBytes, "paste of 10.0 MB refused: over the 10 MB limit"},
      {(150u << 20) + 7, kMaxEditorTextBytes, "paste of 150 MB refused: over the 10 MB limit"},
      {70'000, kMaxFieldTextBytes, "paste of 68.4 KB refused: over the 64 KB limit"},
  };
  for (const auto& m : messages) EXPECT_EQ(refused_insert_message(m.bytes, m.limit), m.text);
  const auto& dark = kelmora::theme::kDarkThemeColors;
  const auto hint_colour = to_color(kelmora::theme::readable_text_on(
      kelmora::theme::mix(dark.background, dark.foreground, 0.10f), dark.foreground, 178));
  auto message_glyphs = [&](const Painted& p) {
    std::size_t n = 0;
    for (const auto* layer : p.scene->layers()) {
      for (const auto& g : layer->glyphs) n += g.color == hint_colour ? 1 : 0;
    }
    return n;
  };

  // A single-line field lays its text out as one line and takes less.
  auto e = make(kind::Plain{"filter"}, "ab");
  focus(e);
  key(e, "c");
  clipboard->text = std::string(kMaxFieldTextBytes - 1, 'q');
  key(e, "ctrl-v");
  EXPECT_EQ(ed(e).text(), "abc");
  ASSERT_TRUE(ed(e).refusal());
  EXPECT_EQ(*ed(e).refusal(), "paste of 64.0 KB refused: over the 64 KB limit");
  EXPECT_GT(message_glyphs(paint(e)), 20u);
  key(e, "x");
  EXPECT_FALSE(ed(e).refusal());
  EXPECT_EQ(message_glyphs(paint(e)), 0u);
  // Two undo steps go back past the "x" and the "c": the refused paste was no step.
  keys(e, {"ctrl-z", "ctrl-z"});
  EXPECT_EQ(ed(e).text(), "ab") << "a refused paste is no step of the history";

  auto full = make(kind::TerminalInput{});
  focus(full);
  std::string at_limit;
  while (at_limit.size() + 40 <= kMaxEditorTextBytes)
    at_limit += "a pasted line of forty bytes, and more\n";
  at_limit.append(kMaxEditorTextBytes - at_limit.size(), 'z');
  clipboard->text = at_limit;
  key(full, "ctrl-v");
  EXPECT_EQ(ed(full).text().size(), kMaxEditorTextBytes);
  EXPECT_FALSE(ed(full).refusal());
  clipboard->text = "1";
  key(full, "ctrl-v");
  EXPECT_EQ(ed(full).text().size(), kMaxEditorTextBytes);
  EXPECT_TRUE(ed(full).refusal());
}

// Typing after a large paste keeps a bounded history: old texts go first, and the newest
// steps still undo.
TEST_F(VisualRowsTest, TheHistoryKeepsABoundedNumberOfBytes) {
  const std::string large(8u * 1024 * 1024, 'w');
  auto e = make(kind::TerminalInput{}, large);
  focus(e);
  for (int i = 0; i < 12; ++i) key(e, "k");
  key(e, "ctrl-z");
  EXPECT_EQ(ed(e).text(), large + "kkkkkkkkkkk");
  // The budget holds whole texts of this size but not their few added letters: one fewer
  // step than it would hold texts; undo stops changing the text after the last of them.
  std::size_t undone = 1;
  for (std::string before = ed(e).text();; ++undone) {
    key(e, "ctrl-z");
    if (ed(e).text() == before) break;
    before = ed(e).text();
  }
  EXPECT_EQ(undone, kMaxHistoryBytes / large.size() - 1);
}

}  // namespace visual_rows_cases
}  // namespace kelmora::console::input_editor::testing
