#include <algorithm>
#include <utility>

#include "kelmora_terminal/grid.hpp"
#include "wide_repair.hpp"

namespace kelmora_terminal {

namespace {

void blank_cells(std::vector<Cell>& cells, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    Cell& cell = cells[i];
    if (cell.extra) cell.extra.reset();
    cell.fg = Color();
    cell.bg = Color();
    cell.ch = U' ';
    cell.flags = 0;
  }
}

void blank_row_in_place(Row& row) {
  blank_cells(row.cells, 0, row.cells.size());
  row.wrapped = false;
}

}  // namespace

void repair_wide_boundary_slow(std::vector<Cell>& cells, std::size_t b) {
  Cell& right = cells[b];
  const bool left_wide = b > 0 && (cells[b - 1].flags & attr::WIDE) != 0;
  if ((right.flags & attr::WIDE_SPACER) != 0) {
    if (!left_wide) {
      // A spacer whose character is gone becomes a plain blank in its colours.
      right.ch = U' ';
      right.flags = 0;
      right.extra.reset();
    }
  } else if (left_wide) {
    cells[b - 1].flags &= static_cast<std::uint16_t>(~attr::WIDE);
  }
}

void repair_wide_row(std::vector<Cell>& cells) {
  for (std::size_t b = 0; b < cells.size(); ++b) repair_wide_boundary(cells, b);
}

Grid::Grid(std::size_t rows, std::size_t cols, std::size_t scrollback_limit)
    : scrollback_(scrollback_limit),
      cols_(std::max<std::size_t>(cols, 1)),
      row_count_(std::max<std::size_t>(rows, 1)) {
  rows_.assign(row_count_, Row(cols_));
  bottom_ = row_count_ - 1;
  reset_tab_stops();
}

void Grid::reset_tab_stops() {
  tab_stops_.assign(cols_, 0);
  for (std::size_t c = 0; c < cols_; c += 8) tab_stops_[c] = 1;
}

Row Grid::blank_row() const {
  return Row(cols_);
}

void Grid::reset() {
  for (Row& row : rows_) blank_cells(row.cells, 0, cols_);
  saved_cursor_.reset();
  cursor_row_ = 0;
  cursor_col_ = 0;
  top_ = 0;
  bottom_ = row_count_ - 1;
  wrap_pending_ = false;
  reset_tab_stops();
  autowrap_ = true;
  scrollback_.clear();
}

void Grid::set_cursor(std::size_t row, std::size_t col) {
  cursor_row_ = std::min(row, row_count_ - 1);
  cursor_col_ = std::min(col, cols_ - 1);
  wrap_pending_ = false;
}

void Grid::set_margins(std::size_t top, std::size_t bottom) {
  top_ = std::min(top, row_count_ - 1);
  bottom_ = std::clamp(bottom, top_, row_count_ - 1);
}

void Grid::set_tab_stop(std::size_t col) {
  if (col < cols_) tab_stops_[col] = 1;
}

void Grid::clear_tab_stop(std::size_t col) {
  if (col < cols_) tab_stops_[col] = 0;
}

void Grid::clear_all_tab_stops() {
  std::fill(tab_stops_.begin(), tab_stops_.end(), 0);
}

// --- printing ---------------------------------------------------------------------------

namespace {

void write_cell(Cell& cell, char32_t c, const Pen& pen, std::uint16_t extra_flags) {
  cell.fg = pen.fg;
  cell.bg = pen.bg;
  cell.ch = c;
  cell.flags = static_cast<std::uint16_t>((pen.flags & attr::VISIBLE_MASK) | extra_flags);
  if (pen.underline_color) {
    if (!cell.extra) cell.extra = std::make_unique<CellExtra>();
    *cell.extra = CellExtra{};
    cell.extra->underline_color = pen.underline_color;
    cell.flags |= attr::HAS_EXTRA;
  } else {
    cell.extra.reset();
  }
}

}  // namespace

void Grid::line_feed() {
  if (cursor_row_ == bottom_) {
    scroll_up(1);
  } else if (cursor_row_ + 1 < row_count_) {
    ++cursor_row_;
  }
}

void Grid::wrap_to_next_line() {
  rows_[cursor_row_].wrapped = true;
  line_feed();
  cursor_col_ = 0;
  wrap_pending_ = false;
}

void Grid::write_char(char32_t c, const Pen& pen) {
  const int width = char_width(c);
  if (width == 0) {
    // The mark belongs to the character printed last: the cursor cell while a wrap is
    // pending, else the cell left of the cursor; a spacer hands it to its wide character.
    std::size_t col = wrap_pending_ ? cursor_col_ : (cursor_col_ == 0 ? 0 : cursor_col_ - 1);
    std::vector<Cell>& cells = rows_[cursor_row_].cells;
    if (col > 0 && (cells[col].flags & attr::WIDE_SPACER) != 0) --col;
    CellExtra& extra = cells[col].ensure_extra();
    if (extra.combining.size() < CellExtra::kMaxCombiningMarks) extra.combining.push_back(c);
    return;
  }
  if (wrap_pending_ && autowrap_) wrap_to_next_line();
  if (width == 2) {
    if (autowrap_ && cursor_col_ + 1 >= cols_) {
      std::vector<Cell>& cells = rows_[cursor_row_].cells;
      cells[cursor_col_] = Cell::blank_with(pen);
      cells[cursor_col_].flags = attr::WRAP_PAD;
      repair_wide_boundary(cells, cursor_col_);
      wrap_to_next_line();
    }
    std::vector<Cell>& cells = rows_[cursor_row_].cells;
    const std::size_t col = cursor_col_;
    write_cell(cells[col], c, pen, attr::WIDE);
    if (col + 1 < cols_) {
      Cell& spacer = cells[col + 1];
      spacer.extra.reset();
      spacer.fg = pen.fg;
      spacer.bg = pen.bg;
      spacer.ch = U' ';
      spacer.flags = attr::WIDE_SPACER;
    }
    repair_wide_boundary(cells, col);
    repair_wide_boundary(cells, col + 2);
    cursor_col_ = col + 2;
    if (cursor_col_ >= cols_) {
      wrap_pending_ = true;
      cursor_col_ = cols_ - 1;
    }
    return;
  }
  std::vector<Cell>& cells = rows_[cursor_row_].cells;
  const std::size_t col = cursor_col_;
  write_cell(cells[col], c, pen, 0);
  repair_wide_boundary(cells, col);
  repair_wide_boundary(cells, col + 1);
  if (col + 1 < cols_) {
    ++cursor_col_;
  } else {
    wrap_pending_ = true;
  }
}

void Grid::write_ascii(std::span<const std::uint8_t> text, const Pen& pen) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  const Color fg = pen.fg;
  const Color bg = pen.bg;
  const std::uint16_t flags = pen.flags & attr::VISIBLE_MASK;
  while (i < n) {
    if (wrap_pending_) {
      if (!autowrap_) {
        // Without autowrap every further character lands on the last column: only the
        // final one stays visible.
        std::vector<Cell>& cells = rows_[cursor_row_].cells;
        write_cell(cells[cursor_col_], text[n - 1], pen, 0);
        repair_wide_boundary(cells, cursor_col_);
        return;
      }
      wrap_to_next_line();
    }
    std::vector<Cell>& cells = rows_[cursor_row_].cells;
    const std::size_t start = cursor_col_;
    const std::size_t k = std::min(cols_ - start, n - i);
    if (pen.underline_color) {
      for (std::size_t j = 0; j < k; ++j) write_cell(cells[start + j], text[i + j], pen, 0);
    } else {
      Cell* cell = cells.data() + start;
      const std::uint8_t* src = text.data() + i;
      for (std::size_t j = 0; j < k; ++j, ++cell) {
        if (cell->extra) cell->extra.reset();
        cell->fg = fg;
        cell->bg = bg;
        cell->ch = src[j];
        cell->flags = flags;
      }
    }
    repair_wide_boundary(cells, start);
    repair_wide_boundary(cells, start + k);
    i += k;
    if (start + k < cols_) {
      cursor_col_ = start + k;
    } else {
      cursor_col_ = cols_ - 1;
      wrap_pending_ = true;
    }
  }
}

void Grid::stamp_link_left_of_cursor(std::uint32_t link_id) {
  std::size_t col = wrap_pending_ ? cursor_col_ : (cursor_col_ == 0 ? 0 : cursor_col_ - 1);
  std::vector<Cell>& cells = rows_[cursor_row_].cells;
  if (col > 0 && (cells[col].flags & attr::WIDE_SPACER) != 0) --col;
  Cell& cell = cells[col];
  if (link_id == 0 && !cell.extra) return;
  cell.ensure_extra().link_id = link_id;
  cell.drop_empty_extra();
}

void Grid::fill_alignment_pattern() {
  for (Row& row : rows_) {
    for (Cell& cell : row.cells) {
      cell = Cell();
      cell.ch = U'E';
    }
    row.wrapped = false;
  }
  top_ = 0;
  bottom_ = row_count_ - 1;
  set_cursor(0, 0);
}

// --- editing ----------------------------------------------------------------------------

void Grid::erase_range(Row& row, std::size_t from, std::size_t to, const Pen& pen) {
  to = std::min(to, cols_);
  if (from >= to) return;
  for (std::size_t i = from; i < to; ++i) row.cells[i].erase(pen);
  repair_wide_boundary(row.cells, from);
  repair_wide_boundary(row.cells, to);
}

void Grid::insert_chars(std::size_t n, const Pen& pen) {
  std::vector<Cell>& cells = rows_[cursor_row_].cells;
  const std::size_t c = cursor_col_;
  n = std::min(n, cols_ - c);
  if (n == 0) return;
  std::move_backward(cells.begin() + static_cast<std::ptrdiff_t>(c),
                     cells.end() - static_cast<std::ptrdiff_t>(n), cells.end());
  for (std::size_t i = c; i < c + n; ++i) cells[i] = Cell::blank_with(pen);
  repair_wide_boundary(cells, c);
  repair_wide_boundary(cells, c + n);
}

void Grid::delete_chars(std::size_t n, const Pen& pen) {
  std::vector<Cell>& cells = rows_[cursor_row_].cells;
  const std::size_t c = cursor_col_;
  n = std::min(n, cols_ - c);
  if (n == 0) return;
  std::move(cells.begin() + static_cast<std::ptrdiff_t>(c + n), cells.end(),
            cells.begin() + static_cast<std::ptrdiff_t>(c));
  for (std::size_t i = cols_ - n; i < cols_; ++i) cells[i] = Cell::blank_with(pen);
  repair_wide_boundary(cells, c);
  repair_wide_boundary(cells, cols_ - n);
}

void Grid::erase_chars(std::size_t n, const Pen& pen) {
  erase_range(rows_[cursor_row_], cursor_col_, cursor_col_ + std::min(n, cols_), pen);
}

void Grid::erase_in_line(std::uint16_t mode, const Pen& pen) {
  Row& row = rows_[cursor_row_];
  switch (mode) {
    case 0:
      erase_range(row, cursor_col_, cols_, pen);
      break;
    case 1:
      erase_range(row, 0, cursor_col_ + 1, pen);
      break;
    case 2:
      erase_range(row, 0, cols_, pen);
      break;
    default:
      break;
  }
}

void Grid::erase_in_display(std::uint16_t mode, const Pen& pen) {
  switch (mode) {
    case 0:
      erase_range(rows_[cursor_row_], cursor_col_, cols_, pen);
      for (std::size_t r = cursor_row_ + 1; r < row_count_; ++r) {
        erase_range(rows_[r], 0, cols_, pen);
      }
      break;
    case 1:
      for (std::size_t r = 0; r < cursor_row_; ++r) erase_range(rows_[r], 0, cols_, pen);
      erase_range(rows_[cursor_row_], 0, cursor_col_ + 1, pen);
      break;
    case 2:
    case 3:
      for (Row& row : rows_) erase_range(row, 0, cols_, pen);
      break;
    default:
      break;
  }
}

void Grid::archive_row(Row& row) {
  if (scrollback_.limit() == 0) return;
  std::size_t used = row.cells.size();
  if (!row.wrapped) {
    while (used > 0 && row.cells[used - 1].is_default_blank()) --used;
  }
  Row kept;
  kept.wrapped = row.wrapped;
  kept.cells.assign(std::make_move_iterator(row.cells.begin()),
                    std::make_move_iterator(row.cells.begin() + static_cast<std::ptrdiff_t>(used)));
  scrollback_.push(std::move(kept));
}

void Grid::scroll_up_one() {
  // The row leaving the top is copied into the scrollback without its trailing blanks; its
  // own storage, still warm, becomes the new blank row at the bottom.
  const auto first = rows_.begin() + static_cast<std::ptrdiff_t>(top_);
  const auto last = rows_.begin() + static_cast<std::ptrdiff_t>(bottom_) + 1;
  Row out = std::move(*first);
  std::move(first + 1, last, first);
  if (top_ == 0) archive_row(out);
  blank_row_in_place(out);
  rows_[bottom_] = std::move(out);
}

void Grid::scroll_up(std::size_t n) {
  // Rows that are dropped rather than kept make further steps past the region's height
  // change nothing.
  if (top_ != 0 || scrollback_.limit() == 0) n = std::min(n, bottom_ - top_ + 1);
  for (std::size_t i = 0; i < n; ++i) scroll_up_one();
}

void Grid::scroll_down(std::size_t n) {
  const std::size_t height = bottom_ - top_ + 1;
  n = std::min(n, height);
  if (n == 0) return;
  const auto first = rows_.begin() + static_cast<std::ptrdiff_t>(top_);
  const auto last = rows_.begin() + static_cast<std::ptrdiff_t>(bottom_) + 1;
  std::rotate(first, last - static_cast<std::ptrdiff_t>(n), last);
  for (std::size_t i = 0; i < n; ++i) blank_row_in_place(rows_[top_ + i]);
}

namespace {

// Rotates rows [lo, hi] by k and blanks the k rows that came in: at the front when
// `toward_end` (rows move down), else at the back.
void shift_rows(std::vector<Row>& rows, std::size_t lo, std::size_t hi, std::size_t k,
                bool toward_end) {
  const std::size_t len = hi - lo + 1;
  k = std::min(k, len);
  if (k == 0) return;
  const auto first = rows.begin() + static_cast<std::ptrdiff_t>(lo);
  const auto last = rows.begin() + static_cast<std::ptrdiff_t>(hi) + 1;
  if (toward_end) {
    std::rotate(first, last - static_cast<std::ptrdiff_t>(k), last);
    for (std::size_t i = 0; i < k; ++i) blank_row_in_place(rows[lo + i]);
  } else {
    std::rotate(first, first + static_cast<std::ptrdiff_t>(k), last);
    for (std::size_t i = 0; i < k; ++i) blank_row_in_place(rows[hi - i]);
  }
}

}  // namespace

void Grid::insert_lines(std::size_t n) {
  // Each step drops the bottom-margin row and inserts a blank at the cursor row; with the
  // cursor below the margin that shifts the rows between them up instead of down.
  if (cursor_row_ <= bottom_) {
    shift_rows(rows_, cursor_row_, bottom_, n, true);
  } else {
    shift_rows(rows_, bottom_, cursor_row_, n, false);
  }
}

void Grid::delete_lines(std::size_t n) {
  if (cursor_row_ <= bottom_) {
    shift_rows(rows_, cursor_row_, bottom_, n, false);
  } else {
    shift_rows(rows_, bottom_, cursor_row_, n, true);
  }
}

void Grid::tab_forward(std::size_t n) {
  wrap_pending_ = false;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t next = cursor_col_ + 1;
    while (next < cols_ && tab_stops_[next] == 0) ++next;
    if (next >= cols_) next = cols_ - 1;
    if (next == cursor_col_) break;
    cursor_col_ = next;
  }
}

void Grid::tab_backward(std::size_t n) {
  wrap_pending_ = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (cursor_col_ == 0) break;
    std::size_t prev = cursor_col_ - 1;
    while (prev > 0 && tab_stops_[prev] == 0) --prev;
    cursor_col_ = prev;
  }
}

// --- reading ----------------------------------------------------------------------------

std::optional<Row> Grid::line_at(std::size_t i) const {
  const std::size_t count = scrollback_.size();
  if (i < count) {
    Row row = scrollback_.at(i);
    if (row.cells.size() < cols_) row.cells.resize(cols_);
    return row;
  }
  if (i - count < row_count_) return rows_[i - count];
  return std::nullopt;
}

std::vector<StyledLine> Grid::visible_lines() const {
  std::vector<StyledLine> out;
  out.reserve(row_count_);
  for (const Row& row : rows_) out.push_back(row.to_styled_line());
  return out;
}

std::vector<StyledLine> Grid::line_range(std::size_t start, std::size_t end) const {
  std::vector<StyledLine> out;
  end = std::min(end, total_lines());
  if (start >= end) return out;
  out.reserve(end - start);
  const std::size_t count = scrollback_.size();
  for (std::size_t i = start; i < end; ++i) {
    const Row& row = i < count ? scrollback_.at(i) : rows_[i - count];
    out.push_back(row.to_styled_line());
  }
  return out;
}

}  // namespace kelmora_terminal
