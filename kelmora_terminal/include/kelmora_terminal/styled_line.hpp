#pragma once

// Lines as the rest of the application reads them: runs of text with one style each.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelmora_terminal/types.hpp"

namespace kelmora_terminal {

struct StyledSpan {
  std::string text;  // UTF-8
  Color fg;
  Color bg;
  std::optional<Color> underline_color;
  std::uint16_t attrs = 0;  // visible attribute bits only (attr::VISIBLE_MASK)

  friend bool operator==(const StyledSpan&, const StyledSpan&) = default;
};

struct StyledLine {
  std::vector<StyledSpan> spans;  // a blank row has none
  // Double-width (and double-height) rows are drawn with every cell two columns wide.
  LineSize size = LineSize::Normal;

  // The texts of all spans, concatenated.
  std::string text() const;
  // True when no span holds anything but white space in the default background without
  // attributes (also for no spans): spaces on a colour or underlined are drawn.
  bool is_blank() const;

  friend bool operator==(const StyledLine&, const StyledLine&) = default;
};

// One run of equal style of a row, its text kept in a buffer shared by many runs (see
// Row::append_styled_runs): the same split into runs as StyledLine's spans.
struct StyledRun {
  std::size_t end = 0;  // one past the run's last byte in the shared buffer
  Color fg;
  Color bg;
  std::optional<Color> underline_color;
  std::uint16_t attrs = 0;  // visible attribute bits only (attr::VISIBLE_MASK)

  friend bool operator==(const StyledRun&, const StyledRun&) = default;
};

}  // namespace kelmora_terminal
