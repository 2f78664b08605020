#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <utility>

#include "kelmora_terminal/grid.hpp"
#include "row_ops.hpp"

namespace kelmora_terminal {

namespace {

void blank_cells(Row& row, std::size_t from, std::size_t to) {
  row.drop_extras(from, to);
  fill_cells(row.cells.data() + from, row.cells.data() + to, Cell());
}

}  // namespace

void repair_wide_boundary_slow(Row& row, std::size_t b) {
  std::vector<Cell>& cells = row.cells;
  Cell& right = cells[b];
  const bool left_wide = b > 0 && (cells[b - 1].flags & attr::WIDE) != 0;
  if ((right.flags & attr::WIDE_SPACER) != 0) {
    if (!left_wide) {
      // A spacer whose character is gone becomes a plain blank in its colours.
      if (right.has_extra()) row.clear_extra(b);
      right.ch = U' ';
      right.flags = 0;
    }
  } else if (left_wide) {
    cells[b - 1].flags &= static_cast<std::uint16_t>(~attr::WIDE);
  }
}

void repair_wide_row(Row& row) {
  for (std::size_t b = 0; b < row.cells.size(); ++b) repair_wide_boundary(row, b);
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
  for (Row& row : rows_) {
    blank_cells(row, 0, cols_);
    row.size = LineSize::Normal;
    row.known_blank_ = false;  // the wrapped flags stay
    row.blank_from_ = 0;
  }
  saved_cursor_.reset();
  cursor_row_ = 0;
  cursor_col_ = 0;
  top_ = 0;
  bottom_ = row_count_ - 1;
  wrap_pending_ = false;
  reset_tab_stops();
  autowrap_ = true;
  scrollback_.clear();
  any_sized_rows_ = false;
}

void Grid::set_cursor(std::size_t row, std::size_t col) {
  cursor_row_ = std::min(row, row_count_ - 1);
  cursor_col_ = std::min(col, line_width(cursor_row_) - 1);
  wrap_pending_ = false;
}

void Grid::set_line_size(LineSize size) {
  if (size != LineSize::Normal) any_sized_rows_ = true;
  line(cursor_row_).size = size;
  fit_cursor_to_line();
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

void write_cell(Row& row, std::size_t col, char32_t c, const Pen& pen, std::uint16_t flags) {
  Cell& cell = row.cells[col];
  if (cell.has_extra()) row.clear_extra(col);
  cell.fg = pen.fg;
  cell.bg = pen.bg;
  cell.ch = c;
  cell.flags = static_cast<std::uint16_t>((pen.flags & attr::VISIBLE_MASK) | flags);
  if (pen.underline_color) row.ensure_extra(col).underline_color = pen.underline_color;
}

// Keeps the wide characters around cells [from, to) whole before those cells are
// overwritten (the old cells are read before any store, so nothing waits on a store).
void prepare_overwrite(Row& row, std::size_t from, std::size_t to) {
  std::vector<Cell>& cells = row.cells;
  if (from > 0 && (cells[from].flags & attr::WIDE_SPACER) != 0) {
    cells[from - 1].flags &= static_cast<std::uint16_t>(~attr::WIDE);
  }
  if (to < cells.size() && (cells[to].flags & attr::WIDE_SPACER) != 0) {
    if (cells[to].has_extra()) row.clear_extra(to);
    cells[to].ch = U' ';
    cells[to].flags = 0;
  }
}

// Writes one whole cell in a single store.
void store_cell(Row& row, std::size_t col, char32_t c, const Pen& pen, std::uint16_t flags) {
  Cell& cell = row.cells[col];
  if (cell.has_extra()) row.clear_extra(col);
  const Cell value{pen.fg, pen.bg, c,
                   static_cast<std::uint16_t>((pen.flags & attr::VISIBLE_MASK) | flags)};
  std::memcpy(static_cast<void*>(&cell), &value, sizeof(Cell));
  if (pen.underline_color) row.ensure_extra(col).underline_color = pen.underline_color;
}

}  // namespace

void Grid::line_feed(const Pen& pen) {
  if (cursor_row_ == bottom_) {
    scroll_up(1, pen);
  } else if (cursor_row_ + 1 < row_count_) {
    ++cursor_row_;
  }
}

void Grid::wrap_to_next_line(const Pen& pen) {
  print_line(cursor_row_).wrapped = true;
  line_feed(pen);
  cursor_col_ = 0;
  wrap_pending_ = false;
}

void Grid::write_char(char32_t c, const Pen& pen, bool insert) {
  const int width = char_width(c);
  // A mark belongs to the character printed last: the cursor cell while a wrap is pending,
  // else the cell left of the cursor; a spacer hands it to its wide character.
  const auto last_printed = [&] {
    std::size_t col = wrap_pending_ ? cursor_col_ : (cursor_col_ == 0 ? 0 : cursor_col_ - 1);
    const Row& row = std::as_const(*this).line(cursor_row_);
    if (col > 0 && (row.cells[col].flags & attr::WIDE_SPACER) != 0) --col;
    return col;
  };
  const auto add_mark = [&](std::size_t col) {
    CellExtra& extra = line(cursor_row_).ensure_extra(col);
    if (extra.combining.size() < CellExtra::kMaxCombiningMarks) extra.combining.push_back(c);
  };
  if (width == 0) {
    add_mark(last_printed());
    return;
  }
  if (may_join_cluster(c) && (wrap_pending_ || cursor_col_ > 0)) {
    // The people of a joined emoji sequence and a skin tone share their first pictograph's
    // cell rather than each taking cells of their own.
    const std::size_t col = last_printed();
    const Row& row = std::as_const(*this).line(cursor_row_);
    const CellExtra* extra = row.extra(col);
    const char32_t base = row.cells[col].ch;
    const char32_t last = extra && !extra->combining.empty() ? extra->combining.back() : base;
    if (joins_cluster(base, last, c)) {
      add_mark(col);
      return;
    }
  }
  if (wrap_pending_ && autowrap_) wrap_to_next_line(pen);
  std::size_t line_end = fit_cursor_to_line();
  if (width == 2 && autowrap_ && cursor_col_ + 1 >= line_end) {
    Row& row = line(cursor_row_);
    write_cell(row, cursor_col_, U' ', Pen{pen.fg, pen.bg, std::nullopt, 0}, attr::WRAP_PAD);
    repair_wide_boundary(row, cursor_col_);
    // On a double-width row the grid goes on past the line's end.
    repair_wide_boundary(row, cursor_col_ + 1);
    wrap_to_next_line(pen);
    line_end = fit_cursor_to_line();
  }
  if (insert) insert_chars(static_cast<std::size_t>(width), pen);
  if (width == 2) {
    Row& row = line(cursor_row_);
    const std::size_t col = cursor_col_;
    const std::size_t end = std::min(col + 2, cols_);
    prepare_overwrite(row, col, end);
    store_cell(row, col, c, pen, attr::WIDE);
    if (col + 1 < cols_)
      store_cell(row, col + 1, U' ', Pen{pen.fg, pen.bg, std::nullopt, 0}, attr::WIDE_SPACER);
    cursor_col_ = col + 2;
    if (cursor_col_ >= line_end) {
      wrap_pending_ = true;
      cursor_col_ = line_end - 1;
    }
    return;
  }
  Row& row = line(cursor_row_);
  const std::size_t col = cursor_col_;
  prepare_overwrite(row, col, col + 1);
  store_cell(row, col, c, pen, 0);
  if (col + 1 < line_end) {
    ++cursor_col_;
  } else {
    wrap_pending_ = true;
  }
}

void Grid::write_ascii(std::span<const std::uint8_t> text, const Pen& pen) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  const Cell model{pen.fg, pen.bg, 0, static_cast<std::uint16_t>(pen.flags & attr::VISIBLE_MASK)};
  while (i < n) {
    if (wrap_pending_ && autowrap_) wrap_to_next_line(pen);
    const std::size_t line_end = fit_cursor_to_line();
    Row& row = print_line(cursor_row_);
    const std::size_t start = cursor_col_;
    const std::size_t k = std::min(line_end - start, n - i);
    if (pen.underline_color) {
      for (std::size_t j = 0; j < k; ++j) write_cell(row, start + j, text[i + j], pen, 0);
    } else {
      if (!row.extras.empty()) row.drop_extras(start, start + k);
      store_ascii_cells(row.cells.data() + start, text.data() + i, k, model);
    }
    repair_wide_boundary(row, start);
    repair_wide_boundary(row, start + k);
    row.blank_from_ = std::max(row.blank_from_, static_cast<std::uint32_t>(start + k));
    i += k;
    if (start + k < line_end) {
      cursor_col_ = start + k;
      continue;
    }
    cursor_col_ = line_end - 1;
    wrap_pending_ = true;
    if (!autowrap_ && i < n) {
      // Without autowrap every further character lands on the last column: only the
      // final one stays visible.
      write_cell(row, cursor_col_, text[n - 1], pen, 0);
      return;
    }
  }
}

void Grid::stamp_link_left_of_cursor(std::uint32_t link_id) {
  std::size_t col = wrap_pending_ ? cursor_col_ : (cursor_col_ == 0 ? 0 : cursor_col_ - 1);
  Row& row = line(cursor_row_);
  if (col > 0 && (row.cells[col].flags & attr::WIDE_SPACER) != 0) --col;
  if (link_id == 0 && !row.cells[col].has_extra()) return;
  row.ensure_extra(col).link_id = link_id;
  row.drop_empty_extra(col);
}

void Grid::fill_alignment_pattern() {
  for (Row& row : rows_) {
    row.clear();
    row.known_blank_ = false;
    row.blank_from_ = Row::kUnknownExtent;
    for (Cell& cell : row.cells) cell.ch = U'E';
  }
  top_ = 0;
  bottom_ = row_count_ - 1;
  set_cursor(0, 0);
}

// --- editing ----------------------------------------------------------------------------

void Grid::erase_range(Row& row, std::size_t from, std::size_t to, const Pen& pen) {
  to = std::min(to, cols_);
  if (from >= to) return;
  // Erased cells take the pen's colours only: an inverse or underlined pen must not paint
  // bars over what it erases.
  row.drop_extras(from, to);
  fill_cells(row.cells.data() + from, row.cells.data() + to, Cell::blank_with(pen));
  repair_wide_boundary(row, from);
  repair_wide_boundary(row, to);
}

namespace {

// Moves the extra records of the cells at or right of `from` by `delta` columns.
void shift_extras(Row& row, std::size_t from, std::ptrdiff_t delta) {
  for (ColumnExtra& e : row.extras) {
    if (e.col >= from)
      e.col = static_cast<std::uint32_t>(static_cast<std::ptrdiff_t>(e.col) + delta);
  }
}

}  // namespace

void Grid::insert_chars(std::size_t n, const Pen& pen) {
  Row& row = line(cursor_row_);
  std::vector<Cell>& cells = row.cells;
  const std::size_t c = cursor_col_;
  n = std::min(n, cols_ - c);
  if (n == 0) return;
  row.drop_extras(cols_ - n, cols_);
  shift_extras(row, c, static_cast<std::ptrdiff_t>(n));
  std::move_backward(cells.begin() + static_cast<std::ptrdiff_t>(c),
                     cells.end() - static_cast<std::ptrdiff_t>(n), cells.end());
  fill_cells(cells.data() + c, cells.data() + c + n, Cell::blank_with(pen));
  repair_wide_boundary(row, c);
  repair_wide_boundary(row, c + n);
}

void Grid::delete_chars(std::size_t n, const Pen& pen) {
  Row& row = line(cursor_row_);
  std::vector<Cell>& cells = row.cells;
  const std::size_t c = cursor_col_;
  n = std::min(n, cols_ - c);
  if (n == 0) return;
  row.drop_extras(c, c + n);
  shift_extras(row, c + n, -static_cast<std::ptrdiff_t>(n));
  std::move(cells.begin() + static_cast<std::ptrdiff_t>(c + n), cells.end(),
            cells.begin() + static_cast<std::ptrdiff_t>(c));
  fill_cells(cells.data() + cols_ - n, cells.data() + cols_, Cell::blank_with(pen));
  repair_wide_boundary(row, c);
  repair_wide_boundary(row, cols_ - n);
}

void Grid::erase_chars(std::size_t n, const Pen& pen) {
  erase_range(line(cursor_row_), cursor_col_, cursor_col_ + std::min(n, cols_), pen);
}

void Grid::erase_in_line(std::uint16_t mode, const Pen& pen) {
  Row& row = line(cursor_row_);
  // A row whose end is erased no longer goes on in the next one: what is written on it
  // afterwards ends there, and a reflow must not join it to the row below.
  switch (mode) {
    case 0:
      erase_range(row, cursor_col_, cols_, pen);
      row.wrapped = false;
      break;
    case 1:
      erase_range(row, 0, cursor_col_ + 1, pen);
      break;
    case 2:
      erase_range(row, 0, cols_, pen);
      row.wrapped = false;
      break;
    default:
      break;
  }
}

void Grid::erase_in_display(std::uint16_t mode, const Pen& pen) {
  // Rows erased whole become single width again, and rows whose end is erased go on in the
  // next row no more (as for erase_in_line).
  auto erase_row = [&](Row& row) {
    erase_range(row, 0, cols_, pen);
    row.size = LineSize::Normal;
    row.wrapped = false;
  };
  switch (mode) {
    case 0:
      erase_range(line(cursor_row_), cursor_col_, cols_, pen);
      line(cursor_row_).wrapped = false;
      for (std::size_t r = cursor_row_ + 1; r < row_count_; ++r) erase_row(line(r));
      break;
    case 1:
      for (std::size_t r = 0; r < cursor_row_; ++r) erase_row(line(r));
      erase_range(line(cursor_row_), 0, cursor_col_ + 1, pen);
      break;
    case 2:
    case 3:
      for (Row& row : rows_) {
        row.known_blank_ = false;
        row.blank_from_ = Row::kUnknownExtent;
        erase_row(row);
      }
      break;
    default:
      break;
  }
}

namespace {
// A reused row keeps its storage while that holds at most twice what the line needs, plus
// this many cells: lines of about the same length reuse rows without reallocating, and no
// row keeps much more than half of its storage unused.
constexpr std::size_t kArchiveSlackCells = 32;
// Spare rows kept beyond one trim of the scrollback (an eighth of its limit).
constexpr std::size_t kSpareSlack = 512;
// How many of the sizes just below a line's are looked at when no larger spare fits it.
constexpr std::size_t kSmallerSpareSearch = 4;

bool storage_fits(const Row& row, std::size_t used) {
  const std::size_t capacity = row.cells.capacity();
  return capacity >= used && capacity <= 2 * used + kArchiveSlackCells;
}

}  // namespace

void Grid::add_spare_rows(std::vector<Row> rows) {
  // Rows from the scrollback's last trim go in first, under their limit; the rows handed
  // over are all kept.
  sort_in_spares(scrollback_.limit() / 8 + kSpareSlack);
  spare_rows_ = std::move(rows);
  sort_in_spares(static_cast<std::size_t>(-1));
}

void Grid::sort_in_spares(std::size_t max_spares) {
  if (spare_rows_.empty()) return;
  if (spares_by_size_.empty()) {
    spares_by_size_.resize(kSpareSizes + 1);
    spare_sizes_held_.assign((kSpareSizes + 64) / 64, 0);
  }
  // A row without storage saves nothing.
  for (Row& row : spare_rows_) {
    if (spare_count_ >= max_spares) break;
    if (row.cells.capacity() == 0) continue;
    const std::size_t size = std::min(row.cells.size(), kSpareSizes);
    spares_by_size_[size].push_back(std::move(row));
    spare_sizes_held_[size / 64] |= std::uint64_t{1} << (size % 64);
    ++spare_count_;
  }
  spare_rows_.clear();
}

std::vector<Cell> Grid::take_spare_cells(std::size_t used) {
  // About one trim's worth of the scrollback is kept.
  sort_in_spares(scrollback_.limit() / 8 + kSpareSlack);
  if (spare_count_ == 0) return {};
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // The first size held at or above `size`, or past the last size when none is.
  auto next_held = [&](std::size_t size) {
    while (size <= kSpareSizes) {
      const std::uint64_t above = spare_sizes_held_[size / 64] >> (size % 64);
      if (above != 0) return size + static_cast<std::size_t>(std::countr_zero(above));
      size = (size / 64 + 1) * 64;
    }
    return kSpareSizes + 1;
  };
  // The last size held at or below `size`, or kNone.
  auto previous_held = [&](std::size_t size) {
    for (;;) {
      const std::size_t bit = size % 64;
      const std::uint64_t mask =
          bit == 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << (bit + 1)) - 1;
      const std::uint64_t below = spare_sizes_held_[size / 64] & mask;
      if (below != 0) return size - bit + 63 - static_cast<std::size_t>(std::countl_zero(below));
      if (size < 64) return kNone;
      size -= bit + 1;
    }
  };
  auto take = [&](std::size_t size) {
    std::vector<Row>& spares = spares_by_size_[size];
    std::vector<Cell> kept = std::move(spares.back().cells);
    spares.pop_back();
    --spare_count_;
    if (spares.empty()) {
      spare_sizes_held_[size / 64] &= ~(std::uint64_t{1} << (size % 64));
    } else {
      // The next line of this length looks at the next spare: it came in with the last
      // trim, long ago.
      __builtin_prefetch(&spares.back());
      __builtin_prefetch(reinterpret_cast<const char*>(&spares.back()) + sizeof(Row) - 1);
    }
    return kept;
  };
  // The smallest spare holding at least the line's cells: the copy only overwrites cells.
  // Storage beyond twice the line never fits, so the search stops there.
  const std::size_t first = std::min(used, kSpareSizes);
  const std::size_t last = std::min(2 * used + kArchiveSlackCells, kSpareSizes);
  for (std::size_t size = next_held(first); size <= last; size = next_held(size + 1)) {
    const Row& spare = spares_by_size_[size].back();
    if (spare.cells.size() >= used && storage_fits(spare, used)) return take(size);
  }
  // Else one that holds fewer cells but has room for them still saves an allocation.
  std::size_t size = previous_held(first);
  for (std::size_t tries = 0; size != kNone && tries < kSmallerSpareSearch; ++tries) {
    if (storage_fits(spares_by_size_[size].back(), used)) return take(size);
    size = size == 0 ? kNone : previous_held(size - 1);
  }
  // None fits: the largest spare goes anyway and its storage is replaced, so that spares
  // left from lines unlike the present ones are used up rather than held for good.
  return take(previous_held(kSpareSizes));
}

void Grid::archive_row(Row& row, bool clear) {
  if (scrollback_.limit() == 0) {
    if (clear) row.clear();
    return;
  }
  if (row.known_blank_) {
    scrollback_.push_blank(1, &spare_rows_);
    return;
  }
  std::size_t used = row.cells.size();
  if (!row.wrapped) {
    used = row.blank_from();
    while (used > 0 && row.cells[used - 1].is_default_blank()) --used;
  }
  if (row.extras.empty() &&
      scrollback_.push_packed(row.cells.data(), used, row.wrapped, row.size, clear, &spare_rows_)) {
    if (clear) {
      // The archived cells are blanks now, and the cells after them were found to be
      // default blanks already.
      row.blank_from_ = 0;
      row.clear_from(0);
    }
    return;
  }
  // Trailing default blanks have no extra records, so the row's records all stay valid.
  // The scrollback's new row is filled in place: moving a row record in would read what
  // was just stored to it, which waits for the stores to land.
  std::vector<Cell> storage = take_spare_cells(used);
  Row& kept = scrollback_.push_slot(&spare_rows_);
  kept.cells = std::move(storage);
  kept.wrapped = row.wrapped;
  kept.size = row.size;
  // A reused row may have held a much longer line: the scrollback keeps little more than
  // what was written, so its memory follows the text rather than the screen width. The
  // bound grows with the line, not with what the row held before: trimmed rows are reused
  // again and again, and storage they keep once stays with them.
  std::size_t reused = 0;
  if (!storage_fits(kept, used)) {
    kept.cells =
        std::vector<Cell>(row.cells.begin(), row.cells.begin() + static_cast<std::ptrdiff_t>(used));
  } else {
    // The cells the spare already holds are overwritten; the rest are appended, so no cell
    // is made only to be overwritten.
    reused = std::min(kept.cells.size(), used);
    kept.cells.resize(reused);
    kept.cells.insert(kept.cells.end(), row.cells.begin() + static_cast<std::ptrdiff_t>(reused),
                      row.cells.begin() + static_cast<std::ptrdiff_t>(used));
  }
  kept.extras = std::move(row.extras);
  row.extras.clear();
  Cell* const archived = kept.cells.data();
  if (clear) {
    move_to_archive(archived, row.cells.data(), reused);
    // The cells after the archived ones were found to be default blanks already.
    row.blank_from_ = static_cast<std::uint32_t>(used);
    row.clear_from(reused);
  } else {
    copy_to_archive(archived, row.cells.data(), reused);
  }
}

void Grid::normalize_rows() {
  if (ring_start_ == 0) return;
  std::rotate(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(ring_start_), rows_.end());
  ring_start_ = 0;
}

namespace {

// Rotates rows [lo, hi] by k and blanks the k rows that came in: at the front when
// `toward_end` (rows move down), else at the back. k is at most the range's height, so the
// cost follows the screen, never the count asked for.
void shift_rows(std::vector<Row>& rows, std::size_t lo, std::size_t hi, std::size_t k,
                bool toward_end, const Cell& blank) {
  const std::size_t len = hi - lo + 1;
  k = std::min(k, len);
  if (k == 0) return;
  const auto first = rows.begin() + static_cast<std::ptrdiff_t>(lo);
  const auto last = rows.begin() + static_cast<std::ptrdiff_t>(hi) + 1;
  if (toward_end) {
    std::rotate(first, last - static_cast<std::ptrdiff_t>(k), last);
    for (std::size_t i = 0; i < k; ++i) rows[lo + i].clear(blank);
  } else {
    std::rotate(first, first + static_cast<std::ptrdiff_t>(k), last);
    for (std::size_t i = 0; i < k; ++i) rows[hi - i].clear(blank);
  }
}

}  // namespace

void Grid::scroll_up(std::size_t n, const Pen& pen) {
  n = std::min(n, bottom_ - top_ + 1);
  if (n == 0) return;
  const Cell blank = Cell::blank_with(pen);
  if (top_ == 0 && bottom_ == row_count_ - 1) {
    // The whole screen scrolls: each top row's content goes to the scrollback and the row
    // itself, cleared, becomes the bottom row by turning the ring. Runs of rows known to be
    // blank go to the scrollback in one step and need no clearing.
    std::size_t blank_run = 0;
    for (std::size_t i = 0; i < n; ++i) {
      Row& out = rows_[ring_index(0)];
      if (out.known_blank_) {
        ++blank_run;
        if (!blank.is_default_blank()) out.clear(blank);
      } else {
        if (blank_run != 0) scrollback_.push_blank(blank_run, &spare_rows_);
        blank_run = 0;
        if (blank.is_default_blank()) {
          archive_row(out, true);
        } else {
          archive_row(out);
          out.clear(blank);
        }
      }
      ring_start_ = ring_start_ + 1 == row_count_ ? 0 : ring_start_ + 1;
    }
    scrollback_.push_blank(blank_run, &spare_rows_);
    return;
  }
  normalize_rows();
  // Rows leaving a region at the top of the screen still reach the scrollback.
  if (top_ == 0) {
    for (std::size_t i = 0; i < n; ++i) archive_row(rows_[i]);
  }
  shift_rows(rows_, top_, bottom_, n, false, blank);
}

void Grid::scroll_down(std::size_t n, const Pen& pen) {
  normalize_rows();
  shift_rows(rows_, top_, bottom_, n, true, Cell::blank_with(pen));
}

// Each step drops one row and adds a blank one; the rows between the cursor row and the
// bottom margin move, on whichever side of it the cursor row lies.
void Grid::insert_lines(std::size_t n, const Pen& pen) {
  normalize_rows();
  if (cursor_row_ <= bottom_) {
    shift_rows(rows_, cursor_row_, bottom_, n, true, Cell::blank_with(pen));
  } else {
    shift_rows(rows_, bottom_, cursor_row_, n, false, Cell::blank_with(pen));
  }
}

void Grid::delete_lines(std::size_t n, const Pen& pen) {
  normalize_rows();
  if (cursor_row_ <= bottom_) {
    shift_rows(rows_, cursor_row_, bottom_, n, false, Cell::blank_with(pen));
  } else {
    shift_rows(rows_, bottom_, cursor_row_, n, true, Cell::blank_with(pen));
  }
}

void Grid::scroll_left(std::size_t n, const Pen& pen) {
  n = std::min(n, cols_);
  if (n == 0) return;
  const Cell blank = Cell::blank_with(pen);
  for (std::size_t r = top_; r <= bottom_; ++r) {
    Row& row = line(r);
    std::vector<Cell>& cells = row.cells;
    row.drop_extras(0, n);
    shift_extras(row, n, -static_cast<std::ptrdiff_t>(n));
    std::move(cells.begin() + static_cast<std::ptrdiff_t>(n), cells.end(), cells.begin());
    fill_cells(cells.data() + cols_ - n, cells.data() + cols_, blank);
    repair_wide_boundary(row, 0);
    repair_wide_boundary(row, cols_ - n);
  }
}

void Grid::scroll_right(std::size_t n, const Pen& pen) {
  n = std::min(n, cols_);
  if (n == 0) return;
  const Cell blank = Cell::blank_with(pen);
  for (std::size_t r = top_; r <= bottom_; ++r) {
    Row& row = line(r);
    std::vector<Cell>& cells = row.cells;
    row.drop_extras(cols_ - n, cols_);
    shift_extras(row, 0, static_cast<std::ptrdiff_t>(n));
    std::move_backward(cells.begin(), cells.end() - static_cast<std::ptrdiff_t>(n), cells.end());
    fill_cells(cells.data(), cells.data() + n, blank);
    repair_wide_boundary(row, n);
    // A wide character whose second half went past the edge is gone, not cut in two.
    Cell& last = cells[cols_ - 1];
    if ((last.flags & attr::WIDE) != 0) {
      if (last.has_extra()) row.clear_extra(cols_ - 1);
      last.ch = U' ';
      last.flags = 0;
    }
  }
}

void Grid::tab_forward(std::size_t n) {
  const std::size_t line_end = fit_cursor_to_line();
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t next = cursor_col_ + 1;
    while (next < line_end && tab_stops_[next] == 0) ++next;
    if (next >= line_end) next = line_end - 1;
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
    Row row = scrollback_.at(i).to_row();
    if (row.cells.size() < cols_) row.cells.resize(cols_);
    return row;
  }
  if (i - count < row_count_) return line(i - count);
  return std::nullopt;
}

std::vector<StyledLine> Grid::visible_lines() const {
  std::vector<StyledLine> out;
  out.reserve(row_count_);
  for (std::size_t r = 0; r < row_count_; ++r) out.push_back(line(r).to_styled_line());
  return out;
}

std::vector<StyledLine> Grid::line_range(std::size_t start, std::size_t end) const {
  std::vector<StyledLine> out;
  end = std::min(end, total_lines());
  if (start >= end) return out;
  out.reserve(end - start);
  for (std::size_t i = start; i < end; ++i) out.push_back(line_row(i).to_styled_line());
  return out;
}

}  // namespace kelmora_terminal
