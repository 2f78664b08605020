#include "kelmora/terminal/view/input/mouse_forwarding.hpp"

#include <algorithm>
#include <cmath>

namespace kelmora::terminal::view {
namespace {

std::uint64_t cell_index(float offset, float side, std::uint16_t count) {
  if (!(side >= 1.0f)) side = 1.0f;
  const float index = std::floor(offset / side);
  if (!(index > 0.0f)) return 0;
  const auto last = static_cast<std::uint64_t>(std::max<std::uint16_t>(count, 1) - 1);
  // Compared as a float first: a pointer far past the grid would not fit the integer.
  if (index >= static_cast<float>(last)) return last;
  return static_cast<std::uint64_t>(index);
}

}  // namespace

GridCell cell_at(const GridPlacement& grid, pembraui_core::core::Vector2F position) {
  return {cell_index(position.x - grid.origin.x - grid.padding_left, grid.cell_width, grid.cols),
          cell_index(position.y - grid.origin.y - grid.padding_top, grid.cell_height, grid.rows)};
}

std::int32_t WheelLines::take(float delta_y_px, float line_height) {
  if (!std::isfinite(delta_y_px)) return 0;
  if (!(line_height >= 1.0f)) line_height = 1.0f;
  rest_ += delta_y_px / line_height;
  const float whole = std::trunc(rest_);
  rest_ -= whole;
  return static_cast<std::int32_t>(std::clamp(whole, -1000.0f, 1000.0f));
}

}  // namespace kelmora::terminal::view
