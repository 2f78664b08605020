/*
 * Turns parsed terminal input into changes to the screen, the pen and the modes, and into queued
 * events such as replies and bells. The parser is handed the terminal and the bytes, and its
 * results arrive at print, execute and the dispatch functions. Those act on grids_[0], which holds
 * the active screen; switching to the alternate screen swaps the two grids, so the primary waits
 * in grids_[1] until the switch back. Each handler also adds its estimated cost to work_, which
 * process_until_shell_report limits for the length of one call. Mouse events are encoded
 * separately, from the mode and encoding values passed in.
 */
#include "kelmora_terminal/terminal.hpp"

#include <algorithm>
#include <limits>

#include <algorithm>
#include <array>

#include <fmt/core.h>

#include "row_ops.hpp"
#include "vt_parser_impl.hpp"

namespace kelmora_terminal {

namespace {

// DEC special graphics for 0x5F to 0x7E: line drawing and a few symbols.
constexpr std::array<char32_t, 32> kDecSpecialGraphics = {
    0x00A0, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0,  // _ ` a b c d e f
    0x00B1, 0x2424, 0x240B, 0x2518, 0x2510, 0x250C, 0x2514, 0x253C,  // g h i j k l m n
    0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C, 0x2524, 0x2534,  // o p q r s t u v
    0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,  // w x y z { | } ~
};

// A missing parameter reads as zero, so callers can't tell an omitted value from an explicit 0.
std::uint16_t param(std::span<const std::uint16_t> params, std::size_t i) {
  return i < params.size() ? params[i] : 0;
}

// For counts and one-based positions, where both a missing value and 0 mean 1. The result is at
// least 1, so callers can subtract one without wrapping below zero.
std::size_t param_or_one(std::span<const std::uint16_t> params, std::size_t i) {
  const std::uint16_t p = param(params, i);
  return p == 0 ? 1 : p;
}

}  // namespace

// Only the first grid, the primary, gets scrollback; the alternate is made with a limit of zero.
// The limit is kept because full_reset builds both grids anew.
Terminal::Terminal(std::size_t rows, std::size_t cols, std::size_t scrollback_limit)
    : grids_{Grid(rows, cols, scrollback_limit), Grid(rows, cols, 0)},
      scrollback_limit_(scrollback_limit) {}

// Takes rows from the primary grid whichever screen is active: with the alternate on show the
// primary sits in grids_[1]. The vector stays empty if the grid releases nothing.
std::vector<Row> Terminal::release_scrollback_rows(std::size_t max_rows) {
  std::vector<Row> rows;
  grids_[alt_active_ ? 1 : 0].release_scrollback_rows(rows, max_rows);
  return rows;
}

// Follows the same rule as release_scrollback_rows: the rows go to the primary grid, wherever the
// last swap has put it.
void Terminal::adopt_spare_rows(std::vector<Row> rows) {
  grids_[alt_active_ ? 1 : 0].add_spare_rows(std::move(rows));
}

// Parses all the bytes with no pause asked for and no work limit, as both are in force only during
// process_until_shell_report. The archive copies are finished before the caller gets control back.
void Terminal::process_bytes(std::span<const std::uint8_t> bytes) {
  parser_.advance(*this, bytes);
  finish_archive_copies();
}

// Like process_bytes, but parsing may stop early, at a shell report or once the work allowance is
// used up. The return value is the number of bytes consumed, so the caller must pass the rest
// again.
std::size_t Terminal::process_until_shell_report(std::span<const std::uint8_t> bytes,
                                                 std::size_t work_limit) {
  pause_at_shell_report_ = true;
  // The limit is an absolute value of work_, not a count from zero: with work_ at 1000 and an
  // allowance of 500 it becomes 1500. Cutting the allowance to what is left below the maximum
  // keeps the sum from wrapping to a small number, which would stop the parser at once.
  work_limit_ = work_ + std::min(work_limit, std::numeric_limits<std::size_t>::max() - work_);
  const std::size_t consumed = parser_.advance(*this, bytes);
  finish_archive_copies();
  // The pause state and limit belong to this call alone. Left set, they would carry over into a
  // later process_bytes, which neither sets nor clears them.
  pause_at_shell_report_ = false;
  pause_requested_ = false;
  work_limit_ = std::numeric_limits<std::size_t>::max();
  return consumed;
}

// Both grids change together, so a switch between the screens finds the hidden one at the current
// size.
void Terminal::resize(std::size_t rows, std::size_t cols) {
  grids_[0].resize(rows, cols);
  grids_[1].resize(rows, cols);
  finish_archive_copies();
}

// --- printing and C0 --------------------------------------------------------------------

void Terminal::print(char32_t c) {
  ++work_;
  // The sets map only ASCII: a character they produced prints as itself again (REP).
  if (const Charset set = active_charset(); set != Charset::Ascii && c < 0x7F) {
    if (set == Charset::DecGraphics && c >= 0x5F) {
      c = kDecSpecialGraphics[c - 0x5F];
    } else if (set == Charset::Uk && c == U'#') {
      c = 0x00A3;
    }
  }
  Grid& grid = grids_[0];
  grid.write_char(c, pen_, modes_.has(TermModes::INSERT));
  if (current_link_id_ != 0) grid.stamp_link_left_of_cursor(current_link_id_);
  // Remembers the character after mapping, for the repeat control (CSI b). A mapped one lies above
  // 0x7F, so printing it again does not map it twice.
  last_printed_ = c;
}

// Fast path for a run of printable ASCII. It must have the same effect as calling print for each
// byte, so anything that needs work per character (a link, insert mode, another character set)
// takes the slow loop. The text must not be empty, because its last byte is read for the repeat
// control.
void Terminal::print_ascii(std::span<const std::uint8_t> text) {
  if (current_link_id_ != 0 || modes_.has(TermModes::INSERT) ||
      active_charset() != Charset::Ascii) {
    for (std::uint8_t b : text) print(b);
    return;
  }
  work_ += text.size();
  grids_[0].write_ascii(text, pen_);
  last_printed_ = text.back();
}

void Terminal::execute(std::uint8_t byte) {
  Grid& grid = grids_[0];
  work_ += grid.cols();  // a line feed may scroll a row
  switch (byte) {
    case 0x07:
      if (beep_) beep_();
      queue(event::Bell{});
      break;
    case 0x08:
      // Backspace moves without erasing and stays put in column 0; the test also keeps the
      // unsigned column from wrapping.
      grid.set_cursor(grid.cursor_row(), grid.cursor_col() == 0 ? 0 : grid.cursor_col() - 1);
      break;
    case 0x09:
      grid.tab_forward(1);
      break;
    case 0x0A:
    case 0x0B:
    case 0x0C:
      // Line feed, vertical tab and form feed act alike: down one line, in the same column unless
      // new-line mode is set. Clearing the pending wrap keeps the next character on this line
      // instead of wrapping once more.
      grid.line_feed(pen_);
      grid.set_wrap_pending(false);
      if (modes_.has(TermModes::LINE_FEED_NEW_LINE)) grid.set_cursor(grid.cursor_row(), 0);
      break;
    case 0x0D:
      grid.set_cursor(grid.cursor_row(), 0);
      break;
    case 0x0E:
      // Shift out and shift in only flip this flag, which affects characters printed later. The
      // sets themselves are chosen through ESC ( and ESC ).
      shift_out_ = true;
      break;
    case 0x0F:
      shift_out_ = false;
      break;
    default:
      break;
  }
}

// --- ESC --------------------------------------------------------------------------------

void Terminal::save_cursor() {
  Grid& grid = grids_[0];
  grid.set_saved_cursor(SavedCursor{grid.cursor_row(), grid.cursor_col(), grid.wrap_pending(), pen_,
                                    g0_, g1_, shift_out_});
}

void Terminal::restore_cursor() {
  Grid& grid = grids_[0];
  // With nothing saved there is nothing to bring back.
  if (!grid.saved_cursor()) return;
  // Copied before the grid is changed. The saved state is not removed, so the same position can be
  // restored again.
  const SavedCursor saved = *grid.saved_cursor();
  grid.set_cursor(saved.row, saved.col);
  // A pending wrap only means something where it was saved, in the last column.
  grid.set_wrap_pending(saved.wrap_pending && grid.cursor_col() == saved.col);
  pen_ = saved.pen;
  g0_ = saved.g0;
  g1_ = saved.g1;
  shift_out_ = saved.shift_out;
}

void Terminal::esc_dispatch(std::span<const std::uint8_t> intermediates, std::uint8_t final_byte) {
  Grid& grid = grids_[0];
  // A full reset rebuilds the screen and is charged all its cells; the other sequences are charged
  // one row, which is what a line feed or reverse index may scroll in.
  work_ += final_byte == 'c' ? grid.rows() * grid.cols() : grid.cols();
  if (!intermediates.empty()) {
    switch (intermediates[0]) {
      case '(':
      case ')': {
        // Any final byte other than '0' and 'A' selects ASCII, which covers the usual 'B' and also
        // sets that are not supported.
        const Charset set = final_byte == '0'   ? Charset::DecGraphics
                            : final_byte == 'A' ? Charset::Uk
                                                : Charset::Ascii;
        (intermediates[0] == '(' ? g0_ : g1_) = set;
        return;
      }
      case '#':
        switch (final_byte) {
          case '3':
            grid.set_line_size(LineSize::DoubleHeightTop);
            break;
          case '4':
            grid.set_line_size(LineSize::DoubleHeightBottom);
            break;
          case '5':
            grid.set_line_size(LineSize::Normal);
            break;
          case '6':
            grid.set_line_size(LineSize::DoubleWidth);
            break;
          case '8':
            grid.fill_alignment_pattern();
            break;
          default:
            break;
        }
        return;
      default:
        break;
    }
  }
  switch (final_byte) {
    case '7':
      save_cursor();
      break;
    case '8':
      restore_cursor();
      break;
    case '=':
      modes_.set(TermModes::APP_KEYPAD, true);
      break;
    case '>':
      modes_.set(TermModes::APP_KEYPAD, false);
      break;
    case 'H':
      // The stop goes in the cursor's column; CSI g removes it again.
      grid.set_tab_stop(grid.cursor_col());
      break;
    case 'I':
      if (modes_.has(TermModes::FOCUS_REPORTING)) queue(event::FocusIn{});
      break;
    case 'O':
      if (modes_.has(TermModes::FOCUS_REPORTING)) queue(event::FocusOut{});
      break;
    case 'D':  // IND
      grid.line_feed(pen_);
      grid.set_wrap_pending(false);
      break;
    case 'E':  // NEL
      grid.line_feed(pen_);
      grid.set_cursor(grid.cursor_row(), 0);
      break;
    case 'M':
      // Reverse index: on the top margin the region scrolls down and the cursor stays, elsewhere
      // the cursor moves up one row. The row can be 0 without being the margin, when the region
      // starts lower down, and then nothing moves.
      if (grid.cursor_row() == grid.top()) {
        grid.scroll_down(1, pen_);
        grid.set_wrap_pending(false);
      } else {
        grid.set_cursor(grid.cursor_row() == 0 ? 0 : grid.cursor_row() - 1, grid.cursor_col());
      }
      break;
    case 'c':
      full_reset();
      break;
    default:
      break;
  }
}

// The sizes are read first because the grids they come from are replaced. With alt_active_
// cleared, grids_[0] must be the one with scrollback, whichever screen was on show before. Bytes
// after the reset start with a default pen, no link and ASCII in both character sets.
void Terminal::full_reset() {
  const std::size_t rows = grids_[0].rows();
  const std::size_t cols = grids_[0].cols();
  grids_[0] = Grid(rows, cols, scrollback_limit_);
  grids_[1] = Grid(rows, cols, 0);
  alt_active_ = false;
  pen_ = Pen{};
  modes_ = TermModes{};
  current_link_id_ = 0;
  // The mode flags say tracking is off after a reset; the report settings must agree, or
  // mouse reports would keep reaching a shell that never asked for them.
  mouse_mode_ = kMouseOff;
  mouse_encoding_ = kMouseEncodingDefault;
  focus_reporting_ = false;
  keyboard_stacks_[0].clear();
  keyboard_stacks_[1].clear();
  g0_ = Charset::Ascii;
  g1_ = Charset::Ascii;
  shift_out_ = false;
  // Zero means there is no character to repeat, so a CSI b straight after a reset prints nothing.
  last_printed_ = 0;
}

// --- CSI --------------------------------------------------------------------------------

void Terminal::csi_dispatch(std::span<const std::uint16_t> params, std::uint32_t sub_params,
                            bool has_marker, std::uint8_t marker,
                            std::span<const std::uint8_t> intermediates, std::uint8_t final_byte) {
  if (final_byte == 'm' && !has_marker && intermediates.empty()) {
    // Styled output is mostly SGR: it skips the cursor arithmetic the others share.
    ++work_;
    select_graphic_rendition(params, sub_params);
    return;
  }
  {
    // What the control costs at most, in cells: moving or clearing rows costs the screen.
    const Grid& screen = grids_[0];
    switch (final_byte) {
      case 'S':
      case 'T':
      case 'L':
      case 'M':
      case 'J':
      case 'h':
      case 'l':
        work_ += screen.rows() * screen.cols();
        break;
      case '@':
      case 'P':
      case 'X':
      case 'K':
        work_ += screen.cols();
        break;
      default:
        // A repeat (b) is charged one here, and print then charges one for each character it
        // writes.
        ++work_;
    }
  }
  if (has_marker) {
    // Sequences with a marker end here and never reach the standard controls below: CSI ? 2 J, for
    // one, does not erase the screen.
    csi_private(params, marker, final_byte);
    return;
  }
  if (!intermediates.empty()) {
    csi_intermediate(params, intermediates, final_byte);
    return;
  }
  Grid& grid = grids_[0];
  const std::size_t row = grid.cursor_row();
  const std::size_t col = grid.cursor_col();
  const std::uint16_t p1 = param(params, 0);
  const std::size_t n = param_or_one(params, 0);
  const bool origin = modes_.has(TermModes::ORIGIN);
  // Vertical moves stop at a margin the cursor starts inside of (or on the near side of).
  auto up = [&] { return row - std::min(n, row - (row >= grid.top() ? grid.top() : 0)); };
  // With the bottom margin at row 20 and the cursor at 18, a move of 5 stops at 20. From row 22 of
  // a 24-row screen, already below the margin, it stops at the last row, 23. The upward move
  // mirrors this: with the top margin at 5, a move of 10 from row 7 ends at 5, and from row 3 at
  // 0.
  auto down = [&] {
    const std::size_t limit = row <= grid.bottom() ? grid.bottom() : grid.rows() - 1;
    return std::min(row + std::min(n, grid.rows()), limit);
  };
  // Absolute rows count from the top margin in origin mode; set_cursor keeps them on the
  // screen.
  auto absolute_row = [&](std::size_t n1) { return (origin ? grid.top() : 0) + n1 - 1; };
  switch (final_byte) {
    case '@':
      grid.insert_chars(n, pen_);
      break;
    case 'A':
      grid.set_cursor(up(), col);
      break;
    case 'B':
    case 'e':
      grid.set_cursor(down(), col);
      break;
    case 'C':
    case 'a':
      // The sum may lie past the last column; keeping the cursor on the screen is left to
      // set_cursor.
      grid.set_cursor(row, col + n);
      break;
    case 'D':
      grid.set_cursor(row, col - std::min(n, col));
      break;
    case 'E':
      grid.set_cursor(down(), 0);
      break;
    case 'F':
      grid.set_cursor(up(), 0);
      break;
    case 'G':
    case '`':
      grid.set_cursor(row, n - 1);
      break;
    case 'H':
    case 'f':
      grid.set_cursor(absolute_row(n), param_or_one(params, 1) - 1);
      break;
    case 'I':
      grid.tab_forward(n);
      break;
    case 'J':
      grid.erase_in_display(p1, pen_);
      // Reported only for the primary screen, so a full-screen program clearing the alternate one
      // raises no event.
      if ((p1 == 2 || p1 == 3) && !alt_active_) queue(event::ScreenCleared{});
      break;
    case 'K':
      grid.erase_in_line(p1, pen_);
      break;
    case 'L':
      grid.insert_lines(n, pen_);
      break;
    case 'M':
      grid.delete_lines(n, pen_);
      break;
    case 'P':
      grid.delete_chars(n, pen_);
      break;
    case 'S':
      grid.scroll_up(n, pen_);
      break;
    case 'T':
      grid.scroll_down(n, pen_);
      break;
    case 'X':
      grid.erase_chars(n, pen_);
      break;
    case 'Z':
      grid.tab_backward(n);
      break;
    case 'b':
      // Repeats beyond a screenful only scroll the same character through the screen: they
      // are left out in whole rows, so the screen ends as it would and a short sequence
      // cannot make endless work.
      if (last_printed_ != 0) {
        const std::size_t screen = grid.rows() * grid.cols();
        // On 24 by 80 the screen is 1920 cells: a count of 2005 becomes 1920 + 85 % 80 = 1925,
        // which leaves the cursor in the same column as the full count.
        const std::size_t count = n <= screen ? n : screen + (n - screen) % grid.cols();
        for (std::size_t i = 0; i < count; ++i) print(last_printed_);
        // What precedes a second REP is a control function, not a character: it repeats
        // nothing.
        last_printed_ = 0;
      }
      break;
    case 'c':
      // Primary device attributes are answered whatever parameter the request carries.
      queue(event::Reply{"\x1b[?6c"});
      break;
    case 'd':
      grid.set_cursor(absolute_row(n), col);
      break;
    case 'g':
      if (p1 == 0) {
        grid.clear_tab_stop(col);
      } else if (p1 == 3) {
        grid.clear_all_tab_stops();
      }
      break;
    case 'h':
    case 'l':
      // Insert mode through SM and RM is what the terminfo entry of TERM (smir, rmir)
      // writes; every other mode is reached through the private form only.
      for (std::uint16_t mode : params) {
        // One sequence may list several modes, so each parameter is looked at and those other than
        // 4 are passed over.
        if (mode == 4) modes_.set(TermModes::INSERT, final_byte == 'h');
      }
      break;
    case 'n':
      if (p1 == 5) {
        queue(event::Reply{"\x1b[0n"});
      } else if (p1 == 6) {
        report_cursor_position(false);
      }
      break;
    case 'r': {
      // Both margins are clamped to the screen and a bottom above the top makes a one-row
      // region. Only origin mode homes the cursor, to the new top margin.
      const std::uint16_t p2 = param(params, 1);
      // Parameters count from one and the grid from zero. A missing or zero bottom means the last
      // row: on 24 rows, CSI 5 r gives margins 4 and 23.
      grid.set_margins(n - 1, (p2 == 0 ? grid.rows() : p2) - 1);
      if (origin) grid.set_cursor(grid.top(), 0);
      break;
    }
    case 's':
      save_cursor();
      break;
    case 'u':
      restore_cursor();
      break;
    case 'x':
      // DECREQTPARM: unsolicited reports allowed (0) or not (1); no parity, eight bits,
      // 38400 baud both ways.
      if (p1 <= 1) queue(event::Reply{fmt::format("\x1b[{};1;1;128;128;1;0x", p1 + 2)});
      break;
    default:
      break;
  }
}

// Handles the controls with a single space before the final byte; any other intermediate, or more
// than one, is ignored.
void Terminal::csi_intermediate(std::span<const std::uint16_t> params,
                                std::span<const std::uint8_t> intermediates,
                                std::uint8_t final_byte) {
  if (intermediates.size() != 1 || intermediates[0] != ' ') return;
  Grid& grid = grids_[0];
  const std::uint16_t p1 = param(params, 0);
  switch (final_byte) {
    case '@':
      grid.scroll_left(param_or_one(params, 0), pen_);
      break;
    case 'A':
      grid.scroll_right(param_or_one(params, 0), pen_);
      break;
    case 'q': {
      // A missing or zero style counts as 1, 1 to 6 pass unchanged, and larger values become 0.
      const std::uint8_t style = p1 == 0 ? 1 : (p1 <= 6 ? static_cast<std::uint8_t>(p1) : 0);
      queue(event::CursorShape{style});
      break;
    }
    default:
      break;
  }
}

// Positions on the wire count from one, so the top left cell is reported as 1;1. The DEC form
// differs only in the question mark, which tells a program which request was answered.
void Terminal::report_cursor_position(bool dec) {
  const Grid& grid = grids_[0];
  queue(event::Reply{
      fmt::format("\x1b[{}{};{}R", dec ? "?" : "", grid.cursor_row() + 1, grid.cursor_col() + 1)});
}

void Terminal::csi_private(std::span<const std::uint16_t> params, std::uint8_t marker,
                           std::uint8_t final_byte) {
  if (marker == '?') {
    if (final_byte == 'h' || final_byte == 'l') {
      // A sequence may switch several modes, as CSI ? 1000 ; 1006 h does for mouse tracking and
      // its encoding; they are applied in the order given.
      for (std::uint16_t mode : params) set_private_mode(mode, final_byte == 'h');
    } else if (final_byte == 'n' && param(params, 0) == 6) {
      report_cursor_position(true);
    }
  } else if (marker == '>' && final_byte == 'u') {
    keyboard_flags(params);
  } else if (marker == '>' && final_byte == 'c' && param(params, 0) == 0) {
    // Secondary device attributes: terminal type, firmware version, keyboard.
    queue(event::Reply{"\x1b[>0;0;0c"});
  } else if (marker == '=' && final_byte == 'c' && param(params, 0) == 0) {
    // Tertiary device attributes: the unit id.
    queue(event::Reply{"\x1bP!|00000000\x1b\\"});
  }
}

void Terminal::set_private_mode(std::uint16_t mode, bool on) {
  Grid& grid = grids_[0];
  switch (mode) {
    case 1:
      modes_.set(TermModes::APP_CURSOR_KEYS, on);
      break;
    case 3:
      // DECCOLM: the width stays (the window decides it), but the switch still does what
      // programs rely on: the screen is erased, the margins reset and the cursor homed.
      grid.set_margins(0, grid.rows() - 1);
      grid.erase_in_display(2, pen_);
      grid.set_cursor(0, 0);
      break;
    case 5:
      modes_.set(TermModes::REVERSE_SCREEN, on);
      break;
    case 6:
      modes_.set(TermModes::ORIGIN, on);
      // Switching origin mode either way homes the cursor: to the top margin when on, to the first
      // row of the screen when off.
      grid.set_cursor(on ? grid.top() : 0, 0);
      break;
    case 7:
      modes_.set(TermModes::AUTOWRAP, on);
      grid.set_autowrap(on);
      break;
    case 20:
      modes_.set(TermModes::LINE_FEED_NEW_LINE, on);
      break;
    case 25:
      modes_.set(TermModes::CURSOR_VISIBLE, on);
      break;
    case 47:
    case 1047:
    case 1049:
      if (on) {
        enter_alternate_screen(mode == 1049);
      } else {
        leave_alternate_screen(mode == 1049);
      }
      break;
    case 1000:
      modes_.set(TermModes::MOUSE_NORMAL, on);
      // modes_ has a flag for each tracking mode, but mouse_mode_ holds one value, so the latest
      // request decides it. The encoding below works the same way.
      mouse_mode_ = on ? kMouseNormal : kMouseOff;
      break;
    case 1002:
      modes_.set(TermModes::MOUSE_BUTTON, on);
      mouse_mode_ = on ? kMouseButton : kMouseOff;
      break;
    case 1003:
      modes_.set(TermModes::MOUSE_ANY, on);
      mouse_mode_ = on ? kMouseAny : kMouseOff;
      break;
    case 1004:
      modes_.set(TermModes::FOCUS_REPORTING, on);
      focus_reporting_ = on;
      break;
    case 1006:
      modes_.set(TermModes::MOUSE_SGR, on);
      mouse_encoding_ = on ? kMouseEncodingSgr : kMouseEncodingDefault;
      break;
    case 1007:
      modes_.set(TermModes::ALTERNATE_SCROLL, on);
      break;
    case 1015:
      modes_.set(TermModes::MOUSE_URXVT, on);
      mouse_encoding_ = on ? kMouseEncodingUrxvt : kMouseEncodingDefault;
      break;
    case 2004:
      modes_.set(TermModes::BRACKETED_PASTE, on);
      queue(event::BracketedPaste{on});
      break;
    case 2026:
      modes_.set(TermModes::SYNCHRONIZED_OUTPUT, on);
      queue(event::SynchronizedOutput{on});
      break;
    case 2048:
      modes_.set(TermModes::IN_BAND_RESIZE, on);
      break;
    default:
      break;
  }
}

void Terminal::enter_alternate_screen(bool save) {
  // Entering twice must do nothing: a second swap would bring the primary back while alt_active_
  // says the alternate is on show.
  if (alt_active_) return;
  Grid& primary = grids_[0];
  // Must come before the swap, so that the position is stored in the primary grid, where
  // leave_alternate_screen looks for it.
  if (save) save_cursor();
  Grid& alternate = grids_[1];
  alternate.reset();
  // The cursor starts where it stood on the primary screen, pending wrap included, so that text
  // goes on from the same place.
  alternate.set_cursor(primary.cursor_row(), primary.cursor_col());
  alternate.set_wrap_pending(primary.wrap_pending());
  std::swap(grids_[0], grids_[1]);
  // The keyboard stacks follow the grids: index 0 belongs to the active screen, and what a program
  // pushes on one screen can't be popped on the other.
  std::swap(keyboard_stacks_[0], keyboard_stacks_[1]);
  alt_active_ = true;
  modes_.set(TermModes::ALT_SCREEN, true);
}

void Terminal::leave_alternate_screen(bool restore) {
  if (!alt_active_) return;
  std::swap(grids_[0], grids_[1]);
  std::swap(keyboard_stacks_[0], keyboard_stacks_[1]);
  alt_active_ = false;
  modes_.set(TermModes::ALT_SCREEN, false);
  // Only after the swap is grids_[0] the primary again, whose saved cursor is wanted. The restore
  // also brings back the pen and the character sets.
  if (restore) restore_cursor();
}

// The second parameter picks the action on the flags: 0 or 1 replaces them, 2 adds, 3 removes, 4
// saves the current ones and replaces them, 5 brings back the last saved. With flags 1, adding 4
// gives 5, and removing 1 then leaves 4. Only the low five bits of the first parameter are used.
void Terminal::keyboard_flags(std::span<const std::uint16_t> params) {
  const std::uint16_t first = param(params, 0);
  const auto f = static_cast<std::uint8_t>(first & 0x1F);
  std::uint8_t& value = modes_.keyboard_flags;
  switch (param(params, 1)) {
    case 0:
    case 1:
      value = f;
      modes_.set(TermModes::KEYBOARD_ENHANCED, first != 0);
      break;
    case 2:
      value |= f;
      if (value != 0) modes_.set(TermModes::KEYBOARD_ENHANCED, true);
      break;
    case 3:
      value &= static_cast<std::uint8_t>(~f);
      if (value == 0) modes_.set(TermModes::KEYBOARD_ENHANCED, false);
      break;
    case 4:
      // On a full stack the old flags are not saved but the new ones still take effect, so a
      // program can't grow the stack without limit.
      if (keyboard_stacks_[0].size() < kMaxKeyboardStack) keyboard_stacks_[0].push_back(value);
      value = f;
      modes_.set(TermModes::KEYBOARD_ENHANCED, first != 0);
      break;
    case 5: {
      // Popping an empty stack gives 0, which turns the enhanced keyboard off.
      std::uint8_t popped = 0;
      if (!keyboard_stacks_[0].empty()) {
        popped = keyboard_stacks_[0].back();
        keyboard_stacks_[0].pop_back();
      }
      value = popped;
      modes_.set(TermModes::KEYBOARD_ENHANCED, popped != 0);
      break;
    }
    default:
      break;
  }
}

// --- SGR --------------------------------------------------------------------------------

void Terminal::select_graphic_rendition(std::span<const std::uint16_t> params,
                                        std::uint32_t sub_params) {
  // A bare CSI m means the same as CSI 0 m.
  if (params.empty()) {
    pen_ = Pen{};
    return;
  }
  auto set = [this](std::uint16_t flags) { pen_.flags |= flags; };
  auto clear = [this](std::uint16_t flags) { pen_.flags &= static_cast<std::uint16_t>(~flags); };
  auto low8 = [](std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); };
  // Bit i of the mask says that parameter i was joined to the one before it by a colon. The mask
  // has 32 bits, so later parameters count as separate codes; the range check also avoids an
  // undefined shift.
  auto is_sub = [sub_params](std::size_t i) { return i < 32 && ((sub_params >> i) & 1u) != 0; };
  std::size_t i = 0;
  while (i < params.size()) {
    const std::uint16_t code = params[i];
    // A code's sub-parameters are the colon-joined values after it; they belong to it alone.
    std::size_t group_end = i + 1;
    while (sub_params != 0 && group_end < params.size() && is_sub(group_end)) ++group_end;
    // For 4:3;1 the parameters are 4, 3, 1 with bit 1 set: the group ends at 2, subs holds just
    // the 3, and the loop goes on with the 1 as bold.
    const std::span<const std::uint16_t> subs = params.subspan(i + 1, group_end - i - 1);
    std::size_t next = group_end;
    switch (code) {
      case 0:
        pen_ = Pen{};
        break;
      case 1:
        set(attr::BOLD);
        break;
      case 2:
        set(attr::DIM);
        break;
      case 3:
        set(attr::ITALIC);
        break;
      case 4:
        if (subs.empty()) {
          set(attr::UNDERLINE);
          break;
        }
        // 4:n picks one underline style: 0 none, 2 double, 3 curly, the others single.
        clear(attr::ANY_UNDERLINE);
        if (subs[0] == 2) {
          set(attr::DOUBLE_UNDERLINE);
        } else if (subs[0] == 3) {
          set(attr::CURLY_UNDERLINE);
        } else if (subs[0] != 0) {
          set(attr::UNDERLINE);
        }
        break;
      case 5:
        set(attr::BLINK);
        break;
      case 7:
        set(attr::INVERSE);
        break;
      case 8:
        set(attr::HIDDEN);
        break;
      case 9:
        set(attr::STRIKETHROUGH);
        break;
      case 21:
        clear(attr::BOLD | attr::DIM);
        set(attr::DOUBLE_UNDERLINE);
        break;
      case 22:
        clear(attr::BOLD | attr::DIM);
        break;
      case 23:
        clear(attr::ITALIC);
        break;
      case 24:
        clear(attr::ANY_UNDERLINE);
        break;
      case 25:
        clear(attr::BLINK);
        break;
      case 27:
        clear(attr::INVERSE);
        break;
      case 28:
        clear(attr::HIDDEN);
        break;
      case 29:
        clear(attr::STRIKETHROUGH);
        break;
      case 38:
      case 48:
      case 58: {
        std::optional<Color> color;
        if (!subs.empty()) {
          // 38:5:n and 38:2:r:g:b, or with the colour-space id of the standard form
          // 38:2:id:r:g:b (the id, often left empty, is not used).
          auto sub = [&](std::size_t k) { return k < subs.size() ? subs[k] : std::uint16_t{0}; };
          if (subs[0] == 5) {
            color = Color::indexed(low8(sub(1)));
          } else if (subs[0] == 2) {
            // With five or more values, as in 38:2::10:20:30 (2, 0, 10, 20, 30), red is at index
            // 2; with four, as in 38:2:10:20:30, it is at index 1.
            const std::size_t r = subs.size() >= 5 ? 2 : 1;
            color = Color::rgb(low8(sub(r)), low8(sub(r + 1)), low8(sub(r + 2)));
          }
        } else if (i + 1 < params.size()) {
          const std::uint16_t k = params[i + 1];
          if (k == 5) {
            color = Color::indexed(low8(param(params, i + 2)));
            // The semicolon form takes its values from the main list, so they must be stepped
            // over: in 38;5;208;1 the loop resumes at the 1. Values cut off at the end read as
            // zero, and an index past the end just ends the loop.
            next = i + 3;
          } else if (k == 2) {
            color = Color::rgb(low8(param(params, i + 2)), low8(param(params, i + 3)),
                               low8(param(params, i + 4)));
            next = i + 5;
          }
        }
        // Without a colour the code alone is dropped and what follows is read on its own.
        if (!color) break;
        if (code == 58) {
          pen_.underline_color = color;
        } else if (code == 38) {
          pen_.fg = *color;
        } else if (*color == Color::rgb(1, 2, 3)) {
          // The shell hooks' drain fence: a sentinel background that marks the prompt.
          pen_.bg = Color::default_color();
          // Both the colon and the semicolon form of this background raise the event; the same
          // colour as foreground or underline is stored like any other.
          queue(event::ShellHook{ShellHookDrainFence{}});
        } else {
          pen_.bg = *color;
        }
        break;
      }
      case 39:
        pen_.fg = Color::default_color();
        break;
      case 49:
        pen_.bg = Color::default_color();
        break;
      case 53:
        set(attr::OVERLINE);
        break;
      case 55:
        clear(attr::OVERLINE);
        break;
      case 59:
        pen_.underline_color.reset();
        break;
      default:
        if (code >= 30 && code <= 37) {
          pen_.fg = Color::indexed(static_cast<std::uint8_t>(code - 30));
        } else if (code >= 40 && code <= 47) {
          pen_.bg = Color::indexed(static_cast<std::uint8_t>(code - 40));
        } else if (code >= 90 && code <= 97) {
          // The bright colours are palette entries 8 to 15: 90 - 82 = 8 here, and 100 - 92 = 8 for
          // the background.
          pen_.fg = Color::indexed(static_cast<std::uint8_t>(code - 82));
        } else if (code >= 100 && code <= 107) {
          pen_.bg = Color::indexed(static_cast<std::uint8_t>(code - 92));
        }
        break;
    }
    i = next;
  }
}

// --- strings ----------------------------------------------------------------------------

void Terminal::string_dispatch(StringKind kind, std::span<const std::uint8_t> body) {
  // Charged by length before the kind is looked at, so an ignored string counts towards the work
  // limit too.
  work_ += body.size();
  switch (kind) {
    case StringKind::Osc:
      osc_dispatch(body);
      break;
    case StringKind::Dcs:
      dcs_dispatch(body);
      break;
    case StringKind::Apc:
      apc_dispatch(body);
      break;
    case StringKind::Ignored:
      break;
  }
}

// --- mouse ------------------------------------------------------------------------------

std::optional<std::string> encode_mouse_report(const MouseEvent& event, std::uint8_t mode,
                                               std::uint8_t encoding) {
  // Kind 2 is motion and kind 1 a release. Button tracking drops motion with button 3, which
  // stands for no button held, while normal tracking drops all motion. An unknown or switched-off
  // mode gives no report.
  const bool motion = event.kind == 2;
  switch (mode) {
    case kMouseNormal:
      if (motion) return std::nullopt;
      break;
    case kMouseButton:
      if (motion && event.button == 3) return std::nullopt;
      break;
    case kMouseAny:
      break;
    default:
      return std::nullopt;
  }
  // Modifiers and motion are added to the button number as separate bits: dragging button 0 with
  // ctrl held gives 0 + 32 + 16 = 48.
  auto cb = static_cast<std::uint8_t>(event.button + (motion ? 32 : 0) + (event.shift ? 4 : 0) +
                                      (event.alt ? 8 : 0) + (event.ctrl ? 16 : 0));
  const std::uint64_t x = event.column + 1;
  const std::uint64_t y = event.row + 1;
  switch (encoding) {
    case kMouseEncodingSgr:
      // The final letter tells a release (m) from a press or motion (M). Coordinates are written
      // in decimal and so need no upper limit.
      return fmt::format("\x1b[<{};{};{}{}", cb, x, y, event.kind == 1 ? 'm' : 'M');
    case kMouseEncodingUrxvt:
      return fmt::format("\x1b[{};{};{}M", cb + 32, x, y);
    default: {
      std::string out = "\x1b[M";
      out.push_back(static_cast<char>(static_cast<std::uint8_t>(cb + 32)));
      // Each coordinate has to fit in one byte after 32 is added: 223 + 32 = 255. Cells further
      // right or down are reported as 223.
      out.push_back(static_cast<char>(std::min<std::uint64_t>(x, 223) + 32));
      out.push_back(static_cast<char>(std::min<std::uint64_t>(y, 223) + 32));
      return out;
    }
  }
}

}  // namespace kelmora_terminal
