#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>

#include "kelmora_terminal/grid.hpp"
#include "term_helpers.hpp"

namespace kelmora_terminal {
namespace {

using testing::check_invariants;
using testing::row_text;

Row text_row(std::string_view text, std::size_t cols = 4) {
  Row row(cols);
  for (std::size_t i = 0; i < text.size() && i < cols; ++i) {
    row.cells[i].ch = static_cast<char32_t>(text[i]);
  }
  return row;
}

void write_text(Grid& grid, std::u32string_view text, const Pen& pen = {}) {
  for (char32_t c : text) grid.write_char(c, pen);
}

void newline(Grid& grid) {
  grid.line_feed({});
  grid.set_cursor(grid.cursor_row(), 0);
}

std::vector<std::string> all_lines(const Grid& grid) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < grid.total_lines(); ++i) out.push_back(row_text(*grid.line_at(i)));
  return out;
}

TEST(Scrollback, TrimsToTheLimitOnceTheSlackIsUsed) {
  Scrollback sb(16);
  for (int i = 0; i < 18; ++i) sb.push(text_row(std::to_string(i)));
  EXPECT_EQ(sb.size(), 18u);
  EXPECT_EQ(sb.dropped(), 0u);
  sb.push(text_row("18"));
  EXPECT_EQ(sb.size(), 16u);
  EXPECT_EQ(sb.dropped(), 3u);
  EXPECT_EQ(row_text(sb.at(0)), "3");
  EXPECT_EQ(row_text(sb.at(15)), "18");
  EXPECT_EQ(sb.revision(), 19u);
}

TEST(Scrollback, LimitZeroKeepsNothing) {
  Scrollback sb(0);
  sb.push(text_row("a"));
  EXPECT_EQ(sb.size(), 0u);
  EXPECT_EQ(sb.revision(), 0u);
}

TEST(Scrollback, IndexingAcrossChunksAfterTrimming) {
  Scrollback sb(1000);
  for (int i = 0; i < 5000; ++i) sb.push(text_row(std::to_string(i), 5));
  const std::size_t n = sb.size();
  ASSERT_GE(n, 1000u);
  ASSERT_LE(n, 1125u);
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_EQ(row_text(sb.at(i)), std::to_string(5000 - n + i)) << i;
  }
  EXPECT_EQ(sb.dropped(), 5000u - n);
  EXPECT_FALSE(sb.row_at(n));
}

TEST(Scrollback, CopiesAreSnapshots) {
  Scrollback sb(100);
  for (int i = 0; i < 40; ++i) sb.push(text_row(std::to_string(i)));
  const Scrollback copy = sb;
  sb.push(text_row("new"));
  auto last = sb.take_last(5);
  EXPECT_EQ(copy.size(), 40u);
  EXPECT_EQ(row_text(copy.at(39)), "39");
  EXPECT_EQ(sb.size(), 36u);
  ASSERT_EQ(last.size(), 5u);
  EXPECT_EQ(row_text(last[0]), "36");
  EXPECT_EQ(row_text(last[4]), "new");
}

TEST(Scrollback, TakeLastEmptiesAndRefills) {
  Scrollback sb(1000);
  for (int i = 0; i < 600; ++i) sb.push(text_row(std::to_string(i)));
  EXPECT_EQ(sb.take_last(1000).size(), 600u);
  EXPECT_EQ(sb.size(), 0u);
  sb.push(text_row("x"));
  EXPECT_EQ(row_text(sb.at(0)), "x");
}

// Only rows that no copy shares are handed out for reuse; copies keep reading theirs.
// A row the scrollback keeps as cells (plain ASCII is packed and holds no cell storage to
// hand over): its last cell carries a hyperlink.
Row linked_row(std::string_view text) {
  Row row = text_row(text);
  row.ensure_extra(row.cells.size() - 1).link_id = 1;
  return row;
}

TEST(Scrollback, ReleasedRowsAreTheUnsharedOnes) {
  Scrollback sb(1000);
  for (int i = 0; i < 600; ++i) sb.push(linked_row(std::to_string(i)));
  const Scrollback whole = sb;
  std::vector<Row> out;
  Scrollback shared = sb;
  shared.release_rows(out, 1000);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(shared.size(), 0u);
  // Writing to sb copies its last chunk only: those rows are its own, the rest shared.
  sb.push(linked_row("new"));
  sb.release_rows(out, 1000);
  EXPECT_EQ(out.size(), 600u - 2 * 256 + 1);
  EXPECT_EQ(sb.size(), 0u);
  ASSERT_EQ(whole.size(), 600u);
  for (std::size_t i = 0; i < whole.size(); ++i)
    ASSERT_EQ(row_text(whole.at(i)), std::to_string(i));
  Scrollback own(1000);
  for (int i = 0; i < 600; ++i) own.push(linked_row(std::to_string(i)));
  own.push(text_row("plain"));
  out.clear();
  own.release_rows(out, 500);
  EXPECT_EQ(out.size(), 500u);
  EXPECT_EQ(own.size(), 0u);
}

// A grid that fills rows handed over from another shows none of their old content.
TEST(Scrollback, SpareRowsFromAnotherGridCarryNothingOver) {
  Grid old_grid(2, 12, 100);
  for (int i = 0; i < 40; ++i) {
    write_text(old_grid, i % 2 == 0 ? U"\u0175xxxxxxxxxxxyy" : U"e\u0301xxxxxxxx");
    newline(old_grid);
  }
  std::vector<Row> rows;
  old_grid.release_scrollback_rows(rows, 100);
  EXPECT_GT(rows.size(), 30u);
  EXPECT_EQ(old_grid.scrollback().size(), 0u);
  Grid grid(2, 12, 100);
  grid.add_spare_rows(std::move(rows));
  // Not plain ASCII, so that the lines are kept as cells in the rows handed over.
  for (int i = 0; i < 30; ++i) {
    write_text(grid, U"\u00e1");
    newline(grid);
  }
  ASSERT_EQ(grid.scrollback().size(), 29u);
  for (std::size_t i = 0; i < grid.scrollback().size(); ++i) {
    const Row row = grid.line_row(i).to_row();
    EXPECT_EQ(row.to_styled_line().text(), "\u00e1") << i;
    EXPECT_FALSE(row.wrapped) << i;
    EXPECT_TRUE(row.extras.empty()) << i;
  }
  EXPECT_EQ(check_invariants(grid), "");
}

// A copy (a reader's) taken before the front is trimmed keeps reading its rows while the
// owner trims and appends far past it, and so does one taken after a trim.
TEST(Scrollback, CopiesKeepTheirRowsWhileTheOwnerTrimsAndAppends) {
  Scrollback sb(300);
  std::vector<Row> spares;
  int next = 0;
  auto push_some = [&](int n) {
    for (int i = 0; i < n; ++i, ++next) {
      sb.push(text_row(std::to_string(next), 5), &spares);
      spares.clear();
    }
  };
  auto expect_rows = [](const Scrollback& copy, int first, const char* what) {
    for (std::size_t i = 0; i < copy.size(); ++i) {
      ASSERT_EQ(row_text(copy.at(i)), std::to_string(first + static_cast<int>(i))) << what << i;
    }
  };
  push_some(600);
  const Scrollback before = sb;
  const int before_first = next - static_cast<int>(before.size());
  push_some(2000);
  const Scrollback after = sb;
  const int after_first = next - static_cast<int>(after.size());
  push_some(2000);
  expect_rows(before, before_first, "taken before trimming, row ");
  expect_rows(after, after_first, "taken after trimming, row ");
  expect_rows(sb, next - static_cast<int>(sb.size()), "owner, row ");
  EXPECT_EQ(sb.dropped(), static_cast<std::uint64_t>(next) - sb.size());
}

// A row that scrolls off the top comes back as the new bottom row: none of the line it
// carried may show through where the next line writes less, and the scrollback holds
// that line. The terminal has scrolled long enough first for trimmed rows to be reused.
struct RecycledRowCase {
  const char* name;
  std::string_view bytes;  // fed to a 2-row, 10-column terminal
  std::vector<std::string> scrollback;
  std::vector<std::string> screen;   // every column of each visible row
  std::vector<std::size_t> written;  // columns written in each visible row
  std::vector<Color> blank_bg;       // background of the cells after them
};

class RecycledRows : public ::testing::TestWithParam<RecycledRowCase> {};

TEST_P(RecycledRows, ComeBackBlank) {
  const RecycledRowCase& c = GetParam();
  Terminal term(2, 10, 16);
  for (int i = 0; i < 600; ++i) testing::feed(term, "0123456789\r\n");
  testing::feed(term, c.bytes);
  const Grid& grid = term.active();
  const Scrollback& scrollback = grid.scrollback();
  ASSERT_GE(scrollback.size(), c.scrollback.size());
  const std::size_t first = scrollback.size() - c.scrollback.size();
  for (std::size_t i = 0; i < c.scrollback.size(); ++i) {
    EXPECT_EQ(row_text(scrollback.at(first + i)), c.scrollback[i]) << "scrollback row " << i;
  }
  EXPECT_EQ(row_text(scrollback.at(first - 1)), "0123456789");
  for (std::size_t r = 0; r < grid.rows(); ++r) {
    const Row& row = grid.row(r);
    EXPECT_EQ(testing::row_chars(row), c.screen[r]) << "row " << r;
    EXPECT_FALSE(row.wrapped) << "row " << r;
    for (const ColumnExtra& e : row.extras) EXPECT_LT(e.col, c.written[r]) << "row " << r;
    const Cell blank{Color{}, c.blank_bg[r], U' ', 0};
    for (std::size_t col = c.written[r]; col < grid.cols(); ++col) {
      EXPECT_EQ(row.cells[col], blank) << "row " << r << " column " << col;
    }
  }
  EXPECT_EQ(check_invariants(grid), "");
}

INSTANTIATE_TEST_SUITE_P(Scrolling, RecycledRows,
                         ::testing::Values(RecycledRowCase{"long_lines_then_short_ones",
                                                           "abcdefghij\r\nklmnopqrst\r\nx\r\ny",
                                                           {"abcdefghij", "klmnopqrst"},
                                                           {"x         ", "y         "},
                                                           {1, 1},
                                                           {Color{}, Color{}}},
                                           RecycledRowCase{
                                               "wide_character_and_mark_then_blank_lines",
                                               "\xe4\xb8\xad"
                                               "e\xcc\x81"
                                               "fghijk\r\n\r\n\r\nz",
                                               {"\xe4\xb8\xad"
                                                "e\xcc\x81"
                                                "fghijk",
                                                ""},
                                               {"          ", "z         "},
                                               {0, 1},
                                               {Color{}, Color{}}},
                                           RecycledRowCase{"scrolled_in_with_a_coloured_pen",
                                                           "abcdefghij\r\n\x1b[41m\r\n\x1b[0mx",
                                                           {"abcdefghij"},
                                                           {"          ", "x         "},
                                                           {0, 1},
                                                           {Color{}, Color::indexed(1)}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Random lines of text under changing colours and attributes, with now and then a
// character beyond ASCII, a combining mark or a hyperlink, each line ending in a reset and
// CR LF. Lines that wrap change only attributes: a wrap under a colour scrolls in a row
// blanked in that colour, which a screen that never scrolls does not have.
std::string styled_lines(unsigned seed, std::size_t lines, std::size_t cols) {
  std::mt19937 rng(seed);
  const char* const attributes[] = {"\x1b[1m", "\x1b[4m",     "\x1b[7m",
                                    "\x1b[3m", "\x1b[22;24m", "\x1b[0m"};
  const char* const colours[] = {"\x1b[31m", "\x1b[38;5;200m",      "\x1b[39m", "\x1b[4;35m",
                                 "\x1b[42m", "\x1b[48;2;10;20;30m", "\x1b[49m"};
  const char* const others[] = {"\xC3\xA9", "\xE4\xB8\xAD", "e\xCC\x81",
                                "\x1b]8;;http://x\x1b\\L\x1b]8;;\x1b\\"};
  std::string out;
  for (std::size_t l = 0; l < lines; ++l) {
    const std::size_t length = rng() % (2 * cols + 1);
    const bool wraps = length > cols - 2;
    for (std::size_t c = 0; c < length; ++c) {
      const unsigned roll = rng() % 100;
      if (roll < 6) out += attributes[rng() % std::size(attributes)];
      if (roll >= 6 && roll < 12 && !wraps) out += colours[rng() % std::size(colours)];
      if (roll == 99) {
        out += others[rng() % std::size(others)];
      } else {
        out += static_cast<char>(0x20 + rng() % 95);
      }
    }
    out += "\x1b[0m\r\n";
  }
  return out;
}

// Where two rows first differ, or "" when they are equal.
std::string row_difference(const Row& got, const Row& want) {
  if (got.wrapped != want.wrapped) return "wrapped " + std::to_string(got.wrapped);
  if (got.size != want.size) return "line size";
  if (got.cells.size() != want.cells.size()) {
    return "width " + std::to_string(got.cells.size()) + " for " +
           std::to_string(want.cells.size());
  }
  for (std::size_t c = 0; c < got.cells.size(); ++c) {
    const Cell& g = got.cells[c];
    const Cell& w = want.cells[c];
    if (g != w) {
      return "column " + std::to_string(c) + ": U+" + std::to_string(g.ch) + " flags " +
             std::to_string(g.flags) + " for U+" + std::to_string(w.ch) + " flags " +
             std::to_string(w.flags) + (g.fg != w.fg ? ", fg differs" : "") +
             (g.bg != w.bg ? ", bg differs" : "");
    }
  }
  if (got.extras != want.extras) return "extra records";
  return "";
}

// Lines read back from the scrollback are the rows that scrolled away: the same as the rows
// of a screen tall enough that nothing scrolled, cell for cell, whichever form they are kept
// in.
TEST(Scrollback, LinesReadBackAsTheRowsThatScrolledAway) {
  constexpr std::size_t kCols = 37;
  for (const unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    const std::string bytes = styled_lines(seed, 300, kCols);
    Terminal small(5, kCols, 5000);
    Terminal tall(2000, kCols, 5000);
    testing::feed(small, bytes);
    testing::feed(tall, bytes);
    const Grid& grid = small.primary();
    ASSERT_GT(grid.scrollback().size(), 300u);
    ASSERT_EQ(tall.primary().scrollback().size(), 0u);
    std::size_t packed = 0;
    for (std::size_t i = 0; i < grid.total_lines(); ++i) {
      const Row& expected = tall.primary().row(i);
      ASSERT_EQ(row_difference(*grid.line_at(i), expected), "")
          << "line " << i << ": " << row_text(expected);
      const LineRef line = grid.line_row(i);
      ASSERT_EQ(line.to_styled_line(), expected.to_styled_line()) << "line " << i;
      ASSERT_EQ(line.is_blank(), expected.is_blank()) << "line " << i;
      std::string text;
      std::vector<StyledRun> runs;
      std::string expected_text;
      std::vector<StyledRun> expected_runs;
      line.append_styled_runs(text, runs);
      expected.append_styled_runs(expected_text, expected_runs);
      ASSERT_EQ(text, expected_text) << "line " << i;
      ASSERT_EQ(runs, expected_runs) << "line " << i;
      const Row kept = line.to_row();
      ASSERT_EQ(line.width(), kept.cells.size()) << "line " << i;
      for (std::size_t c = 0; c < line.width(); ++c) {
        ASSERT_EQ(line.cell(c), kept.cells[c]) << "line " << i << ", column " << c;
      }
      if (i < grid.scrollback().size() && line.row() == nullptr && line.width() > 0) ++packed;
    }
    // Both forms were read: most lines are plain ASCII, some are not.
    EXPECT_GT(packed, 100u);
    EXPECT_LT(packed, grid.scrollback().size());
  }
}

TEST(Scrollback, RebuildLeavesOutTheOldestBeyondTheLimit) {
  Scrollback sb(3);
  std::vector<Row> rows;
  for (int i = 0; i < 5; ++i) rows.push_back(text_row(std::to_string(i)));
  sb.rebuild(std::move(rows));
  EXPECT_EQ(sb.size(), 3u);
  EXPECT_EQ(row_text(sb.at(0)), "2");
  EXPECT_EQ(sb.dropped(), 2u);
}

TEST(Resize, LongLineReflowsWithTheWidth) {
  Grid grid(5, 80, 100);
  write_text(grid, std::u32string(100, U'x'));
  newline(grid);
  EXPECT_TRUE(grid.row(0).wrapped);
  grid.resize(5, 120);
  EXPECT_EQ(row_text(grid.row(0)), std::string(100, 'x'));
  EXPECT_FALSE(grid.row(0).wrapped);
  EXPECT_EQ(grid.cursor_row(), 1u);
  // The blank rows below the cursor count as lines: the longer text pushes its first row
  // into the scrollback.
  grid.resize(5, 50);
  EXPECT_EQ(all_lines(grid),
            (std::vector<std::string>{std::string(50, 'x'), std::string(50, 'x'), "", "", "", ""}));
  EXPECT_TRUE(grid.line_at(0)->wrapped);
  EXPECT_FALSE(grid.line_at(1)->wrapped);
  EXPECT_EQ(grid.cursor_row(), 1u);
  EXPECT_EQ(check_invariants(grid), "");
}

TEST(Resize, TrailingDefaultBlanksGoButStyledBlanksStay) {
  Grid grid(3, 10, 100);
  write_text(grid, U"ab   ");
  Pen bg;
  bg.bg = Color::indexed(4);
  newline(grid);
  write_text(grid, U"cd");
  write_text(grid, U"  ", bg);
  grid.resize(3, 6);
  EXPECT_EQ(testing::row_chars(grid.row(0)), "ab    ");
  EXPECT_FALSE(grid.row(0).wrapped);
  EXPECT_EQ(grid.row(1).to_styled_line().text(), "cd  ");
  EXPECT_EQ(grid.row(1).cells[3].bg, Color::indexed(4));
}

// A row whose end was erased goes on in the next row no more: what is written on it then
// keeps a line of its own when the width changes (the first line of a command's output,
// written over the wrapped echo its hooks erased, stays apart from the next line). A row
// erased only up to the cursor keeps going on.
TEST(Resize, ARowWhoseEndWasErasedNoLongerJoinsTheNextRow) {
  struct Case {
    const char* name;
    std::size_t column;  // where the erase is made from
    bool display;        // ED rather than EL
    std::uint16_t mode;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"EL 0", 0, false, 0, {"xy", "ef", ""}},   {"EL 2", 2, false, 2, {"xy", "ef", ""}},
      {"ED 0", 0, true, 0, {"xy", "", ""}},      {"ED 2", 2, true, 2, {"xy", "", ""}},
      {"EL 1", 1, false, 1, {"xycdef", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Grid grid(3, 4, 100);
    write_text(grid, U"abcdef");
    ASSERT_TRUE(grid.row(0).wrapped);
    grid.set_cursor(0, c.column);
    if (c.display) {
      grid.erase_in_display(c.mode, {});
    } else {
      grid.erase_in_line(c.mode, {});
    }
    grid.set_cursor(0, 0);
    write_text(grid, U"xy");
    grid.resize(3, 8);
    EXPECT_EQ(all_lines(grid), c.lines);
  }
}

TEST(Resize, WideCharacterIsNotSplitAcrossRows) {
  Grid grid(3, 6, 100);
  write_text(grid, U"abc中中");  // the second one wraps, leaving a pad in the last column
  grid.resize(3, 4);
  EXPECT_EQ(all_lines(grid), (std::vector<std::string>{"abc", "中中", ""}));
  EXPECT_TRUE(grid.line_at(0)->wrapped);
  EXPECT_EQ(check_invariants(grid), "");
  grid.resize(3, 1);
  EXPECT_EQ(check_invariants(grid), "");
}

TEST(Resize, PadLeftByAWrappedWideCharacterIsDroppedOnReflow) {
  Grid grid(3, 5, 100);
  write_text(grid, U"abcd中e");
  ASSERT_EQ(row_text(grid.row(1)), "中e");
  grid.resize(3, 10);
  EXPECT_EQ(row_text(grid.row(0)), "abcd中e");
  EXPECT_EQ(grid.cursor_col(), 7u);
  grid.resize(3, 5);
  EXPECT_EQ(grid.line_at(0)->cells[4].flags, attr::WRAP_PAD);
  EXPECT_EQ(grid.line_range(0, 2)[0].text(), "abcd");
}

TEST(Resize, ScrollbackRowsAreKeptWithoutTrailingBlanks) {
  Grid grid(2, 80, 100);
  write_text(grid, U"short");
  grid.line_feed({});
  grid.line_feed({});
  ASSERT_EQ(grid.scrollback().size(), 1u);
  EXPECT_EQ(grid.scrollback().at(0).width(), 5u);
  EXPECT_EQ(grid.line_at(0)->cells.size(), 80u);
  EXPECT_EQ(check_invariants(grid), "");
  grid.resize(4, 80);  // pulled back onto the screen at full width
  EXPECT_EQ(grid.row(0).cells.size(), 80u);
  EXPECT_EQ(row_text(grid.row(0)), "short");
}

TEST(Resize, WideCharacterFromAOneColumnScreenBecomesNarrowWhenWidened) {
  Grid grid(3, 1, 100);
  write_text(grid, U"a中");
  grid.resize(3, 10);
  EXPECT_EQ(check_invariants(grid), "");
  EXPECT_EQ(grid.line_range(0, 1)[0].text(), "a中");
}

TEST(Resize, GrowingPullsRowsBackFromTheScrollback) {
  Grid grid(24, 10, 100);
  for (int i = 0; i < 27; ++i) {
    write_text(grid, std::u32string(1, static_cast<char32_t>('A' + i)));
    if (i < 26) newline(grid);
  }
  ASSERT_EQ(grid.scrollback().size(), 3u);
  ASSERT_EQ(grid.cursor_row(), 23u);
  grid.resize(30, 10);
  EXPECT_EQ(grid.scrollback().size(), 0u);
  EXPECT_EQ(row_text(grid.row(0)), "A");
  EXPECT_EQ(row_text(grid.row(2)), "C");
  EXPECT_EQ(row_text(grid.row(26)), std::string(1, 'A' + 26));
  EXPECT_EQ(row_text(grid.row(27)), "");
  EXPECT_EQ(grid.cursor_row(), 26u);  // still on its line
  EXPECT_EQ(grid.bottom(), 29u);
}

TEST(Resize, ShrinkingPushesTopRowsIntoTheScrollback) {
  Grid grid(24, 10, 100);
  for (int i = 0; i < 24; ++i) {
    write_text(grid, std::u32string(1, static_cast<char32_t>('a' + i)));
    if (i < 23) newline(grid);
  }
  grid.resize(20, 10);
  ASSERT_EQ(grid.scrollback().size(), 4u);
  EXPECT_EQ(row_text(grid.scrollback().at(0)), "a");
  EXPECT_EQ(row_text(grid.scrollback().at(3)), "d");
  EXPECT_EQ(grid.cursor_row(), 19u);
  EXPECT_EQ(row_text(grid.row(19)), "x");
}

// Blank rows below the cursor are given up before any row above it: a prompt on the top
// row stays there through shrinking and growing again, with nothing pulled in above it.
TEST(Resize, ShrinkingDropsBlankRowsBelowTheCursorFirst) {
  struct Case {
    std::size_t text_rows;     // rows a, b, c, ... from the top, the cursor on the last
    std::size_t scrolled_off;  // rows that then go to the scrollback on 24 -> 20
  };
  for (const Case c : {Case{1, 0}, Case{20, 0}, Case{22, 2}, Case{24, 4}}) {
    SCOPED_TRACE(c.text_rows);
    Grid grid(24, 10, 100);
    for (std::size_t i = 0; i < c.text_rows; ++i) {
      write_text(grid, std::u32string(1, static_cast<char32_t>('a' + i)));
      if (i + 1 < c.text_rows) newline(grid);
    }
    grid.resize(20, 10);
    EXPECT_EQ(check_invariants(grid), "");
    EXPECT_EQ(grid.scrollback().size(), c.scrolled_off);
    EXPECT_EQ(row_text(grid.row(grid.cursor_row())),
              std::string(1, static_cast<char>('a' + c.text_rows - 1)));
    EXPECT_EQ(grid.cursor_row(), c.text_rows - 1 - c.scrolled_off);
    grid.resize(24, 10);
    EXPECT_EQ(grid.scrollback().size(), 0u);
    EXPECT_EQ(grid.cursor_row(), c.text_rows - 1);
    EXPECT_EQ(row_text(grid.row(0)), "a");
  }
}

TEST(Resize, AlternateScreenKeepsNoScrollbackWhenShrinking) {
  Grid grid(5, 4, 0);
  write_text(grid, U"abcdefgh");
  grid.resize(2, 4);
  EXPECT_EQ(grid.scrollback().size(), 0u);
  grid.scroll_up(3, {});
  EXPECT_FALSE(grid.line_at(2));
}

TEST(Resize, TabStopsFollowTheWidth) {
  Grid grid(2, 80, 0);
  grid.clear_tab_stop(8);
  grid.resize(2, 100);
  std::vector<std::size_t> stops;
  for (std::size_t c = 0; c < grid.cols(); ++c) {
    if (grid.tab_stops()[c]) stops.push_back(c);
  }
  EXPECT_EQ(stops, (std::vector<std::size_t>{0, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 96}));
  grid.resize(2, 60);
  EXPECT_EQ(grid.tab_stops().size(), 60u);
  EXPECT_EQ(grid.tab_stops()[8], 0);
  EXPECT_EQ(grid.tab_stops()[56], 1);
}

TEST(Resize, ZeroSizesAreRaisedToOne) {
  Grid grid(4, 10, 100);
  write_text(grid, U"hello world");
  grid.resize(0, 0);
  EXPECT_EQ(grid.rows(), 1u);
  EXPECT_EQ(grid.cols(), 1u);
  EXPECT_EQ(check_invariants(grid), "");
  grid.resize(4, 10);
  EXPECT_EQ(all_lines(grid)[0], "hello worl");
}

TEST(Resize, CursorFollowsItsLineWhenTextAboveRewraps) {
  Grid grid(10, 20, 100);
  write_text(grid, std::u32string(30, U'x'));
  newline(grid);
  write_text(grid, U"$ ");
  ASSERT_EQ(grid.cursor_row(), 2u);
  grid.resize(10, 10);
  EXPECT_EQ(row_text(grid.row(2)), "$");
  EXPECT_EQ(grid.cursor_row(), 2u);
  EXPECT_EQ(grid.cursor_col(), 2u);
  // Widening joins the rows above again: the prompt moves up and the cursor with it.
  grid.resize(10, 40);
  EXPECT_EQ(row_text(grid.row(1)), "$");
  EXPECT_EQ(grid.cursor_row(), 1u);
  EXPECT_EQ(grid.cursor_col(), 2u);
}

TEST(Resize, PendingWrapSurvivesWidening) {
  Grid grid(3, 5, 100);
  write_text(grid, U"abcde");
  ASSERT_TRUE(grid.wrap_pending());
  grid.resize(3, 8);
  EXPECT_EQ(grid.cursor_col(), 5u);
  EXPECT_FALSE(grid.wrap_pending());
  write_text(grid, U"f");
  EXPECT_EQ(row_text(grid.row(0)), "abcdef");
}

TEST(Resize, RevisionRestartsAtTheRebuild) {
  Grid grid(2, 4, 100);
  write_text(grid, U"abcdefghijklmnop");
  ASSERT_GT(grid.scrollback().revision(), 1u);
  grid.resize(2, 8);
  EXPECT_EQ(grid.scrollback().revision(), 1u);
}

}  // namespace
}  // namespace kelmora_terminal
