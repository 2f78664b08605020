#pragma once

// The colour rules shared by the span-owning and the flat forms of output lines.

#include <cstdint>
#include <optional>
#include <string_view>

#include "kelmora/terminal/model/output_style.hpp"

namespace kelmora::terminal::model::detail {

struct SpanColors {
  std::optional<Rgba> fg;
  std::optional<Rgba> bg;
};

// A span's colours through the table, reverse video swapped against the defaults.
SpanColors resolve_span_colors(kelmora_terminal::Color fg, kelmora_terminal::Color bg,
                               std::uint16_t attrs, const ColorTable& table);

// The colour the keywords of a line's text choose for it, if any.
std::optional<Rgba> keyword_color(std::string_view text, const ColorTable& table);

}  // namespace kelmora::terminal::model::detail
