/*
 * Drives the terminal grid through character writes, edits, scrolling and resizing, then checks
 * the cells, the cursor, the scrollback and the styled text that rows convert to. Tests build
 * small grids so that a few characters reach an edge: the last column, a margin or the bottom row.
 * Text goes in through write or grid_of_rows and is read back as cells, as plain row or screen
 * text, or as styled spans. Many tests finish with check_invariants, which returns an empty string
 * when it finds nothing wrong, so a failure prints its message. The later StyledLine tests compare
 * different ways of converting the same row, so those conversions have to change together.
 */
#include <gtest/gtest.h>
#include <utf8proc.h>

#include "kelmora_terminal/grid.hpp"
#include "term_helpers.hpp"

namespace kelmora_terminal {
namespace {

using testing::check_invariants;
using testing::row_text;

// A cell's character and combining marks, as the styled lines collect them.
std::string cell_text_of(const Row& row, std::size_t col) {
  std::string out;
  row.append_cell_text(col, out);
  return out;
}

// Takes two columns: the character goes in a cell flagged WIDE and the cell after it is flagged
// WIDE_SPACER.
constexpr char32_t kWide = U'中';

// A pen with both a colour and an attribute, so a test can tell whether an operation takes the
// whole pen or the colour alone.
Pen red_inverse() {
  Pen pen;
  pen.bg = Color::indexed(1);
  pen.flags = attr::INVERSE;
  return pen;
}

// Sends one code point at a time through write_char, so combining marks and joiners arrive
// separately from their base character, and wrapping happens as it would for single writes.
void write(Grid& grid, std::u32string_view text, const Pen& pen = {}) {
  for (char32_t c : text) grid.write_char(c, pen);
}

TEST(Grid, NewGridIsBlankWithTabStopsEveryEightColumns) {
  Grid grid(3, 20, 100);
  EXPECT_EQ(grid.cursor_row(), 0u);
  EXPECT_EQ(grid.cursor_col(), 0u);
  // bottom() is the index of the last row in the margins, not a count, so three rows give 2.
  EXPECT_EQ(grid.bottom(), 2u);
  EXPECT_TRUE(grid.row(2).cells[19].is_default_blank());
  std::vector<std::size_t> stops;
  for (std::size_t c = 0; c < grid.cols(); ++c) {
    if (grid.tab_stops()[c]) stops.push_back(c);
  }
  EXPECT_EQ(stops, (std::vector<std::size_t>{0, 8, 16}));
}

// A grid of one cell is the tightest case for wrapping: after the first letter, every further one
// has to wrap and scroll before it can be stored.
TEST(Grid, SizesBelowOneAreRaised) {
  Grid grid(0, 0, 10);
  EXPECT_EQ(grid.rows(), 1u);
  EXPECT_EQ(grid.cols(), 1u);
  write(grid, U"abc");
  EXPECT_EQ(check_invariants(grid), "");
}

TEST(Grid, WideCharacterInLastColumnWrapsWithAutowrap) {
  Grid grid(3, 5, 0);
  // Four letters leave the cursor on column 4, the last one. There is a free cell but not the two
  // that the next character needs.
  write(grid, U"abcd");
  grid.write_char(kWide, {});
  EXPECT_EQ(row_text(grid.row(0)), "abcd");
  EXPECT_TRUE(grid.row(0).wrapped);
  EXPECT_EQ(grid.row(0).cells[4].ch, U' ');
  // The skipped cell looks like a space, but WRAP_PAD marks it as filler. The styled line
  // therefore ends at "abcd", and no false space gets into the text where the line wraps.
  EXPECT_EQ(grid.row(0).cells[4].flags, attr::WRAP_PAD);
  EXPECT_EQ(grid.row(0).to_styled_line().text(), "abcd");
  EXPECT_EQ(grid.row(1).cells[0].ch, kWide);
  EXPECT_TRUE(grid.row(1).cells[0].flags & attr::WIDE);
  EXPECT_TRUE(grid.row(1).cells[1].flags & attr::WIDE_SPACER);
  EXPECT_EQ(grid.cursor_row(), 1u);
  EXPECT_EQ(grid.cursor_col(), 2u);
}

TEST(Grid, WideCharacterInLastColumnWithoutAutowrapStaysThere) {
  Grid grid(3, 5, 0);
  grid.set_autowrap(false);
  write(grid, U"abcd");
  grid.write_char(kWide, {});
  // With no next row to move to, the character is stored in the single cell that is left, and the
  // cursor stays on that column with a wrap pending.
  EXPECT_EQ(grid.row(0).cells[4].ch, kWide);
  EXPECT_EQ(grid.cursor_col(), 4u);
  EXPECT_TRUE(grid.wrap_pending());
  EXPECT_FALSE(grid.row(0).wrapped);
  // With autowrap off the pending wrap is not carried out: the next character replaces the one in
  // the last column and the cursor stays on row 0.
  grid.write_char(U'z', {});
  EXPECT_EQ(row_text(grid.row(0)), "abcdz");
  EXPECT_EQ(grid.cursor_row(), 0u);
  EXPECT_EQ(check_invariants(grid), "");
}

TEST(Grid, PendingWrapWrapsOnlyOnTheNextCharacter) {
  Grid grid(2, 3, 0);
  write(grid, U"abc");
  // Filling the last column leaves the cursor on it, at column 2 of 3, and records that a wrap is
  // due. Moving at once would put a blank row after any line that exactly fills the width.
  EXPECT_TRUE(grid.wrap_pending());
  EXPECT_EQ(grid.cursor_col(), 2u);
  grid.write_char(U'd', {});
  EXPECT_EQ(row_text(grid.row(1)), "d");
  EXPECT_TRUE(grid.row(0).wrapped);
}

// write_ascii handles a whole run in one call, and must leave the same state as write_char called
// for each character. Any change to wrapping, scrolling or overwriting in one has to be made in
// the other.
TEST(Grid, AsciiRunMatchesCharacterByCharacter) {
  // 56 characters from column 1 of a 7-column grid take 6 cells on the first row and 50 on the
  // next eight. That makes nine rows, so with autowrap five of them scroll off a four-row screen.
  const std::u32string text = U"The quick brown fox jumps over the lazy dog, twice over!";
  std::string ascii(text.begin(), text.end());
  for (bool autowrap : {true, false}) {
    Grid a(4, 7, 10);
    Grid b(4, 7, 10);
    a.set_autowrap(autowrap);
    b.set_autowrap(autowrap);
    a.write_char(kWide, {});  // a wide character to overwrite on the way
    b.write_char(kWide, {});
    // Column 1 is the spacer of the wide character, so the first letter written has to break that
    // pair in both grids.
    a.set_cursor(0, 1);
    b.set_cursor(0, 1);
    write(a, text, red_inverse());
    b.write_ascii(std::span(reinterpret_cast<const std::uint8_t*>(ascii.data()), ascii.size()),
                  red_inverse());
    EXPECT_EQ(a.visible_rows(), b.visible_rows()) << autowrap;
    EXPECT_EQ(a.cursor_col(), b.cursor_col());
    EXPECT_EQ(a.wrap_pending(), b.wrap_pending());
    EXPECT_EQ(a.scrollback().size(), b.scrollback().size());
    EXPECT_EQ(check_invariants(b), "");
  }
}

TEST(Grid, CombiningMarksJoinThePreviousCharacter) {
  Grid grid(2, 10, 0);
  write(grid, U"e\u0301x");
  EXPECT_EQ(cell_text_of(grid.row(0), 0), "e\xCC\x81");
  EXPECT_EQ(grid.cursor_col(), 2u);

  // With no character before it, the mark joins the blank in the first cell, and the cursor does
  // not move.
  Grid first(2, 10, 0);
  first.write_char(U'\u0301', {});
  EXPECT_EQ(cell_text_of(first.row(0), 0), " \xCC\x81");
  EXPECT_EQ(first.cursor_col(), 0u);
}

TEST(Grid, CombiningMarkAfterLastColumnJoinsThatCharacter) {
  Grid grid(2, 3, 0);
  // After "abc" the cursor is still on column 2 because of the pending wrap. The mark belongs to
  // the cell under the cursor here, not to the one before it; stepping back a column would put it
  // on "b".
  write(grid, U"abc\u0301");
  EXPECT_EQ(cell_text_of(grid.row(0), 2), "c\xCC\x81");
  EXPECT_EQ(cell_text_of(grid.row(0), 1), "b");
}

TEST(Grid, VariationSelectorJoinsTheWideCharacterNotItsSpacer) {
  Grid grid(2, 10, 0);
  // The emoji fills columns 0 and 1, so the cell just before the cursor is its spacer. The
  // selector has to go one cell further back, or it would be stored in a cell that gives no text
  // of its own.
  write(grid, U"\U0001F600\uFE0F");
  EXPECT_EQ(cell_text_of(grid.row(0), 0), "\xF0\x9F\x98\x80\xEF\xB8\x8F");
  EXPECT_EQ(grid.row(0).to_styled_line().text(), "\xF0\x9F\x98\x80\xEF\xB8\x8F");
  EXPECT_EQ(grid.cursor_col(), 2u);
}

// Emoji sequences a font draws as one picture take one cell of their first pictograph's
// width; characters that only look alike keep cells of their own.
TEST(Grid, JoinedEmojiSequencesShareOneCell) {
  struct Case {
    const char* name;
    std::u32string text;
    std::size_t cols;
    std::vector<std::pair<std::size_t, std::string>> cells;  // column, text of each cell
    std::size_t cursor_col;
    bool wrap_pending;
  };
  // Joining needs a pictograph on both sides of the joiner. A letter before it, or an ideograph,
  // kana or space after it, keeps the joiner in the first cell and starts a new cell for what
  // follows. The first pictograph fixes the width: the narrow heart keeps one column even after a
  // wide flame joins it, so "x" lands in column 1. In the last case the family fills columns 2 and
  // 3 of 4, leaving the cursor on column 3 with a wrap pending.
  const Case cases[] = {
      {"family",
       U"\U0001F468\u200D\U0001F469\u200D\U0001F467x",
       10,
       {{0, "\U0001F468\u200D\U0001F469\u200D\U0001F467"}, {2, "x"}},
       3,
       false},
      {"skin tone",
       U"\U0001F44D\U0001F3FDx",
       10,
       {{0, "\U0001F44D\U0001F3FD"}, {2, "x"}},
       3,
       false},
      {"profession with variation selector",
       U"\U0001F469\u200D\u2695\uFE0F",
       10,
       {{0, "\U0001F469\u200D\u2695\uFE0F"}},
       2,
       false},
      {"narrow first pictograph",
       U"\u2764\uFE0F\u200D\U0001F525x",
       10,
       {{0, "\u2764\uFE0F\u200D\U0001F525"}, {1, "x"}},
       2,
       false},
      {"two emoji without a joiner",
       U"\U0001F600\U0001F600",
       10,
       {{0, "\U0001F600"}, {2, "\U0001F600"}},
       4,
       false},
      {"joiner after a letter",
       U"a\u200D\U0001F600",
       10,
       {{0, "a\u200D"}, {1, "\U0001F600"}},
       3,
       false},
      {"skin tone after a letter", U"a\U0001F3FD", 10, {{0, "a"}, {1, "\U0001F3FD"}}, 3, false},
      {"ideograph after a joiner",
       U"\U0001F468\u200D\u4E2D",
       10,
       {{0, "\U0001F468\u200D"}, {2, "\u4E2D"}},
       4,
       false},
      {"kana after a joiner",
       U"\u3030\u200D\u3042",
       10,
       {{0, "\u3030\u200D"}, {2, "\u3042"}},
       4,
       false},
      {"joiner then a space",
       U"\U0001F468\u200D \U0001F469",
       10,
       {{0, "\U0001F468\u200D"}, {2, " "}, {3, "\U0001F469"}},
       5,
       false},
      {"sequence in the last columns",
       U"ab\U0001F468\u200D\U0001F469\u200D\U0001F467",
       4,
       {{0, "a"}, {1, "b"}, {2, "\U0001F468\u200D\U0001F469\u200D\U0001F467"}},
       3,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Grid grid(2, c.cols, 0);
    write(grid, c.text);
    for (const auto& [col, text] : c.cells) EXPECT_EQ(cell_text_of(grid.row(0), col), text);
    EXPECT_EQ(grid.cursor_row(), 0u);
    EXPECT_EQ(grid.cursor_col(), c.cursor_col);
    EXPECT_EQ(grid.wrap_pending(), c.wrap_pending);
    // A sequence counted as several characters would run past the last column and leave something
    // on the second row.
    EXPECT_TRUE(grid.row(1).is_blank());
    std::string line;
    for (const auto& cell : c.cells) line += cell.second;
    // Spacers add no text, so the cells' texts put end to end give the start of the styled line.
    EXPECT_EQ(grid.row(0).to_styled_line().text().substr(0, line.size()), line);
    EXPECT_EQ(check_invariants(grid), "");
  }
}

// Every character the Unicode tables call a pictograph, wherever it lies, joins a family
// after a zero-width joiner; the quick test that spares other text the lookup rules out none.
TEST(Grid, EveryPictographJoinsAfterAJoiner) {
  int pictographs = 0;
  for (char32_t c = 0xA0; c < 0x110000; ++c) {
    // Surrogates are not characters and have no valid UTF-8 form.
    if (c >= 0xD800 && c < 0xE000) continue;
    const auto bound = utf8proc_get_property(static_cast<utf8proc_int32_t>(c))->boundclass;
    if (bound != UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC && bound != UTF8PROC_BOUNDCLASS_E_ZWG)
      continue;
    // Zero-width characters would join the cell as marks whatever the pictograph rule said, so
    // they prove nothing here.
    if (char_width(c) == 0) continue;
    ++pictographs;
    Grid grid(1, 10, 0);
    write(grid, std::u32string{U'\U0001F468', U'\u200D', c});
    std::string joined = "\U0001F468\u200D";
    append_utf8(joined, c);
    EXPECT_EQ(cell_text_of(grid.row(0), 0), joined) << std::hex << static_cast<std::uint32_t>(c);
    // The first emoji set the width at two columns; a joined character must not move the cursor
    // further.
    EXPECT_EQ(grid.cursor_col(), 2u) << std::hex << static_cast<std::uint32_t>(c);
  }
  // Guards against an empty pass: if the property lookup matched nothing, the loop would check
  // nothing and still succeed.
  EXPECT_GT(pictographs, 1000);
}

// Marks past the limit are dropped, so a stream of them cannot make one cell grow without end.
TEST(Grid, CombiningMarksPerCellAreCapped) {
  Grid grid(1, 4, 0);
  grid.write_char(U'a', {});
  for (int i = 0; i < 1000; ++i) grid.write_char(U'\u0301', {});
  EXPECT_EQ(grid.row(0).extra(0)->combining.size(), CellExtra::kMaxCombiningMarks);
}

TEST(Grid, OverwritingEitherHalfOfAWideCharacterKeepsCellsWhole) {
  {
    Grid grid(1, 6, 0);
    write(grid, U"中x");
    grid.set_cursor(0, 1);
    grid.write_char(U'y', {});  // over the spacer
    EXPECT_EQ(grid.row(0).cells[0].ch, kWide);
    // The character stays but loses its WIDE flag, since its second column now holds "y". A WIDE
    // cell without a spacer after it would break the pairing.
    EXPECT_FALSE(grid.row(0).cells[0].flags & attr::WIDE);
    EXPECT_EQ(row_text(grid.row(0)), "中yx");
    EXPECT_EQ(check_invariants(grid), "");
  }
  {
    Grid grid(1, 6, 0);
    write(grid, U"中x");
    grid.set_cursor(0, 0);
    grid.write_char(U'y', {});  // over the first half: the spacer becomes a blank
    EXPECT_EQ(row_text(grid.row(0)), "y x");
    EXPECT_EQ(grid.row(0).to_styled_line().text(), "y x");
    EXPECT_EQ(check_invariants(grid), "");
  }
  {
    Grid grid(1, 6, 0);
    write(grid, U"a中中");
    grid.set_cursor(0, 2);
    // The wide characters lie in columns 1-2 and 3-4, and the new one takes 2-3. The first loses
    // its spacer and becomes a one-column cell; the second loses its first half, and its left-over
    // spacer in column 4 becomes a blank.
    grid.write_char(U'世', {});  // straddles two wide characters
    EXPECT_EQ(row_text(grid.row(0)), "a中世");
    EXPECT_EQ(check_invariants(grid), "");
  }
}

// Erased cells take the pen's colours and nothing else: no inverse or underline bars, no
// underline colour.
TEST(Grid, EraseTakesOnlyThePenColours) {
  Grid grid(2, 6, 0);
  write(grid, U"abcdef");
  grid.set_cursor(0, 2);
  Pen pen = red_inverse();
  pen.underline_color = Color::rgb(1, 2, 3);
  grid.erase_in_line(2, pen);
  for (std::size_t c = 0; c < grid.cols(); ++c) {
    const Cell& cell = grid.row(0).cells[c];
    EXPECT_EQ(cell.ch, U' ');
    EXPECT_EQ(cell.bg, Color::indexed(1));
    EXPECT_EQ(cell.flags, 0u);
    EXPECT_FALSE(grid.row(0).underline_color(c));
  }
  const StyledLine line = grid.row(0).to_styled_line();
  // The row is all spaces, yet all six survive conversion as one span, because a background colour
  // is visible. Default blanks at the end would be dropped.
  ASSERT_EQ(line.spans.size(), 1u);
  EXPECT_EQ(line.spans[0].text, "      ");
  EXPECT_EQ(line.spans[0].attrs, 0u);
}

// One edit applied with the cursor on column 2 of "abcdefgh", and the full eight cells expected
// afterwards.
struct GridEditCase {
  const char* name;
  // A plain function pointer, so the lambdas given as cases cannot capture anything.
  void (*op)(Grid&);
  const char* expected;
};

class GridEdits : public ::testing::TestWithParam<GridEditCase> {};

TEST_P(GridEdits, EditsTheCursorRow) {
  Grid grid(1, 8, 0);
  write(grid, U"abcdefgh");
  grid.set_cursor(0, 2);
  GetParam().op(grid);
  // Compared through row_chars because it keeps trailing spaces; the expected strings show all
  // eight columns, so blanks at the end count.
  EXPECT_EQ(testing::row_chars(grid.row(0)), GetParam().expected);
  EXPECT_EQ(check_invariants(grid), "");
}

// Inserting drops what is pushed past the right edge and deleting fills the end with blanks, so
// the row keeps its length and a count of 100 stops at the edge. Erasing up to the cursor includes
// the cursor's own cell, so columns 0 to 2 go blank. An unknown erase mode changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Grid, GridEdits,
    ::testing::Values(
        GridEditCase{"insert", [](Grid& g) { g.insert_chars(3, {}); }, "ab   cde"},
        GridEditCase{"insert_past_end", [](Grid& g) { g.insert_chars(100, {}); }, "ab      "},
        GridEditCase{"delete", [](Grid& g) { g.delete_chars(3, {}); }, "abfgh   "},
        GridEditCase{"delete_past_end", [](Grid& g) { g.delete_chars(100, {}); }, "ab      "},
        GridEditCase{"erase_chars", [](Grid& g) { g.erase_chars(2, {}); }, "ab  efgh"},
        GridEditCase{"erase_to_end", [](Grid& g) { g.erase_in_line(0, {}); }, "ab      "},
        GridEditCase{"erase_to_cursor", [](Grid& g) { g.erase_in_line(1, {}); }, "   defgh"},
        GridEditCase{"erase_line", [](Grid& g) { g.erase_in_line(2, {}); }, "        "},
        GridEditCase{"erase_unknown_mode", [](Grid& g) { g.erase_in_line(7, {}); }, "abcdefgh"}),
    [](const auto& info) { return std::string(info.param.name); });

// Combining marks and underline colours are kept in extra records beside the cells. Whatever moves
// a cell has to move its record too, or the mark shows up on another character.
TEST(Grid, ExtraRecordsMoveWithTheirCells) {
  Grid grid(3, 6, 10);
  Pen underlined;
  underlined.underline_color = Color::indexed(3);
  write(grid, U"ab");
  write(grid, U"c\u0301", underlined);
  write(grid, U"d");
  grid.set_cursor(0, 0);
  // "c" moves from column 2 to 4, and no record may stay behind at column 2. Deleting three cells
  // afterwards brings it to column 1.
  grid.insert_chars(2, {});
  EXPECT_EQ(cell_text_of(grid.row(0), 4), "c\xCC\x81");
  EXPECT_EQ(grid.row(0).underline_color(4), Color::indexed(3));
  EXPECT_EQ(grid.row(0).extra(2), nullptr);
  grid.delete_chars(3, {});
  EXPECT_EQ(cell_text_of(grid.row(0), 1), "c\xCC\x81");
  EXPECT_EQ(check_invariants(grid), "");
  grid.set_cursor(0, 5);
  write(grid, U"xyz");  // wraps, so the marked cell is in a two-row line
  // At two columns the eight cells of the wrapped line need four rows, one more than the screen
  // has. Widening again has to join the pieces back into six cells and two, with the record still
  // on "c".
  grid.resize(3, 2);
  grid.resize(3, 6);
  const auto lines = grid.line_range(0, 2);
  EXPECT_EQ(lines[0].text(),
            "bc\xCC\x81"
            "d  x");
  EXPECT_EQ(lines[1].text(), "yz");
  EXPECT_EQ(lines[0].spans[1].underline_color, Color::indexed(3));
  EXPECT_EQ(check_invariants(grid), "");
}

TEST(Grid, InsertAndDeleteKeepWideCharactersWhole) {
  Grid grid(1, 6, 0);
  write(grid, U"a中bc");
  grid.set_cursor(0, 2);  // on the spacer
  // Inserting between the two halves of a wide character would leave each without its partner, so
  // the edit has to mend both sides.
  grid.insert_chars(1, {});
  EXPECT_EQ(check_invariants(grid), "");
  grid.set_cursor(0, 0);
  grid.delete_chars(1, {});
  EXPECT_EQ(check_invariants(grid), "");
  Grid tail(1, 4, 0);
  write(tail, U"ab中");
  tail.set_cursor(0, 0);
  // The wide character moves from columns 2-3 to start at column 3, where its second half no
  // longer fits.
  tail.insert_chars(1, {});  // pushes the spacer off the end
  EXPECT_EQ(check_invariants(tail), "");
  tail.delete_chars(1, {});
  EXPECT_EQ(check_invariants(tail), "");
}

// A count beyond the screen scrolls a screen's worth: every row reaches the scrollback
// once and no run of blank rows pushes the history out.
TEST(Grid, ScrollUpBeyondTheScreenArchivesOneScreen) {
  Grid grid(24, 10, 1000);
  for (int r = 0; r < 24; ++r) {
    grid.set_cursor(static_cast<std::size_t>(r), 0);
    write(grid, U"r");
  }
  grid.scroll_up(100, {});
  EXPECT_EQ(grid.scrollback().size(), 24u);
  EXPECT_EQ(row_text(grid.scrollback().at(0)), "r");
  EXPECT_EQ(row_text(grid.scrollback().at(23)), "r");
  EXPECT_EQ(testing::screen_text(grid), std::string(24, '\n'));
  // The screen is blank by now, but one more screen of 24 rows is still archived, giving 48 rather
  // than thousands.
  grid.scroll_up(65535, {});
  EXPECT_EQ(grid.scrollback().size(), 48u);
}

TEST(Grid, ScrollingInsideMarginsDropsRows) {
  Grid grid(5, 4, 100);
  for (int r = 0; r < 5; ++r) {
    grid.set_cursor(static_cast<std::size_t>(r), 0);
    grid.write_char(static_cast<char32_t>('0' + r), {});
  }
  // Margins count from zero and include both ends, so rows 1 to 3 scroll while rows 0 and 4 stay
  // put.
  grid.set_margins(1, 3);
  grid.scroll_up(1, {});
  EXPECT_EQ(testing::screen_text(grid), "0\n2\n3\n\n4\n");
  grid.scroll_down(2, {});
  EXPECT_EQ(testing::screen_text(grid), "0\n\n\n2\n4\n");
  // Rows dropped inside margins that do not start at the top of the screen are not archived, even
  // though the grid has room for 100.
  EXPECT_EQ(grid.scrollback().size(), 0u);
}

TEST(Grid, InsertAndDeleteLines) {
  // Rows hold their own numbers and the margins cover rows 0 to 2, so the expected screens show
  // directly where each row went.
  auto make = [] {
    Grid grid(5, 4, 0);
    for (int r = 0; r < 5; ++r) {
      grid.set_cursor(static_cast<std::size_t>(r), 0);
      grid.write_char(static_cast<char32_t>('0' + r), {});
    }
    grid.set_margins(0, 2);
    return grid;
  };
  Grid il = make();
  il.set_cursor(1, 2);
  // Row 1 opens up, "1" moves down to row 2 and "2" falls off at the bottom margin; rows 3 and 4
  // are outside and stay.
  il.insert_lines(1, {});
  EXPECT_EQ(testing::screen_text(il), "0\n\n1\n3\n4\n");
  EXPECT_EQ(il.cursor_row(), 1u);
  EXPECT_EQ(il.cursor_col(), 2u);
  Grid dl = make();
  dl.set_cursor(0, 0);
  dl.delete_lines(2, {});
  EXPECT_EQ(testing::screen_text(dl), "2\n\n\n3\n4\n");
  // The cursor row need not lie inside the margins: the bottom margin's row still goes
  // (insert) or comes back blank (delete), and the rows between it and the cursor row move.
  const struct {
    std::size_t top;
    std::size_t cursor_row;
    bool insert;
    const char* screen;
  } outside[] = {
      {0, 4, true, "0\n1\n3\n4\n\n"},
      {0, 4, false, "0\n1\n\n2\n3\n"},
      {2, 0, true, "\n0\n1\n2\n4\n"},
      {2, 0, false, "1\n2\n3\n\n4\n"},
  };
  for (const auto& c : outside) {
    Grid grid = make();
    // The cursor is placed after the margins are set, so its position for the edit does not depend
    // on what set_margins does with it.
    grid.set_margins(c.top, c.top == 0 ? 2 : 3);
    grid.set_cursor(c.cursor_row, 2);
    if (c.insert) {
      grid.insert_lines(1, {});
    } else {
      grid.delete_lines(1, {});
    }
    EXPECT_EQ(testing::screen_text(grid), c.screen) << c.cursor_row << " " << c.insert;
    EXPECT_EQ(grid.cursor_row(), c.cursor_row);
    EXPECT_EQ(grid.cursor_col(), 2u);
    EXPECT_EQ(check_invariants(grid), "");
  }
  // Counts beyond the rows that can move blank them all.
  Grid far = make();
  far.set_cursor(4, 0);
  // The cursor is on row 4, below the bottom margin at row 2, so rows 2 to 4 are the ones that can
  // move. The count is cut to those three, and rows 0 and 1 keep their text.
  far.insert_lines(65535, {});
  EXPECT_EQ(testing::screen_text(far), "0\n1\n\n\n\n");
}

TEST(Grid, TabStops) {
  Grid grid(1, 80, 0);
  grid.set_cursor(0, 79);
  // No stop lies to the right of the last column, so the cursor stays there instead of wrapping.
  grid.tab_forward(1);
  EXPECT_EQ(grid.cursor_col(), 79u);
  grid.set_cursor(0, 5);
  grid.tab_backward(1);
  EXPECT_EQ(grid.cursor_col(), 0u);
  // A count steps from stop to stop: 0 to 8, 16 and then 24.
  grid.tab_forward(3);
  EXPECT_EQ(grid.cursor_col(), 24u);
  grid.clear_all_tab_stops();
  grid.set_cursor(0, 3);
  // With no stops left, a tab goes to the last column.
  grid.tab_forward(1);
  EXPECT_EQ(grid.cursor_col(), 79u);
}

TEST(Grid, ResetBlanksCellsButKeepsWrappedFlags) {
  Grid grid(2, 3, 10);
  write(grid, U"abcd");
  // Puts a row in the scrollback first, so that the check for an empty one after the reset means
  // something.
  grid.scroll_up(1, {});
  grid.set_saved_cursor(SavedCursor{.row = 1, .col = 1});
  grid.reset();
  EXPECT_EQ(testing::screen_text(grid), "\n\n");
  EXPECT_FALSE(grid.saved_cursor());
  EXPECT_EQ(grid.scrollback().size(), 0u);
}

// A new span starts wherever the style changes, even by one attribute: "d" and "e" share a colour
// but differ in bold. A wide character and a marked letter in the default pen stay together in one
// span, and the blank cells after them are left out.
TEST(StyledLine, MergesRunsOfOneStyle) {
  Grid grid(1, 12, 0);
  Pen red;
  red.fg = Color::indexed(1);
  write(grid, U"abc", red);
  Pen red_bg;
  red_bg.bg = Color::indexed(1);
  write(grid, U"  ", red_bg);
  Pen bold = red;
  bold.flags = attr::BOLD;
  write(grid, U"d", red);
  write(grid, U"e", bold);
  write(grid, U"中e\u0301");
  const StyledLine line = grid.row(0).to_styled_line();
  ASSERT_EQ(line.spans.size(), 5u);
  EXPECT_EQ(line.spans[0].text, "abc");
  EXPECT_EQ(line.spans[1].text, "  ");
  EXPECT_EQ(line.spans[1].bg, Color::indexed(1));
  EXPECT_EQ(line.spans[2].text, "d");
  EXPECT_EQ(line.spans[3].text, "e");
  EXPECT_EQ(line.spans[3].attrs, attr::BOLD);
  EXPECT_EQ(line.spans[4].text, "中e\xCC\x81");
  EXPECT_EQ(line.text(), "abc  de中e\xCC\x81");
}

TEST(StyledLine, BlankLines) {
  Grid grid(1, 5, 0);
  // Untouched cells at the end of a row give no spans, so an empty row converts to an empty line.
  EXPECT_TRUE(grid.row(0).to_styled_line().spans.empty());
  EXPECT_TRUE(grid.row(0).to_styled_line().is_blank());
  Pen bg;
  bg.bg = Color::rgb(9, 9, 9);
  write(grid, U"  ", bg);
  const StyledLine line = grid.row(0).to_styled_line();
  EXPECT_EQ(line.spans.size(), 1u);
  // Spaces on a colour are a visible bar, not a blank line.
  EXPECT_FALSE(line.is_blank());
  const StyledLine spaces{{StyledSpan{"  \t", {}, {}, std::nullopt, 0}}};
  EXPECT_TRUE(spaces.is_blank());
  // An underline on spaces is drawn, so the same text that counts as blank without it does not
  // count as blank here.
  const StyledLine underlined{{StyledSpan{"  ", {}, {}, std::nullopt, attr::UNDERLINE}}};
  EXPECT_FALSE(underlined.is_blank());
}

// Rows of one screen written with different pens, for the conversions below.
struct PenRun {
  std::u32string text;
  Pen pen;
};

// Places each row's runs from column 0. A row wider than cols wraps onto the next one, where the
// text stays unless that row's own runs overwrite it. The grid keeps no scrollback.
Grid grid_of_rows(const std::vector<std::vector<PenRun>>& rows, std::size_t cols) {
  Grid grid(rows.size(), cols, 0);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    grid.set_cursor(r, 0);
    for (const PenRun& run : rows[r]) write(grid, run.text, run.pen);
  }
  return grid;
}

std::vector<std::string> span_texts(const StyledLine& line) {
  std::vector<std::string> out;
  for (const StyledSpan& span : line.spans) out.push_back(span.text);
  return out;
}

TEST(StyledLine, WideCharactersJoinTheRunOfTheirStyle) {
  Pen bold_red;
  bold_red.fg = Color::indexed(1);
  bold_red.flags = attr::BOLD;
  Pen green;
  green.fg = Color::indexed(2);
  // The second row fills eight of nine columns, so its wide character wraps onto the third, which
  // was given no runs and so shows it alone.
  const Grid grid =
      grid_of_rows({{{U"a中文b", bold_red}, {U"日x", green}}, {{U"abcdefgh中", {}}}, {}}, 9);
  const StyledLine line = grid.row(0).to_styled_line();
  EXPECT_EQ(span_texts(line), (std::vector<std::string>{"a中文b", "日x"}));
  EXPECT_EQ(line.spans[0].attrs, attr::BOLD);
  // The wide character did not fit in the last column and moved on, leaving a pad.
  EXPECT_EQ(span_texts(grid.row(1).to_styled_line()), std::vector<std::string>{"abcdefgh"});
  EXPECT_EQ(span_texts(grid.row(2).to_styled_line()), std::vector<std::string>{"中"});
}

// Converting into a line that held a longer, differently styled row leaves nothing of it.
TEST(StyledLine, ReusedLineEqualsAFreshOne) {
  Pen red;
  red.fg = Color::indexed(1);
  Pen blue_bg;
  blue_bg.bg = Color::indexed(4);
  Pen underlined;
  underlined.flags = attr::UNDERLINE;
  underlined.underline_color = Color::rgb(1, 2, 3);
  const Grid grid = grid_of_rows(
      {
          {{U"error", red}, {U": ", {}}, {U"  ", blue_bg}, {U"x", red}, {U"e\u0301", {}}},
          {{U"ok", {}}},
          {},
          {{U"ab", underlined}, {U"c", {}}, {U"中", red}},
          {{U"   ", {}}, {U"y", blue_bg}},
      },
      12);
  // Kept across the loop on purpose: rows with five, one, no, three and two spans follow one
  // another, so the line has to shrink, empty and grow again.
  StyledLine reused;
  for (std::size_t r = 0; r < grid.rows(); ++r) {
    grid.row(r).to_styled_line(reused);
    EXPECT_EQ(reused, grid.row(r).to_styled_line()) << "row " << r;
  }
  grid.row(0).to_styled_line(reused);
  EXPECT_EQ(span_texts(reused), (std::vector<std::string>{"error", ": ", "  ", "x", "e\xCC\x81"}));
}

// Many rows read into one buffer give, run for run, the spans of their own styled lines;
// the runs are long enough to be copied four cells at a time, with the break falling at
// every place inside a group of four.
TEST(StyledLine, RunsInOneBufferMatchTheStyledLines) {
  Pen red;
  red.fg = Color::indexed(1);
  Pen bold = red;
  bold.flags = attr::BOLD;
  Pen rgb_bg;
  rgb_bg.bg = Color::rgb(1, 2, 3);
  Pen underlined;
  underlined.flags = attr::UNDERLINE;
  underlined.underline_color = Color::rgb(4, 5, 6);
  std::vector<std::vector<PenRun>> rows = {
      {{U"plain text of one style, long enough for several groups", {}}},
      {{U"abcdefghij", red}, {U"klmnopq", bold}, {U"rstuvwxyz0123", {}}},
      {{U"ascii then éè and 中文 then ascii again", {}}},
      {{U"mark é inside a long run", red}},
      {{U"under", underlined}, {U"lined", {}}, {U"    ", rgb_bg}},
      {},
      {{U"   ", {}}, {U"tail", rgb_bg}},
  };
  // Cuts from 1 to 8 put the style change at each offset within a group of four, twice over.
  for (std::size_t cut = 1; cut <= 8; ++cut) {
    rows.push_back({{std::u32string(cut, U'a'), {}}, {U"bbbbbbbb", red}});
  }
  const Grid grid = grid_of_rows(rows, 64);
  // Starts with text already in it, so run ends have to be offsets into the whole buffer and the
  // conversion has to append, not overwrite.
  std::string text = "before";
  std::vector<StyledRun> runs;
  for (std::size_t r = 0; r < grid.rows(); ++r) {
    const std::size_t begin = text.size();
    const std::size_t first_run = runs.size();
    grid.row(r).append_styled_runs(text, runs);
    const StyledLine line = grid.row(r).to_styled_line();
    ASSERT_EQ(runs.size() - first_run, line.spans.size()) << "row " << r;
    // A run stores its end but not its start: it begins where the one before it ended, and a row's
    // first run begins where the row's text does.
    std::size_t at = begin;
    for (std::size_t k = 0; k < line.spans.size(); ++k) {
      const StyledRun& run = runs[first_run + k];
      const StyledSpan& span = line.spans[k];
      EXPECT_EQ(text.substr(at, run.end - at), span.text) << "row " << r << " run " << k;
      EXPECT_EQ(run.fg, span.fg);
      EXPECT_EQ(run.bg, span.bg);
      EXPECT_EQ(run.attrs, span.attrs);
      EXPECT_EQ(run.underline_color, span.underline_color);
      at = run.end;
    }
    // The last run has to reach the end of what the row added, or some text would belong to no
    // run.
    EXPECT_EQ(at, text.size()) << "row " << r;
  }
  EXPECT_TRUE(text.starts_with("before"));
}

// Row::is_blank decides from the cells without building a styled line. Both answers must agree, so
// a change to what counts as visible has to be made on both sides.
TEST(StyledLine, RowBlanknessWithoutConversion) {
  Pen bg;
  bg.bg = Color::rgb(9, 9, 9);
  Pen inverse;
  inverse.flags = attr::INVERSE;
  Pen red;
  red.fg = Color::indexed(1);
  const Grid grid = grid_of_rows(
      {
          {},
          {{U"   ", bg}},
          {{U"  ", {}}, {U"x", {}}},
          {{U" \u0301", {}}},
          {{U"中", {}}},
          {{U"\u00a0", {}}},
          {{U"  ", inverse}},
          {{U"  ", red}},
      },
      8);
  for (std::size_t r = 0; r < grid.rows(); ++r) {
    EXPECT_EQ(grid.row(r).is_blank(), grid.row(r).to_styled_line().is_blank()) << "row " << r;
  }
  EXPECT_TRUE(grid.row(0).is_blank());
  EXPECT_FALSE(grid.row(1).is_blank());
  // The characters are spaces, but a combining mark on one of them is visible, so the cells'
  // characters alone do not settle it.
  EXPECT_FALSE(grid.row(3).is_blank());
  EXPECT_FALSE(grid.row(6).is_blank());
  // A foreground colour alone draws nothing on spaces.
  EXPECT_TRUE(grid.row(7).is_blank());
}

TEST(StyledLine, LineRangeStopsAtTheLastLine) {
  Grid grid(2, 4, 10);
  write(grid, U"abcdefghijkl");
  EXPECT_EQ(grid.scrollback().size(), 1u);
  const auto lines = grid.line_range(0, 5);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text(), "abcd");
  EXPECT_EQ(lines[2].text(), "ijkl");
  // A range that starts past the last line gives an empty result, and one that ends past it is cut
  // short.
  EXPECT_TRUE(grid.line_range(7, 9).empty());
  EXPECT_EQ(grid.line_at(1)->wrapped, true);
  EXPECT_EQ(grid.line_row(0).to_styled_line(), lines[0]);
  EXPECT_EQ(grid.line_row(2).to_styled_line(), lines[2]);
}

}  // namespace
}  // namespace kelmora_terminal
