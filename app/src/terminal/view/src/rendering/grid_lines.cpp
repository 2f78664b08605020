/*
 * Turns terminal rows into elements that draw them, and selected cells back into text. Spans are
 * first split into cells with columns, cells of one look are joined into runs with the cursor and
 * selection worked in, and the runs become painted rows that one element hands to the row painter.
 * Drawing and copying lay out cells with the same helper, so a selection copies the columns it
 * highlights. The wrappers at the end add a background, record where the viewport was painted and
 * cover what sticks out on its right.
 */
#include "kelmora/terminal/view/rendering/grid_lines.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <mutex>
#include <utility>

#include "kelmora/terminal/render/row_painter.hpp"
#include "kelmora/terminal/render/text_columns.hpp"
#include "kelmora_common/utf8.hpp"
#include "kelmora_terminal/grid.hpp"
#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/text_layout/text_layout.hpp"

namespace kelmora::terminal::view {

namespace core = pembraui_core::core;
namespace el = pembraui_core::elements;
namespace scene = pembraui_core::scene;

// Ends are compared by row, then by column, so a drag from row 5, column 2 up to row 3, column 7
// comes back as (3, 7) to (5, 2). An already ordered selection is returned as it is.
GridSelection GridSelection::ordered() const {
  const bool swap = start_row > end_row || (start_row == end_row && start_col > end_col);
  if (!swap) return *this;
  return {end_row, end_col, start_row, start_col};
}

// Expects an ordered selection and counts both ends in. From (2, 5) to (4, 1) it holds row 2 from
// column 5 on, all of row 3, and columns 0 and 1 of row 4. A single row needs its own test: the
// joined tests below would accept columns outside the two ends.
bool GridSelection::contains(std::size_t row, std::size_t col) const {
  if (start_row == end_row) return row == start_row && start_col <= col && col <= end_col;
  return (start_row < row && row < end_row) || (row == start_row && col >= start_col) ||
         (row == end_row && col <= end_col);
}

namespace {

namespace attr = kelmora_terminal::attr;

// The attributes a run draws with its font and decorations.
constexpr std::uint16_t kUnderlines =
    attr::UNDERLINE | attr::DOUBLE_UNDERLINE | attr::CURLY_UNDERLINE;
// DIM and HIDDEN are left out because row_runs has by then turned them into a lower alpha and into
// blanks; kept here, they would only split runs that look the same.
constexpr std::uint16_t kRunAttrs = attr::BOLD | attr::ITALIC | kUnderlines | attr::STRIKETHROUGH;

// One kept character of a row with its column, colours and attributes.
struct Cell {
  std::string text;
  // The first column the cell takes; a cell of width 2 also takes the next one.
  std::size_t col = 0;
  int width = 1;
  std::optional<Rgba> fg;
  std::optional<Rgba> bg;
  std::uint16_t attrs = 0;
};

using kelmora_common::append_utf8;

// Works for resolved and unresolved spans alike, as the callbacks fetch the text, colours and
// attributes. Columns run on across spans: "a", a character of width 2 and "b" land in columns 0,
// 1 and 3.
template <typename Span>
std::vector<Cell> lay_out_cells(const std::vector<Span>& spans, auto text_of, auto fg_of,
                                auto bg_of, auto attrs_of) {
  std::vector<Cell> cells;
  std::size_t col = 0;
  for (const Span& span : spans) {
    const std::string& text = text_of(span);
    if (text.empty()) continue;
    // Made anew for each span, so the width of a character depends on the ones before it in its
    // own span only.
    kelmora_terminal::ClusterColumns columns;
    for (char32_t c : pembraui_core::text_layout::decode_utf8(text)) {
      const int width = columns.next(c);
      // A combining mark or the rest of a joined emoji sequence stays with its cell.
      if (width == 0) {
        // The cell may come from an earlier span, in which case the mark takes that span's
        // colours. With no cell in the row yet there is nothing to join, and the mark is dropped.
        if (!cells.empty()) append_utf8(cells.back().text, c);
        continue;
      }
      Cell cell{{}, col, width, fg_of(span), bg_of(span), attrs_of(span)};
      append_utf8(cell.text, c);
      cells.push_back(std::move(cell));
      col += static_cast<std::size_t>(width);
    }
  }
  return cells;
}

std::vector<Cell> output_cells(const model::OutputLine& line) {
  return lay_out_cells(
      line.spans, [](const model::ResolvedSpan& s) -> const std::string& { return s.text; },
      [](const model::ResolvedSpan& s) { return s.fg; },
      [](const model::ResolvedSpan& s) { return s.bg; },
      [](const model::ResolvedSpan& s) { return s.attrs; });
}

// Extends the last run only if it is plain and matches in both colours and attributes. A cursor
// run is never extended, so the text after the cursor starts a run of its own and the cursor stays
// one cell long.
void append_plain(std::vector<GridRun>& runs, std::string_view text, Rgba fg,
                  std::optional<Rgba> bg, std::uint16_t attrs) {
  if (!runs.empty() && runs.back().kind == GridRun::Kind::Plain && runs.back().fg == fg &&
      runs.back().bg == bg && runs.back().attrs == attrs) {
    runs.back().text += text;
    return;
  }
  runs.push_back({std::string(text), fg, bg, GridRun::Kind::Plain, attrs});
}

GridRun::Kind cursor_kind(settings::CursorStyle style) {
  switch (style) {
    case settings::CursorStyle::Bar:
      return GridRun::Kind::BarCursor;
    case settings::CursorStyle::Underline:
      return GridRun::Kind::UnderlineCursor;
    // Leaves the switch for the return below, which also gives a block for a value that is none of
    // the enumerators.
    case settings::CursorStyle::Block:
      break;
  }
  return GridRun::Kind::BlockCursor;
}

el::ElementPtr boxed(el::Flex flex) {
  return std::make_unique<el::Flex>(std::move(flex));
}

using kelmora_terminal::LineSize;

// A double-width row, and either half of a double-height one, draws every cell two cells
// wide: each glyph at twice the advance, the blank columns after it in its colours.
std::vector<GridRun> row_runs(const model::OutputLine& row, LineSize size, std::size_t row_index,
                              const GridCursor& cursor,
                              const std::optional<GridSelection>& selection,
                              const GridLinesStyle& style) {
  const bool doubled = size != LineSize::Normal;
  const std::string blank = doubled ? "  " : " ";
  const Rgba default_fg{style.foreground.r, style.foreground.g, style.foreground.b, 229};
  const auto cells = output_cells(row);
  // Ordered once for the whole row, because contains gives right answers only for ordered ends.
  const std::optional<GridSelection> sel =
      selection ? std::optional(selection->ordered()) : std::nullopt;
  const bool cursor_here = cursor.shown && cursor.row == row_index;
  const GridRun::Kind cursor_run = cursor_kind(style.cursor_style);
  auto selected = [&](std::size_t col) { return sel && sel->contains(row_index, col); };

  std::vector<GridRun> runs;
  bool cursor_drawn = false;
  std::size_t col = 0;
  for (const Cell& cell : cells) {
    col = cell.col;
    Rgba fg = cell.fg.value_or(default_fg);
    // Halves whatever alpha the cell has: the default 229 becomes 114, an opaque 255 becomes 127.
    if ((cell.attrs & attr::DIM) != 0) fg.a = static_cast<std::uint8_t>(fg.a / 2);
    const auto attrs = static_cast<std::uint16_t>(cell.attrs & kRunAttrs);
    // Hidden text keeps its columns and its background.
    std::string text = (cell.attrs & attr::HIDDEN) != 0
                           ? std::string(static_cast<std::size_t>(cell.width), ' ')
                           : cell.text;
    // Adds as many blanks as the cell has columns, so a cell of width 1 measures 2 and one of
    // width 2 measures 4. The cursor and selection are still compared with the undoubled columns.
    if (doubled) text.append(static_cast<std::size_t>(cell.width), ' ');
    // Tested before the selection, so the cursor stays visible inside selected text.
    if (!cursor_drawn && cursor_here && col == cursor.col) {
      if (cursor_run == GridRun::Kind::BlockCursor) {
        // A block is drawn by colour alone: the text takes the background colour and stands on the
        // cursor colour. The other shapes keep the cell's colours and get their mark in
        // painted_row.
        runs.push_back({text, style.background, style.cursor, cursor_run, attrs});
      } else {
        runs.push_back({text, fg, cell.bg, cursor_run, attrs});
      }
      cursor_drawn = true;
    } else if (selected(col)) {
      // The selection's colour replaces the cell's own background, while the text keeps its
      // colour.
      append_plain(runs, text, fg, kSelectionBackground, attrs);
    } else {
      append_plain(runs, text, fg, cell.bg, attrs);
    }
    // After the last cell this leaves the first free column, from which the padding below goes on.
    col += static_cast<std::size_t>(cell.width);
  }
  if (cursor_here && !cursor_drawn) {
    // Fills the gap between the text and a cursor beyond it. With text in columns 0 to 2 and the
    // cursor at 6, columns 3 to 5 become blanks and the cursor gets a blank of its own. Selected
    // columns in the gap are highlighted too.
    for (; col < cursor.col; ++col) {
      append_plain(runs, blank, default_fg,
                   selected(col) ? std::optional(kSelectionBackground) : std::nullopt, 0);
    }
    if (col == cursor.col) {
      if (cursor_run == GridRun::Kind::BlockCursor) {
        runs.push_back({blank, style.background, style.cursor, cursor_run});
      } else {
        runs.push_back({blank, default_fg, std::nullopt, cursor_run});
      }
    }
  }
  // A row without text or cursor still gets one blank, so it is never without a span and measures
  // one column.
  if (runs.empty()) runs.push_back({" ", default_fg, std::nullopt, GridRun::Kind::Plain});
  return runs;
}

// A row as the row painter takes it: the runs as spans of resolved colours, and a bar or
// underline cursor as a mark over its cell (a block cursor is in its run's colours).
struct PaintedRow {
  std::vector<model::ResolvedSpan> spans;
  render::RowMarks marks;
  // Display columns of all spans together; while the row is built, also the column where the next
  // run starts.
  std::size_t columns = 0;
};

// Takes the runs by value so that their text can be moved into the spans. row_runs makes at most
// one cursor run, so the single mark of a row is enough.
PaintedRow painted_row(std::vector<GridRun> runs) {
  PaintedRow row;
  row.spans.reserve(runs.size());
  for (GridRun& run : runs) {
    if (run.kind == GridRun::Kind::BarCursor || run.kind == GridRun::Kind::UnderlineCursor) {
      row.marks.cursor = true;
      // Read before the run's own width is added: after a run "ab", a bar cursor on "c" is marked
      // at column 2.
      row.marks.cursor_column = row.columns;
      row.marks.cursor_shape = run.kind == GridRun::Kind::BarCursor
                                   ? render::CursorShape::Bar
                                   : render::CursorShape::Underline;
    }
    // Has to come before the push below, which moves the text away.
    row.columns += render::display_width(run.text);
    row.spans.push_back({std::move(run.text), run.fg, run.bg, run.attrs});
  }
  return row;
}

theme::Rgba theme_rgba(Rgba c) {
  return {c.r, c.g, c.b, c.a};
}

// The grid's rows one under the other, each one line high and as wide as its cells; the
// column takes the whole width it is given, or its widest row's where that is wider.
class GridRows final : public el::ElementBase {
 public:
  // Copies what painting needs out of the style, so the style may go once the element is made; the
  // glyph cache is shared, not copied.
  GridRows(std::vector<PaintedRow> rows, const GridLinesStyle& style)
      : rows_(std::move(rows)),
        font_(style.font),
        font_size_(style.font_size),
        cell_width_(style.cell_width),
        line_height_(style.font_size * style.line_height_ratio),
        cache_(style.glyph_cache) {
    // The painter draws the default text, the cursor and its text in these.
    colors_.background = theme_rgba(style.background);
    colors_.foreground = theme_rgba(style.foreground);
    colors_.accent = theme_rgba(style.cursor);
  }

  // Keeps the font store for paint, so it has to run first. With cells 8 wide, a row of 80 columns
  // gives a width of 640 even if only 500 is offered, and with 800 offered the width is 800. An
  // unbounded width gives that of the widest row.
  core::Vector2F layout(core::Vector2F, core::Vector2F max, el::LayoutContext& ctx,
                        core::AppContext&) override {
    store_ = ctx.text_layout() != nullptr ? &ctx.text_layout()->store() : nullptr;
    std::size_t widest = 0;
    for (const PaintedRow& row : rows_) widest = std::max(widest, row.columns);
    const float width = static_cast<float>(widest) * cell_width_;
    size_ = core::Vector2F{std::isfinite(max.x) ? std::max(max.x, width) : width,
                           static_cast<float>(rows_.size()) * line_height_};
    return *size_;
  }
  void after_layout(el::AfterLayoutContext&, core::AppContext&) override {}
  void paint(core::Vector2F origin, el::PaintContext& ctx, core::AppContext&) override {
    record_origin(origin, ctx);
    // Used when the style brought no shared cache; its lookups then last for this paint only. It
    // is declared before the lock so that its mutex outlives the lock on it.
    render::GlyphLookupCache own_cache;
    render::GlyphLookupCache& cache = cache_ ? *cache_ : own_cache;
    // Held until all rows are painted, since the painter uses the cache for each of them.
    std::lock_guard lock(cache.mutex);
    const render::RowPainter painter{ctx.scene(), store_,       cache,
                                     font_,       font_size_,   colors_,
                                     cell_width_, line_height_, render::RowLayout::TextLine};
    // Each row's place is worked out from its index, not added up row by row, so rounding errors
    // do not build up down the grid.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      render::paint_styled_row(painter, rows_[i].spans,
                               {origin.x, origin.y + static_cast<float>(i) * line_height_},
                               rows_[i].marks);
    }
  }

 private:
  std::vector<PaintedRow> rows_;
  pembraui_core::fonts::FamilyId font_;
  float font_size_;
  float cell_width_;
  float line_height_;
  // May be null; paint then makes a cache of its own.
  std::shared_ptr<render::GlyphLookupCache> cache_;
  theme::ThemeColors colors_{};
  pembraui_core::fonts::FontStore* store_ = nullptr;  // the layout's, none without one
};

// size_of gives the line size for a row index, since an OutputLine is not asked for one. The index
// in rows is also the row number that the cursor and selection are matched against, so rows must
// start at the grid row those count from.
template <typename SizeOf>
el::ElementPtr grid_element(const std::vector<model::OutputLine>& rows, SizeOf size_of,
                            const GridCursor& cursor, const std::optional<GridSelection>& selection,
                            const GridLinesStyle& style) {
  std::vector<PaintedRow> painted;
  painted.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    painted.push_back(painted_row(row_runs(rows[i], size_of(i), i, cursor, selection, style)));
  }
  el::Decoration background;
  background.background = scene::Fill::solid(color_u(style.background));
  auto padded = std::make_unique<el::Container>(std::move(
      el::Container(std::make_unique<GridRows>(std::move(painted), style))
          .with_decoration(background)
          .with_padding({kGridPaddingTop, style.padding_x, kGridPaddingBottom, style.padding_x})));
  // Stretch gives the padded grid the full width of the column, so its background reaches both
  // sides.
  auto outer = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
  outer.add_child(std::move(padded));
  return std::make_unique<el::Container>(
      std::move(el::Container(boxed(std::move(outer))).with_decoration(background)));
}

}  // namespace

// Works on its own copy. Both places are swapped because cells without a colour fall back to the
// style's, while the palette is what style_output_lines resolves colours with; changing one alone
// would leave the two at odds. Applying it twice gives the first style back.
GridLinesStyle reverse_screen_style(GridLinesStyle style) {
  std::swap(style.background, style.foreground);
  auto& colors = style.palette.colors;
  std::swap(colors[model::ColorTable::kBackground], colors[model::ColorTable::kForeground]);
  return style;
}

// Resolves the row's colours with the style's palette and passes its line size along, so
// double-width rows come out doubled. The overload for resolved rows treats each one as normal
// size.
std::vector<GridRun> grid_row_runs(const kelmora_terminal::StyledLine& row, std::size_t row_index,
                                   const GridCursor& cursor,
                                   const std::optional<GridSelection>& selection,
                                   const GridLinesStyle& style) {
  return row_runs(model::style_output_lines(row, style.palette), row.size, row_index, cursor,
                  selection, style);
}

std::vector<GridRun> grid_row_runs(const model::OutputLine& row, std::size_t row_index,
                                   const GridCursor& cursor,
                                   const std::optional<GridSelection>& selection,
                                   const GridLinesStyle& style) {
  return row_runs(row, LineSize::Normal, row_index, cursor, selection, style);
}

el::ElementPtr build_grid_lines_element(const std::vector<kelmora_terminal::StyledLine>& rows,
                                        const GridCursor& cursor,
                                        const std::optional<GridSelection>& selection,
                                        const GridLinesStyle& style) {
  std::vector<model::OutputLine> lines;
  lines.reserve(rows.size());
  for (const kelmora_terminal::StyledLine& row : rows) {
    lines.push_back(model::style_output_lines(row, style.palette));
  }
  // The sizes are still read from the unresolved rows. Holding them by reference is enough, as
  // size_of is called only before grid_element returns.
  return grid_element(
      lines, [&rows](std::size_t i) { return rows[i].size; }, cursor, selection, style);
}

el::ElementPtr build_grid_lines_element(const std::vector<model::OutputLine>& rows,
                                        const GridCursor& cursor,
                                        const std::optional<GridSelection>& selection,
                                        const GridLinesStyle& style) {
  return grid_element(
      rows, [](std::size_t) { return LineSize::Normal; }, cursor, selection, style);
}

// Selecting from (0, 3) to (1, 1) over the rows "abcde" and "xyz" gives "de", a line break and
// "xy". Rows past the end of the grid are skipped, and blanks at the end of a row are kept as they
// are.
std::string selection_text(const std::vector<kelmora_terminal::StyledLine>& rows,
                           const GridSelection& selection) {
  const GridSelection sel = selection.ordered();
  std::string out;
  for (std::size_t r = sel.start_row; r <= sel.end_row && r < rows.size(); ++r) {
    // Only text and columns matter here, so the callbacks give no colours or attributes.
    const auto cells = lay_out_cells(
        rows[r].spans,
        [](const kelmora_terminal::StyledSpan& s) -> const std::string& { return s.text; },
        [](const kelmora_terminal::StyledSpan&) { return std::optional<Rgba>(); },
        [](const kelmora_terminal::StyledSpan&) { return std::optional<Rgba>(); },
        [](const kelmora_terminal::StyledSpan&) { return std::uint16_t{0}; });
    std::size_t width = 0;
    if (!cells.empty()) width = cells.back().col + static_cast<std::size_t>(cells.back().width);
    const std::size_t first = r == sel.start_row ? sel.start_col : 0;
    std::size_t end = width;
    // The end is exclusive, hence the 1 added to the last selected column. kToLineEnd is sorted
    // out first, as it stands for the row's whole width and is no column to count from.
    if (r == sel.end_row && sel.end_col != GridSelection::kToLineEnd) {
      end = std::min(width, sel.end_col + 1);
    }
    for (const Cell& cell : cells) {
      // A cell goes by its first column: a wide one is copied whole if that column is selected and
      // left out otherwise.
      if (cell.col >= first && cell.col < end) out += cell.text;
    }
    if (r != sel.end_row) out += '\n';
  }
  return out;
}

el::ElementPtr alt_screen_viewport(const std::vector<kelmora_terminal::StyledLine>& rows,
                                   const std::optional<GridCursor>& cursor,
                                   const std::optional<GridSelection>& selection,
                                   const GridLinesStyle& style, std::string position_id) {
  auto grid = build_grid_lines_element(rows, cursor.value_or(GridCursor{}), selection, style);
  el::Decoration decoration;
  // The grid already has this background below its text. An opaque colour can be laid again
  // unchanged, but a translucent one would grow denser with each layer.
  if (style.background.a == 255)
    decoration.background = scene::Fill::solid(color_u(style.background));
  auto column = el::Flex::column();
  column.add_child(std::make_unique<el::Container>(
      std::move(el::Container(std::move(grid)).with_decoration(std::move(decoration)))));
  return std::make_unique<SavePosition>(std::move(position_id), boxed(std::move(column)));
}

namespace {

// A grid row may be wider than the space the viewport is given. This element reports the given
// space as its size and paints a strip over whatever its child draws to the right of it.
class AltScreenOverflowCover final : public el::SingleChildElement {
 public:
  AltScreenOverflowCover(Rgba background, el::ElementPtr child)
      : SingleChildElement(std::move(child)),
        fill_(background.a == 255 ? color_u(background) : scene::ColorU{0, 0, 0, 0}) {}

  core::Vector2F layout(core::Vector2F min, core::Vector2F max, el::LayoutContext& ctx,
                        core::AppContext& app) override {
    // An unbounded or less than one unit large space gives nothing to cut at; the element then
    // takes its child's size and paints no strip.
    const bool bounded = std::isfinite(max.x) && max.x >= 1 && std::isfinite(max.y) && max.y >= 1;
    clip_ = bounded ? std::optional(max) : std::nullopt;
    const core::Vector2F child = child_->layout(min, max, ctx, app);
    return clip_ ? *clip_ : child;
  }
  void paint(core::Vector2F origin, el::PaintContext& ctx, core::AppContext& app) override {
    // The child goes first, so that the strip lies over its text.
    child_->paint(origin, ctx, app);
    const auto child = child_->size();
    // Up to half a unit too much is let through as rounding. A child 648 wide in a space of 640
    // gets a strip that starts at 640 and is 9 wide, one more than the overflow.
    if (!clip_ || !child || child->x - clip_->x <= 0.5f) return;
    const float overflow = child->x - clip_->x;
    ctx.scene()
        .push_rect(scene::RectF::from_origin_size({origin.x + clip_->x, origin.y},
                                                  {overflow + 1, clip_->y}))
        .background = scene::Fill::solid(fill_);
  }
  std::optional<core::Vector2F> size() const override {
    if (clip_) return clip_;
    return child_->size().value_or(core::Vector2F{0, 0});
  }
  // The child is painted at this element's own origin, so its origin serves for both; only the
  // size has to be replaced by the given space.
  std::optional<scene::RectF> bounds() const override {
    const auto origin = child_->origin();
    if (clip_ && origin) return scene::RectF::from_origin_size(origin->position, *clip_);
    return child_->bounds();
  }

 private:
  scene::ColorU fill_;
  std::optional<core::Vector2F> clip_;
};

}  // namespace

el::ElementPtr alt_screen_overflow_cover(Rgba background, el::ElementPtr viewport) {
  return std::make_unique<AltScreenOverflowCover>(background, std::move(viewport));
}

// Records the area under the id at each paint, so a lookup by that id gives where the child was
// last drawn. A child without a size records nothing.
void SavePosition::paint(pembraui_core::core::Vector2F origin, el::PaintContext& ctx,
                         pembraui_core::core::AppContext& app) {
  child_->paint(origin, ctx, app);
  if (auto size = child_->size()) {
    ctx.save_position(id_, scene::RectF::from_origin_size(origin, *size));
  }
}

}  // namespace kelmora::terminal::view
