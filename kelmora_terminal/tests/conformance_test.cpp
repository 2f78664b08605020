// Minimal byte sequences against what xterm (and the VT100/VT220 it follows) shows for
// them: the screen text, the cursor and the attributes of chosen cells.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora_terminal/terminal.hpp"
#include "term_helpers.hpp"

namespace kelmora_terminal {
namespace {

using testing::check_invariants;
using testing::feed;
using testing::row_chars;
using testing::screen_text;

// What one cell must hold; fields left empty are not checked.
struct Probe {
  std::size_t row = 0;
  std::size_t col = 0;
  std::optional<char32_t> ch;
  std::optional<Color> fg;
  std::optional<Color> bg;
  std::optional<std::uint16_t> flags;  // the visible attribute bits
};

struct ConformanceCase {
  const char* name;
  std::size_t rows;
  std::size_t cols;
  std::string input;
  const char* screen;  // rows joined by '\n', trailing blanks trimmed
  std::size_t cursor_row;
  std::size_t cursor_col;
  std::vector<Probe> probes;
};

void PrintTo(const ConformanceCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr Color kBlue = Color::indexed(4);
constexpr Color kIndexedRed = Color::indexed(1);
constexpr Color kDefault = Color::default_color();

class Conformance : public ::testing::TestWithParam<ConformanceCase> {};

TEST_P(Conformance, ScreenCursorAndCells) {
  const ConformanceCase& c = GetParam();
  Terminal term(c.rows, c.cols, 100);
  feed(term, c.input);
  const Grid& grid = term.active();
  EXPECT_EQ(screen_text(grid), c.screen);
  EXPECT_EQ(grid.cursor_row(), c.cursor_row);
  EXPECT_EQ(grid.cursor_col(), c.cursor_col);
  EXPECT_EQ(check_invariants(grid), "");
  for (const Probe& p : c.probes) {
    const Cell& cell = grid.row(p.row).cells[p.col];
    const std::string where = "cell " + std::to_string(p.row) + "," + std::to_string(p.col);
    if (p.ch) {
      EXPECT_EQ(static_cast<std::uint32_t>(cell.ch), static_cast<std::uint32_t>(*p.ch)) << where;
    }
    if (p.fg) {
      EXPECT_EQ(cell.fg, *p.fg) << where;
    }
    if (p.bg) {
      EXPECT_EQ(cell.bg, *p.bg) << where;
    }
    if (p.flags) {
      EXPECT_EQ(cell.flags & attr::VISIBLE_MASK, *p.flags) << where;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, Conformance,
    ::testing::Values(
        // Smooth scroll is a speed setting only; insert mode stays off.
        ConformanceCase{"decsclm_is_not_insert", 2, 6, "ab\r\x1b[?4hc", "cb\n\n", 0, 1, {}},
        ConformanceCase{"irm_through_sm_only", 2, 6, "ab\r\x1b[4hc", "cab\n\n", 0, 1, {}},

        // Rows scrolled in carry the current background (the terminal announces bce).
        ConformanceCase{"su_paints_background",
                        3,
                        4,
                        "a\x1b[44m\x1b[S",
                        "\n\n\n",
                        0,
                        1,
                        {{.row = 2, .col = 0, .bg = kBlue}, {.row = 2, .col = 3, .bg = kBlue}}},
        ConformanceCase{"sd_paints_background",
                        3,
                        4,
                        "a\x1b[44m\x1b[T",
                        "\na\n\n",
                        0,
                        1,
                        {{.row = 0, .col = 3, .bg = kBlue}, {.row = 1, .col = 1, .bg = kDefault}}},
        ConformanceCase{"lf_at_bottom_paints_background",
                        3,
                        4,
                        "\x1b[3;1Ha\x1b[44m\n",
                        "\na\n\n",
                        2,
                        1,
                        {{.row = 2, .col = 0, .bg = kBlue}}},
        ConformanceCase{"ind_at_bottom_paints_background",
                        3,
                        4,
                        "\x1b[3;1H\x1b[44m\x1b"
                        "D",
                        "\n\n\n",
                        2,
                        0,
                        {{.row = 2, .col = 2, .bg = kBlue}}},
        ConformanceCase{"ri_at_top_paints_background",
                        3,
                        4,
                        "a\x1b[44m\x1bM",
                        "\na\n\n",
                        0,
                        1,
                        {{.row = 0, .col = 0, .bg = kBlue}}},
        ConformanceCase{"il_paints_background",
                        3,
                        4,
                        "a\x1b[44m\x1b[L",
                        "\na\n\n",
                        0,
                        1,
                        {{.row = 0, .col = 3, .bg = kBlue}, {.row = 2, .col = 0, .bg = kDefault}}},
        ConformanceCase{"dl_paints_background",
                        3,
                        4,
                        "a\r\nb\x1b[H\x1b[44m\x1b[M",
                        "b\n\n\n",
                        0,
                        0,
                        {{.row = 2, .col = 0, .bg = kBlue}, {.row = 1, .col = 0, .bg = kDefault}}},

        // Erased and shifted-in cells: the pen's colours, none of its attributes.
        ConformanceCase{"el_with_reverse_pen",
                        2,
                        4,
                        "abcd\x1b[7;4;41m\r\x1b[K",
                        "\n\n",
                        0,
                        0,
                        {{.row = 0, .col = 0, .bg = kIndexedRed, .flags = 0},
                         {.row = 0, .col = 3, .flags = 0}}},
        ConformanceCase{
            "ed_ech_dch_ich_with_reverse_pen",
            3,
            4,
            "abcd\r\nefgh\r\nijkl\x1b[1;31;44;7m\x1b[2;2H\x1b[J\x1b[1;1H\x1b[X\x1b[P\x1b[@",
            " bcd\ne\n\n",
            0,
            0,
            {{.row = 0, .col = 0, .fg = kIndexedRed, .bg = kBlue, .flags = 0},
             {.row = 1, .col = 3, .bg = kBlue, .flags = 0},
             {.row = 2, .col = 3, .bg = kBlue, .flags = 0}}},

        // Cursor save and restore carry the pen, character sets, shift state and the
        // pending wrap.
        ConformanceCase{"decrc_restores_pen_and_charset",
                        2,
                        6,
                        "\x1b[1;31m\x1b(0\x1b"
                        "7\x1b[m\x1b(B\x1b[2;4H\x1b"
                        "8q",
                        "\u2500\n\n",
                        0,
                        1,
                        {{.row = 0, .col = 0, .fg = kIndexedRed, .flags = attr::BOLD}}},
        ConformanceCase{"decrc_restores_shift_state",
                        2,
                        6,
                        "\x1b)0\x0e\x1b"
                        "7\x0f\x1b"
                        "8q",
                        "\u2500\n\n",
                        0,
                        1,
                        {}},
        ConformanceCase{"decrc_restores_uk_set",
                        2,
                        6,
                        "\x1b(A\x1b"
                        "7\x1b(B\x1b"
                        "8#",
                        "\u00a3\n\n",
                        0,
                        1,
                        {}},
        ConformanceCase{"decrc_restores_pending_wrap",
                        2,
                        3,
                        "abc\x1b"
                        "7\r\x1b"
                        "8d",
                        "abc\nd\n",
                        1,
                        1,
                        {}},
        // Origin mode is not part of what is saved: a restore leaves it as it is.
        ConformanceCase{"decrc_leaves_origin_mode",
                        4,
                        3,
                        "\x1b[2;3r\x1b[?6h\x1b"
                        "7\x1b[?6l\x1b"
                        "8\x1b[Hx",
                        "x\n\n\n\n",
                        0,
                        1,
                        {}},
        ConformanceCase{"scosc_scorc_restore_the_pen",
                        2,
                        4,
                        "\x1b[1m\x1b[s\x1b[m\x1b[ux",
                        "x\n\n",
                        0,
                        1,
                        {{.row = 0, .col = 0, .flags = attr::BOLD}}},
        // With nothing saved a restore has nothing to bring back: the cursor and the pen
        // stay as they are.
        ConformanceCase{"decrc_without_save_changes_nothing",
                        2,
                        4,
                        "\x1b[2;3H\x1b[1m\x1b"
                        "8x\x1b[ux",
                        "\n  xx\n",
                        1,
                        3,
                        {{.row = 1, .col = 2, .flags = attr::BOLD}}},

        // Scroll margins.
        ConformanceCase{"decstbm_leaves_the_cursor_and_its_pending_wrap",
                        4,
                        3,
                        "\x1b[2;2Hab\x1b[2;3rx",
                        "\n ab\nx\n\n",
                        2,
                        1,
                        {}},
        ConformanceCase{"lf_scrolls_only_the_region",
                        4,
                        3,
                        "1\r\n2\r\n3\r\n4\x1b[2;3r\x1b[3;1H\nx",
                        "1\n3\nx\n4\n",
                        2,
                        1,
                        {}},
        ConformanceCase{"il_dl_below_the_region_move_rows_across_its_bottom",
                        5,
                        2,
                        "0\r\n1\r\n2\r\n3\r\n4\x1b[1;3r\x1b[5;2H\x1b[L\x1b[M",
                        "0\n1\n\n3\n4\n",
                        4,
                        1,
                        {}},
        ConformanceCase{"il_inside_the_region_stops_at_its_bottom",
                        5,
                        2,
                        "0\r\n1\r\n2\r\n3\r\n4\x1b[2;4r\x1b[3;2H\x1b[9L",
                        "0\n1\n\n\n4\n",
                        2,
                        1,
                        {}},

        // Insert mode and tabs at the right edge.
        ConformanceCase{
            "irm_keeps_the_last_column_on_wrap", 2, 3, "\x1b[4habcd", "abc\nd\n", 1, 1, {}},
        ConformanceCase{"ht_keeps_the_pending_wrap", 2, 3, "abc\tx", "abc\nx\n", 1, 1, {}},
        ConformanceCase{"cht_keeps_the_pending_wrap", 2, 3, "abc\x1b[2Ix", "abc\nx\n", 1, 1, {}},

        // Repeat, scroll left and right.
        ConformanceCase{"rep_repeats_the_last_character", 2, 8, "ab\x1b[3b", "abbbb\n\n", 0, 5, {}},
        ConformanceCase{"rep_repeats_the_mapped_character",
                        2,
                        8,
                        "\x1b(0q\x1b[2b",
                        "\u2500\u2500\u2500\n\n",
                        0,
                        3,
                        {}},
        ConformanceCase{
            "rep_huge_count_ends_as_in_full", 2, 3, "a\x1b[65535b", "aaa\na\n", 1, 1, {}},
        ConformanceCase{
            "rep_huge_count_ends_as_in_full_2", 2, 3, "a\x1b[65534b", "aaa\naaa\n", 1, 2, {}},
        ConformanceCase{"rep_before_any_character", 2, 3, "\x1b[3b", "\n\n", 0, 0, {}},
        ConformanceCase{"rep_twice_repeats_once", 2, 8, "+\x1b[b\x1b[5b", "++\n\n", 0, 2, {}},
        ConformanceCase{"sl_shifts_the_region_left",
                        3,
                        5,
                        "abcde\r\nfghij\r\nklmno\x1b[1;2r\x1b[44m\x1b[2 @",
                        "cde\nhij\nklmno\n",
                        2,
                        4,
                        {{.row = 0, .col = 4, .bg = kBlue}, {.row = 2, .col = 4, .ch = U'o'}}},
        ConformanceCase{
            "sr_shifts_right", 2, 5, "abcde\r\nfghij\x1b[2 A", "  abc\n  fgh\n", 1, 4, {}},
        ConformanceCase{
            "sr_splits_no_wide_character", 1, 5, "a\u4e2d\u4e2d\x1b[1 A", " a\u4e2d\n", 0, 4, {}},

        // Character sets.
        ConformanceCase{"uk_set_shows_pound", 1, 6, "\x1b(A#a\x1b(B#", "\u00a3a#\n", 0, 3, {}},
        ConformanceCase{"uk_set_in_g1", 1, 6, "\x1b)A\x0e#\x0f#", "\u00a3#\n", 0, 2, {}},

        // Line feed/new line mode, set and reset with the private marker only.
        ConformanceCase{"lnm_lf_returns_the_carriage",
                        3,
                        4,
                        "\x1b[?20hab\ncd\x1b[?20l\ne",
                        "ab\ncd\n  e\n",
                        2,
                        3,
                        {}},
        ConformanceCase{"sm_20_sets_no_mode", 3, 4, "\x1b[20hab\ncd", "ab\n  cd\n\n", 1, 3, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A double-width row keeps its size when it scrolls, in the scrollback too; rows scrolled in
// are normal.
TEST(Conformance, LineSizeTravelsWithItsRow) {
  Terminal term(3, 8, 100);
  feed(term, "\r\n\x1b#6wide\x1b[S");
  EXPECT_EQ(term.active().row(0).size, LineSize::DoubleWidth);
  EXPECT_EQ(row_chars(term.active().row(0)).substr(0, 4), "wide");
  EXPECT_EQ(term.active().row(2).size, LineSize::Normal);
  EXPECT_EQ(term.primary_line_range(1, 2)[0].size, LineSize::DoubleWidth);
  feed(term, "\x1b[2S");
  EXPECT_EQ(term.primary().scrollback().at(1).size, LineSize::DoubleWidth);
  feed(term, "\x1b#3\r\n\x1b#4\x1b[A\x1b#5");
  EXPECT_EQ(term.active().row(1).size, LineSize::Normal);
  EXPECT_EQ(term.active().row(2).size, LineSize::DoubleHeightBottom);
}

// A double-width row holds half the columns: the cursor stays in them and text wraps at
// their end.
TEST(Conformance, DoubleWidthRowsHoldHalfTheColumns) {
  Terminal term(3, 8, 100);
  feed(term, "\x1b[1;7H\x1b#6");
  EXPECT_EQ(term.active().cursor_col(), 3u);
  feed(term, "\rabcdef\x1b[1;8H");
  EXPECT_EQ(screen_text(term.active()), "abcd\nef\n\n");
  EXPECT_EQ(term.active().cursor_row(), 0u);
  EXPECT_EQ(term.active().cursor_col(), 3u);
  feed(term, "\x1b[3;1H\x1b#6\t\tx");
  EXPECT_EQ(testing::row_text(term.active().row(2)), "   x");
  EXPECT_EQ(check_invariants(term.active()), "");
  // Erasing the display makes rows single width again.
  feed(term, "\x1b[2J\x1b[1;1H12345678");
  EXPECT_EQ(testing::row_text(term.active().row(0)), "12345678");
}

TEST(Conformance, ReverseScreenIsAModeNotACellChange) {
  Terminal term(2, 4, 10);
  feed(term, "a\x1b[?5h");
  EXPECT_TRUE(term.modes().has(TermModes::REVERSE_SCREEN));
  EXPECT_EQ(term.active().row(0).cells[0].flags, 0u);
  feed(term, "\x1b[?5l");
  EXPECT_FALSE(term.modes().has(TermModes::REVERSE_SCREEN));
}

// Every count from 1 to the largest gives the same screen as the region's height would,
// for all the functions that take one.
TEST(Conformance, HugeCountsActAsTheScreensSize) {
  for (const char final_byte : {'S', 'T', 'L', 'M', '@', 'P', 'X'}) {
    Terminal huge(4, 6, 100);
    Terminal exact(4, 6, 100);
    const std::string fill = "abcdef\r\nghijkl\r\nmnopqr\r\nstuvwx\x1b[2;3H";
    feed(huge, fill + "\x1b[65535" + final_byte);
    feed(exact, fill + "\x1b[6" + final_byte);
    EXPECT_EQ(screen_text(huge.active()), screen_text(exact.active())) << final_byte;
    EXPECT_EQ(huge.primary().scrollback().size(), exact.primary().scrollback().size())
        << final_byte;
  }
}

// The room a scrollback line holds for its cells: a packed line (plain ASCII) keeps one
// byte a cell and no cells at all.
std::size_t held_cells(const LineRef& line) {
  return line.row() ? line.row()->cells.capacity() : line.width();
}

std::string repeated(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// Both forms a scrollback line can take: plain ASCII is packed, a line with any other
// character keeps its cells.
struct Letters {
  const char* wide;
  const char* narrow;
};
constexpr Letters kLetters[] = {{"w", "s"}, {"\xC5\xB5", "\xC5\x9B"}};  // ŵ, ś

// The scrollback holds the cells written, not the screen width, also after a resize has
// rewrapped every row.
TEST(Conformance, ScrollbackRowsKeepOnlyTheirWrittenCells) {
  for (const Letters& letters : kLetters) {
    SCOPED_TRACE(letters.narrow);
    Terminal term(5, 1000, 1000);
    std::string lines;
    for (int i = 0; i < 200; ++i) lines += letters.narrow + std::to_string(i) + "\r\n";
    feed(term, lines);
    term.resize(5, 999);
    feed(term, lines);
    const Scrollback& scrollback = term.primary().scrollback();
    ASSERT_GT(scrollback.size(), 300u);
    for (std::size_t i = 0; i < scrollback.size(); ++i) {
      ASSERT_LE(held_cells(scrollback.at(i)), 32u) << i;
    }
  }
}

// Rows trimmed from a full scrollback are reused for new ones: short lines written after
// long wrapped ones must not keep the long rows' storage.
TEST(Conformance, ReusedScrollbackRowsShrinkToShortLines) {
  for (const Letters& letters : kLetters) {
    SCOPED_TRACE(letters.narrow);
    Terminal term(5, 1000, 100);
    feed(term, repeated(letters.wide, 200 * 1000) + "\r\n");
    std::string lines;
    for (int i = 0; i < 300; ++i) lines += letters.narrow + std::to_string(i) + "\r\n";
    feed(term, lines);
    const Scrollback& scrollback = term.primary().scrollback();
    ASSERT_GE(scrollback.size(), 100u);
    for (std::size_t i = 0; i < scrollback.size(); ++i) {
      ASSERT_LT(held_cells(scrollback.at(i)), 200u) << i;
    }
  }
}

// Rows of full-width lines, trimmed and reused for the much shorter lines that follow, do
// not keep the full-width storage, however often they are reused.
TEST(Conformance, ReusedScrollbackRowsDropTheirFullWidthStorage) {
  struct Case {
    std::size_t cols;
    std::size_t short_length;
  };
  for (const Letters& letters : kLetters) {
    for (const Case c : {Case{150, 30}, Case{150, 50}, Case{200, 80}}) {
      SCOPED_TRACE(::testing::Message()
                   << c.cols << " columns, lines of " << c.short_length << " " << letters.narrow);
      Terminal term(5, c.cols, 200);
      std::string wide;
      for (int i = 0; i < 400; ++i) wide += repeated(letters.wide, c.cols - 1) + "\r\n";
      feed(term, wide);
      std::string lines;
      for (int i = 0; i < 1000; ++i) lines += repeated(letters.narrow, c.short_length) + "\r\n";
      feed(term, lines);
      const Scrollback& scrollback = term.primary().scrollback();
      ASSERT_GE(scrollback.size(), 200u);
      for (std::size_t i = 0; i < scrollback.size(); ++i) {
        ASSERT_EQ(scrollback.at(i).width(), c.short_length) << i;
        ASSERT_LT(held_cells(scrollback.at(i)), c.cols - 1) << i;
      }
    }
  }
}

}  // namespace
}  // namespace kelmora_terminal
