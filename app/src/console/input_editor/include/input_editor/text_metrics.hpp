#pragma once

// Turning between character indices and pixels for the editor's lines, and the word
// and line boundaries its motions use. Indices count Unicode scalar values.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pembraui_core/core/input.hpp"
#include "pembraui_core/text_layout/text_layout.hpp"

namespace kelmora::console::input_editor {

// The shaping service with the font an editor lays its text out in.
struct TextMeasure {
  pembraui_core::text_layout::TextLayout& layout;
  pembraui_core::fonts::FamilyId family = 0;
  float font_size = 14;
};

// Vertical distance between the tops of two visual lines.
float line_pitch(float font_size);

// One displayed line: its characters and the index of its first character in the text.
struct VisualLine {
  std::string text;
  std::size_t start = 0;
};

// The caret's x before character `index` of `text` laid out as one unwrapped line: 0
// before the first character, the line's width at or past the end.
float caret_x(const TextMeasure& m, std::string_view text, std::size_t index);
// The character index nearest to x on one visual line, never past its length.
std::size_t column_for_x(const TextMeasure& m, std::string_view line, float x);
std::size_t column_for_offset_x(const TextMeasure& m, std::string_view text, float point_x,
                                float origin_x);
// The character index under `point` for lines stacked from `origin` one pitch apart.
std::optional<std::size_t> index_for_point(const TextMeasure& m,
                                           pembraui_core::core::Vector2F point,
                                           pembraui_core::core::Vector2F origin,
                                           const std::vector<VisualLine>& lines);
// The [start, end) character ranges of the visual lines of one logical line wrapped at
// `width`; 9999 or more means no wrapping.
std::vector<std::pair<std::size_t, std::size_t>> wrap_line(const TextMeasure& m,
                                                           std::string_view line, float width);

// Word boundaries over decoded characters. Word characters are letters, digits, '_'
// and '-'.
std::size_t word_left_boundary(const std::u32string& chars, std::size_t pos);
std::size_t word_end_boundary(const std::u32string& chars, std::size_t pos);
std::size_t first_non_blank(const std::u32string& chars, std::size_t pos);

bool is_white_space(char32_t c);
// `more` after `text`, parted by one blank unless `text` is empty or already ends in
// white space: how references are added to what the user has typed.
std::string appended_text(std::string_view text, std::string_view more);
// A letter, digit, '_' or '-'.
bool is_word_char(char32_t c);
// A combining mark (the categories Mn, Mc and Me), drawn on the character before it.
bool is_mark(char32_t c);

}  // namespace kelmora::console::input_editor
