#pragma once

// Row arithmetic of wrapped output, shared by the block list's layout, painting and selection.

#include <cmath>
#include <cstddef>
#include <limits>

#include "kelmora/terminal/render/block_list_element.hpp"

namespace kelmora::terminal::render {

inline constexpr float kInfinity = std::numeric_limits<float>::infinity();

inline std::size_t saturating_floor(float v) {
  if (!(v > 0)) return 0;
  if (v >= 1e18f) return std::numeric_limits<std::size_t>::max() / 2;
  return static_cast<std::size_t>(std::floor(v));
}

inline std::size_t rows_of(std::size_t width, std::size_t wrap_cols) {
  if (wrap_cols == 0 || width <= wrap_cols) return 1;
  return (width + wrap_cols - 1) / wrap_cols;
}

// The widths kept with an output's lines, when there is one for each line.
inline const LineWidths* kept_widths(const BlockOutput& output) {
  if (!output.widths || !output.lines || output.widths->size() != output.lines->size()) {
    return nullptr;
  }
  return output.widths.get();
}

// Rows of an output's lines, from its kept widths when it has them.
inline std::size_t output_rows(const BlockOutput& output, std::size_t wrap_cols) {
  const LineWidths* widths = kept_widths(output);
  return widths ? wrapped_rows(*widths, wrap_cols) : wrapped_rows(*output.lines, wrap_cols);
}

}  // namespace kelmora::terminal::render
