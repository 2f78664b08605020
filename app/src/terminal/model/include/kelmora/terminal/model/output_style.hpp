#pragma once

// Output lines with their colours resolved through the pane's palette, as blocks store them
// and the block list draws them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelmora_terminal/images.hpp"
#include "kelmora_terminal/styled_line.hpp"
#include "kelmora_terminal/types.hpp"

namespace kelmora::terminal::model {

using Rgba = kelmora_terminal::Rgba;

// The colours the pane draws with: entries 0 to 15 the terminal's sixteen colours (normal
// black, red, green, yellow, blue, magenta, cyan, white, then the bright ones), entry 20 the
// default background and 21 the default foreground. 16 to 19 are unused.
struct ColorTable {
  static constexpr std::size_t kBackground = 20;
  static constexpr std::size_t kForeground = 21;
  static constexpr std::size_t kRed = 1;
  static constexpr std::size_t kGreen = 2;
  static constexpr std::size_t kYellow = 3;

  std::array<Rgba, 22> colors{};

  Rgba background() const { return colors[kBackground]; }
  Rgba foreground() const { return colors[kForeground]; }

  // A dark palette for panes that were given none yet.
  static ColorTable default_dark();
};

// The attribute bits a drawn span keeps, so that a finished block shows its output exactly as
// the emulator drew it while it ran (bold, italic, underlines, ...); reverse video is already
// in its colours.
inline constexpr std::uint16_t kDrawnAttrs =
    kelmora_terminal::attr::BOLD | kelmora_terminal::attr::DIM | kelmora_terminal::attr::ITALIC |
    kelmora_terminal::attr::UNDERLINE | kelmora_terminal::attr::DOUBLE_UNDERLINE |
    kelmora_terminal::attr::CURLY_UNDERLINE | kelmora_terminal::attr::HIDDEN |
    kelmora_terminal::attr::STRIKETHROUGH;

struct ResolvedSpan {
  std::string text;
  std::optional<Rgba> fg;  // none: the renderer's default
  std::optional<Rgba> bg;
  std::uint16_t attrs = 0;  // kelmora_terminal::attr bits within kDrawnAttrs
  friend bool operator==(const ResolvedSpan&, const ResolvedSpan&) = default;
};

struct OutputLine {
  std::vector<ResolvedSpan> spans;  // at least one
  std::string text() const;
  friend bool operator==(const OutputLine&, const OutputLine&) = default;
};

// Default gives none; palette 0..15 from the table; 16..231 the 6x6x6 cube; 232..255 the
// grey ramp; RGB as it is. Alpha 255 except for table colours, which keep their own.
std::optional<Rgba> resolve_terminal_color(kelmora_terminal::Color color, const ColorTable& table);

// Resolves a line's colours (reverse video swapped against the defaults; the drawn
// attributes kept) and applies the keyword colouring. A line without spans gives one empty span.
OutputLine style_output_lines(const kelmora_terminal::StyledLine& line, const ColorTable& table);
// The same, taking the span texts over.
OutputLine style_output_lines(kelmora_terminal::StyledLine&& line, const ColorTable& table);

// Gives every span of a line that carries no foreground of its own one colour chosen by
// keywords of its text (errors red, warnings yellow, successes green, stack frames dimmed).
void apply_keyword_colors(std::vector<ResolvedSpan>& spans, const ColorTable& table);

}  // namespace kelmora::terminal::model
