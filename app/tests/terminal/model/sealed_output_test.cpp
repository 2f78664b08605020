#include "kelmora/terminal/model/sealed_output.hpp"

#include <gtest/gtest.h>

#include "kelmora/terminal/model/block.hpp"

namespace kelmora::terminal::model {
namespace {

const ColorTable kSealedTable = ColorTable::default_dark();

std::vector<OutputLine> styled_rows(const kelmora_terminal::Grid& grid, std::size_t end) {
  std::vector<OutputLine> out;
  for (std::size_t i = 0; i < end; ++i) {
    out.push_back(style_output_lines(grid.line_row(i).to_styled_line(), kSealedTable));
  }
  return out;
}

std::string joined(const std::vector<OutputLine>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i > 0 ? "\n" : "") + lines[i].text();
  return out;
}

// The flat form read from the emulator holds exactly what styling each row's styled line
// gives: colours, reverse video, keyword colours, blank and coloured-blank rows, wide
// characters and marks, in scrollback rows and screen rows alike.
TEST(SealedOutputTest, RowsSealLikeTheirStyledLines) {
  auto terminal = kelmora_terminal::Terminal::with_default_scrollback(4, 60);
  terminal.process_bytes(
      "\x1b[1;32m[1]\x1b[0m compiling a long line of plain ascii text\r\n"
      "\x1b[7mreversed\x1b[0m and \x1b[38;5;196m256\x1b[0m and \x1b[38;2;1;2;3mrgb\x1b[0m\r\n"
      "npm ERR! code ELIFECYCLE\r\n"
      "    at main (index.js:1:2)\r\n"
      "\x1b[34mwarning\x1b[0m with a colour of its own\r\n"
      "\r\n"
      "\x1b[44m   \x1b[0m\r\n"
      "wide \xe4\xb8\xad\xe6\x96\x87 and e\xcc\x81 mark, success\r\n"
      "\x1b[4:3m\x1b[58;2;9;9;9mcurly\x1b[0m plain\r\n"
      "a line long enough to wrap onto the next row of this sixty-column screen\r\n"
      "last");
  const kelmora_terminal::Grid& grid = terminal.primary();
  ASSERT_GT(grid.scrollback().size(), 0u);
  const std::size_t end = grid.scrollback().size() + grid.cursor_row() + 1;
  const std::vector<OutputLine> expected = styled_rows(grid, end);

  const SealedOutput sealed = SealedOutput::from_rows(grid, 0, end, kSealedTable);
  ASSERT_EQ(sealed.size(), end);
  EXPECT_EQ(sealed.lines(), expected);
  EXPECT_EQ(sealed.text(), joined(expected));
  for (std::size_t i = 0; i < end; ++i) {
    EXPECT_EQ(sealed.line_text(i), expected[i].text()) << "line " << i;
    EXPECT_EQ(sealed.line_spans(i).size(), expected[i].spans.size()) << "line " << i;
  }
  // The keyword colours are there: the npm error line is red, the own-coloured warning
  // keeps its blue.
  EXPECT_EQ(sealed[2].spans[0].fg, kSealedTable.colors[ColorTable::kRed]);
  EXPECT_EQ(sealed[4].spans[0].fg, kSealedTable.colors[4]);

  // A range from the middle, and ranges past the end, give the same lines.
  const SealedOutput middle = SealedOutput::from_rows(grid, 3, end + 5, kSealedTable);
  EXPECT_EQ(middle.lines(), std::vector<OutputLine>(expected.begin() + 3, expected.end()));
  EXPECT_TRUE(SealedOutput::from_rows(grid, end + 1, end + 3, kSealedTable).empty());
}

// A sealed row keeps the attributes it was drawn with (reverse video is in its colours)
// and whether the emulator wrapped it, with the blanks it ended in, so that the row can be
// joined to the next one again at another width.
TEST(SealedOutputTest, RowsKeepTheirAttributesAndTheirWrapping) {
  namespace attr = kelmora_terminal::attr;
  auto terminal = kelmora_terminal::Terminal::with_default_scrollback(3, 10);
  terminal.process_bytes(
      "\x1b[1mbold\x1b[0m \x1b[3mit\x1b[0m \x1b[4mu\x1b[0m\r\n"
      "abcd      efg\r\n"
      "\x1b[7mrev\x1b[0m\x1b[9mx\x1b[0m\r\n"
      "0123456789ab");
  const kelmora_terminal::Grid& grid = terminal.primary();
  const SealedOutput sealed = SealedOutput::from_rows(grid, 0, grid.total_lines(), kSealedTable);
  ASSERT_GE(sealed.size(), 6u);

  const auto spans = sealed.line_spans(0);
  ASSERT_EQ(spans.size(), 5u);
  EXPECT_EQ(spans[0].attrs, attr::BOLD);
  EXPECT_EQ(spans[1].attrs, 0);
  EXPECT_EQ(spans[2].attrs, attr::ITALIC);
  EXPECT_EQ(spans[4].attrs, attr::UNDERLINE);
  EXPECT_EQ(sealed[0].spans[4].attrs, attr::UNDERLINE);
  const auto reversed = sealed.line_spans(3);
  ASSERT_EQ(reversed.size(), 2u);
  EXPECT_EQ(reversed[0].attrs, 0);
  EXPECT_TRUE(reversed[0].has_bg);
  EXPECT_EQ(reversed[1].attrs, attr::STRIKETHROUGH);

  struct Expected {
    std::string_view text;
    bool wrapped;
    std::size_t blanks;
  };
  const Expected rows[] = {
      {"bold it u", false, 0}, {"abcd", true, 6},       {"efg", false, 0},
      {"revx", false, 0},      {"0123456789", true, 0}, {"ab", false, 0},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(sealed.line_text(i), rows[i].text) << "row " << i;
    EXPECT_EQ(sealed.wrapped(i), rows[i].wrapped) << "row " << i;
    EXPECT_EQ(sealed.wrap_blanks(i), rows[i].blanks) << "row " << i;
  }
  // Lines handed over as values (restored blocks) wrap nowhere.
  const SealedOutput restored(sealed.lines());
  for (std::size_t i = 0; i < restored.size(); ++i) EXPECT_FALSE(restored.wrapped(i));
  EXPECT_EQ(restored[0], sealed[0]);
}

TEST(SealedOutputTest, LinesRoundTripSpanForSpan) {
  const Rgba red{255, 0, 0, 255};
  const Rgba dim{1, 2, 3, 153};
  const std::vector<OutputLine> lines = {
      OutputLine{{ResolvedSpan{"a", red, std::nullopt}, ResolvedSpan{" b", std::nullopt, dim}}},
      OutputLine{},
      OutputLine{{ResolvedSpan{}}},
      OutputLine{{ResolvedSpan{"\xe4\xb8\xad", std::nullopt, std::nullopt}}},
  };
  const SealedOutput sealed(lines);
  EXPECT_EQ(sealed.size(), 4u);
  EXPECT_EQ(sealed.lines(), lines);
  EXPECT_EQ(sealed.text(), "a b\n\n\n\xe4\xb8\xad");
  EXPECT_EQ(sealed.line_text(1), "");
  EXPECT_TRUE(sealed.line_spans(1).empty());
  std::vector<OutputLine> visited;
  for (const OutputLine& line : sealed) visited.push_back(line);
  EXPECT_EQ(visited, lines);
  EXPECT_EQ(sealed.back(), lines.back());

  // Restored blocks hand over a vector of lines; a missing one stays missing.
  const SharedOutput shared(std::make_shared<const std::vector<OutputLine>>(lines));
  ASSERT_TRUE(shared);
  EXPECT_EQ(*shared, sealed);
  EXPECT_FALSE(SharedOutput(std::shared_ptr<const std::vector<OutputLine>>()));
  EXPECT_TRUE(SealedOutput(std::vector<OutputLine>{}).text().empty());
}

// The context made from the flat text is the one made from the lines, at and around the
// size limit and with a character straddling it.
TEST(SealedOutputTest, ContextMatchesTheOneFromLines) {
  auto line = [](std::string text) { return OutputLine{{ResolvedSpan{std::move(text), {}, {}}}}; };
  const std::string at_limit(kContextTextLimit, 'x');
  const std::string straddle = std::string(kContextTextLimit - 1, 'y') + "\xe4\xb8\xad";
  const std::vector<std::vector<OutputLine>> cases = {
      {},
      {line("a"), OutputLine{}, line("b")},
      {line(at_limit)},
      {line(at_limit), line("more")},
      {line(at_limit.substr(1)), line("z")},
      {line(straddle), line("after")},
      std::vector<OutputLine>(40000, line("12")),
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const auto from_lines = build_block_context(4, "make", "/w", 2, 9, cases[c]);
    const auto from_sealed = build_block_context(4, "make", "/w", 2, 9, SealedOutput(cases[c]));
    EXPECT_EQ(from_sealed.output_text, from_lines.output_text) << "case " << c;
    EXPECT_EQ(from_sealed.output_truncated, from_lines.output_truncated) << "case " << c;
    EXPECT_EQ(from_sealed.line_count, from_lines.line_count) << "case " << c;
    EXPECT_EQ(from_sealed.failed, from_lines.failed) << "case " << c;
    EXPECT_EQ(from_sealed.exit_code, from_lines.exit_code) << "case " << c;
  }
}

}  // namespace
}  // namespace kelmora::terminal::model
