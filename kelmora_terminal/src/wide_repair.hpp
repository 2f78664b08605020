#pragma once

#include <cstddef>
#include <vector>

#include "kelmora_terminal/grid.hpp"

namespace kelmora_terminal {

// Keeps wide characters whole across the boundary between cells b-1 and b: a spacer whose
// wide character is gone becomes a blank, a wide character that lost its spacer becomes a
// one-column one (keeping its character). A wide cell in the last column has no spacer.
void repair_wide_boundary_slow(std::vector<Cell>& cells, std::size_t b);
inline void repair_wide_boundary(std::vector<Cell>& cells, std::size_t b) {
  if (b >= cells.size()) return;
  const std::uint16_t left = b > 0 ? cells[b - 1].flags : 0;
  if (((cells[b].flags & attr::WIDE_SPACER) | (left & attr::WIDE)) == 0) return;
  repair_wide_boundary_slow(cells, b);
}
// The same for every boundary of a row.
void repair_wide_row(std::vector<Cell>& cells);

}  // namespace kelmora_terminal
