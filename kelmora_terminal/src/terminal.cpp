#include "kelmora_terminal/terminal.hpp"

#include <algorithm>
#include <array>

#include <fmt/core.h>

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

std::uint16_t param(std::span<const std::uint16_t> params, std::size_t i) {
  return i < params.size() ? params[i] : 0;
}

std::size_t param_or_one(std::span<const std::uint16_t> params, std::size_t i) {
  const std::uint16_t p = param(params, i);
  return p == 0 ? 1 : p;
}

}  // namespace

Terminal::Terminal(std::size_t rows, std::size_t cols, std::size_t scrollback_limit)
    : grids_{Grid(rows, cols, scrollback_limit), Grid(rows, cols, 0)},
      scrollback_limit_(scrollback_limit) {}

std::vector<Row> Terminal::release_scrollback_rows(std::size_t max_rows) {
  std::vector<Row> rows;
  grids_[alt_active_ ? 1 : 0].release_scrollback_rows(rows, max_rows);
  return rows;
}

void Terminal::adopt_spare_rows(std::vector<Row> rows) {
  grids_[alt_active_ ? 1 : 0].add_spare_rows(std::move(rows));
}

void Terminal::process_bytes(std::span<const std::uint8_t> bytes) {
  parser_.advance(*this, bytes);
}

void Terminal::resize(std::size_t rows, std::size_t cols) {
  grids_[0].resize(rows, cols);
  grids_[1].resize(rows, cols);
}

// --- printing and C0 --------------------------------------------------------------------

void Terminal::print(char32_t c) {
  if (c >= 0x5F && c <= 0x7E && dec_graphics_active()) c = kDecSpecialGraphics[c - 0x5F];
  Grid& grid = grids_[0];
  if (modes_.has(TermModes::INSERT)) grid.insert_chars(1, pen_);
  grid.write_char(c, pen_);
  if (current_link_id_ != 0) grid.stamp_link_left_of_cursor(current_link_id_);
}

void Terminal::print_ascii(std::span<const std::uint8_t> text) {
  if (current_link_id_ != 0 || modes_.has(TermModes::INSERT) || dec_graphics_active()) {
    for (std::uint8_t b : text) print(b);
    return;
  }
  grids_[0].write_ascii(text, pen_);
}

void Terminal::execute(std::uint8_t byte) {
  Grid& grid = grids_[0];
  switch (byte) {
    case 0x07:
      if (bell_sound_ && beep_) beep_();
      queue(event::Bell{});
      break;
    case 0x08:
      grid.set_cursor(grid.cursor_row(), grid.cursor_col() == 0 ? 0 : grid.cursor_col() - 1);
      break;
    case 0x09:
      grid.tab_forward(1);
      break;
    case 0x0A:
    case 0x0B:
    case 0x0C:
      grid.line_feed();
      grid.set_wrap_pending(false);
      if (modes_.has(TermModes::LINE_FEED_NEW_LINE)) grid.set_cursor(grid.cursor_row(), 0);
      break;
    case 0x0D:
      grid.set_cursor(grid.cursor_row(), 0);
      break;
    case 0x0E:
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

void Terminal::restore_cursor() {
  Grid& grid = grids_[0];
  if (const auto& saved = grid.saved_cursor()) grid.set_cursor(saved->row, saved->col);
}

void Terminal::esc_dispatch(std::span<const std::uint8_t> intermediates, std::uint8_t final_byte) {
  Grid& grid = grids_[0];
  if (!intermediates.empty()) {
    switch (intermediates[0]) {
      case '(':
        g0_dec_graphics_ = final_byte == '0';
        return;
      case ')':
        g1_dec_graphics_ = final_byte == '0';
        return;
      case '#':
        if (final_byte == '8') {
          grid.fill_alignment_pattern();
          return;
        }
        break;
      default:
        break;
    }
  }
  switch (final_byte) {
    case '7':
      grid.set_saved_cursor(CursorPos{grid.cursor_row(), grid.cursor_col()});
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
      grid.set_tab_stop(grid.cursor_col());
      break;
    case 'I':
      if (modes_.has(TermModes::FOCUS_REPORTING)) queue(event::FocusIn{});
      break;
    case 'O':
      if (modes_.has(TermModes::FOCUS_REPORTING)) queue(event::FocusOut{});
      break;
    case 'D':  // IND
      grid.line_feed();
      grid.set_wrap_pending(false);
      break;
    case 'E':  // NEL
      grid.line_feed();
      grid.set_cursor(grid.cursor_row(), 0);
      break;
    case 'M':
      if (grid.cursor_row() == grid.top()) {
        grid.scroll_down(1);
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
  g0_dec_graphics_ = false;
  g1_dec_graphics_ = false;
  shift_out_ = false;
}

// --- CSI --------------------------------------------------------------------------------

void Terminal::csi_dispatch(std::span<const std::uint16_t> params, bool has_marker,
                            std::uint8_t marker, std::span<const std::uint8_t> intermediates,
                            std::uint8_t final_byte) {
  if (has_marker) {
    csi_private(params, marker, final_byte);
    return;
  }
  Grid& grid = grids_[0];
  const std::size_t row = grid.cursor_row();
  const std::size_t col = grid.cursor_col();
  const std::uint16_t p1 = param(params, 0);
  const std::size_t n = param_or_one(params, 0);
  const std::size_t base = modes_.has(TermModes::ORIGIN) ? grid.top() : 0;
  switch (final_byte) {
    case '@':
      grid.insert_chars(n, pen_);
      break;
    case 'A':
      grid.set_cursor(row - std::min(n, row), col);
      break;
    case 'B':
    case 'e':
      grid.set_cursor(row + n, col);
      break;
    case 'C':
    case 'a':
      grid.set_cursor(row, col + n);
      break;
    case 'D':
      grid.set_cursor(row, col - std::min(n, col));
      break;
    case 'E':
      grid.set_cursor(row + n, 0);
      break;
    case 'F':
      grid.set_cursor(row - std::min(n, row), 0);
      break;
    case 'G':
    case '`':
      grid.set_cursor(row, n - 1);
      break;
    case 'H':
    case 'f':
      grid.set_cursor(base + n - 1, param_or_one(params, 1) - 1);
      break;
    case 'I':
      grid.tab_forward(n);
      break;
    case 'J':
      grid.erase_in_display(p1, pen_);
      if ((p1 == 2 || p1 == 3) && !alt_active_) queue(event::ScreenCleared{});
      break;
    case 'K':
      grid.erase_in_line(p1, pen_);
      break;
    case 'L':
      grid.insert_lines(n);
      break;
    case 'M':
      grid.delete_lines(n);
      break;
    case 'P':
      grid.delete_chars(n, pen_);
      break;
    case 'S':
      grid.scroll_up(n);
      break;
    case 'T':
      grid.scroll_down(n);
      break;
    case 'X':
      grid.erase_chars(n, pen_);
      break;
    case 'Z':
      grid.tab_backward(n);
      break;
    case 'c':
      queue(event::Reply{"\x1b[?6c"});
      break;
    case 'd':
      grid.set_cursor(base + n - 1, col);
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
      // Only insert mode is reachable through SM/RM.
      for (std::uint16_t mode : params) {
        if (mode == 4) modes_.set(TermModes::INSERT, final_byte == 'h');
      }
      break;
    case 'm':
      select_graphic_rendition(params);
      break;
    case 'n':
      if (p1 == 5) {
        queue(event::Reply{"\x1b[0n"});
      } else if (p1 == 6) {
        queue(event::Reply{fmt::format("\x1b[{};{}R", row + 1, col + 1)});
      }
      break;
    case 'q':
      if (intermediates.size() == 1 && intermediates[0] == ' ') {
        const std::uint8_t style = p1 == 0 ? 1 : (p1 <= 6 ? static_cast<std::uint8_t>(p1) : 0);
        queue(event::CursorShape{style});
      }
      break;
    case 'r': {
      const std::size_t top = std::min<std::size_t>(n - 1, grid.rows() - 1);
      const std::uint16_t p2 = param(params, 1);
      const std::size_t b = p2 == 0 ? grid.rows() : p2;
      const std::size_t bottom = std::max(std::min(b - 1, grid.rows() - 1), top);
      grid.set_margins(top, bottom);
      if (modes_.has(TermModes::ORIGIN)) grid.set_cursor(top, 0);
      break;
    }
    case 's':
      grid.set_saved_cursor(CursorPos{row, col});
      break;
    case 'u':
      restore_cursor();
      break;
    default:
      break;
  }
}

void Terminal::csi_private(std::span<const std::uint16_t> params, std::uint8_t marker,
                           std::uint8_t final_byte) {
  if (marker == '?') {
    if (final_byte == 'h' || final_byte == 'l') {
      for (std::uint16_t mode : params) set_private_mode(mode, final_byte == 'h');
    } else if (final_byte == 'n' && param(params, 0) == 6) {
      const Grid& grid = grids_[0];
      queue(
          event::Reply{fmt::format("\x1b[?{};{}R", grid.cursor_row() + 1, grid.cursor_col() + 1)});
    }
  } else if (marker == '>' && final_byte == 'u') {
    keyboard_flags(params);
  }
}

void Terminal::set_private_mode(std::uint16_t mode, bool on) {
  Grid& grid = grids_[0];
  switch (mode) {
    case 1:
      modes_.set(TermModes::APP_CURSOR_KEYS, on);
      break;
    case 4:
      modes_.set(TermModes::INSERT, on);
      break;
    case 6:
      modes_.set(TermModes::ORIGIN, on);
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

void Terminal::enter_alternate_screen(bool save_cursor) {
  if (alt_active_) return;
  Grid& primary = grids_[0];
  if (save_cursor) {
    primary.set_saved_cursor(CursorPos{primary.cursor_row(), primary.cursor_col()});
  }
  Grid& alternate = grids_[1];
  alternate.reset();
  alternate.set_cursor(primary.cursor_row(), primary.cursor_col());
  alternate.set_wrap_pending(primary.wrap_pending());
  std::swap(grids_[0], grids_[1]);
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
  if (restore) restore_cursor();
}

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
      if (keyboard_stacks_[0].size() < kMaxKeyboardStack) keyboard_stacks_[0].push_back(value);
      value = f;
      modes_.set(TermModes::KEYBOARD_ENHANCED, first != 0);
      break;
    case 5: {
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

void Terminal::select_graphic_rendition(std::span<const std::uint16_t> params) {
  if (params.empty()) {
    pen_ = Pen{};
    return;
  }
  auto set = [this](std::uint16_t flags) { pen_.flags |= flags; };
  auto clear = [this](std::uint16_t flags) { pen_.flags &= static_cast<std::uint16_t>(~flags); };
  auto low8 = [](std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); };
  std::size_t i = 0;
  while (i < params.size()) {
    const std::uint16_t code = params[i];
    const bool has_next = i + 1 < params.size();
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
        if (has_next && params[i + 1] == 0) {
          clear(attr::ANY_UNDERLINE);
          ++i;
        } else if (has_next && params[i + 1] == 2) {
          set(attr::DOUBLE_UNDERLINE);
          ++i;
        } else if (has_next && params[i + 1] == 3) {
          set(attr::CURLY_UNDERLINE);
          ++i;
        } else {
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
        if (!has_next) break;
        const std::uint16_t k = params[i + 1];
        std::optional<Color> color;
        std::size_t consumed = 0;
        if (k == 5) {
          color = Color::indexed(low8(param(params, i + 2)));
          consumed = 3;
        } else if (k == 2) {
          color = Color::rgb(low8(param(params, i + 2)), low8(param(params, i + 3)),
                             low8(param(params, i + 4)));
          consumed = 5;
        }
        if (code == 58) {
          if (consumed == 0) break;  // only the 58 is consumed
          pen_.underline_color = color;
          i += consumed;
          continue;
        }
        if (consumed == 0) break;  // the 38 or 48 is dropped; k is read as a code of its own
        if (code == 38) {
          pen_.fg = *color;
        } else if (*color == Color::rgb(1, 2, 3)) {
          // The shell hooks' drain fence: a sentinel background that marks the prompt.
          pen_.bg = Color::default_color();
          queue(event::ShellHook{ShellHookDrainFence{}});
        } else {
          pen_.bg = *color;
        }
        i += consumed;
        continue;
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
          pen_.fg = Color::indexed(static_cast<std::uint8_t>(code - 82));
        } else if (code >= 100 && code <= 107) {
          pen_.bg = Color::indexed(static_cast<std::uint8_t>(code - 92));
        }
        break;
    }
    ++i;
  }
}

// --- strings ----------------------------------------------------------------------------

void Terminal::string_dispatch(StringKind kind, std::span<const std::uint8_t> body) {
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
  auto cb = static_cast<std::uint8_t>(event.button + (motion ? 32 : 0) + (event.shift ? 4 : 0) +
                                      (event.alt ? 8 : 0) + (event.ctrl ? 16 : 0));
  const std::uint64_t x = event.column + 1;
  const std::uint64_t y = event.row + 1;
  switch (encoding) {
    case kMouseEncodingSgr:
      return fmt::format("\x1b[<{};{};{}{}", cb, x, y, event.kind == 1 ? 'm' : 'M');
    case kMouseEncodingUrxvt:
      return fmt::format("\x1b[{};{};{}M", cb + 32, x, y);
    default: {
      std::string out = "\x1b[M";
      out.push_back(static_cast<char>(static_cast<std::uint8_t>(cb + 32)));
      out.push_back(static_cast<char>(std::min<std::uint64_t>(x, 223) + 32));
      out.push_back(static_cast<char>(std::min<std::uint64_t>(y, 223) + 32));
      return out;
    }
  }
}

}  // namespace kelmora_terminal
