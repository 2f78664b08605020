#pragma once
// rendering/ holds how the pane draws each frame: the live grid, scrolling, sizes and typography.

// A terminal grid as lines of styled text: the alternate screen of a full-screen program.
// Rows are converted to runs of equally styled characters laid out in columns (characters
// that take no column are dropped, wide ones take two), with the text cursor and a
// selection highlight; the same cell model cuts a selection into text for the clipboard.
// Each row is painted as one run of monospace cells by
// the block list's row painter: the runs' colours become the cells' backgrounds and glyphs,
// every character in the cells of its columns.

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelmora/terminal/model/output_style.hpp"
#include "kelmora_terminal/styled_line.hpp"
#include "pembraui_core/elements/element.hpp"
#include "settings/editor_settings.hpp"

namespace kelmora::terminal::render {
class GlyphLookupCache;
}

namespace kelmora::terminal::view {

using model::Rgba;

// A pane colour as the scene draws it.
inline pembraui_core::scene::ColorU color_u(Rgba c) {
  return {c.r, c.g, c.b, c.a};
}

// Both ends inclusive, in either order; kToLineEnd as the end column runs to the end of
// the line.
struct GridSelection {
  static constexpr std::size_t kToLineEnd = std::numeric_limits<std::size_t>::max();
  std::size_t start_row = 0;
  std::size_t start_col = 0;
  std::size_t end_row = 0;
  std::size_t end_col = 0;
  // The same selection with its start before its end.
  GridSelection ordered() const;
  bool contains(std::size_t row, std::size_t col) const;  // on an ordered selection
};

struct GridLinesStyle {
  std::uint64_t font = 0;  // the terminal font family
  model::ColorTable palette = model::ColorTable::default_dark();
  Rgba background;
  Rgba foreground;
  Rgba cursor;
  float padding_x = 16;
  // The process-wide terminal font size and cursor style when the element is built.
  float font_size = 14;
  float line_height_ratio = 1.2f;
  settings::CursorStyle cursor_style = settings::CursorStyle::Block;
  // A column's width, as the pane measured the font's cells.
  float cell_width = 7.8f;
  // Characters to glyphs, kept across frames; none: looked up afresh in every paint.
  std::shared_ptr<render::GlyphLookupCache> glyph_cache;
};

struct GridCursor {
  std::size_t row = 0;
  std::size_t col = 0;
  bool shown = false;
};

struct GridRun {
  enum class Kind : std::uint8_t { Plain, BlockCursor, BarCursor, UnderlineCursor };
  std::string text;
  Rgba fg;
  std::optional<Rgba> bg;
  Kind kind = Kind::Plain;
  // Bold, italic, underline and strikethrough (kelmora_terminal::attr bits); dim and
  // hidden text are already in the colour and the text.
  std::uint16_t attrs = 0;
  friend bool operator==(const GridRun&, const GridRun&) = default;
};

inline constexpr Rgba kSelectionBackground{25, 90, 120, 180};

// The style of a grid whose program turned on reverse screen: default foreground and
// background swapped, in the palette too, so that cells of explicit colours keep them and
// reverse-video cells of default colours look as they would on a normal screen.
GridLinesStyle reverse_screen_style(GridLinesStyle style);

// The runs of row `row_index`; a double-width or double-height row draws each cell two
// columns wide (the glyph, then blanks in its colours).
std::vector<GridRun> grid_row_runs(const kelmora_terminal::StyledLine& row, std::size_t row_index,
                                   const GridCursor& cursor,
                                   const std::optional<GridSelection>& selection,
                                   const GridLinesStyle& style);
// The same for a row whose colours are resolved already.
std::vector<GridRun> grid_row_runs(const model::OutputLine& row, std::size_t row_index,
                                   const GridCursor& cursor,
                                   const std::optional<GridSelection>& selection,
                                   const GridLinesStyle& style);

// The grid's room above and below its rows.
inline constexpr float kGridPaddingTop = 8.0f;
inline constexpr float kGridPaddingBottom = 4.0f;

pembraui_core::elements::ElementPtr build_grid_lines_element(
    const std::vector<kelmora_terminal::StyledLine>& rows, const GridCursor& cursor,
    const std::optional<GridSelection>& selection, const GridLinesStyle& style);
pembraui_core::elements::ElementPtr build_grid_lines_element(
    const std::vector<model::OutputLine>& rows, const GridCursor& cursor,
    const std::optional<GridSelection>& selection, const GridLinesStyle& style);

// The selected characters, rows joined by line feeds; `rows` are the rows the selection
// indexes.
std::string selection_text(const std::vector<kelmora_terminal::StyledLine>& rows,
                           const GridSelection& selection);

// The alternate screen of a full-screen program: the grid lines with their selection over
// the terminal background (none when that is not opaque), saved under `position_id`.
pembraui_core::elements::ElementPtr alt_screen_viewport(
    const std::vector<kelmora_terminal::StyledLine>& rows, const std::optional<GridCursor>& cursor,
    const std::optional<GridSelection>& selection, const GridLinesStyle& style,
    std::string position_id);

// The alternate-screen viewport inside the pane's bounds: it takes the whole space the pane
// offers, and where the grid is wider than that (a resized pane keeps the program's old
// width until the program redraws) it paints `background` over the strip past the edge,
// or a transparent strip when the background is not opaque.
pembraui_core::elements::ElementPtr alt_screen_overflow_cover(
    Rgba background, pembraui_core::elements::ElementPtr viewport);

// Records its child's bounds under a position id when it paints.
class SavePosition : public pembraui_core::elements::Element {
 public:
  SavePosition(std::string id, pembraui_core::elements::ElementPtr child)
      : id_(std::move(id)), child_(std::move(child)) {}
  pembraui_core::core::Vector2F layout(pembraui_core::core::Vector2F min,
                                       pembraui_core::core::Vector2F max,
                                       pembraui_core::elements::LayoutContext& ctx,
                                       pembraui_core::core::AppContext& app) override {
    return child_->layout(min, max, ctx, app);
  }
  void after_layout(pembraui_core::elements::AfterLayoutContext& ctx,
                    pembraui_core::core::AppContext& app) override {
    child_->after_layout(ctx, app);
  }
  void paint(pembraui_core::core::Vector2F origin, pembraui_core::elements::PaintContext& ctx,
             pembraui_core::core::AppContext& app) override;
  std::optional<pembraui_core::core::Vector2F> size() const override { return child_->size(); }
  std::optional<pembraui_core::elements::ElementOrigin> origin() const override {
    return child_->origin();
  }
  bool dispatch_event(const pembraui_core::core::Event& event,
                      pembraui_core::core::EventContext& cx,
                      pembraui_core::core::AppContext& app) override {
    return child_->dispatch_event(event, cx, app);
  }

 private:
  std::string id_;
  pembraui_core::elements::ElementPtr child_;
};

}  // namespace kelmora::terminal::view
