/*
 * Feeds byte strings to an in-memory Terminal and compares the screen, cursor, modes, pen,
 * scrollback or queued events that result. Single sequences run from parameter tables, where a
 * case holds the input and the expected outcome and gets a fresh Terminal, so no state leaks
 * between cases. Screens are mostly compared as text with trailing blanks dropped, so tests that
 * care about colours or flags look at the cells themselves. Towards the end, random_output
 * supplies seeded mixes of text and edits to two broader checks: that the way output is cut into
 * reads does not matter, and that rows reach the scrollback as they were shown.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "kelmora_terminal/terminal.hpp"
#include "term_helpers.hpp"

namespace kelmora_terminal {
namespace {

using testing::check_invariants;
using testing::events_of;
using testing::feed;
using testing::row_text;
using testing::screen_text;

// The arguments are rows, columns and the scrollback limit. Both screens exist from the start, so
// the alternate one already has its 24 rows before anything switches to it.
TEST(Terminal, NewTerminal) {
  Terminal term(24, 80, 100);
  EXPECT_EQ(term.active().cursor_row(), 0u);
  EXPECT_EQ(term.alternate().cursor_col(), 0u);
  EXPECT_TRUE(term.modes().has(TermModes::CURSOR_VISIBLE));
  EXPECT_TRUE(term.modes().has(TermModes::AUTOWRAP));
  EXPECT_FALSE(term.modes().has(TermModes::INSERT));
  EXPECT_TRUE(term.events().empty());
  EXPECT_FALSE(term.alt_active());
  EXPECT_EQ(term.alternate().visible_lines().size(), 24u);
}

// The scrollback may run past 10,000 lines before it is trimmed, hence a range and not an exact
// size.
TEST(Terminal, DefaultScrollbackKeepsTenThousandLinesAndTheAlternateScreenNone) {
  Terminal term = Terminal::with_default_scrollback(24, 80);
  std::string lines;
  for (int i = 0; i < 12000; ++i) lines += std::to_string(i) + "\r\n";
  feed(term, lines);
  const std::size_t kept = term.primary().scrollback().size();
  EXPECT_GE(kept, 10000u);
  EXPECT_LE(kept, 11250u);
  // Of the 12,000 line feeds the first 23 only move the cursor down, and the other 11,977 each
  // push out a row. The newest archived row is therefore number 11976, while 11977 to 11999 are
  // still on screen above the empty cursor row.
  EXPECT_EQ(row_text(*term.primary().line_at(kept - 1)), "11976");
  feed(term, "\x1b[?1049h" + lines);
  EXPECT_EQ(term.active().scrollback().size(), 0u);
}

// The first read ends on a bare ESC, so the parser has to hold it until the next read brings the
// rest; otherwise "[2J" would be printed as text.
TEST(Terminal, SplitSequenceBehavesLikeWhole) {
  Terminal a(3, 10, 10);
  Terminal b(3, 10, 10);
  feed(a, "hello\x1b");
  feed(a, "[2J");
  feed(b, "hello\x1b[2J");
  EXPECT_EQ(a.active().visible_rows(), b.active().visible_rows());
  EXPECT_EQ(a.take_events(), b.take_events());
  EXPECT_EQ(screen_text(a.active()), "\n\n\n");
}

// Titles and bells share one queue, so a bell between two titles stays between them. Taking the
// events empties the queue, which the last check relies on.
TEST(Terminal, EventsComeOutInParseOrder) {
  Terminal term(3, 10, 10);
  feed(term, "\x1b]0;a\x07\x07\x1b]0;b\x07");
  const auto events = term.take_events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], TerminalEvent(event::Title{"a"}));
  EXPECT_EQ(events[1], TerminalEvent(event::Bell{}));
  EXPECT_EQ(events[2], TerminalEvent(event::Title{"b"}));
  EXPECT_TRUE(term.events().empty());
}

// The handler is called in addition to queuing the Bell event, not in place of it.
TEST(Terminal, BellCallsTheBeepHandler) {
  Terminal term(3, 10, 10);
  int beeps = 0;
  term.set_beep_handler([&] { ++beeps; });
  feed(term, "\x07");
  EXPECT_EQ(beeps, 1);
  EXPECT_EQ(term.take_events().size(), 1u);
}

// The reset arrives while the alternate screen, a red pen and an open link are all in force, and
// after one line has scrolled off the primary screen, so each of them has something to lose.
TEST(Terminal, FullResetOnTheAlternateScreen) {
  Terminal term(4, 10, 100);
  feed(term, "one\r\ntwo\r\nthree\r\nfour\r\nfive\x1b[?1049h\x1b[31mx\x1b]8;;u\x07");
  // A hex escape in a C++ literal takes in every hex digit that follows, so "\x1bc" would be one
  // oversized character. Splitting the literal ends the escape before the c; the same split
  // appears wherever a digit or a letter from a to f comes next.
  feed(term,
       "\x1b"
       "c");
  EXPECT_FALSE(term.alt_active());
  EXPECT_EQ(screen_text(term.active()), "\n\n\n\n");
  EXPECT_EQ(term.primary().scrollback().size(), 0u);
  EXPECT_EQ(term.pen(), Pen{});
  EXPECT_EQ(term.modes(), TermModes{});
  // The open link is closed, and link ids go on counting: the next link is the second.
  feed(term, "y\x1b]8;;v\x07z");
  // Link u took id 1 before the reset. The y carries 0 because no link is open, and v gets 2
  // because the counter was not set back.
  EXPECT_EQ(term.active().row(0).link_id(0), 0u);
  EXPECT_EQ(term.active().row(0).link_id(1), 2u);
}

// --- cursor movement, C0 and ESC --------------------------------------------------------

struct CursorCase {
  const char* name;
  std::string input;
  // Row and column count from 0, while the positions inside the sequences count from 1.
  std::size_t row;
  std::size_t col;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to show a parameter. It
// prints the case name, which keeps raw escape bytes out of the test output.
void PrintTo(const CursorCase& c, std::ostream* os) {
  *os << c.name;
}

class CursorMoves : public ::testing::TestWithParam<CursorCase> {};

// The prefix puts the cursor on row 9, column 19, away from every edge, so a movement in either
// direction can be told from one that did nothing.
TEST_P(CursorMoves, EndsAt) {
  Terminal term(24, 80, 100);
  feed(term, "\x1b[10;20H" + GetParam().input);
  EXPECT_EQ(term.active().cursor_row(), GetParam().row);
  EXPECT_EQ(term.active().cursor_col(), GetParam().col);
}

// Tab stops lie at multiples of 8: HT goes from 19 to 24, two CHT steps reach 32, and two CBT
// steps go back through 16 to 8. A margin stops CUU or CUD only if the cursor starts on the inner
// side of it: with rows 11 to 19 as the region, CUU from row 9 runs on to row 0. In origin mode
// rows count from the top margin, so CUP row 8 with the top at row 4 lands on 4 + 7 = 11, past the
// bottom margin at 9.
INSTANTIATE_TEST_SUITE_P(
    Terminal, CursorMoves,
    ::testing::Values(
        CursorCase{"bs", "\b", 9, 18}, CursorCase{"bs_at_column_0", "\r\b", 9, 0},
        CursorCase{"ht", "\t", 9, 24}, CursorCase{"ht_without_stops", "\x1b[3g\t", 9, 79},
        CursorCase{"cuu_stops_at_top_margin", "\x1b[5;20r\x1b[10;20H\x1b[99A", 4, 19},
        CursorCase{"cuu_above_region_reaches_row_0", "\x1b[12;20r\x1b[10;20H\x1b[99A", 0, 19},
        CursorCase{"cud_stops_at_bottom_margin", "\x1b[5;12r\x1b[10;20H\x1b[99B", 11, 19},
        CursorCase{"cud_below_region_reaches_last_row", "\x1b[2;5r\x1b[10;20H\x1b[99B", 23, 19},
        CursorCase{"cpl_stops_at_top_margin", "\x1b[5;20r\x1b[10;20H\x1b[99F", 4, 0},
        // Origin mode counts rows from the top margin but does not keep them above the
        // bottom margin.
        CursorCase{"origin_cup_below_the_region", "\x1b[5;10r\x1b[?6h\x1b[8;1H", 11, 0},
        CursorCase{"origin_cup_clamped_to_the_screen", "\x1b[5;10r\x1b[?6h\x1b[99;1H", 23, 0},
        CursorCase{"origin_vpa_clamped_to_the_screen", "\x1b[5;10r\x1b[?6h\x1b[99d", 23, 0},
        CursorCase{"cud", "\x1b[3B", 12, 19}, CursorCase{"vpr", "\x1b[99e", 23, 19},
        CursorCase{"cuf", "\x1b[5C", 9, 24}, CursorCase{"cub", "\x1b[99D", 9, 0},
        CursorCase{"cnl", "\x1b[2E", 11, 0}, CursorCase{"cpl", "\x1b[2F", 7, 0},
        CursorCase{"cha", "\x1b[5G", 9, 4}, CursorCase{"hpa", "\x1b[999`", 9, 79},
        CursorCase{"cup_zero", "\x1b[0;0H", 0, 0}, CursorCase{"cup_one", "\x1b[1;1H", 0, 0},
        CursorCase{"cup_home", "\x1b[H", 0, 0}, CursorCase{"cup_far", "\x1b[999;999H", 23, 79},
        CursorCase{"hvp", "\x1b[3;4f", 2, 3}, CursorCase{"vpa", "\x1b[7d", 6, 19},
        CursorCase{"cht", "\x1b[2I", 9, 32}, CursorCase{"cbt", "\x1b[2Z", 9, 8},
        CursorCase{"origin_cup", "\x1b[5;10r\x1b[?6h\x1b[1;1H", 4, 0},
        CursorCase{"origin_vpa", "\x1b[5;10r\x1b[?6h\x1b[3d", 6, 0},
        CursorCase{"decstbm_with_origin_homes", "\x1b[?6h\x1b[5;10r", 4, 0},
        CursorCase{"decstbm_leaves_the_cursor", "\x1b[5;10r", 9, 19},
        CursorCase{"reversed_margins_leave_the_cursor", "\x1b[10;5r", 9, 19},
        CursorCase{"decstbm_with_origin_homes_to_a_one_row_region", "\x1b[?6h\x1b[12;3r", 11, 0},
        CursorCase{"save_restore",
                   "\x1b"
                   "7\x1b[H\x1b"
                   "8",
                   9, 19},
        CursorCase{"sco_save_restore", "\x1b[s\x1b[H\x1b[u", 9, 19},
        CursorCase{"ri", "\x1bM", 8, 19},
        CursorCase{"ind",
                   "\x1b"
                   "D",
                   10, 19},
        CursorCase{"nel",
                   "\x1b"
                   "E",
                   10, 0},
        CursorCase{"lf", "\n", 10, 19}, CursorCase{"lnm_lf", "\x1b[?20h\n", 10, 0},
        CursorCase{"cr", "\r", 9, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Five lines fill the five rows without scrolling, so the scrollback is still empty when the
// region is set.
TEST(Terminal, LineFeedScrollsOnlyAtTheBottomMargin) {
  Terminal term(5, 10, 100);
  feed(term, "a\r\nb\r\nc\r\nd\r\ne");
  // A region that ends above the last row: a line feed on the last row does nothing.
  feed(term, "\x1b[1;3r\x1b[5;1H\n");
  EXPECT_EQ(screen_text(term.active()), "a\nb\nc\nd\ne\n");
  EXPECT_EQ(term.active().cursor_row(), 4u);
  // On the bottom margin only the region scrolls, and its top row is pushed out.
  feed(term, "\x1b[3;1H\n");
  EXPECT_EQ(screen_text(term.active()), "b\nc\n\nd\ne\n");
  EXPECT_EQ(term.primary().scrollback().size(), 1u);
}

// After five characters in five columns the cursor stays on the last column and the wrap waits for
// the next character. The carriage return cancels it, so X overwrites the a; without a return, as
// in the second feed, f starts the next row.
TEST(Terminal, CarriageReturnClearsThePendingWrap) {
  Terminal term(3, 5, 10);
  feed(term, "abcde\rX");
  EXPECT_EQ(screen_text(term.active()), "Xbcde\n\n\n");
  feed(term, "\x1b[1;1Habcdef");
  EXPECT_EQ(screen_text(term.active()), "abcde\nf\n\n");
}

// A bottom above the top is raised to it: 10;5 becomes row 9 alone. A missing or zero bottom means
// the last row, and values past the screen are cut to it, so 99;0 ends as row 23 alone.
TEST(Terminal, MarginsAreClampedToTheScreenAndMayHoldOneRow) {
  const struct {
    const char* input;
    std::size_t top;
    std::size_t bottom;
  } cases[] = {
      {"\x1b[10;5r", 9, 9},    {"\x1b[7;7r", 6, 6},    {"\x1b[24r", 23, 23},
      {"\x1b[23;99r", 22, 23}, {"\x1b[99;0r", 23, 23}, {"\x1b[r", 0, 23},
  };
  for (const auto& c : cases) {
    // A new Terminal for each case keeps the margins of one from standing in for those of the
    // next.
    Terminal term(24, 10, 100);
    feed(term, c.input);
    EXPECT_EQ(term.active().top(), c.top) << c.input;
    EXPECT_EQ(term.active().bottom(), c.bottom) << c.input;
  }
  // A one-row region scrolls only its row.
  Terminal term(4, 10, 100);
  // The margins 3;2 collapse to row 2. The line feed there clears c, leaves d in place below, and
  // keeps the cursor on the row.
  feed(term, "a\r\nb\r\nc\r\nd\x1b[3;2r\x1b[3;1H\n");
  EXPECT_EQ(screen_text(term.active()), "a\nb\n\nd\n");
  EXPECT_EQ(term.active().cursor_row(), 2u);
}

// The position saved beforehand is row 1, column 1, so an alignment that restored it would leave
// the cursor somewhere other than home and fail here.
TEST(Terminal, ScreenAlignmentFillsWithE) {
  Terminal term(2, 3, 10);
  feed(term,
       "\x1b[2;2H\x1b"
       "7\x1b[1;1H\x1b#8");
  EXPECT_EQ(screen_text(term.active()), "EEE\nEEE\n");
  EXPECT_EQ(term.active().cursor_row(), 0u);
  EXPECT_EQ(term.active().cursor_col(), 0u);
}

// In insert mode XY pushes abc to the right, giving XYabc; with the mode off, Z overwrites the a
// in column 2.
TEST(Terminal, SmAndRmSwitchOnlyInsertMode) {
  Terminal term(2, 10, 10);
  feed(term, "abc\r\x1b[4hXY");
  EXPECT_EQ(row_text(term.active().row(0)), "XYabc");
  EXPECT_TRUE(term.modes().has(TermModes::INSERT));
  feed(term, "\x1b[4lZ");
  EXPECT_EQ(row_text(term.active().row(0)), "XYZbc");
  // Line feed/new line mode is reached only through the private form.
  feed(term, "\x1b[20h\n");
  // The cursor stood in column 3 after Z, and a line feed in new line mode would have taken it
  // back to column 0.
  EXPECT_FALSE(term.modes().has(TermModes::LINE_FEED_NEW_LINE));
  EXPECT_EQ(term.active().cursor_col(), 3u);
  // The mode is switched on by the private form first, so the plain 20l has something it could
  // wrongly switch off.
  feed(term, "\r\x1b[?20h\x1b[20l\n");
  EXPECT_TRUE(term.modes().has(TermModes::LINE_FEED_NEW_LINE));
}

// G0 and G1 are designated separately. Designating graphics into G1 changes nothing until SO
// (0x0e) selects it, which is why the a stays a letter and only the q after SO becomes a line; SI
// (0x0f) goes back to G0.
TEST(Terminal, DecSpecialGraphics) {
  Terminal term(3, 20, 10);
  feed(term, "\x1b(0lqk\x1b(Bq\r\n\x1b)0a\x0eq\x0fq");
  EXPECT_EQ(row_text(term.active().row(0)), "┌─┐q");
  EXPECT_EQ(row_text(term.active().row(1)), "a─q");
  // The reset comes while G0 still holds the graphics set, so a plain q shows that the designation
  // was dropped as well.
  feed(term,
       "\x1b(0\x1b"
       "c"
       "q");
  EXPECT_EQ(row_text(term.active().row(0)), "q");
}

// --- erase, insert, delete and scroll functions -----------------------------------------

struct EditCase {
  const char* name;
  std::string input;
  // One line for each of the four rows, with trailing blanks removed, so an erased row appears as
  // an empty line.
  std::string screen;
};

void PrintTo(const EditCase& c, std::ostream* os) {
  *os << c.name;
}

class Edits : public ::testing::TestWithParam<EditCase> {};

// Every row starts full and has its own letter, so the text shows which row moved where. The
// cursor is on row 1, column 2, which means two cells lie before it and four from it to the end.
TEST_P(Edits, Screen) {
  Terminal term(4, 6, 100);
  feed(term, "aaaaaa\r\nbbbbbb\r\ncccccc\r\ndddddd\x1b[2;3H" + GetParam().input);
  EXPECT_EQ(screen_text(term.active()), GetParam().screen);
  EXPECT_EQ(check_invariants(term.active()), "");
}

// ED 1 and EL 1 include the cursor's own cell, so three cells go blank, not two. ECH and ICH give
// the same text here by different routes: ECH blanks columns 2 and 3 in place, while ICH moves the
// rest right and drops two letters off the end. With margins at rows 1 and 2, scrolling loses a
// row of the region and never touches rows 0 and 3.
INSTANTIATE_TEST_SUITE_P(
    Terminal, Edits,
    ::testing::Values(EditCase{"ed0", "\x1b[J", "aaaaaa\nbb\n\n\n"},
                      EditCase{"ed1", "\x1b[1J", "\n   bbb\ncccccc\ndddddd\n"},
                      EditCase{"ed2", "\x1b[2J", "\n\n\n\n"},
                      EditCase{"el0", "\x1b[K", "aaaaaa\nbb\ncccccc\ndddddd\n"},
                      EditCase{"el1", "\x1b[1K", "aaaaaa\n   bbb\ncccccc\ndddddd\n"},
                      EditCase{"ech", "\x1b[2X", "aaaaaa\nbb  bb\ncccccc\ndddddd\n"},
                      EditCase{"ich", "\x1b[2@", "aaaaaa\nbb  bb\ncccccc\ndddddd\n"},
                      EditCase{"dch", "\x1b[2P", "aaaaaa\nbbbb\ncccccc\ndddddd\n"},
                      EditCase{"il", "\x1b[L", "aaaaaa\n\nbbbbbb\ncccccc\n"},
                      EditCase{"dl", "\x1b[2M", "aaaaaa\ndddddd\n\n\n"},
                      EditCase{"su", "\x1b[S", "bbbbbb\ncccccc\ndddddd\n\n"},
                      EditCase{"sd", "\x1b[2T", "\n\naaaaaa\nbbbbbb\n"},
                      EditCase{"su_in_region", "\x1b[2;3r\x1b[S", "aaaaaa\ncccccc\n\ndddddd\n"},
                      EditCase{"ri_at_top", "\x1b[2;3r\x1b[2;1H\x1bM",
                               "aaaaaa\n\nbbbbbb\ndddddd\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Three lines on two rows leave one line in the scrollback for ED 3 to keep. Each take_events
// empties the queue, so every count covers only the feed just before it.
TEST(Terminal, EraseInDisplayQueuesScreenClearedOnlyOnThePrimaryScreen) {
  Terminal term(2, 4, 10);
  feed(term, "a\r\nb\r\nc\x1b[3J");
  EXPECT_EQ(events_of<event::ScreenCleared>(term.take_events()).size(), 1u);
  EXPECT_EQ(term.primary().scrollback().size(), 1u);  // ED 3 keeps the scrollback
  feed(term, "\x1b[2J\x1b[J");
  // ED 2 and ED 0 are fed together, yet only one event may come out.
  EXPECT_EQ(events_of<event::ScreenCleared>(term.take_events()).size(), 1u);
  feed(term, "\x1b[?1049h\x1b[2J");
  EXPECT_TRUE(events_of<event::ScreenCleared>(term.take_events()).empty());
}

// Erased cells take the background of the pen but not its attributes. The inverse flag is set here
// to show that it does not end up in the blanks.
TEST(Terminal, EraseInLineWithPenColours) {
  Terminal term(2, 4, 10);
  feed(term, "abcd\x1b[7;41m\x1b[2K");
  for (const Cell& cell : term.active().row(0).cells) {
    EXPECT_EQ(cell.ch, U' ');
    EXPECT_EQ(cell.bg, Color::indexed(1));
    EXPECT_EQ(cell.flags, 0u);
  }
}

// --- SGR --------------------------------------------------------------------------------

struct SgrCase {
  const char* name;
  // This goes between "\x1b[" and the final "m", so a case can hold two sequences by ending the
  // first and opening another itself, as "1;31m\x1b[" does.
  std::string params;
  Pen pen;
};

void PrintTo(const SgrCase& c, std::ostream* os) {
  *os << c.name;
}

// The underline colour comes last here so that it can be left out, although Pen stores it before
// the flags.
Pen make_pen(Color fg, Color bg, std::uint16_t flags, std::optional<Color> ul = std::nullopt) {
  return Pen{fg, bg, ul, flags};
}

// Semicolons separate whole attributes, applied from left to right, while colons join the parts of
// a single one: 4;3 is underline and italic, 4:3 is a curly underline.
class Sgr : public ::testing::TestWithParam<SgrCase> {};

TEST_P(Sgr, SetsThePen) {
  Terminal term(2, 4, 10);
  feed(term, "\x1b[" + GetParam().params + "m");
  EXPECT_EQ(term.pen(), GetParam().pen);
}

constexpr Color kDef = Color::default_color();

// A palette index keeps its low 8 bits: 300 - 256 = 44. An unknown colour kind drops only the 38
// or 58, so in 38;7;1 the 7 and 1 still act as inverse and bold. In the colon form, four values
// after the 2 mean that the first is a colour space, which is skipped; with three, as in
// 38:2::10:20, the empty one is red and reads as 0. Code 21 sets double underline and also clears
// bold.
INSTANTIATE_TEST_SUITE_P(
    Terminal, Sgr,
    ::testing::Values(
        SgrCase{"empty_resets", "1;31m\x1b[", {}},
        SgrCase{"attributes", "1;2;3;5;7;8;9;53",
                make_pen(kDef, kDef,
                         attr::BOLD | attr::DIM | attr::ITALIC | attr::BLINK | attr::INVERSE |
                             attr::HIDDEN | attr::STRIKETHROUGH | attr::OVERLINE)},
        SgrCase{"semicolon_4_2_is_underline_and_dim", "4;2",
                make_pen(kDef, kDef, attr::UNDERLINE | attr::DIM)},
        SgrCase{"semicolon_4_3_is_underline_and_italic", "4;3",
                make_pen(kDef, kDef, attr::UNDERLINE | attr::ITALIC)},
        SgrCase{"semicolon_4_0_resets_after_bold", "1;4;0", make_pen(kDef, kDef, 0)},
        SgrCase{"empty_parameters_reset", "1;4;;", make_pen(kDef, kDef, 0)},
        SgrCase{"colon_double_underline", "4:2", make_pen(kDef, kDef, attr::DOUBLE_UNDERLINE)},
        SgrCase{"curly", "4:3", make_pen(kDef, kDef, attr::CURLY_UNDERLINE)},
        SgrCase{"colon_style_replaces_the_last", "4:3;4:2",
                make_pen(kDef, kDef, attr::DOUBLE_UNDERLINE)},
        SgrCase{"colon_4_0_clears", "4;21;4:0", make_pen(kDef, kDef, 0)},
        SgrCase{"underline_then_bold", "4;1", make_pen(kDef, kDef, attr::UNDERLINE | attr::BOLD)},
        SgrCase{"underline_off", "4;21;4;0", make_pen(kDef, kDef, 0)},
        SgrCase{"sgr21", "1;21", make_pen(kDef, kDef, attr::DOUBLE_UNDERLINE)},
        SgrCase{"clears", "1;3;4;5;7;8;9;53;22;23;24;25;27;28;29;55", make_pen(kDef, kDef, 0)},
        SgrCase{"basic_colours", "31;42", make_pen(Color::indexed(1), Color::indexed(2), 0)},
        SgrCase{"bright_colours", "97;100", make_pen(Color::indexed(15), Color::indexed(8), 0)},
        SgrCase{"default_colours", "31;42;39;49", make_pen(kDef, kDef, 0)},
        SgrCase{"index_cut_to_8_bits", "38;5;300", make_pen(Color::indexed(44), kDef, 0)},
        SgrCase{"rgb", "48;2;10;20;30", make_pen(kDef, Color::rgb(10, 20, 30), 0)},
        SgrCase{"bad_kind_drops_38", "38;7;1", make_pen(kDef, kDef, attr::INVERSE | attr::BOLD)},
        SgrCase{"colon_rgb_empty_colour_space", "38:2::255:0:0",
                make_pen(Color::rgb(255, 0, 0), kDef, 0)},
        SgrCase{"colon_rgb_with_colour_space", "38:2:0:255:0:0",
                make_pen(Color::rgb(255, 0, 0), kDef, 0)},
        SgrCase{"colon_index_then_bold", "48:5:9;1", make_pen(kDef, Color::indexed(9), attr::BOLD)},
        SgrCase{"colon_underline_colour", "58:2::1:2:3;4",
                make_pen(kDef, kDef, attr::UNDERLINE, Color::rgb(1, 2, 3))},
        SgrCase{"colon_rgb", "38:2::10:20", make_pen(Color::rgb(0, 10, 20), kDef, 0)},
        SgrCase{"lone_38", "38", make_pen(kDef, kDef, 0)},
        SgrCase{"rgb_1_2_3_foreground_is_a_colour", "38;2;1;2;3",
                make_pen(Color::rgb(1, 2, 3), kDef, 0)},
        SgrCase{"underline_colour", "58;2;1;2;3", make_pen(kDef, kDef, 0, Color::rgb(1, 2, 3))},
        SgrCase{"underline_index", "58;5;9;1", make_pen(kDef, kDef, attr::BOLD, Color::indexed(9))},
        SgrCase{"underline_colour_bad_kind", "58;5;9m\x1b[58;1",
                make_pen(kDef, kDef, attr::BOLD, Color::indexed(9))},
        SgrCase{"underline_colour_off", "58;5;9;59", make_pen(kDef, kDef, 0)},
        SgrCase{"ignored_codes", "6;10;26;51;60;98;108", make_pen(kDef, kDef, 0)}),
    [](const auto& info) { return std::string(info.param.name); });

// The background 1;2;3 is taken as a signal and never reaches the pen, so the x printed after it
// has the default background. The same numbers after 38 or 58 are ordinary colours, as the Sgr
// cases check.
TEST(Terminal, DrainFenceIsAnEventNotAColour) {
  Terminal term(2, 4, 10);
  feed(term, "\x1b[48;2;1;2;3mx\x1b[49m");
  const auto events = term.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], TerminalEvent(event::ShellHook{ShellHookDrainFence{}}));
  EXPECT_TRUE(term.active().row(0).cells[0].bg.is_default());
  EXPECT_TRUE(term.pen().bg.is_default());
}

// Only the id key of the link parameters is kept; foo=1 is dropped. Closing a link queues an event
// too, with both fields empty.
TEST(Terminal, HyperlinksStampCells) {
  Terminal term(2, 10, 10);
  feed(term, "a\x1b]8;id=x:foo=1;http://e\x1b\\bc\x1b]8;;\x1b\\d");
  const Row& row = term.active().row(0);
  EXPECT_EQ(row.link_id(0), 0u);
  EXPECT_EQ(row.link_id(1), 1u);
  EXPECT_EQ(row.link_id(2), 1u);
  EXPECT_EQ(row.link_id(3), 0u);
  EXPECT_EQ(events_of<event::Hyperlink>(term.take_events()),
            (std::vector<event::Hyperlink>{{"x", "http://e"}, {"", ""}}));
  // The last column of a row belongs to the link too.
  Terminal edge(2, 3, 10);
  // The c fills the last column and leaves a wrap pending when the link closes, and the cell must
  // still carry the link.
  feed(edge,
       "ab\x1b]8;;u\x07"
       "c\x1b]8;;\x07");
  EXPECT_EQ(edge.active().row(0).link_id(2), 1u);
  EXPECT_EQ(edge.active().row(0).link_id(1), 0u);
}

// The accent joins the e in one cell and the ideograph takes two, so the cursor ends on column 1 +
// 2 + 1 = 4.
TEST(Terminal, WideAndCombiningTextThroughTheParser) {
  Terminal term(2, 6, 10);
  feed(term, "e\xCC\x81\xE4\xB8\xAD!");
  const auto lines = term.primary_line_range(0, 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text(), "e\xCC\x81\xE4\xB8\xAD!");
  EXPECT_EQ(term.active().cursor_col(), 4u);
}

// The resize happens while the alternate screen is shown, so the primary one has to follow
// although it is hidden. A size of 0 x 0 becomes 1 x 1, and text must still print on both screens
// at that size.
TEST(Terminal, ResizeResizesBothScreensAndClampsToOne) {
  Terminal term(5, 10, 100);
  feed(term, "hello\x1b[?1049hworld");
  term.resize(3, 4);
  EXPECT_EQ(term.primary().cols(), 4u);
  EXPECT_EQ(term.alternate().rows(), 3u);
  term.resize(0, 0);
  EXPECT_EQ(term.active().rows(), 1u);
  EXPECT_EQ(term.primary().cols(), 1u);
  feed(term, "abc\x1b[?1049lxyz");
  EXPECT_EQ(check_invariants(term.primary()), "");
  EXPECT_EQ(check_invariants(term.alternate()), "");
}

// Output as shells and full-screen programs write it: printable runs between edits that
// overwrite, erase (with coloured pens too), insert, wrap, change charsets and modes.
std::string random_output(std::mt19937& rng, int pieces) {
  // The line-drawing fragment returns G0 to ASCII itself, so the letters written after it,
  // including those of expect_rows_archived_as_shown, still print as letters.
  const char* const fragments[] = {"plain words and more words ",
                                   "x",
                                   "\r\n",
                                   "\r",
                                   "\n",
                                   "\t",
                                   "\b\b",
                                   "\x1b[K",
                                   "\x1b[1K",
                                   "\x1b[2K",
                                   "\x1b[J",
                                   "\x1b[2J",
                                   "\x1b[2X",
                                   "\x1b[3@",
                                   "\x1b[2P",
                                   "\x1b[41m",
                                   "\x1b[1;4;38;5;200m",
                                   "\x1b[48;2;9;8;7m",
                                   "\x1b[0m",
                                   "\x1b[m",
                                   "\x1b[58;5;3m",
                                   "\x1b[59m",
                                   "\x1b[?4h",
                                   "\x1b[?4l",
                                   "\x1b[?7l",
                                   "\x1b[?7h",
                                   "\x1b(0lqk\x1b(B",
                                   "\x0e",
                                   "\x0f",
                                   "\xe4\xb8\xad",
                                   "e\xcc\x81",
                                   "\x1b]8;;http://e\x07",
                                   "\x1b]8;;\x07",
                                   "\x1b[2S",
                                   "\x1b[T",
                                   "\x1b[L",
                                   "\x1b[M",
                                   "\x1b[3;5r",
                                   "\x1b[r",
                                   "\x1b[3b",
                                   "\x1b"
                                   "7",
                                   "\x1b"
                                   "8",
                                   "\x1b#8"};
  std::string out;
  for (int i = 0; i < pieces; ++i) {
    // About one piece in four is preceded by a jump to a random cell. The limits 7 and 14 match
    // the 7 x 14 terminals of the callers.
    if (rng() % 4 == 0) {
      out += "\x1b[" + std::to_string(1 + rng() % 7) + ";" + std::to_string(1 + rng() % 14) + "H";
    }
    out += fragments[rng() % std::size(fragments)];
    // Runs of up to 30 letters are longer than two rows of 14, so a single run can wrap more than
    // once.
    if (rng() % 3 == 0) out += std::string(1 + rng() % 30, static_cast<char>('a' + rng() % 26));
  }
  return out;
}

// Holds copies, so it does not change when the terminal is fed again, and the defaulted comparison
// covers every field.
struct Snapshot {
  std::vector<Row> visible;
  std::vector<Row> scrollback;
  std::size_t cursor_row = 0;
  std::size_t cursor_col = 0;
  // The cursor is on the last column both before and after a wrap becomes pending, so its position
  // alone would not show the difference.
  bool wrap_pending = false;
  Pen pen;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

Snapshot snapshot(const Terminal& term) {
  Snapshot s;
  const Grid& grid = term.active();
  for (const Row& row : grid.visible_rows()) s.visible.push_back(row);
  for (std::size_t i = 0; i < grid.scrollback().size(); ++i) {
    // Archived lines are turned into full rows, so that cells, extras and wrap flags are compared
    // and not only the text.
    s.scrollback.push_back(grid.scrollback().at(i).to_row());
  }
  s.cursor_row = grid.cursor_row();
  s.cursor_col = grid.cursor_col();
  s.wrap_pending = grid.wrap_pending();
  s.pen = term.pen();
  return s;
}

// However the output is cut into reads, the screens, the scrollback and the state end the
// same: runs and sequences split at any byte are taken up where they stopped.
TEST(Terminal, OutputCutAnywhereEndsTheSame) {
  // The fixed seed gives the same output on every run, so the round number in a failure message is
  // enough to find the case again.
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    const std::string out = random_output(rng, 60);
    Terminal whole(7, 14, 50);
    Terminal bytes(7, 14, 50);
    Terminal chunks(7, 14, 50);
    feed(whole, out);
    // Cutting after every byte splits each escape sequence and each multi-byte UTF-8 character at
    // every possible place.
    for (char c : out) feed(bytes, std::string_view(&c, 1));
    for (std::size_t i = 0; i < out.size();) {
      const std::size_t n = 1 + rng() % 9;
      // Near the end n can be larger than what is left. substr cuts the view short, and i then
      // passes the size, which ends the loop.
      feed(chunks, std::string_view(out).substr(i, n));
      i += n;
    }
    ASSERT_EQ(snapshot(whole), snapshot(bytes)) << round;
    ASSERT_EQ(snapshot(whole), snapshot(chunks)) << round;
    EXPECT_EQ(whole.take_events(), bytes.take_events());
    ASSERT_EQ(check_invariants(whole.active()), "") << round;
  }
}

// Scrolls the whole screen into the scrollback, then checks that every row got there as
// it was shown (without its trailing default blanks), that the rows coming in at the
// bottom hold nothing of what was there before and that they fill again like new ones.
void expect_rows_archived_as_shown(Terminal& term, const std::string& what) {
  // Back to a plain pen and the whole screen as the region, then scroll it all out.
  feed(term, "\x1b[0m\x1b]8;;\x07\x1b[?4l\x1b[r\x1b[7;1H");
  // This is a reference to the live grid, so the rows have to be copied before the line feeds
  // below change them.
  const Grid& grid = term.active();
  std::vector<StyledLine> shown;
  std::vector<bool> wrapped;
  for (const Row& row : grid.visible_rows()) {
    shown.push_back(row.to_styled_line());
    wrapped.push_back(row.wrapped);
  }
  // The cursor was put on row 7, the last one, with the full screen as the region, so every line
  // feed scrolls exactly one row out. The callers must therefore use a terminal of seven rows.
  feed(term, std::string(grid.rows(), '\n'));
  // The sizes are unsigned, so with fewer archived rows the subtraction below would wrap round to
  // a huge index. The assertion leaves this function before that.
  ASSERT_GE(grid.scrollback().size(), grid.rows()) << what;
  for (std::size_t r = 0; r < grid.rows(); ++r) {
    // The rows just scrolled out are the last ones in the scrollback: with 9 archived and 7 on
    // screen, r = 0 reads index 2.
    const LineRef archived = grid.scrollback().at(grid.scrollback().size() - grid.rows() + r);
    EXPECT_EQ(archived.to_styled_line(), shown[r]) << what << ", row " << r;
    EXPECT_EQ(archived.wrapped, wrapped[r]) << what << ", row " << r;
  }
  for (const Row& row : grid.visible_rows()) {
    // The pen was reset before scrolling, so the incoming rows must be default blanks; a leftover
    // colour, flag or character would show up here.
    EXPECT_TRUE(std::ranges::all_of(row.cells, &Cell::is_default_blank)) << what;
  }
  // Column 5 is index 4, so the four skipped cells must read as spaces before mid. Text left from
  // an earlier use of the row would appear there.
  feed(term, "\x1b[Hnew\r\n\x1b[5Gmid");
  EXPECT_EQ(screen_text(grid), "new\n    mid\n\n\n\n\n\n") << what;
}

// Each way of changing a row that printing already wrote part of, with a coloured pen, so
// that the cells it changes past the printed text are not default blanks.
TEST(Terminal, EditedRowsReachTheScrollbackAsShown) {
  // Each edit starts on row 1, column 3, inside "longer line", with a red background in the pen.
  const char* const edits[] = {"\x1b[2J",
                               "\x1b[J",
                               "\x1b[1J",
                               "\x1b[K",
                               "\x1b[2K",
                               "\x1b[9X",
                               "\x1b[2@",
                               "\x1b[P",
                               "\x1b[2S",
                               "\x1b[2T",
                               "\x1b[L",
                               "\x1b[M",
                               "\x1b"
                               "#8",
                               "\x1b[9b",
                               "\xe4\xb8\xad",
                               "e\xcc\x81",
                               "\x1b[?4hzz",
                               "\x1b[4 @",
                               "\x1b[4 A",
                               "\x1b(0qq\x1b(B",
                               "\x1b]8;;u\x07ln",
                               "\x1b[58;5;3mul",
                               "\x1b"
                               "c"};
  for (const char* edit : edits) {
    Terminal term(7, 14, 100);
    feed(term, "abc\r\nlonger line\r\nx\x1b[2;4H\x1b[41m");
    feed(term, edit);
    // Writing starts at index 11 of 14, so "wra" fits and "pping on" goes to the next row. This
    // gives the check a row whose wrap flag is set.
    feed(term, "\x1b[4;12Hwrapping on");
    // PrintToString escapes the control bytes, so a failure message shows the edit and does not
    // send it to the developer's own terminal.
    expect_rows_archived_as_shown(term, ::testing::PrintToString(std::string(edit)));
  }
}

// The same after any mix of printing and editing.
TEST(Terminal, ScrolledRowsKeepWhatWasShownAndLeaveNothingBehind) {
  std::mt19937 rng(11);
  for (int round = 0; round < 60; ++round) {
    // The limit of 100 lines leaves room for the seven rows that the check scrolls out and then
    // looks up.
    Terminal term(7, 14, 100);
    feed(term, random_output(rng, 40));
    expect_rows_archived_as_shown(term, "round " + std::to_string(round));
  }
}

}  // namespace
}  // namespace kelmora_terminal
