#pragma once

// Lines as the rest of the application reads them: runs of text with one style each.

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

  // The texts of all spans, concatenated.
  std::string text() const;
  // True when no span holds anything but white space (also for no spans).
  bool is_blank() const;

  friend bool operator==(const StyledLine&, const StyledLine&) = default;
};

}  // namespace kelmora_terminal
