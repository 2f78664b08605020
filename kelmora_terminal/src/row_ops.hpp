#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kelmora_terminal/grid.hpp"

namespace kelmora_terminal {

// Sets every cell in [first, last) to `value`.
void fill_cells(Cell* first, Cell* last, const Cell& value);

// Writes `count` cells of printable ASCII text in the colours and flags of `model`.
void store_ascii_cells(Cell* out, const std::uint8_t* text, std::size_t count, const Cell& model);

// Copies cells into a scrollback row. Its storage is a spare row's, untouched since that
// line scrolled away thousands of lines ago: streaming stores write it without first
// reading it into the caches, which halves the memory traffic of a scrolled line.
void copy_to_archive(Cell* dst, const Cell* src, std::size_t n);
// The same, leaving the copied cells of `src` default blanks: a scrolled row is read once
// to archive it and clear it.
void move_to_archive(Cell* dst, Cell* src, std::size_t n);
// Orders the streaming stores of copy_to_archive before every later store, so that another
// thread that takes the owner's lock after this thread sees the archived rows. Called once
// at the end of each feed and resize.
void finish_archive_copies();

// Keeps wide characters whole across the boundary between cells b-1 and b: a spacer whose
// wide character is gone becomes a blank, a wide character that lost its spacer becomes a
// one-column one (keeping its character). A wide cell in the last column has no spacer.
void repair_wide_boundary_slow(Row& row, std::size_t b);
inline void repair_wide_boundary(Row& row, std::size_t b) {
  const std::vector<Cell>& cells = row.cells;
  if (b >= cells.size()) return;
  const std::uint16_t left = b > 0 ? cells[b - 1].flags : 0;
  if (((cells[b].flags & attr::WIDE_SPACER) | (left & attr::WIDE)) == 0) return;
  repair_wide_boundary_slow(row, b);
}
// The same for every boundary of a row.
void repair_wide_row(Row& row);

}  // namespace kelmora_terminal
