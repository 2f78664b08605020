#include <algorithm>
#include <utility>

#include "kelmora_terminal/grid.hpp"
#include "row_ops.hpp"

namespace kelmora_terminal {

namespace {

// One logical line while reflowing: its cells and their extra records, keyed by the
// position in the line.
struct Line {
  std::vector<Cell> cells;
  std::vector<ColumnExtra> extras;

  // The first n cells of a line (a scrollback line is read in place, packed or not).
  void append(const LineRef& line, std::size_t n) {
    const Row* row = line.row();
    if (row == nullptr) {
      line.append_cells(cells, n);
      return;
    }
    for (const ColumnExtra& e : row->extras) {
      if (e.col < n) extras.push_back({static_cast<std::uint32_t>(cells.size() + e.col), e.extra});
    }
    cells.insert(cells.end(), row->cells.begin(),
                 row->cells.begin() + static_cast<std::ptrdiff_t>(n));
  }
};

// Cuts one logical line into rows of `cols` cells. A wide character never straddles two
// rows: a chunk that would end between it and its spacer ends one column early. Records
// the offset in the line at which each produced row starts.
void cut_line(Line& line, std::size_t cols, std::vector<Row>& out,
              std::vector<std::size_t>* starts) {
  const std::vector<Cell>& cells = line.cells;
  if (cells.empty()) {
    if (starts) starts->push_back(0);
    out.emplace_back();
    return;
  }
  std::size_t pos = 0;
  std::size_t next_extra = 0;
  while (pos < cells.size()) {
    std::size_t take = std::min(cols, cells.size() - pos);
    if (take == cols && take > 1 && pos + take < cells.size() &&
        (cells[pos + take - 1].flags & attr::WIDE) != 0) {
      --take;
    }
    if (starts) starts->push_back(pos);
    // Exactly the cells taken: rows that stay in the scrollback keep only what was written.
    Row row;
    row.cells.assign(cells.begin() + static_cast<std::ptrdiff_t>(pos),
                     cells.begin() + static_cast<std::ptrdiff_t>(pos + take));
    while (next_extra < line.extras.size() && line.extras[next_extra].col < pos + take) {
      ColumnExtra& e = line.extras[next_extra++];
      row.extras.push_back({static_cast<std::uint32_t>(e.col - pos), std::move(e.extra)});
    }
    pos += take;
    row.wrapped = pos < cells.size();
    // Wrapped rows are full: a chunk cut short before a wide character ends in a pad cell
    // that the next reflow drops again. The last row is padded only once it is visible.
    if (row.wrapped && row.cells.size() < cols) {
      row.cells.resize(cols);
      row.cells.back().flags = attr::WRAP_PAD;
    }
    repair_wide_row(row);
    // A wide character that arrived without its spacer (it sat in the last column of a
    // narrower screen) is one column wide once a spacer would fit.
    if (row.cells.size() < cols && (row.cells.back().flags & attr::WIDE) != 0) {
      row.cells.back().flags &= static_cast<std::uint16_t>(~attr::WIDE);
    }
    out.push_back(std::move(row));
  }
}

}  // namespace

void Grid::resize(std::size_t rows, std::size_t cols) {
  rows = std::max<std::size_t>(rows, 1);
  cols = std::max<std::size_t>(cols, 1);
  if (cols != cols_) reflow(cols);
  if (rows != row_count_) change_row_count(rows);
}

void Grid::reflow(std::size_t new_cols) {
  normalize_rows();
  const std::size_t old_scrollback = scrollback_.size();
  // The old lines are read in place from a copy (which shares their storage) until the new
  // rows are made: packed lines then are never unpacked into rows of their own.
  const Scrollback old = scrollback_;
  const std::vector<Row> screen = std::move(rows_);
  rows_.clear();
  const std::size_t total = old_scrollback + screen.size();
  auto source = [&](std::size_t i) {
    return i < old_scrollback ? old.at(i) : LineRef(screen[i - old_scrollback]);
  };

  const std::size_t cursor_line_row = old_scrollback + cursor_row_;
  // The cursor's place in its logical line; a pending wrap stands just past the last cell.
  std::size_t cursor_offset = 0;
  std::size_t cursor_out_row = 0;
  std::size_t new_cursor_col = 0;
  bool new_wrap_pending = false;

  std::vector<Row> out;
  out.reserve(total);
  Line line;
  std::vector<std::size_t> starts;
  std::size_t i = 0;
  while (i < total) {
    line.cells.clear();
    line.extras.clear();
    bool has_cursor = false;
    bool ended = false;
    for (; i < total; ++i) {
      if (i == cursor_line_row) {
        has_cursor = true;
        cursor_offset = line.cells.size() + cursor_col_ + (wrap_pending_ ? 1 : 0);
      }
      const LineRef from = source(i);
      std::size_t n = from.width();
      if (from.wrapped && n > 0 && (from.cell(n - 1).flags & attr::WRAP_PAD) != 0) --n;
      line.append(from, n);
      if (!from.wrapped) {
        ended = true;
        ++i;
        break;
      }
    }
    if (ended) {
      // Default blanks have no extra records, so trimming leaves the records valid.
      while (!line.cells.empty() && line.cells.back().is_default_blank()) line.cells.pop_back();
    }
    const std::size_t first_out = out.size();
    if (has_cursor) {
      starts.clear();
      cut_line(line, new_cols, out, &starts);
      std::size_t k = starts.size() - 1;
      while (k > 0 && starts[k] > cursor_offset) --k;
      cursor_out_row = first_out + k;
      new_cursor_col = cursor_offset - starts[k];
      if (new_cursor_col >= new_cols) {
        new_cursor_col = new_cols - 1;
        new_wrap_pending = true;
      }
    } else {
      cut_line(line, new_cols, out, nullptr);
    }
  }

  const std::size_t visible = std::min(row_count_, out.size());
  const std::size_t first_visible = out.size() - visible;
  rows_.reserve(row_count_);
  for (std::size_t r = first_visible; r < out.size(); ++r) {
    out[r].cells.resize(new_cols);
    rows_.push_back(std::move(out[r]));
  }
  out.resize(first_visible);
  scrollback_.set_revision(0);
  scrollback_.rebuild(std::move(out));
  cols_ = new_cols;
  while (rows_.size() < row_count_) rows_.push_back(blank_row());

  cursor_row_ = cursor_out_row >= first_visible ? cursor_out_row - first_visible : 0;
  cursor_row_ = std::min(cursor_row_, row_count_ - 1);
  cursor_col_ = std::min(new_cursor_col, cols_ - 1);
  wrap_pending_ = new_wrap_pending;

  const std::size_t old_cols = tab_stops_.size();
  tab_stops_.resize(cols_, 0);
  for (std::size_t c = old_cols; c < cols_; ++c) {
    if (c % 8 == 0) tab_stops_[c] = 1;
  }
}

void Grid::change_row_count(std::size_t new_rows) {
  normalize_rows();
  if (new_rows > row_count_) {
    std::vector<Row> pulled = scrollback_.take_last(new_rows - row_count_);
    for (Row& row : pulled) {
      if (row.cells.size() != cols_) row.cells.resize(cols_);
    }
    rows_.insert(rows_.begin(), std::make_move_iterator(pulled.begin()),
                 std::make_move_iterator(pulled.end()));
    cursor_row_ += pulled.size();
    while (rows_.size() < new_rows) rows_.push_back(blank_row());
  } else {
    // Blank rows below the cursor go first: the row the cursor stands on (a shell's prompt,
    // which it redraws in place) stays where it is, and a later growth pulls back no blank
    // rows above it.
    std::size_t k = row_count_ - new_rows;
    while (k > 0 && rows_.size() - 1 > cursor_row_ && !rows_.back().wrapped &&
           std::ranges::all_of(rows_.back().cells, &Cell::is_default_blank)) {
      rows_.pop_back();
      --k;
    }
    for (std::size_t r = 0; r < k; ++r) archive_row(rows_[r]);
    rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(k));
    cursor_row_ = cursor_row_ >= k ? cursor_row_ - k : 0;
  }
  row_count_ = new_rows;
  cursor_row_ = std::min(cursor_row_, row_count_ - 1);
  top_ = 0;
  bottom_ = row_count_ - 1;
  if (saved_cursor_) saved_cursor_->row = std::min(saved_cursor_->row, row_count_ - 1);
}

}  // namespace kelmora_terminal
