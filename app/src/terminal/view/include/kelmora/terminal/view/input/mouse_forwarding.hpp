#pragma once

// Mouse input for a program that asked for mouse reports: window positions become cells
// of the grid it draws, every press that was reported is matched by one release, and wheel
// movement in pixels becomes whole lines, once, with the rest kept for the next event.

#include <cstdint>
#include <optional>

#include "pembraui_core/core/input.hpp"

namespace kelmora::terminal::view {

// Where the program's grid sits in the window.
struct GridPlacement {
  pembraui_core::core::Vector2F origin{0, 0};  // top left of the grid element
  float padding_left = 0;
  float padding_top = 0;
  float cell_width = 1;
  float cell_height = 1;
  std::uint16_t cols = 1;
  std::uint16_t rows = 1;
};

struct GridCell {
  std::uint64_t column = 0;
  std::uint64_t row = 0;
  friend bool operator==(const GridCell&, const GridCell&) = default;
};

// The cell under `position`, held to the grid's edges (a drag past an edge stays on the
// last cell, as the program expects).
GridCell cell_at(const GridPlacement& grid, pembraui_core::core::Vector2F position);

// The press a program was told about, so that its release is told too.
struct ForwardedPress {
  std::uint8_t button = 0;
  GridCell cell;
};

// Pixels of wheel movement into lines: whole lines are taken, the rest waits for the
// next event. Positive counts scroll toward the start (wheel up).
class WheelLines {
 public:
  std::int32_t take(float delta_y_px, float line_height);
  void reset() { rest_ = 0; }

 private:
  float rest_ = 0;
};

}  // namespace kelmora::terminal::view
