// Printable ASCII goes to the screen in whole runs, not a character at a time. These tests
// hold the run path to what the per-character path does: on a grid, a run against the
// same characters written one by one; through the terminal, output fed whole against the
// same output fed a byte at a time and in small pieces, where every run has length one
// or is cut at arbitrary places.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora_terminal/grid.hpp"
#include "kelmora_terminal/terminal.hpp"
#include "term_helpers.hpp"

namespace kelmora_terminal {
namespace print_runs_test {

using testing::check_invariants;
using testing::feed;
using testing::screen_text;

struct GridState {
  std::vector<Row> visible;
  std::vector<Row> scrollback;
  std::size_t cursor_row = 0;
  std::size_t cursor_col = 0;
  bool wrap_pending = false;
  friend bool operator==(const GridState&, const GridState&) = default;
};

void PrintTo(const GridState& s, std::ostream* os) {
  *os << "cursor " << s.cursor_row << "," << s.cursor_col << (s.wrap_pending ? " pending" : "");
  auto print_row = [os](const char* where, const Row& row) {
    *os << "\n"
        << where << " |" << testing::row_chars(row) << "| " << row.cells.size() << " cells"
        << (row.wrapped ? " wrapped" : "") << (row.size != LineSize::Normal ? " sized" : "")
        << " flags";
    for (const Cell& cell : row.cells) *os << " " << std::hex << cell.flags << std::dec;
    for (const ColumnExtra& e : row.extras) {
      *os << " extra@" << e.col << ":" << e.extra.combining.size() << "/" << e.extra.link_id
          << (e.extra.underline_color ? "/ul" : "");
    }
  };
  for (const Row& row : s.scrollback) print_row("scrollback", row);
  for (const Row& row : s.visible) print_row("screen", row);
}

GridState grid_state(const Grid& grid) {
  GridState s;
  for (const Row& row : grid.visible_rows()) s.visible.push_back(row);
  for (std::size_t i = 0; i < grid.scrollback().size(); ++i) {
    s.scrollback.push_back(grid.scrollback().at(i).to_row());
  }
  s.cursor_row = grid.cursor_row();
  s.cursor_col = grid.cursor_col();
  s.wrap_pending = grid.wrap_pending();
  return s;
}

Pen random_pen(std::mt19937& rng) {
  Pen pen;
  if (rng() % 2 == 0) pen.fg = Color::indexed(static_cast<std::uint8_t>(rng() % 16));
  if (rng() % 3 == 0) pen.bg = Color::rgb(9, static_cast<std::uint8_t>(rng()), 7);
  pen.flags = static_cast<std::uint16_t>(rng() & attr::VISIBLE_MASK);
  if (rng() % 4 == 0) pen.underline_color = Color::indexed(3);
  return pen;
}

// Two grids take the same edits; printable runs go to one whole and to the other a
// character at a time. Runs start anywhere (on spacers, over marks, links and underline
// colours, on double-width rows, with a wrap pending, autowrap on or off) and are long
// enough to cross the margin several times and scroll rows into the scrollback.
TEST(PrintRuns, GridRunWritesWhatSingleCharactersWrite) {
  std::mt19937 rng(5);
  for (int round = 0; round < 300; ++round) {
    const std::size_t rows = 1 + rng() % 6;
    const std::size_t cols = 1 + rng() % 13;
    Grid runs(rows, cols, 40);
    Grid singles(rows, cols, 40);
    Pen pen;
    std::string script;  // what was done, for the failure message
    for (int step = 0; step < 40; ++step) {
      switch (rng() % 12) {
        case 0:
        case 1:
        case 2:
        case 3: {
          std::string text(1 + rng() % (3 * cols + 2), ' ');
          for (char& c : text) c = static_cast<char>(0x20 + rng() % 95);
          runs.write_ascii(
              std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), pen);
          for (char c : text) singles.write_char(static_cast<char32_t>(c), pen);
          script.append("[").append(text).append("]");
          break;
        }
        case 4: {
          const std::size_t r = rng() % rows;
          const std::size_t c = rng() % cols;
          runs.set_cursor(r, c);
          singles.set_cursor(r, c);
          script.append("@").append(std::to_string(r)).append(",").append(std::to_string(c));
          break;
        }
        case 5:
          runs.write_char(U'中', pen);
          singles.write_char(U'中', pen);
          script += "W";
          break;
        case 6:
          runs.write_char(0x0301, pen);
          singles.write_char(0x0301, pen);
          script += "'";
          break;
        case 7:
          runs.line_feed(pen);
          singles.line_feed(pen);
          runs.set_cursor(runs.cursor_row(), 0);
          singles.set_cursor(singles.cursor_row(), 0);
          script += "N";
          break;
        case 8: {
          const bool on = !runs.autowrap();
          runs.set_autowrap(on);
          singles.set_autowrap(on);
          script += on ? "+wrap" : "-wrap";
          break;
        }
        case 9:
          pen = random_pen(rng);
          script += "P";
          break;
        case 10: {
          const LineSize size = rng() % 3 == 0 ? LineSize::DoubleWidth : LineSize::Normal;
          runs.set_line_size(size);
          singles.set_line_size(size);
          script += size == LineSize::Normal ? "=" : "#";
          break;
        }
        default: {
          const std::uint32_t id = rng() % 3;
          runs.stamp_link_left_of_cursor(id);
          singles.stamp_link_left_of_cursor(id);
          script.append("L").append(std::to_string(id));
          break;
        }
      }
      ASSERT_EQ(grid_state(runs), grid_state(singles))
          << rows << "x" << cols << " after " << script;
    }
    // Rows reach the scrollback as far as their written cells go: a run that misstated
    // where its row's blanks begin would lose cells (or keep blanks) here.
    for (std::size_t i = 0; i < rows; ++i) {
      runs.line_feed(pen);
      singles.line_feed(pen);
    }
    ASSERT_EQ(grid_state(runs), grid_state(singles)) << rows << "x" << cols << " after " << script;
    ASSERT_EQ(check_invariants(runs), "") << script << ::testing::PrintToString(grid_state(runs));
  }
}

struct TerminalState {
  GridState grid;
  Pen pen;
  TermModes modes;
  std::vector<TerminalEvent> events;
  friend bool operator==(const TerminalState&, const TerminalState&) = default;
};

TerminalState terminal_state(Terminal& term) {
  return {grid_state(term.active()), term.pen(), term.modes(), term.take_events()};
}

struct RunCase {
  const char* name;
  std::string input;
  const char* screen;  // rows joined by '\n', trailing blanks trimmed
  std::size_t cursor_row;
  std::size_t cursor_col;
};

void PrintTo(const RunCase& c, std::ostream* os) {
  *os << c.name;
}

class Runs : public ::testing::TestWithParam<RunCase> {};

// Output with long printable runs meeting everything that changes how they print, on a
// 4 x 10 screen: fed whole the runs go to the rows in one piece, fed a byte at a time and
// in pieces of three every run is cut, and all three must end alike and as shown.
TEST_P(Runs, WholeRunsEndLikeBytesAndPieces) {
  const RunCase& c = GetParam();
  Terminal whole(4, 10, 20);
  Terminal bytes(4, 10, 20);
  Terminal pieces(4, 10, 20);
  feed(whole, c.input);
  for (char ch : c.input) feed(bytes, std::string_view(&ch, 1));
  for (std::size_t i = 0; i < c.input.size(); i += 3) {
    feed(pieces, std::string_view(c.input).substr(i, 3));
  }
  EXPECT_EQ(screen_text(whole.active()), c.screen);
  EXPECT_EQ(whole.active().cursor_row(), c.cursor_row);
  EXPECT_EQ(whole.active().cursor_col(), c.cursor_col);
  EXPECT_EQ(check_invariants(whole.active()), "");
  const TerminalState expected = terminal_state(whole);
  EXPECT_EQ(terminal_state(bytes), expected);
  EXPECT_EQ(terminal_state(pieces), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, Runs,
    ::testing::Values(
        RunCase{"crossing_the_margin", "0123456789abcdefghijklmnopqrstuvwxyz",
                "0123456789\nabcdefghij\nklmnopqrst\nuvwxyz\n", 3, 6},
        RunCase{"scrolling_within_one_run",
                "aaaaaaaaaabbbbbbbbbbccccccccccddddddddddeeeee\r\n" + std::string(20, 'f'),
                "dddddddddd\neeeee\nffffffffff\nffffffffff\n", 3, 9},
        RunCase{"crossing_the_margin_without_autowrap", "\x1b[?7l0123456789abcdefghij\x1b[?7hX",
                "012345678j\nX\n\n\n", 1, 1},
        RunCase{"ending_at_the_margin_then_return", "0123456789\rX", "X123456789\n\n\n\n", 0, 1},
        RunCase{"ending_at_the_margin_then_more", "0123456789Y", "0123456789\nY\n\n\n", 1, 1},
        RunCase{"ending_at_the_margin_then_wide", "0123456789\xe4\xb8\xad",
                "0123456789\n\xe4\xb8\xad\n\n\n", 1, 2},
        RunCase{"wide_without_room_after_a_run",
                "012345678\xe4\xb8\xad"
                "ab",
                "012345678\n\xe4\xb8\xad"
                "ab\n\n\n",
                1, 4},
        RunCase{"mark_after_a_run_at_the_margin", "012345678e\xcc\x81",
                "012345678e\xcc\x81\n\n\n\n", 0, 9},
        RunCase{"insert_mode", "abcdefghij\r\x1b[4hXYZ\x1b[4l", "XYZabcdefg\n\n\n\n", 0, 3},
        RunCase{"insert_mode_past_the_margin", "abcdef\r\x1b[4h0123456789AB\x1b[4lC",
                "0123456789\nABC\n\n\n", 1, 3},
        RunCase{"charset_switch_mid_run", "ab\x1b(0qqx\x1b(Bcd\r\n\x1b)0ef\x0eqk\x0fgh",
                "ab\xe2\x94\x80\xe2\x94\x80\xe2\x94\x82"
                "cd\nef\xe2\x94\x80\xe2\x94\x90gh\n\n\n",
                1, 6},
        RunCase{"link_mid_run",
                "ab\x1b]8;;http://x\x07"
                "cdefghijkl\x1b]8;;\x07mn",
                "abcdefghij\nklmn\n\n\n", 1, 4},
        RunCase{"underline_colour_mid_run",
                "ab\x1b[58;5;3m"
                "cdefghijkl\x1b[59mmn",
                "abcdefghij\nklmn\n\n\n", 1, 4},
        RunCase{"repeat_after_a_run", "abcdefgh\x1b[4b", "abcdefghhh\nhh\n\n\n", 1, 2},
        RunCase{"over_wide_characters", "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\x1b[1;2HXY",
                "\xe4\xb8\xadXY \xe5\xad\x97\n\n\n\n", 0, 3},
        RunCase{"double_width_row",
                "\x1b#6"
                "abcdefgh",
                "abcde\nfgh\n\n\n", 1, 3},
        RunCase{"scroll_region", "\x1b[2;3r\x1b[2;1H0123456789abcdefghijklmnopqrstuvwxy",
                "\nklmnopqrst\nuvwxy\n\n", 2, 5}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace print_runs_test
}  // namespace kelmora_terminal
