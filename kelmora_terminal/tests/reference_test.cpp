// Screens compared with libvterm, a reference emulator, on sequences both implement the
// same way: whatever real programs send for text, cursor movement, editing, scroll regions,
// line drawing, wide characters and the alternate screen must leave identical screens.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kelmora_terminal/terminal.hpp"
#include "term_helpers.hpp"

extern "C" {
#include <vterm.h>
}

namespace kelmora_terminal {
namespace {

// Runs the same bytes through a fresh Terminal and a fresh libvterm instance of equal size,
// reduces each to a Screen of row strings plus the cursor, and compares the two with ==. Colours,
// attributes and scrollback stay out of the comparison, so a case with SGR sequences only shows
// that they leave text and cursor alone. Both sides have to render rows by the same rules,
// trailing blanks trimmed and a wide character written once, or equal screens would compare as
// different.
constexpr int kRows = 8;
constexpr int kCols = 20;

// Rows run from the top and the cursor counts from zero on both sides, so neither needs an offset
// before comparing.
struct Screen {
  std::vector<std::string> lines;
  int cursor_row = 0;
  int cursor_col = 0;
  friend bool operator==(const Screen&, const Screen&) = default;
};

void PrintTo(const Screen& s, std::ostream* os) {
  *os << "cursor " << s.cursor_row << "," << s.cursor_col << "\n";
  for (const auto& line : s.lines) *os << "|" << line << "|\n";
}

Screen ours(const std::string& input) {
  Terminal term(kRows, kCols, 100);
  term.process_bytes(input);
  Screen s;
  for (const Row& row : term.active().visible_rows()) s.lines.push_back(testing::row_text(row));
  s.cursor_row = static_cast<int>(term.active().cursor_row());
  s.cursor_col = static_cast<int>(term.active().cursor_col());
  return s;
}

// The screen and state objects belong to the VTerm, so only vt is freed. Setup comes before the
// input: without UTF-8 mode multibyte characters would be read as single bytes, and without the
// alternate screen enabled libvterm would not switch buffers on mode 1049.
Screen reference(const std::string& input) {
  std::unique_ptr<VTerm, void (*)(VTerm*)> vt(vterm_new(kRows, kCols), vterm_free);
  vterm_set_utf8(vt.get(), 1);
  VTermScreen* screen = vterm_obtain_screen(vt.get());
  vterm_screen_enable_altscreen(screen, 1);
  vterm_screen_reset(screen, 1);
  vterm_input_write(vt.get(), input.data(), input.size());
  Screen s;
  for (int r = 0; r < kRows; ++r) {
    std::string line;
    for (int c = 0; c < kCols; ++c) {
      VTermScreenCell cell;
      vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
      // A cell never written holds no character; a space in its place keeps later text in its
      // column.
      if (cell.chars[0] == 0) {
        line += ' ';
        continue;
      }
      // A cell lists its base character and then its combining marks. The list ends at a zero or,
      // when full, at the array's end, hence both conditions.
      for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && cell.chars[k] != 0; ++k) {
        append_utf8(line, cell.chars[k]);
      }
      // Steps over the second column of a wide character, which has no text of its own.
      if (cell.width == 2) ++c;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    s.lines.push_back(line);
  }
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt.get()), &pos);
  s.cursor_row = pos.row;
  s.cursor_col = pos.col;
  return s;
}

struct ReferenceCase {
  const char* name;
  std::string input;
};

void PrintTo(const ReferenceCase& c, std::ostream* os) {
  *os << c.name;
}

class Reference : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(Reference, SameScreenAsLibvterm) {
  EXPECT_EQ(ours(GetParam().input), reference(GetParam().input));
}

std::string lines(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "line " + std::to_string(i) + "\r\n";
  return out;
}

// Literals are split after \x1b where a hex digit follows, since "\x1b7" would be read as one
// longer escape. In wide_at_last_column 19 letters leave one free column, so the wide character
// wraps to the next row. Case names become test names, so they must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Terminal, Reference,
    ::testing::Values(
        ReferenceCase{"wrapping_text", "The quick brown fox jumps over the lazy dog and keeps running"},
        ReferenceCase{"scrolling", lines(20) + "last"},
        ReferenceCase{"tabs_backspace_return", "a\tb\tc\rX\b\bY\x1b[3GZ"},
        ReferenceCase{"cursor_addressing", "\x1b[5;10Hmid\x1b[2;3Hup\x1b[8;20Hz\x1b[1;1H\x1b[3B\x1b[4Cq"},
        ReferenceCase{"relative_moves", "\x1b[4;4H\x1b[2A\x1b[3C+\x1b[5D-\x1b[2E*\x1b[F#"},
        ReferenceCase{"erase_display", lines(7) + "\x1b[3;3H\x1b[J" + "\x1b[1;4H\x1b[1J"},
        ReferenceCase{"erase_line",
             "abcdefghij\x1b[5G\x1b[K\r\nabcdefghij\x1b[5G\x1b[1K\r\nabcdefghij\x1b[2K"},
        ReferenceCase{"erase_insert_delete_chars",
             "abcdefghij\x1b[3G\x1b[2X\r\nabcdefghij\x1b[3G\x1b[2@\r\n"
             "abcdefghij\x1b[3G\x1b[2P"},
        ReferenceCase{"insert_delete_lines", lines(7) + "\x1b[3;1H\x1b[2L\x1b[6;1H\x1b[M"},
        ReferenceCase{"scroll_region",
             lines(8) + "\x1b[3;6r\x1b[6;1H\n\nnew\x1b[3;1H\x1bMtop\x1b[r\x1b[8;1H"},
        ReferenceCase{"scroll_up_down", lines(7) + "\x1b[2S\x1b[1T\x1b[1;1H"},
        ReferenceCase{"save_restore",
             "\x1b[3;7H\x1b"
             "7\x1b[1;1Hx\x1b"
             "8y"},
        ReferenceCase{"index_next_line",
             "abc\x1b"
             "Ddef\x1b"
             "Eghi\x1b[8;1H\x1b"
             "Dend"},
        ReferenceCase{"line_drawing", "\x1b(0lqqqk\r\nx   x\r\nmqqqj\x1b(B ok"},
        ReferenceCase{"shift_out",
             "\x1b)0a\x0eqq\x0f"
             "b"},
        ReferenceCase{"insert_mode", "hello\r\x1b[4h>> \x1b[4lX"}, ReferenceCase{"alignment", "\x1b#8\x1b[2;2Hx"},
        ReferenceCase{"wide_characters", "中文字符测试中文字符测试中文"},
        ReferenceCase{"wide_at_last_column", "abcdefghijklmnopqrs中x"},
        ReferenceCase{"combining", "e\xCC\x81 a\xCC\x88\xCC\x81 x"},
        ReferenceCase{"alternate_screen",
             "shell$ \x1b[?1049h\x1b[2J\x1b[Hvim screen\x1b[5;5Hmore"
             "\x1b[?1049lback"},
        ReferenceCase{"autowrap_off", "\x1b[?7labcdefghijklmnopqrstuvwxyz\x1b[?7h"},
        ReferenceCase{"origin_mode", "\x1b[3;6r\x1b[?6h\x1b[1;1Ho\x1b[4;2Hb\x1b[?6l\x1b[r"},
        ReferenceCase{"tab_stops", "\x1b[3g\x1b[5GH\x1bH\r\tT\x1b[1;1H\x1b[2I!"},
        ReferenceCase{"sgr_does_not_change_text",
             "\x1b[1;31;44mred\x1b[0m \x1b[38;5;200mx\x1b[38;2;1;2;3my"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelmora_terminal
