#pragma once

// The command input's text: a command line cut into coloured pieces by its shell
// tokens, the text element of one input line, and the short form of the working
// directory shown beside the input.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "input_editor/run_text.hpp"
#include "kelmora/theme/colors.hpp"

namespace kelmora::console::input_editor {

pembraui_core::scene::ColorU to_color(kelmora::theme::Rgba c);
pembraui_core::scene::ColorU with_alpha(kelmora::theme::Rgba c, std::uint8_t alpha);
// Text in the palette's foreground at `alpha`, raised where it would not read on the page or
// the fills drawn on it.
pembraui_core::scene::ColorU text_colour(const kelmora::theme::ThemeColors& palette,
                                         std::uint8_t alpha);

struct ColourSpan {
  std::size_t start = 0;  // bytes, end exclusive
  std::size_t end = 0;
  pembraui_core::scene::ColorU colour;
  friend bool operator==(const ColourSpan&, const ColourSpan&) = default;
};

// One span per shell token, in text order; a line without tokens gets one span over
// the whole line in the dimmed foreground, an empty line none.
std::vector<ColourSpan> command_colour_spans(std::string_view line,
                                             const kelmora::theme::ThemeColors& theme);

// The text element of one input line; `coloured` switches command colouring on.
std::unique_ptr<RunText> input_line_text(std::string_view line,
                                         const kelmora::theme::ThemeColors& theme,
                                         pembraui_core::fonts::FamilyId family, float font_size,
                                         bool coloured);

// The working directory as the input shows it: the home folder as "~" and at most
// the last two parts.
std::string abbreviate_cwd(std::string_view path);

}  // namespace kelmora::console::input_editor
