// libFuzzer target over Terminal::process_bytes: feeds the input in chunks (sizes and
// occasional resizes are taken from the input itself) and checks after every chunk that the
// screens stay well formed: cursor inside the grid, every row exactly the grid's width, no
// half of a wide character left alone.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "kelmora_terminal/terminal.hpp"

namespace {

using kelmora_terminal::Cell;
using kelmora_terminal::Grid;
using kelmora_terminal::Row;
using kelmora_terminal::Terminal;
namespace attr = kelmora_terminal::attr;

[[noreturn]] void broken(const char* what, std::size_t where) {
  std::fprintf(stderr, "invariant broken: %s (%zu)\n", what, where);
  std::abort();
}

// Visible rows are exactly `cols` wide; scrollback rows may end early unless wrapped.
void check_row(const Row& row, std::size_t cols, bool archived) {
  if (row.cells.size() > cols) broken("row too wide", row.cells.size());
  if ((!archived || row.wrapped) && row.cells.size() != cols) broken("row width", row.cells.size());
  const std::size_t n = row.cells.size();
  for (std::size_t i = 0; i < row.extras.size(); ++i) {
    if (row.extras[i].col >= n) broken("extra past the end", row.extras[i].col);
    if (i > 0 && row.extras[i - 1].col >= row.extras[i].col) broken("extras out of order", i);
  }
  for (std::size_t c = 0; c < n; ++c) {
    const Cell& cell = row.cells[c];
    if (cell.has_extra() != (row.extra(c) != nullptr)) broken("extra flag", c);
    const bool wide = (cell.flags & attr::WIDE) != 0;
    const bool spacer = (cell.flags & attr::WIDE_SPACER) != 0;
    if (spacer && (wide || c == 0 || (row.cells[c - 1].flags & attr::WIDE) == 0)) {
      broken("lone spacer", c);
    }
    if (wide && c + 1 < cols && (c + 1 >= n || (row.cells[c + 1].flags & attr::WIDE_SPACER) == 0)) {
      broken("wide without spacer", c);
    }
  }
}

void check_grid(const Grid& grid) {
  if (grid.rows() == 0 || grid.cols() == 0) broken("empty grid", 0);
  if (grid.visible_rows().size() != grid.rows()) broken("row count", grid.visible_rows().size());
  if (grid.cursor_row() >= grid.rows()) broken("cursor row", grid.cursor_row());
  if (grid.cursor_col() >= grid.cols()) broken("cursor column", grid.cursor_col());
  if (grid.top() > grid.bottom() || grid.bottom() >= grid.rows()) broken("margins", grid.bottom());
  if (grid.tab_stops().size() != grid.cols()) broken("tab stops", grid.tab_stops().size());
  for (const Row& row : grid.visible_rows()) check_row(row, grid.cols(), false);
  // The newest scrollback rows are the ones the last operations touched.
  const std::size_t n = grid.scrollback().size();
  for (std::size_t i = n > 8 ? n - 8 : 0; i < n; ++i)
    check_row(grid.scrollback().at(i).to_row(), grid.cols(), true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  Terminal term(1 + data[0] % 40, 1 + data[1] % 120, data[2] % 64);
  std::size_t i = 3;
  while (i < size) {
    const std::uint8_t control = data[i++];
    if (control >= 0xF8 && i + 2 <= size) {
      term.resize(data[i] % 50, data[i + 1] % 130);  // 0 is allowed: it is raised to 1
      i += 2;
    } else {
      const std::size_t len = std::min<std::size_t>(1 + control % 97, size - i);
      term.process_bytes(std::span(data + i, len));
      i += len;
    }
    check_grid(term.primary());
    check_grid(term.alternate());
    if (term.events().size() > 256) term.take_events();
  }
  const Grid& primary = term.primary();
  const auto lines = term.primary_line_range(
      primary.total_lines() > 4 ? primary.total_lines() - 4 : 0, primary.total_lines());
  if (lines.size() > 4) broken("line range", lines.size());
  (void)term.alternate().visible_lines();
  return 0;
}
