#pragma once

// Shared helpers of the emulator tests.

#include <string>
#include <string_view>
#include <vector>

#include "kelmora_terminal/terminal.hpp"

namespace kelmora_terminal::testing {

inline void feed(Terminal& term, std::string_view bytes) {
  term.process_bytes(bytes);
}

// The characters of a row as written (spacers shown as nothing), trailing blanks kept.
inline std::string row_chars(const Row& row) {
  std::string out;
  for (std::size_t c = 0; c < row.cells.size(); ++c) {
    if (row.cells[c].flags & attr::WIDE_SPACER) continue;
    row.append_cell_text(c, out);
  }
  return out;
}

// The text of a row with trailing blanks removed.
inline std::string row_text(const Row& row) {
  std::string text = row_chars(row);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}
inline std::string row_text(const LineRef& line) {
  return row_text(line.to_row());
}

inline std::string screen_text(const Grid& grid) {
  std::string out;
  for (const Row& row : grid.visible_rows()) out += row_text(row) + "\n";
  return out;
}

// The invariants every operation keeps; empty when they hold, else what broke.
inline std::string check_invariants(const Grid& grid) {
  if (grid.visible_rows().size() != grid.rows()) return "row count";
  if (grid.cursor_row() >= grid.rows() || grid.cursor_col() >= grid.cols()) return "cursor";
  if (grid.top() > grid.bottom() || grid.bottom() >= grid.rows()) return "margins";
  if (grid.tab_stops().size() != grid.cols()) return "tab stops";
  // Scrollback rows may end early (never when wrapped); visible rows are exactly as wide as
  // the grid.
  auto check_row = [&](const Row& row, bool archived) -> std::string {
    if (row.cells.size() > grid.cols()) return "row too wide";
    if ((!archived || row.wrapped) && row.cells.size() != grid.cols()) return "row width";
    for (std::size_t i = 0; i < row.extras.size(); ++i) {
      if (row.extras[i].col >= row.cells.size()) return "extra past the end";
      if (i > 0 && row.extras[i - 1].col >= row.extras[i].col) return "extras out of order";
    }
    for (std::size_t c = 0; c < row.cells.size(); ++c) {
      const Cell& cell = row.cells[c];
      if (cell.has_extra() != (row.extra(c) != nullptr)) return "extra flag";
      const bool wide = (cell.flags & attr::WIDE) != 0;
      const bool spacer = (cell.flags & attr::WIDE_SPACER) != 0;
      if (wide && spacer) return "wide and spacer";
      if (spacer && (c == 0 || (row.cells[c - 1].flags & attr::WIDE) == 0)) {
        return "lone spacer at " + std::to_string(c);
      }
      if (wide && c + 1 < grid.cols() &&
          (c + 1 >= row.cells.size() || (row.cells[c + 1].flags & attr::WIDE_SPACER) == 0)) {
        return "wide without spacer at " + std::to_string(c);
      }
    }
    return {};
  };
  for (const Row& row : grid.visible_rows()) {
    if (auto e = check_row(row, false); !e.empty()) return e;
  }
  for (std::size_t i = 0; i < grid.scrollback().size(); ++i) {
    if (auto e = check_row(grid.scrollback().at(i).to_row(), true); !e.empty())
      return "scrollback " + e;
  }
  return {};
}

template <typename T>
std::vector<T> events_of(const std::vector<TerminalEvent>& events) {
  std::vector<T> out;
  for (const auto& e : events) {
    if (const T* v = std::get_if<T>(&e)) out.push_back(*v);
  }
  return out;
}

}  // namespace kelmora_terminal::testing
