#pragma once

// Shaping and line layout over the font store: a string with a style and style runs
// becomes a `Line` of glyph runs (one font each) with caret stops, or a `TextFrame`
// of lines wrapped at a width. Characters a run's font lacks go to the first
// fallback font that has them; characters no font has are reported missing.

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pembraui_core/fonts/font_store.hpp"

namespace pembraui_core::text_layout {

using fonts::FamilyId;
using fonts::FontId;

struct LineStyle {
  float font_size = 13;
  float line_height_ratio = 1.2f;
  float ascent_ratio = 0.8f;
  // Text outside every style run is set in this family.
  FamilyId family = 0;
};

// Characters [start, end) set in a family at a style and weight.
struct StyleRun {
  std::size_t start = 0;
  std::size_t end = 0;
  FamilyId family = 0;
  fonts::FontStyle style = fonts::FontStyle::Normal;
  std::uint8_t weight_index = fonts::kWeightNormal;
};

struct ShapedGlyph {
  float x = 0;  // from the line start
  float y = 0;  // from the baseline
  std::size_t char_index = 0;
  std::uint32_t glyph_id = 0;
  float advance = 0;
};

struct GlyphRun {
  FontId font = 0;
  std::vector<ShapedGlyph> glyphs;
  float width = 0;
};

// The characters [first, last] start at x.
struct CaretStop {
  std::size_t first = 0;
  std::size_t last = 0;
  float x = 0;
  friend bool operator==(const CaretStop&, const CaretStop&) = default;
};

struct Line {
  std::vector<GlyphRun> runs;
  std::vector<CaretStop> caret_stops;
  std::vector<char32_t> missing_chars;
  float width = 0;
  float font_size = 0;
  float line_height_ratio = 1;
  float ascent_ratio = 0.8f;
  float ascent = 0;
  float descent = 0;
  std::size_t first_char = 0;  // index of the line's first character in the text
  std::size_t end_char = 0;    // one past its last
  float height() const { return font_size * line_height_ratio; }
  // The x of the caret before character `index` (the line's end past its last).
  float x_for_index(std::size_t index) const;
  // The character boundary nearest to x.
  std::size_t index_for_x(float x) const;
};

struct TextFrame {
  std::vector<Line> lines;
  float width = 0;
  float height() const;
};

class TextLayout {
 public:
  explicit TextLayout(fonts::FontStore& store, std::size_t line_cache_capacity = 4096)
      : store_(store), line_cache_capacity_(line_cache_capacity) {}

  // One line, no wrapping. Paragraph separators are laid out as zero-width spaces,
  // one for one, so character indices stay those of `text`.
  Line layout_line(std::string_view text, const LineStyle& style, std::span<const StyleRun> runs);
  // Paragraphs wrapped at word boundaries (inside a word longer than the width);
  // lines past `max_height` are dropped.
  TextFrame layout_wrapped(std::string_view text, const LineStyle& style,
                           std::span<const StyleRun> runs, float wrap_width, float max_height);

  std::size_t cached_lines() const { return line_cache_.size(); }

 private:
  Line shape_range(const std::u32string& chars, std::size_t begin, std::size_t end,
                   const LineStyle& style, std::span<const StyleRun> runs);
  FontId font_for(const std::u32string& chars, std::size_t index, const LineStyle& style,
                  std::span<const StyleRun> runs);
  FontId resolve_char(FontId base, char32_t ch);

  fonts::FontStore& store_;
  std::map<std::pair<FontId, char32_t>, FontId> fallback_cache_;
  // Least recently used lines, keyed by text and style.
  std::size_t line_cache_capacity_;
  std::list<std::pair<std::string, Line>> line_lru_;
  std::unordered_map<std::string, std::list<std::pair<std::string, Line>>::iterator> line_cache_;
};

// The characters of UTF-8 text (each invalid byte reads as U+FFFD) and, when asked,
// the byte offset of each character followed by the text's length.
std::u32string decode_utf8(std::string_view text, std::vector<std::size_t>* byte_offsets = nullptr);

}  // namespace pembraui_core::text_layout
