/*
 * Turns an agent block's plain lines into render lines, one coloured span for each, in the same
 * order.
 */
#include "kelmora/terminal/view/agent/agent_text_lines.hpp"

namespace kelmora::terminal::view {

render::Lines agent_text_lines(std::span<const AgentBlockText::PlainLine> lines,
                               const theme::ThemeColors& colors) {
  using Shade = AgentBlockText::Shade;
  const auto foreground = [&](std::uint8_t alpha) {
    return model::Rgba{colors.foreground.r, colors.foreground.g, colors.foreground.b, alpha};
  };
  const theme::Rgba red = colors.normal[1];
  render::Lines out;
  out.reserve(lines.size());
  for (const AgentBlockText::PlainLine& line : lines) {
    // Red stands unless one of the three shades below replaces it. Those use the foreground colour
    // at about 90%, 60% and 40% opacity (229, 153 and 102 of 255).
    model::Rgba fg{red.r, red.g, red.b, red.a};
    if (line.shade == Shade::Bright) fg = foreground(229);
    if (line.shade == Shade::Muted) fg = foreground(153);
    if (line.shade == Shade::Dim) fg = foreground(102);
    out.push_back({{model::ResolvedSpan{line.text, fg, std::nullopt, 0}}});
  }
  return out;
}

}  // namespace kelmora::terminal::view
