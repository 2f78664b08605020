#pragma once

// Display columns of block-list text. Every character takes the columns the emulator gives
// it on its grid: a control character a cell of its own, a wide one two, and a combining
// mark, a joiner or a variation selector none, sharing the cell of the character before.

#include <cstddef>
#include <string_view>

#include "kelmora/terminal/model/output_style.hpp"

namespace kelmora::terminal::render {

// 0, 1 or 2 columns, as the emulator counts them: a combining mark or another character of
// no width (a joiner, a variation selector) shares the cell of the character before it.
int column_width(char32_t c);

// Decodes the UTF-8 character at `pos` (a stray byte reads as U+FFFD) and moves `pos` past it.
char32_t next_char(std::string_view text, std::size_t& pos);

// The columns of a whole text.
std::size_t display_width(std::string_view text);
// The columns of the first `chars` characters of a text (all of them when it has fewer).
std::size_t display_width_of_chars(std::string_view text, std::size_t chars);
// The characters of a text.
std::size_t char_count(std::string_view text);

// The columns of a line's joined span texts.
std::size_t line_width(const model::OutputLine& line);
// The line's span texts joined.
std::string line_plain_text(const model::OutputLine& line);

// A row a program made double width (or double height) as the list draws it: every
// character followed by as many blanks as it is wide, in its span's colours, so each takes
// twice its cells from the row's usual start.
model::OutputLine double_width_row(model::OutputLine line);

}  // namespace kelmora::terminal::render
