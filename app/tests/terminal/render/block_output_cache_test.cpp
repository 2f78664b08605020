#include "kelmora/terminal/render/block_output_cache.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "block_list_fixture.hpp"
#include "kelmora/terminal/render/text_columns.hpp"
#include "kelmora_terminal/terminal.hpp"

namespace kelmora::terminal::render {
namespace {

model::SharedOutput stored_output(std::size_t lines, bool cut) {
  std::vector<model::OutputLine> stored;
  for (std::size_t i = 0; i < lines; ++i) stored.push_back(testing::plain_line(std::to_string(i)));
  auto sealed = std::make_shared<model::SealedOutput>(stored);
  sealed->set_start_cut(cut);
  return model::SharedOutput(std::move(sealed));
}

// The marker line opens the shown lines of an output that lost its start, and only of
// such an output: one of exactly the kept length that was never cut shows its lines alone.
// The filter's hit count leaves the marker out.
TEST(BlockOutputCache, TheCutMarkerOpensOnlyAnOutputThatLostItsStart) {
  struct Case {
    std::size_t lines;
    bool cut;
  };
  const Case cases[] = {
      {3, false}, {model::kSealedLineLimit, false}, {model::kSealedLineLimit, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.lines << (c.cut ? " cut" : " whole"));
    BlockOutputCache cache;
    const model::SharedOutput output = stored_output(c.lines, c.cut);
    const SharedLines shown = cache.shown_lines(1, output, nullptr, theme::kDarkThemeColors);
    ASSERT_EQ(shown->size(), c.lines + (c.cut ? 1 : 0));
    EXPECT_EQ(shown->front().text() == truncation_marker_text(), c.cut);
    EXPECT_EQ(shown->back().text(), std::to_string(c.lines - 1));
    console::BlockFilter filter;
    filter.query = "2";
    // "2" and every stored number holding the digit.
    std::size_t holding = 0;
    for (std::size_t i = 0; i < c.lines; ++i)
      holding += std::to_string(i).find('2') != std::string::npos;
    EXPECT_EQ(cache.filter_hits(1, output, filter, theme::kDarkThemeColors), holding);
  }
}

// The widths kept with the shown lines are theirs, one per line (the marker's included, a
// filter's misses left out), and are counted once for as long as the lines are kept.
TEST(BlockOutputCache, ShownWidthsAreThoseOfTheShownLines) {
  BlockOutputCache cache;
  const model::SharedOutput output = stored_output(model::kSealedLineLimit, true);
  console::BlockFilter filter;
  filter.query = "7";
  for (const console::BlockFilter* open : {static_cast<console::BlockFilter*>(nullptr), &filter}) {
    SCOPED_TRACE(open ? "filtered" : "whole");
    const SharedLines shown = cache.shown_lines(1, output, open, theme::kDarkThemeColors);
    const SharedLineWidths widths = cache.shown_widths(1, output, open, theme::kDarkThemeColors);
    ASSERT_EQ(widths->size(), shown->size());
    for (std::size_t i = 0; i < shown->size(); ++i)
      EXPECT_EQ((*widths)[i], line_width((*shown)[i])) << "line " << i;
    EXPECT_EQ(cache.shown_widths(1, output, open, theme::kDarkThemeColors), widths);
  }
  // Another output of the block (more lines came in) is measured afresh.
  const model::SharedOutput longer = stored_output(model::kSealedLineLimit + 1, true);
  EXPECT_EQ(cache.shown_widths(1, longer, nullptr, theme::kDarkThemeColors)->size(),
            model::kSealedLineLimit + 2);
}

// A stored output drawn at another width takes as many rows as the emulator's own reflow
// of the same output gives: the rows it wrapped go on as one line (with the blanks they
// ended in), empty lines stay, and a line still open at the end is kept.
TEST(BlockOutputCache, StoredOutputRewrapsToTheRowsOfTheEmulatorsReflow) {
  const std::string output =
      "short\r\n"
      "abcd      efghij klmnopqrstuvwxyz 0123456789 the end\r\n"
      "\r\n"
      "\x1b[31mred words that wrap across the edge\x1b[0m and plain\r\n"
      "last line open at the end without a break";
  for (const std::uint16_t cols :
       {std::uint16_t{7}, std::uint16_t{10}, std::uint16_t{23}, std::uint16_t{80}}) {
    SCOPED_TRACE(cols);
    auto sealed_from = kelmora_terminal::Terminal::with_default_scrollback(4, 10);
    sealed_from.process_bytes(output);
    const auto& grid = sealed_from.primary();
    auto sealed = std::make_shared<const model::SealedOutput>(model::SealedOutput::from_rows(
        grid, 0, grid.total_lines(), model::ColorTable::default_dark()));

    auto reflowed = kelmora_terminal::Terminal::with_default_scrollback(4, 10);
    reflowed.process_bytes(output);
    reflowed.resize(4, cols);
    std::vector<std::string> expected;
    const auto& after = reflowed.primary();
    for (std::size_t i = 0; i < after.total_lines(); ++i) {
      expected.push_back(after.line_row(i).to_styled_line().text());
    }
    // The emulator's screen ends in blank rows below the output.
    while (!expected.empty() && expected.back().empty()) expected.pop_back();

    BlockOutputCache cache;
    const SharedLines lines = cache.full_lines(1, model::SharedOutput(sealed));
    EXPECT_EQ(wrapped_rows(*lines, cols), expected.size());
    std::string joined;
    for (const std::string& row : expected) joined += row;
    std::string drawn;
    for (const model::OutputLine& line : *lines) drawn += line.text();
    // The same characters in the same order; only where the rows break differs.
    const auto no_blanks = [](std::string text) {
      std::erase(text, ' ');
      return text;
    };
    EXPECT_EQ(no_blanks(drawn), no_blanks(joined));
  }
}

// The lines keep each span's colours and attributes; a wide character counts its two
// columns when the lines wrap.
TEST(BlockOutputCache, StoredLinesKeepTheirStylesAndWideCharactersTheirColumns) {
  namespace attr = kelmora_terminal::attr;
  const model::Rgba red{255, 0, 0, 255};
  auto sealed = std::make_shared<const model::SealedOutput>(std::vector<model::OutputLine>{
      {{{"ab", red, std::nullopt, attr::BOLD}, {"cd", std::nullopt, std::nullopt, 0}}},
      {{{"x\xe4\xb8\xad", std::nullopt, std::nullopt, 0}}},
      {{{"", std::nullopt, std::nullopt, 0}}},
  });
  BlockOutputCache cache;
  const SharedLines lines = cache.full_lines(1, model::SharedOutput(sealed));
  ASSERT_EQ(lines->size(), 3u);
  ASSERT_EQ((*lines)[0].spans.size(), 2u);
  EXPECT_EQ((*lines)[0].spans[0], (model::ResolvedSpan{"ab", red, std::nullopt, attr::BOLD}));
  EXPECT_EQ((*lines)[0].spans[1].attrs, 0);
  // "abcd" in two rows, "x" and the wide character in one each, the empty line in one.
  EXPECT_EQ(wrapped_rows(*lines, 2), 5u);
}

}  // namespace
}  // namespace kelmora::terminal::render
