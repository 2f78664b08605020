/*
 * Checks how terminal output gets its final colours and how a command line is matched to an AI
 * tool. Colours pass through two stages: each span's terminal colours and reverse video are
 * resolved against a colour table, then a line left without colours of its own may be tinted as a
 * whole by the keywords in its text. The tests call the stages separately and also through
 * style_output_lines, which runs both. Classification looks at the command text alone, with a
 * further per-pane decision on top.
 */
#include "kelmora/terminal/model/output_style.hpp"

#include <gtest/gtest.h>

#include "kelmora/terminal/model/ai_cli.hpp"

namespace kelmora::terminal::model {
namespace {

using kelmora_terminal::Color;
using kelmora_terminal::StyledLine;
using kelmora_terminal::StyledSpan;

const ColorTable kTable = ColorTable::default_dark();

StyledSpan span(std::string text, Color fg = {}, Color bg = {}, std::uint16_t attrs = 0) {
  return StyledSpan{std::move(text), fg, bg, std::nullopt, attrs};
}

TEST(OutputStyleTest, ResolvesColours) {
  // Indexes from 16 to 231 form a 6x6x6 cube: 196 - 16 = 180 = 5 * 36, full red with no green or
  // blue. From 232 on they are greys in steps of 10 from 8, so 244 gives 8 + 12 * 10 = 128. Those
  // below 16 come from the table.
  EXPECT_EQ(resolve_terminal_color(Color::indexed(196), kTable), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(resolve_terminal_color(Color::indexed(244), kTable), (Rgba{128, 128, 128, 255}));
  EXPECT_EQ(resolve_terminal_color(Color::indexed(16), kTable), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(resolve_terminal_color(Color::indexed(9), kTable), kTable.colors[9]);
  EXPECT_EQ(resolve_terminal_color(Color::rgb(1, 2, 3), kTable), (Rgba{1, 2, 3, 255}));
  // The default colour has no value of its own, which leaves the choice between foreground and
  // background to the caller.
  EXPECT_FALSE(resolve_terminal_color(Color::default_color(), kTable).has_value());
}

TEST(OutputStyleTest, ReverseVideoSwapsAgainstTheDefaults) {
  using kelmora_terminal::attr::INVERSE;
  Rgba dim_fg = kTable.foreground();
  // Only a default foreground turned into a background gets this lower alpha; the explicit red
  // further down keeps 255.
  dim_fg.a = 229;
  auto line = style_output_lines(StyledLine{{span("x", {}, {}, INVERSE)}}, kTable);
  EXPECT_EQ(line.spans[0].fg, kTable.background());
  EXPECT_EQ(line.spans[0].bg, dim_fg);
  line = style_output_lines(StyledLine{{span("x", Color::indexed(196), {}, INVERSE)}}, kTable);
  EXPECT_EQ(line.spans[0].fg, kTable.background());
  EXPECT_EQ(line.spans[0].bg, (Rgba{255, 0, 0, 255}));
  // Other attributes reach the result as they are; reverse video is in the colours.
  const std::uint16_t bold_underline =
      kelmora_terminal::attr::BOLD | kelmora_terminal::attr::UNDERLINE;
  line = style_output_lines(StyledLine{{span("b", {}, {}, bold_underline)}}, kTable);
  EXPECT_EQ(line.spans[0], (ResolvedSpan{"b", std::nullopt, std::nullopt, bold_underline}));
  line = style_output_lines(StyledLine{{span("r", {}, {}, INVERSE | bold_underline)}}, kTable);
  // INVERSE is taken out once the colours are swapped, since drawing code that honoured it would
  // swap them back.
  EXPECT_EQ(line.spans[0].attrs, bold_underline);
}

TEST(OutputStyleTest, EmptyLineKeepsOneEmptySpan) {
  const auto line = style_output_lines(StyledLine{}, kTable);
  // Callers may index the first span without a check, even for a line that had none.
  ASSERT_EQ(line.spans.size(), 1u);
  EXPECT_EQ(line.spans[0], ResolvedSpan{});
}

TEST(OutputStyleTest, KeywordColours) {
  const Rgba red = kTable.colors[ColorTable::kRed];
  const Rgba yellow = kTable.colors[ColorTable::kYellow];
  const Rgba green = kTable.colors[ColorTable::kGreen];
  Rgba frame = kTable.foreground();
  frame.a = 153;
  struct Case {
    std::vector<std::string> spans;
    std::optional<Rgba> color;
  };
  // Red wins over yellow and over the check mark. A keyword must start a word, where an underscore
  // or a capital after a small letter also starts one: "test_failed" and "TypeError" count,
  // "terror" does not. A zero count cancels only its own keyword, so "0 errors, 1 failed" is still
  // red, and the whole number is read, so "10 errors" is not taken for none.
  const std::vector<Case> cases = {
      {{"0 errors, 2 warnings"}, yellow},
      {{"WARNING: disk almost full"}, yellow},
      {{"Build Succeeded"}, std::nullopt},
      // A keyword inside another word, or a count of none, is no report.
      {{"forewarned"}, std::nullopt},
      {{"terror.txt  notes.md"}, std::nullopt},
      {{"TERROR.TXT"}, std::nullopt},
      {{"test unfailed ... ok"}, std::nullopt},
      {{"0 errors"}, std::nullopt},
      {{"Compiled: 0 failed, 0 warnings"}, std::nullopt},
      {{"10 errors"}, red},
      {{"0 errors, 1 failed"}, red},
      {{"2 errors"}, red},
      {{"TypeError: x is not a function"}, red},
      {{"DeprecationWarning: old API"}, yellow},
      {{"test_failed"}, red},
      {{"unsuccessful"}, std::nullopt},
      {{"caf\u00e9 terror"}, std::nullopt},
      {{"caf\u00e9 TypeError"}, red},
      {{"\u2713 12 tests passed"}, green},
      {{"found 0 vulnerabilities"}, green},
      {{"found 3 vulnerabilities"}, std::nullopt},
      {{"    at main (index.js:3:7)"}, frame},
      {{"\tat Foo.bar(Foo.java:10)"}, frame},
      {{"\u00a0\u3000at Foo.bar(Foo.java:10)"}, frame},
      {{"At line 3"}, std::nullopt},
      {{"npm", " ERR!", " code 1"}, red},
      {{"\u00c9RROR in \u00c9T\u00c9"}, std::nullopt},
      {{"FAIL\u0130LED"}, std::nullopt},
      {{"DEPRECATED"}, yellow},
      {{"Success, with warnings"}, yellow},
      {{"\u2713 but one failed"}, red},
      {{"caf\u00e9 ", "ERROR"}, red},
      {{"\u00dcber: Deprecated"}, yellow},
      {{"ends in erro"}, std::nullopt},
      {{"ends in error"}, red},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<ResolvedSpan> spans;
    for (const std::string& text : c.spans) spans.push_back(ResolvedSpan{text, {}, {}});
    apply_keyword_colors(spans, kTable);
    // The colour goes to every span, not just the one holding the keyword: "npm", " ERR!" and "
    // code 1" all turn red. The case without spans compares nothing and only shows that an empty
    // line is accepted.
    for (const ResolvedSpan& s : spans) EXPECT_EQ(s.fg, c.color) << s.text;
  }
  // Keywords at every place of long lines, ASCII or not, and split over spans.
  for (std::size_t pad = 0; pad < 40; ++pad) {
    // Moves each keyword through forty start offsets, so that a scan working in blocks would meet
    // it across a boundary: at pad 31, "Deprecated" covers bytes 31 to 40.
    const std::string dots(pad, '.');
    const std::vector<Case> placed = {
        {{dots + "Deprecated" + dots}, yellow},
        {{dots + "\u00e9 " + dots + "FAILED"}, red},
        {{dots, "npm W", "ARN x"}, yellow},
        {{dots + "warn" + dots + "Error"}, red},
        {{dots + "erro " + dots + "r"}, std::nullopt},
    };
    for (const Case& c : placed) {
      std::vector<ResolvedSpan> spans;
      for (const std::string& text : c.spans) spans.push_back(ResolvedSpan{text, {}, {}});
      apply_keyword_colors(spans, kTable);
      // At pad 0 the split "WARN" case begins with an empty span, which must be coloured too.
      EXPECT_EQ(spans[0].fg, c.color) << c.spans[0] << " at " << pad;
    }
  }
  // A line that brings any colour of its own keeps all of its colours.
  std::vector<ResolvedSpan> own = {{"Error", red, {}}, {" in main", {}, {}}};
  apply_keyword_colors(own, kTable);
  EXPECT_FALSE(own[1].fg.has_value());
  // The same keyword rule applies through the full styling path, without a separate call.
  const auto styled = style_output_lines(StyledLine{{span("error: x")}}, kTable);
  EXPECT_EQ(styled.spans[0].fg, red);
}

TEST(AiCliTest, Classification) {
  const std::vector<std::pair<std::string_view, AiCliKind>> cases = {
      {"codex --model x", AiCliKind::Codex},
      {"claude", AiCliKind::Claude},
      {"claude-code", AiCliKind::Claude},
      {"gh copilot suggest", AiCliKind::Copilot},
      {"gh pr list", AiCliKind::None},
      {"gh", AiCliKind::None},
      {"cursor agent", AiCliKind::CursorAgent},
      {"cursor-agent", AiCliKind::CursorAgent},
      {"cursor .", AiCliKind::None},
      {"Claude", AiCliKind::None},
      {"./codex", AiCliKind::None},
      {"/usr/bin/claude", AiCliKind::None},
      {"", AiCliKind::None},
      {"  agy  ", AiCliKind::Gemini},
      {"plandex", AiCliKind::Plandex},
  };
  // Names match whole words, with case and path significant, after outer blanks are trimmed; "gh"
  // and "cursor" need their second word to count.
  for (const auto& [command, kind] : cases) EXPECT_EQ(foreground_ai_cli(command), kind) << command;
  EXPECT_EQ(ai_cli_display_name(AiCliKind::Claude), "Claude Code");
  EXPECT_EQ(ai_cli_display_name(AiCliKind::None), "");
  // The second argument matters for "claude" but does not hold back "codex"; without a command the
  // answer is None even when it is true.
  EXPECT_EQ(foreground_ai_cli_for_pane("codex --model x", false), AiCliKind::Codex);
  EXPECT_EQ(foreground_ai_cli_for_pane("claude", false), AiCliKind::None);
  EXPECT_EQ(foreground_ai_cli_for_pane("claude", true), AiCliKind::Claude);
  EXPECT_EQ(foreground_ai_cli_for_pane(std::nullopt, true), AiCliKind::None);
}

}  // namespace
}  // namespace kelmora::terminal::model
