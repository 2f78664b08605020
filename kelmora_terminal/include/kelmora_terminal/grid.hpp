#pragma once

// One screen of the emulator: visible rows of cells, the scrollback, the cursor, scroll
// margins, the saved cursor and tab stops.
//
// Every operation keeps the row count equal to rows(), every row exactly cols() cells long
// and the cursor inside the screen. A grid has at least one row and one column. A
// two-column character is a WIDE cell followed by its WIDE_SPACER; edits never leave one
// half without the other (a WIDE cell in the last column, where no spacer fits, is the only
// lone half).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kelmora_terminal/index_iterator.hpp"
#include "kelmora_terminal/styled_line.hpp"
#include "kelmora_terminal/types.hpp"

namespace kelmora_terminal {

// Rarely needed per-cell data, kept by the row for the cells that have some.
struct CellExtra {
  // At most kMaxCombiningMarks: further marks on the same cell are dropped so that a flood
  // of combining characters cannot grow one cell without bound.
  std::u32string combining;
  std::optional<Color> underline_color;
  std::uint32_t link_id = 0;  // 0 = no hyperlink

  static constexpr std::size_t kMaxCombiningMarks = 32;

  bool empty() const { return combining.empty() && !underline_color && link_id == 0; }
  friend bool operator==(const CellExtra&, const CellExtra&) = default;
};

// One cell. A plain value: its extra record, when it has one (attr::HAS_EXTRA), lives in
// its Row, so rows are copied, moved and freed without visiting their cells.
struct Cell {
  Color fg;
  Color bg;
  char32_t ch = U' ';
  std::uint16_t flags = 0;

  // A space in the pen's colours with no flags.
  static Cell blank_with(const Pen& pen) { return Cell{pen.fg, pen.bg, U' ', 0}; }

  // A space, default colours, no flags.
  bool is_default_blank() const {
    return ch == U' ' && flags == 0 && fg.is_default() && bg.is_default();
  }
  bool has_extra() const { return (flags & attr::HAS_EXTRA) != 0; }

  friend bool operator==(const Cell&, const Cell&) = default;
};

struct ColumnExtra {
  std::uint32_t col = 0;
  CellExtra extra;
  friend bool operator==(const ColumnExtra&, const ColumnExtra&) = default;
};

// One cache line: scrolling moves rows between the screen, the scrollback and the spares
// many times a line, and a row straddling two lines costs two misses each time.
struct alignas(64) Row {
  std::vector<Cell> cells;
  // The extra records of the cells flagged HAS_EXTRA, ordered by column.
  std::vector<ColumnExtra> extras;
  // The row's text continues on the next row because the cursor wrapped past its end.
  bool wrapped = false;
  LineSize size = LineSize::Normal;

  Row() = default;
  explicit Row(std::size_t cols) : cells(cols), blank_from_(0) {}

  // The extra record of a cell, or null.
  const CellExtra* extra(std::size_t col) const;
  // The extra record of a cell, created (and HAS_EXTRA set) when missing.
  CellExtra& ensure_extra(std::size_t col);
  // Removes a cell's extra record and clears HAS_EXTRA.
  void clear_extra(std::size_t col);
  // Removes the cell's extra record when it holds nothing.
  void drop_empty_extra(std::size_t col);
  // Removes the extra records of the cells in [from, to) (their flags are left alone).
  void drop_extras(std::size_t from, std::size_t to);

  std::optional<Color> underline_color(std::size_t col) const;
  std::uint32_t link_id(std::size_t col) const;
  // Appends a cell's character followed by its combining marks, as UTF-8.
  void append_cell_text(std::size_t col, std::string& out) const;

  // Every cell a default blank, no extras, not wrapped, normal size.
  void clear();
  // The same with every cell `blank`.
  void clear(const Cell& blank);

  StyledLine to_styled_line() const;
  // The same into `out`, whose spans and their text buffers are reused: converting many
  // rows through one line allocates only when a row needs more room than the rows before.
  void to_styled_line(StyledLine& out) const;
  // The row's styled line without a string per span: appends the text of every run to
  // `text` and one record per run to `runs` (a row with no text appends nothing). Rows read
  // one after another into the same buffers allocate only when the buffers grow.
  void append_styled_runs(std::string& text, std::vector<StyledRun>& runs) const;
  // Whether the row's styled line would be blank (StyledLine::is_blank), without making it:
  // only white space, in the default background and without attributes.
  bool is_blank() const;
  friend bool operator==(const Row& a, const Row& b) {
    return a.cells == b.cells && a.extras == b.extras && a.wrapped == b.wrapped && a.size == b.size;
  }

 private:
  friend class Grid;
  static constexpr std::uint32_t kUnknownExtent = static_cast<std::uint32_t>(-1);
  // Every cell from this column on is a default blank (kUnknownExtent: nothing is known).
  // Printing raises it to the end of what it wrote and a clear brings it back to 0, so
  // clearing a row and archiving it touch only the part that was written; every other
  // change makes it unknown.
  std::size_t blank_from() const { return std::min<std::size_t>(blank_from_, cells.size()); }
  // clear() for a row whose cells before `from` are default blanks already.
  void clear_from(std::size_t from);
  std::uint32_t blank_from_ = kUnknownExtent;
  // Set by clear() when every cell is a default blank; the grid drops it on every other
  // change, so scrolling blank rows neither scans nor rewrites them.
  bool known_blank_ = false;
};

// One line of a grid as readers see it: a row of cells in place, or a scrollback line kept
// as one byte a cell (see Scrollback). Either way it reads as the same row. Valid until the
// grid or scrollback it came from next changes.
class LineRef {
 public:
  // Cells [previous run's end, end) of a packed line share these colours and flags.
  struct Run {
    std::uint32_t end = 0;
    Color fg;
    Color bg;
    std::uint16_t flags = 0;
  };

  // A row of cells, read in place: every row is a line.
  LineRef(const Row& row) : wrapped(row.wrapped), size(row.size), row_(&row) {}
  // A packed line: `width` characters, each below 0x80, styled by `runs` (the last ending at
  // `width`; none when `width` is 0).
  LineRef(const char* text, std::size_t width, const Run* runs, bool wrapped, LineSize size)
      : wrapped(wrapped),
        size(size),
        text_(text),
        runs_(runs),
        width_(static_cast<std::uint32_t>(width)) {}

  bool wrapped = false;
  LineSize size = LineSize::Normal;

  // The row in place when the line is kept as cells, else null.
  const Row* row() const { return row_; }
  // The number of cells (a scrollback line may be narrower than the screen).
  std::size_t width() const { return row_ ? row_->cells.size() : width_; }
  Cell cell(std::size_t col) const;
  // A copy as a row of cells.
  Row to_row() const;
  // Appends the first n cells (n at most width()) to `out`.
  void append_cells(std::vector<Cell>& out, std::size_t n) const;

  StyledLine to_styled_line() const;
  void to_styled_line(StyledLine& out) const;
  void append_styled_runs(std::string& text, std::vector<StyledRun>& runs) const;
  bool is_blank() const;

 private:
  void expand_into(Row& out) const;
  // Writes the packed line's first n cells.
  void store_cells(Cell* out, std::size_t n) const;

  const Row* row_ = nullptr;
  const char* text_ = nullptr;
  const Run* runs_ = nullptr;
  std::uint32_t width_ = 0;
};

// The rows that scrolled off the top of a screen, oldest first, up to a line limit.
//
// A row that is not wrapped is kept without its trailing default blanks, so scrollback rows
// may be shorter than the screen is wide (never wider); a wrapped row keeps all its cells.
// Grid::line_at pads its copy to the screen width.
//
// A row whose characters are all below 0x80 and that has no extra records is packed: one
// byte a cell and one record per run of equal colours and flags. Most output is such text,
// and a packed line costs an eighth of its cells' size or less to write and to keep. Other
// rows are kept as cells.
//
// Lines are held in fixed-size chunks shared between copies: copying a Scrollback (for a
// reader) only bumps a reference count, reading by index is constant time, appending and
// trimming the front are amortised constant time, and a chunk is copied only when a shared
// copy is written to.
class Scrollback {
 public:
  explicit Scrollback(std::size_t limit = 0);

  // Appends a row (discarded when the limit is 0). Once the count exceeds limit + limit/8
  // the oldest rows are trimmed back to the limit in one step; when `spares` is given, the
  // trimmed rows that no copy shares are moved there (up to one trim's worth) so that
  // their storage can be reused.
  void push(Row row, std::vector<Row>* spares = nullptr);
  // The same, appending a blank row for the caller to fill in place; the limit must not
  // be 0.
  Row& push_slot(std::vector<Row>* spares = nullptr);
  // Appends the row of `n` cells packed, when it can be (see above); else appends nothing
  // and returns false. With `blank_cells` the cells are left default blanks once packed (and
  // unchanged when they cannot be), read once for both. The limit must not be 0.
  bool push_packed(Cell* cells, std::size_t n, bool wrapped, LineSize size, bool blank_cells,
                   std::vector<Row>* spares = nullptr);
  // Appends n empty rows (blank lines), as n pushes of Row() would.
  void push_blank(std::size_t n, std::vector<Row>* spares = nullptr);
  void clear();
  // Replaces the content with `rows` (oldest first), leaving out the oldest rows beyond the
  // limit (when the limit is not 0); they count as dropped.
  void rebuild(std::vector<Row> rows);
  // Removes the newest min(k, size()) rows and returns them, oldest first.
  std::vector<Row> take_last(std::size_t k);
  // Empties the scrollback, moving up to `max_rows` of the rows that no copy shares to
  // `out` for their storage to be reused (their content is of no further use).
  void release_rows(std::vector<Row>& out, std::size_t max_rows);

  std::optional<Row> row_at(std::size_t i) const;
  // The i-th row without copying; i must be below size().
  LineRef at(std::size_t i) const;

  std::size_t size() const { return store_ ? store_->count : 0; }
  bool empty() const { return size() == 0; }
  std::size_t limit() const { return limit_; }
  // Increases on every accepted push, every clear and every rebuild.
  std::uint64_t revision() const { return revision_; }
  // Rows removed from the front by trimming since the grid was made.
  std::uint64_t dropped() const { return dropped_; }

  // Used by the grid's reflow, after which the revision counts from its rebuild.
  void set_revision(std::uint64_t revision) { revision_ = revision; }

 private:
  static constexpr std::size_t kChunkRows = 256;
  struct Line {
    // Packed: the first byte in `text` and the first run in `runs`; else the row's index in
    // `rows`.
    std::uint32_t first = 0;
    std::uint32_t run = 0;
    std::uint32_t width = 0;
    bool packed = true;
    bool wrapped = false;
    LineSize size = LineSize::Normal;
  };
  // The runs of a chunk's packed lines: a plain buffer, which packing appends to through a
  // pointer of its own (a vector's end would be reloaded and checked for every run).
  class Runs {
   public:
    Runs() = default;
    Runs(const Runs& other);
    Runs& operator=(const Runs& other);
    Runs(Runs&&) noexcept = default;
    Runs& operator=(Runs&&) noexcept = default;

    std::size_t size() const { return size_; }
    const LineRef::Run* data() const { return data_.get(); }
    // Room for `more` records past the end, which resize() then keeps.
    LineRef::Run* room(std::size_t more);
    // To at most the size the room last asked for reached.
    void resize(std::size_t n) { size_ = n; }
    void clear() { size_ = 0; }

   private:
    std::unique_ptr<LineRef::Run[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
  };
  struct Chunk {
    std::vector<Line> lines;
    std::string text;
    Runs runs;
    std::vector<Row> rows;
    LineRef line(std::size_t i) const;
    void append(Row row);
    void clear();
  };
  struct Store {
    std::deque<std::shared_ptr<Chunk>> chunks;
    std::size_t front_skip = 0;  // rows of the first chunk already trimmed
    std::size_t count = 0;
  };

  Store& writable_store();
  Chunk& writable_chunk(std::size_t index);
  Chunk& chunk_with_room(Store& store);
  // The chunk the next line goes to, made writable.
  Chunk& last_chunk();
  // Counts n rows just appended and trims the front when the slack is used up.
  void pushed(std::size_t n, std::vector<Row>* spares);
  void trim_front(std::size_t n, std::vector<Row>* spares);

  // Chunks trimmed from the front and emptied, whose tables of rows hold the rows appended
  // next. Only the owner appends: a copy of a Scrollback (a reader's) starts without them.
  struct FreeChunks {
    std::vector<std::shared_ptr<Chunk>> chunks;
    FreeChunks() = default;
    FreeChunks(const FreeChunks&) {}
    FreeChunks& operator=(const FreeChunks&) { return *this; }
    FreeChunks(FreeChunks&&) noexcept = default;
    FreeChunks& operator=(FreeChunks&&) noexcept = default;
  };
  static constexpr std::size_t kFreeChunks = 8;

  std::shared_ptr<Store> store_;
  FreeChunks free_chunks_;
  std::size_t limit_ = 0;
  std::uint64_t revision_ = 0;
  std::uint64_t dropped_ = 0;
};

class Grid;

// The visible rows of a grid, top first, as a range.
class RowsView {
 public:
  using iterator = IndexIterator<RowsView>;
  using const_iterator = iterator;
  using value_type = Row;

  explicit RowsView(const Grid& grid) : grid_(&grid) {}
  std::size_t size() const;
  const Row& operator[](std::size_t i) const;
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, size()); }

  friend bool operator==(const RowsView& a, const RowsView& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  const Grid* grid_;
};

class Grid {
 public:
  // rows and cols below 1 are raised to 1.
  Grid(std::size_t rows, std::size_t cols, std::size_t scrollback_limit);

  // Size and state.
  std::size_t rows() const { return row_count_; }
  std::size_t cols() const { return cols_; }
  std::size_t cursor_row() const { return cursor_row_; }
  std::size_t cursor_col() const { return cursor_col_; }
  bool wrap_pending() const { return wrap_pending_; }
  std::size_t top() const { return top_; }
  std::size_t bottom() const { return bottom_; }
  bool autowrap() const { return autowrap_; }
  const std::optional<SavedCursor>& saved_cursor() const { return saved_cursor_; }
  std::span<const std::uint8_t> tab_stops() const { return tab_stops_; }
  // The visible rows, top first.
  RowsView visible_rows() const { return RowsView(*this); }
  const Row& row(std::size_t i) const { return line(i); }
  const Scrollback& scrollback() const { return scrollback_; }
  // Storage handed from a grid that is done to a new one: release_scrollback_rows empties
  // the scrollback, moving out up to `max_rows` rows whose cell buffers keep their room;
  // add_spare_rows gives such rows to a grid, whose scrollback then fills them instead of
  // allocating.
  void release_scrollback_rows(std::vector<Row>& out, std::size_t max_rows) {
    scrollback_.release_rows(out, max_rows);
  }
  void add_spare_rows(std::vector<Row> rows);

  // Lines by absolute index: 0 is the oldest scrollback row, the visible rows follow.
  std::size_t total_lines() const { return scrollback_.size() + row_count_; }
  std::optional<Row> line_at(std::size_t i) const;
  // The row of absolute line i (below total_lines()) in place, without line_at's copy; a
  // scrollback row may be narrower than the screen.
  LineRef line_row(std::size_t i) const {
    const std::size_t count = scrollback_.size();
    return i < count ? scrollback_.at(i) : LineRef(line(i - count));
  }
  std::vector<StyledLine> visible_lines() const;
  // One line per index in [start, end); indices past the last line give nothing.
  std::vector<StyledLine> line_range(std::size_t start, std::size_t end) const;

  // Cursor and margins. Positions are clamped to the screen (columns to the row's width).
  void set_cursor(std::size_t row, std::size_t col);  // also clears the pending wrap
  void set_wrap_pending(bool on) { wrap_pending_ = on; }
  void set_margins(std::size_t top, std::size_t bottom);
  void set_autowrap(bool on) { autowrap_ = on; }
  void set_saved_cursor(std::optional<SavedCursor> saved) { saved_cursor_ = saved; }
  void set_tab_stop(std::size_t col);
  void clear_tab_stop(std::size_t col);
  void clear_all_tab_stops();

  // Every cell blanked (rows keep their wrapped flags), saved cursor cleared, cursor home,
  // whole-screen margins, tab stops every 8 columns, autowrap on, scrollback emptied.
  void reset();

  // Printing. Rows brought in by scrolling and erased cells take the pen's colours and no
  // other attributes. With `insert`, the cells from the cursor move right to make room
  // (after a pending wrap has been done, so the last column's character is kept).
  void write_char(char32_t c, const Pen& pen, bool insert = false);
  // Prints a run of printable ASCII bytes (0x20 to 0x7E), as write_char would one by one.
  void write_ascii(std::span<const std::uint8_t> text, const Pen& pen);
  // Marks the cell of the character printed last (left of the cursor, or under it while a
  // wrap is pending) with a hyperlink id (0 clears it).
  void stamp_link_left_of_cursor(std::uint32_t link_id);
  // A line feed: at the bottom margin the region scrolls up, else the cursor moves down.
  void line_feed(const Pen& pen);
  // Fills the screen with E and resets margins and cursor (screen alignment test).
  void fill_alignment_pattern();

  // Editing at the cursor.
  void insert_chars(std::size_t n, const Pen& pen);
  void delete_chars(std::size_t n, const Pen& pen);
  void erase_chars(std::size_t n, const Pen& pen);
  void erase_in_line(std::uint16_t mode, const Pen& pen);
  void erase_in_display(std::uint16_t mode, const Pen& pen);
  // Counts beyond the region's height act as its height: the region ends up blank, and no
  // more than a screen's worth of rows reaches the scrollback.
  void scroll_up(std::size_t n, const Pen& pen);
  void scroll_down(std::size_t n, const Pen& pen);
  // n times: the bottom margin's row is dropped and a blank row inserted at the cursor row
  // (insert), or the cursor row dropped and a blank row inserted at the bottom margin
  // (delete), also with the cursor outside the margins. The cursor stays where it is.
  void insert_lines(std::size_t n, const Pen& pen);
  void delete_lines(std::size_t n, const Pen& pen);
  // The cells of every row in the margins move n columns left (SL) or right (SR).
  void scroll_left(std::size_t n, const Pen& pen);
  void scroll_right(std::size_t n, const Pen& pen);
  // A double-width or double-height row holds half the columns: the cursor stays in them
  // and text wraps at their end.
  void set_line_size(LineSize size);
  // A pending wrap stays: from the last column there is no stop to move to.
  void tab_forward(std::size_t n);
  void tab_backward(std::size_t n);

  // Re-wraps all text when the width changes and moves rows between screen and scrollback
  // when the height changes; the cursor follows the text it was on. Sizes below 1 are
  // raised to 1.
  void resize(std::size_t rows, std::size_t cols);

 private:
  // Visible rows are a ring: scrolling the whole screen turns it instead of moving rows.
  // Reaching a row for writing forgets that it was known to be blank and where its blanks
  // begin.
  Row& line(std::size_t r) {
    Row& row = rows_[ring_index(r)];
    row.known_blank_ = false;
    row.blank_from_ = Row::kUnknownExtent;
    return row;
  }
  // The same for printing, which keeps the row's blank extent up to date itself.
  Row& print_line(std::size_t r) {
    Row& row = rows_[ring_index(r)];
    row.known_blank_ = false;
    return row;
  }
  const Row& line(std::size_t r) const { return rows_[ring_index(r)]; }
  std::size_t ring_index(std::size_t r) const {
    const std::size_t i = r + ring_start_;
    return i < row_count_ ? i : i - row_count_;
  }
  // Puts the rows back in screen order (ring start 0) for operations on row ranges.
  void normalize_rows();
  void reset_tab_stops();
  // The columns row r shows: all of them, or half on a double-width row.
  std::size_t line_width(std::size_t r) const {
    if (!any_sized_rows_ || rows_[ring_index(r)].size == LineSize::Normal) return cols_;
    return std::max<std::size_t>(cols_ / 2, 1);
  }
  // Keeps the cursor inside its row's width and returns that width.
  std::size_t fit_cursor_to_line() {
    const std::size_t width = line_width(cursor_row_);
    if (cursor_col_ >= width) cursor_col_ = width - 1;
    return width;
  }
  void wrap_to_next_line(const Pen& pen);
  void erase_range(Row& row, std::size_t from, std::size_t to, const Pen& pen);
  Row blank_row() const;
  // Moves a row's content into the scrollback, leaving the row's cells moved-from; with
  // `clear` the row is left a default blank row, its cells read once for both.
  void archive_row(Row& row, bool clear = false);
  // Spare cell storage to hold a line of `used` cells, preferably storage that fits it.
  std::vector<Cell> take_spare_cells(std::size_t used);
  // Moves the rows in spare_rows_ into the spares by size while fewer than `max_spares`
  // are held; the others are freed.
  void sort_in_spares(std::size_t max_spares);

  void reflow(std::size_t new_cols);
  void change_row_count(std::size_t new_rows);

  std::optional<SavedCursor> saved_cursor_;
  std::vector<Row> rows_;  // ring of the visible rows; row r is at ring_index(r)
  std::size_t ring_start_ = 0;
  std::vector<std::uint8_t> tab_stops_;
  Scrollback scrollback_;
  std::vector<Row> spare_rows_;  // rows just trimmed from the scrollback, not yet sorted in
  // Spare rows whose storage is reused, by the number of cells they hold (the last size
  // holds every larger one too), so that a line finds a spare holding at least as many
  // cells: its copy then only overwrites cells, never first makes them.
  static constexpr std::size_t kSpareSizes = 512;
  std::vector<std::vector<Row>> spares_by_size_;
  std::vector<std::uint64_t> spare_sizes_held_;  // bit s: spares_by_size_[s] is not empty
  std::size_t spare_count_ = 0;
  std::size_t cols_ = 1;
  std::size_t row_count_ = 1;
  std::size_t cursor_row_ = 0;
  std::size_t cursor_col_ = 0;
  std::size_t top_ = 0;
  std::size_t bottom_ = 0;
  bool wrap_pending_ = false;
  bool autowrap_ = true;
  // Some row (on the screen or in the scrollback) may be double width or height; until one
  // is, printing needs no look at the row's size.
  bool any_sized_rows_ = false;
};

inline std::size_t RowsView::size() const {
  return grid_->rows();
}
inline const Row& RowsView::operator[](std::size_t i) const {
  return grid_->row(i);
}

// Columns a character takes on the grid: 0 (combining marks, variation selectors and other
// zero-width characters), 1 or 2.
int char_width(char32_t c);

// Whether `c` continues the cluster that began with `base` and last took `last`, where its
// width alone would start a cell: a pictograph after a zero-width joiner that follows a
// pictograph (the people of a family emoji), or a skin-tone modifier right after a
// pictograph. The cluster keeps its base's columns.
bool joins_cluster(char32_t base, char32_t last, char32_t c);

// False when `c` can join no cluster: it is neither a pictograph nor a skin-tone modifier.
// The pictographs lie below U+3300 and in the plane-1 block from U+1F000 (where future emoji
// are reserved), so the letters of most scripts and all of CJK are ruled out by comparisons
// alone, before any cell or property table is read.
inline bool may_join_cluster(char32_t c) {
  if (c - 0x3300u < 0x1F000u - 0x3300u) return false;
  if (c >= 0x1F000) return c < 0x20000;
  if (c >= 0x3000) return c == 0x3030 || c == 0x303D || c == 0x3297 || c == 0x3299;
  return c >= 0x203C || c == 0xA9 || c == 0xAE;
}

// The columns a text's characters take one after another, as the grid gives them: a
// character that joins the cluster before it takes none.
class ClusterColumns {
 public:
  int next(char32_t c);
  // What comes next starts afresh (after characters read without next()).
  void reset() { base_ = last_ = 0; }

 private:
  char32_t base_ = 0;
  char32_t last_ = 0;
};

// Appends the UTF-8 encoding of a scalar value.
void append_utf8(std::string& out, char32_t c);

}  // namespace kelmora_terminal
