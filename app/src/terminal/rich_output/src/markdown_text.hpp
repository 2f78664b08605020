#pragma once

// The inline walk that paragraphs, headings, quotes, list items and table cells share.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora/terminal/rich_output/markdown.hpp"
#include "kelmora/terminal/rich_output/rich_context.hpp"
#include "pembraui_core/elements/constrained.hpp"
#include "pembraui_core/elements/container.hpp"

namespace kelmora::terminal::rich_output {

// Characters (code points) in UTF-8 text.
std::size_t utf8_char_count(std::string_view text);
// The lines of `text` split at line feeds, a carriage return before one dropped; a final
// line feed starts no empty line.
std::vector<std::string_view> text_lines(std::string_view text);
// Every run of Unicode white space one blank, none at either end.
std::string collapse_white_space(std::string_view text);
// `text` without the Unicode white space (line feeds and no-break spaces too) at its end,
// or at both ends.
std::string_view trim_unicode_space_end(std::string_view text);
std::string_view trim_unicode_space(std::string_view text);
// Byte offset of character `index` (the size past the end).
std::size_t utf8_byte_offset(std::string_view text, std::size_t index);

// A text of one style: `base_size` at the terminal's font size, the current line-height
// ratio and the look's font.
pembraui_core::elements::ElementPtr plain_text(std::string text, float base_size,
                                               std::uint8_t weight,
                                               pembraui_core::scene::ColorU color,
                                               const RichLook& look, bool soft_wrap = true);

// A row piece that shows the pointing hand and asks `click` of the view when clicked.
pembraui_core::elements::Hoverable clickable(pembraui_core::elements::Hoverable hoverable,
                                             RowClick click);

// A finished element that does not change when hovered, clickable as above.
pembraui_core::elements::ElementPtr plain_clickable(pembraui_core::elements::MouseStateHandle state,
                                                    pembraui_core::elements::ElementPtr finished,
                                                    RowClick click);

// Nothing to draw: no size at all.
pembraui_core::elements::ElementPtr empty_element();
// Nothing to draw but as wide as it may be (rules, spacers).
pembraui_core::elements::ElementPtr empty_line();

// The gathering state of `collect_inline_runs`, fed one event at a time.
class InlineGatherer {
 public:
  void feed(const MarkdownEvent& event);
  std::string text;
  // The characters (code points) of `text`.
  std::size_t chars = 0;
  std::optional<std::vector<MarkdownCharStyle>> styles;
  int emphasis = 0, strong = 0, strikethrough = 0, link = 0;

 private:
  void ensure_styles();
  void append(std::string_view piece, MarkdownCharStyle style);
};

inline void decrement_depth(int& depth) {
  if (depth > 0) --depth;
}

inline pembraui_core::elements::Decoration border_decoration(
    pembraui_core::scene::ColorU color, float width, pembraui_core::scene::BorderSides sides,
    float radius = 0) {
  pembraui_core::elements::Decoration d;
  d.border_fill = pembraui_core::scene::Fill::solid(color);
  d.border_width = width;
  d.border_sides = sides;
  if (radius > 0) d.corner_radius = pembraui_core::scene::uniform_corner_radii(radius);
  return d;
}

inline constexpr pembraui_core::scene::BorderSides kTopSide{true, false, false, false};
inline constexpr pembraui_core::scene::BorderSides kLeftSide{false, true, false, false};
inline constexpr pembraui_core::scene::BorderSides kBottomSide{false, false, true, false};
inline constexpr pembraui_core::scene::BorderSides kRightSide{false, false, false, true};

}  // namespace kelmora::terminal::rich_output
