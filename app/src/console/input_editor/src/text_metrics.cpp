/*
 * Measures single lines, turns points into text positions, splits lines into wrapped rows and
 * finds word and line boundaries. Positions count decoded characters, not bytes, throughout. The
 * measuring functions shape text through the layout held in TextMeasure with one shared style, so
 * carets, clicks and wraps agree with each other. The boundary functions work on decoded text
 * alone and clamp positions past its end.
 */
#include "input_editor/text_metrics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <utf8proc.h>

#include "chars.hpp"
#include "kelmora_common/utf8.hpp"

namespace kelmora::console::input_editor {
namespace {

namespace tl = pembraui_core::text_layout;

tl::LineStyle style_of(const TextMeasure& m) {
  tl::LineStyle style;
  style.font_size = m.font_size;
  style.family = m.family;
  return style;
}

tl::Line layout(const TextMeasure& m, std::string_view text) {
  return *m.layout.layout_line(text, style_of(m), {});
}

}  // namespace

// Underscore and hyphen join words, so "foo-bar" is one word. ASCII is settled without a Unicode
// lookup. Combining marks count as word characters, which keeps an accented letter from splitting
// its word.
bool is_word_char(char32_t c) {
  if (c == '_' || c == '-') return true;
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  switch (cat) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
      return true;
    default:
      return false;
  }
}

bool is_white_space(char32_t c) {
  return kelmora_common::is_unicode_white_space(c);
}

std::string appended_text(std::string_view text, std::string_view more) {
  std::string out(text);
  // The emptiness test has to come first, since back() on an empty string is undefined. Decoding
  // lets a multi-byte blank at the end count as a separator too.
  if (!out.empty() && !is_white_space(decode(text).back())) out.push_back(' ');
  out.append(more);
  return out;
}

// The height of one row in index_for_point: a font size of 14 gives 16.8 + 4 = 20.8.
float line_pitch(float font_size) {
  return font_size * 1.2f + 4.0f;
}

// Index 0 needs no shaping, and an index at or past the end gives the full line width.
float caret_x(const TextMeasure& m, std::string_view text, std::size_t index) {
  if (index == 0) return 0;
  const tl::Line line = layout(m, text);
  if (index >= line.end_char) return line.width;
  return line.x_for_index(index);
}

std::size_t column_for_x(const TextMeasure& m, std::string_view line_text, float x) {
  const tl::Line line = layout(m, line_text);
  const std::size_t column = std::min(line.index_for_x(x), line.end_char);
  // A point over an emoji or a marked letter finds the start of the whole of it.
  return kelmora_common::grapheme_start_at(tl::decode_utf8(line_text), column);
}

std::size_t column_for_offset_x(const TextMeasure& m, std::string_view text, float point_x,
                                float origin_x) {
  return column_for_x(m, text, std::max(0.0f, point_x - origin_x));
}

std::optional<std::size_t> index_for_point(const TextMeasure& m,
                                           pembraui_core::core::Vector2F point,
                                           pembraui_core::core::Vector2F origin,
                                           const std::vector<VisualLine>& lines) {
  if (lines.empty()) return std::nullopt;
  // A point above the text counts as the first row and one below as the last. With a pitch of
  // 20.8, a point 50 below the origin gives floor(2.4), row 2.
  const float dy = std::max(0.0f, point.y - origin.y);
  auto row = static_cast<std::size_t>(std::floor(dy / line_pitch(m.font_size)));
  row = std::min(row, lines.size() - 1);
  const auto& line = lines[row];
  return line.start + column_for_x(m, line.text, std::max(0.0f, point.x - origin.x));
}

// Returns half-open character ranges that follow each other without gaps and cover the whole line.
// An empty line still gives one range, {0, 0}, so it keeps a row.
std::vector<std::pair<std::size_t, std::size_t>> wrap_line(const TextMeasure& m,
                                                           std::string_view line, float width) {
  const std::size_t count = tl::decode_utf8(line).size();
  if (line.empty()) return {{0, 0}};
  if (width >= 9999.0f) return {{0, count}};
  const tl::SharedFrame wrapped =
      m.layout.layout_wrapped(line, style_of(m), {}, width, std::numeric_limits<float>::infinity());
  const tl::TextFrame& frame = *wrapped;
  std::vector<std::size_t> starts;
  for (const auto& l : frame.lines) {
    // A row starts at its first glyph's character; first_char serves only for a row without
    // glyphs.
    std::size_t start = l.first_char;
    for (const auto& run : l.runs) {
      if (!run.glyphs.empty()) {
        start = run.glyphs.front().char_index;
        break;
      }
    }
    // The first range is pinned to 0, whatever its first glyph says, so no leading character is
    // lost. Later starts must increase, which drops rows that would be empty.
    if (starts.empty()) {
      starts.push_back(0);
    } else if (start > starts.back()) {
      starts.push_back(std::min(start, count));
    }
  }
  if (starts.empty()) return {{0, count}};
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    // Starts 0, 6, 12 in a line of 15 characters give {0, 6}, {6, 12}, {12, 15}.
    ranges.emplace_back(starts[i], i + 1 < starts.size() ? starts[i + 1] : count);
  }
  return ranges;
}

// Skips blanks to the left, then the word before them: in "foo bar", 7 gives 4 and 4 gives 0. The
// character it lands on after the blanks is not tested, so in "foo." position 4 steps over the
// full stop and gives 0.
std::size_t word_left_boundary(const std::u32string& chars, std::size_t pos) {
  pos = std::min(pos, chars.size());
  if (pos <= 1) return 0;
  std::size_t i = pos - 1;
  while (is_white_space(chars[i])) {
    // Stopping at 1 keeps the index from running below zero in a text that begins with blanks.
    if (i == 1) return 0;
    --i;
  }
  while (i > 0 && is_word_char(chars[i - 1])) --i;
  return i;
}

bool is_mark(char32_t c) {
  if (c < 0x300) return false;
  const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_MC || cat == UTF8PROC_CATEGORY_ME;
}

// In "foo bar", 0 gives 3, 3 gives 4 and 4 gives 7. On punctuation the position comes back
// unchanged, so a caller that loops must stop when it makes no progress.
std::size_t word_end_boundary(const std::u32string& chars, std::size_t pos) {
  const std::size_t n = chars.size();
  if (pos >= n) return n;
  if (is_white_space(chars[pos])) {
    // On blanks the word ends where the blanks do, so the next word starts there.
    while (pos < n && is_white_space(chars[pos])) ++pos;
    return pos;
  }
  if (!is_word_char(chars[pos])) return pos;
  while (pos < n && is_word_char(chars[pos])) ++pos;
  return pos;
}

std::size_t first_non_blank(const std::u32string& chars, std::size_t pos) {
  const std::size_t i = std::min(pos, chars.size());
  std::size_t j = i;
  while (j > 0 && chars[j - 1] != '\n') --j;
  std::size_t e = i;
  while (e < chars.size() && chars[e] != '\n') ++e;
  if (j >= e) return j;
  std::size_t k = j;
  while (k < e && is_white_space(chars[k])) ++k;
  // A line of blanks alone gives its start, not its end: "  ab" gives 2 but "   " gives 0.
  return k == e ? j : k;
}

}  // namespace kelmora::console::input_editor
