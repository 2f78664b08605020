/*
 * Checks how terminal rows become drawable runs, and how those runs end up as rectangles and cell
 * runs in a painted scene. The earlier tests call the run builder on hand-made or emulator-fed
 * rows and compare text, colours and kinds; the later ones lay out and paint elements headlessly
 * and search the scene's layers. Small helpers supply a fixed style and rows, so expected values
 * can be written as literals. The font-based tests share one font store per suite and are skipped
 * when no terminal font resolves; their paint helper has to run layout, after-layout and paint in
 * that order on the same element.
 */
#include "kelmora/terminal/view/rendering/grid_lines.hpp"

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "kelmora/terminal/view/rendering/typography.hpp"
#include "kelmora_terminal/terminal.hpp"
#include "pembraui_core/fonts/font_store.hpp"
#include "pembraui_core/scene/scene.hpp"
#include "pembraui_core/text_layout/text_layout.hpp"

namespace kelmora::terminal::view {
namespace {

using kelmora_terminal::StyledLine;
using kelmora_terminal::StyledSpan;
using Kind = GridRun::Kind;

// Builds a row of at most one span with no colours, no attributes and default remaining fields, so
// the expected colours come from the style alone.
StyledLine line(std::string text) {
  StyledLine l;
  // Empty text gives a row with no spans at all, not a row holding one empty span; the blank-row
  // cases below rely on that shape.
  if (!text.empty()) l.spans.push_back(StyledSpan{std::move(text), {}, {}, {}, 0});
  return l;
}

// The background, foreground and cursor colours all differ, so a run that picks up the wrong one
// fails its comparison. Fields not set here keep the defaults of the style type, including the
// font size, line height ratio and padding that the paint tests read back.
GridLinesStyle style(settings::CursorStyle cursor = settings::CursorStyle::Block) {
  GridLinesStyle s;
  s.background = {10, 10, 10, 255};
  s.foreground = {200, 200, 200, 255};
  s.cursor = {0, 170, 220, 255};
  s.cursor_style = cursor;
  return s;
}

// Default text has the style's foreground channels but alpha 229 instead of 255. Code that
// compares against the plain foreground would therefore not match a normal run.
const Rgba kText{200, 200, 200, 229};

TEST(GridLinesTest, CursorPastTheTextPadsWithSpacesThenDrawsTheCursor) {
  // The cursor is at column 5 and the text fills columns 0 and 1, so the plain run is padded with
  // three spaces for columns 2 to 4 and the cursor gets a run of its own.
  const auto runs = grid_row_runs(line("ab"), 0, {0, 5, true}, std::nullopt, style());
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], (GridRun{"ab   ", kText, std::nullopt, Kind::Plain}));
  // Under a block the cell has no character, so a space stands in for it; its text colour is the
  // opaque background, not the alpha 229 used for ordinary text.
  EXPECT_EQ(runs[1], (GridRun{" ", {10, 10, 10, 255}, Rgba{0, 170, 220, 255}, Kind::BlockCursor}));
}

TEST(GridLinesTest, CursorStylesFrameTheCursorCell) {
  struct Case {
    settings::CursorStyle style;
    GridRun cursor;
  };
  // Only the block changes the run's colours. Bar and underline keep the normal text colour and no
  // background, and are told apart by the run's kind alone.
  const Case cases[] = {
      {settings::CursorStyle::Block,
       {"b", {10, 10, 10, 255}, Rgba{0, 170, 220, 255}, Kind::BlockCursor}},
      {settings::CursorStyle::Bar, {"b", kText, std::nullopt, Kind::BarCursor}},
      {settings::CursorStyle::Underline, {"b", kText, std::nullopt, Kind::UnderlineCursor}},
  };
  for (const auto& c : cases) {
    // The row is passed as index 3 and the cursor is on row 3, so the match depends on the index
    // argument. Column 1 splits "abc" into "a", "b" and "c".
    const auto runs = grid_row_runs(line("abc"), 3, {3, 1, true}, std::nullopt, style(c.style));
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[1], c.cursor);
    EXPECT_EQ(runs[2].text, "c");
  }
}

TEST(GridLinesTest, CursorOnTheSecondHalfOfAWideCharacterIsNotDrawn) {
  // The ideograph covers columns 0 and 1 and "x" is at column 2. A cursor at column 1 matches no
  // character's first cell, so the row stays one unbroken run.
  const auto runs = grid_row_runs(line("\xe4\xb8\xadx"), 0, {0, 1, true}, std::nullopt, style());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].kind, Kind::Plain);
  EXPECT_EQ(runs[0].text, "\xe4\xb8\xadx");
}

TEST(GridLinesTest, HiddenCursorOrOtherRowDrawsNoCursor) {
  // The first cursor is on this row but not visible; the second is visible but on row 1 while row
  // 0 is built. Either condition alone must leave the text in one run.
  for (const GridCursor cursor : {GridCursor{0, 1, false}, GridCursor{1, 1, true}}) {
    const auto runs = grid_row_runs(line("ab"), 0, cursor, std::nullopt, style());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].text, "ab");
  }
}

TEST(GridLinesTest, SelectionEndsInEitherOrderSelectTheSameCells) {
  // The fields are row and column of one end, then row and column of the other. A selection
  // dragged upwards has the later end first, so it has to go through ordered() before contains()
  // is asked.
  const GridSelection forward{0, 3, 2, 5};
  const GridSelection backward{2, 5, 0, 3};
  for (std::size_t row = 0; row < 3; ++row) {
    for (std::size_t col = 0; col < 10; ++col) {
      EXPECT_EQ(forward.ordered().contains(row, col), backward.ordered().contains(row, col));
    }
  }
  // Over several rows the first is selected from its start column on, the middle ones from column
  // 0, and the last up to and including its end column. Here row 0 starts at 3 and row 2 ends at
  // 5, so columns 2 and 6 are just outside.
  EXPECT_FALSE(forward.ordered().contains(0, 2));
  EXPECT_TRUE(forward.ordered().contains(1, 0));
  EXPECT_FALSE(forward.ordered().contains(2, 6));
  // Within one row the columns themselves must be swapped: 4 to 2 becomes 2 to 4, with both ends
  // included.
  const GridSelection same_row{1, 4, 1, 2};
  EXPECT_TRUE(same_row.ordered().contains(1, 2));
  EXPECT_TRUE(same_row.ordered().contains(1, 4));
  EXPECT_FALSE(same_row.ordered().contains(1, 5));
}

TEST(GridLinesTest, SelectedCellsGetTheSelectionBackgroundButNotTheCursor) {
  // Columns 1 to 3 are selected and the cursor is on column 2, which cuts the selection in two:
  // "b" and "d" become separate runs with equal colours, on either side of the cursor run.
  const auto runs =
      grid_row_runs(line("abcd"), 0, {0, 2, true}, GridSelection{0, 1, 0, 3}, style());
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0], (GridRun{"a", kText, std::nullopt, Kind::Plain}));
  EXPECT_EQ(runs[1], (GridRun{"b", kText, kSelectionBackground, Kind::Plain}));
  EXPECT_EQ(runs[2].kind, Kind::BlockCursor);
  EXPECT_EQ(runs[3], (GridRun{"d", kText, kSelectionBackground, Kind::Plain}));
}

TEST(GridLinesTest, ZeroWidthOnlyRowDrawsOneSpace) {
  // The input is a combining accent with no base letter, so it takes no column. The row still
  // yields one run holding a space, which means callers get at least one run for a blank row.
  const auto runs = grid_row_runs(line("\xcc\x81"), 0, {}, std::nullopt, style());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], (GridRun{" ", kText, std::nullopt, Kind::Plain}));
  EXPECT_EQ(grid_row_runs(line(""), 0, {}, std::nullopt, style()).size(), 1u);
}

TEST(GridLinesTest, SelectionTextCountsColumnsAndJoinsRows) {
  const std::vector<StyledLine> wide{line("\xe4\xb8\xad\xe6\x96\x87z")};
  // Each ideograph takes two columns, so columns 0 to 3 hold both of them and "z" at column 4 is
  // left out. Counting characters instead of columns would have copied the "z" too.
  EXPECT_EQ(selection_text(wide, {0, 0, 0, 3}), "\xe4\xb8\xad\xe6\x96\x87");
  const std::vector<StyledLine> rows{line("first"), line(""), line("third")};
  // The first row is copied from column 2 ("rst"), the empty row adds nothing but its line break,
  // and the last row gives columns 0 and 1 ("th").
  EXPECT_EQ(selection_text(rows, {0, 2, 2, 1}), "rst\n\nth");
  // The ends are given in reverse, with the line-end marker on the later row. After ordering, the
  // copy runs from column 1 of the first row to the end of the third, and the marker adds no
  // trailing spaces or line break.
  EXPECT_EQ(selection_text(rows, {2, GridSelection::kToLineEnd, 0, 1}), "irst\n\nthird");
  EXPECT_EQ(selection_text(rows, {0, 0, 0, GridSelection::kToLineEnd}), "first");
}

// Attributes reach the runs: dim text is fainter, hidden text keeps only its columns, and
// runs of other attributes stay apart.
TEST(GridLinesTest, RunsCarryTheDrawnAttributes) {
  namespace attr = kelmora_terminal::attr;
  // Five spans without explicit colours, so differences between the resulting runs come from the
  // attributes alone.
  const model::OutputLine row{{
      {"b", std::nullopt, std::nullopt, attr::BOLD},
      {"i", std::nullopt, std::nullopt, attr::ITALIC | attr::UNDERLINE},
      {"d", std::nullopt, std::nullopt, attr::DIM},
      {"hh", std::nullopt, std::nullopt, attr::HIDDEN},
      {"s", std::nullopt, std::nullopt, attr::STRIKETHROUGH},
  }};
  const auto runs = grid_row_runs(row, 0, {}, std::nullopt, style());
  // Dim is expressed by halving the text alpha with integer division: 229 / 2 gives 114. The
  // colour channels stay the same.
  const Rgba faint{kText.r, kText.g, kText.b, static_cast<std::uint8_t>(kText.a / 2)};
  // Dim and hidden are already applied to the alpha and the text, so those runs carry attribute
  // flags of 0. Hidden "hh" turns into two spaces, which keeps the "s" after it on column 4.
  EXPECT_EQ(runs, (std::vector<GridRun>{
                      {"b", kText, std::nullopt, Kind::Plain, attr::BOLD},
                      {"i", kText, std::nullopt, Kind::Plain, attr::ITALIC | attr::UNDERLINE},
                      {"d", faint, std::nullopt, Kind::Plain, 0},
                      {"  ", kText, std::nullopt, Kind::Plain, 0},
                      {"s", kText, std::nullopt, Kind::Plain, attr::STRIKETHROUGH},
                  }));
}

// The screen row `row` of an emulator fed `bytes`.
StyledLine screen_row(std::string_view bytes, std::size_t row = 0) {
  // The emulator has 4 rows of 20 columns, and the row is taken from the primary screen. An index
  // outside the visible rows throws from at() instead of returning a blank row.
  auto terminal = kelmora_terminal::Terminal::with_default_scrollback(4, 20);
  terminal.process_bytes(bytes);
  return terminal.primary().visible_lines().at(row);
}

// The grid counts a character's cells as the emulator placed it: the cursor the emulator
// left after the character sits on the next one, and a selection of that column copies it.
TEST(GridLinesTest, CellsAreCountedAsTheEmulatorPlacedThem) {
  const std::string_view characters[] = {
      "\xf0\x9f\x98\x80",  // an emoji: two cells
      "\xe3\x80\xbf",      // U+303F, in a wide block but one cell itself
      "\xe4\xb8\xad",      // a CJK ideograph: two cells
      "e\xcc\x81",         // a letter with a combining accent: one cell
  };
  for (const std::string_view c : characters) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c)));
    auto terminal = kelmora_terminal::Terminal::with_default_scrollback(4, 20);
    terminal.process_bytes(c);
    // The column has to be read before "xy" is written, because that moves the cursor on. It is 2
    // after a two-cell character and 1 after a one-cell one.
    const std::size_t next = terminal.active().cursor_col();
    terminal.process_bytes("xy");
    const StyledLine row = terminal.primary().visible_lines().at(0);
    // The cursor is put on the column the emulator reported. If the grid measured the first
    // character differently, the block would land on "y", on a half cell or on padding, and the
    // runs would not split into character, "x" and "y".
    const auto runs = grid_row_runs(row, 0, {0, next, true}, std::nullopt, style());
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[1].kind, Kind::BlockCursor);
    EXPECT_EQ(runs[1].text, "x");
    EXPECT_EQ(selection_text({row}, {0, next, 0, next}), "x");
  }
}

// A double-width row (and either half of a double-height one) draws each cell, wide ones
// too, two cells wide; the cursor covers the doubled cell, also past the text.
TEST(GridLinesTest, DoubleWidthRowsDrawEveryCellTwiceAsWide) {
  struct Case {
    std::string_view bytes;
    std::size_t cursor_col;
    std::vector<GridRun> runs;
  };
  const Rgba bg = style().background;
  const Rgba cursor = style().cursor;
  // Cursor columns count the row's own cells, before doubling. In the first case "a" is column 0,
  // the ideograph 1 and 2, and "b" 3; the ideograph is followed by two spaces to fill its four
  // drawn cells. In the second, the cursor at column 4 leaves columns 2 and 3 as padding, drawn as
  // four spaces after "a b ".
  const std::vector<Case> cases = {
      {"\x1b#6a\xe4\xb8\xad"
       "b",
       3,
       {{"a \xe4\xb8\xad  ", kText, std::nullopt, Kind::Plain, 0},
        {"b ", bg, cursor, Kind::BlockCursor, 0}}},
      {"\x1b#6ab",
       4,
       {{"a b     ", kText, std::nullopt, Kind::Plain, 0},
        {"  ", bg, cursor, Kind::BlockCursor, 0}}},
      {"\x1b#3ab",
       1,
       {{"a ", kText, std::nullopt, Kind::Plain, 0}, {"b ", bg, cursor, Kind::BlockCursor, 0}}},
      {"\x1b#4ab",
       1,
       {{"a ", kText, std::nullopt, Kind::Plain, 0}, {"b ", bg, cursor, Kind::BlockCursor, 0}}},
      // Back to a single-width row: cells are one cell wide again.
      {"\x1b#6\x1b#5"
       "ab",
       1,
       {{"a", kText, std::nullopt, Kind::Plain, 0}, {"b", bg, cursor, Kind::BlockCursor, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(grid_row_runs(screen_row(c.bytes), 0, {0, c.cursor_col, true}, std::nullopt, style()),
              c.runs);
  }
}

// Reverse screen swaps the default colours only: explicit colours stay, and a reverse-video
// cell of default colours looks as it does on a normal screen.
TEST(GridLinesTest, ReverseScreenSwapsTheDefaultColours) {
  GridLinesStyle normal = style();
  // The palette's default slots are set to the style's own colours, so a default colour has the
  // same value whether it is taken from the palette or from the style.
  normal.palette.colors[model::ColorTable::kBackground] = normal.background;
  normal.palette.colors[model::ColorTable::kForeground] = normal.foreground;
  const GridLinesStyle reversed = reverse_screen_style(normal);
  EXPECT_EQ(reversed.background, normal.foreground);
  EXPECT_EQ(reversed.foreground, normal.background);

  // The row holds a default cell, a cell with an explicit red foreground and a reverse-video cell.
  // The same row is drawn with both styles below: the swap comes from the style passed in, not
  // from the row.
  const StyledLine row = screen_row("\x1b[?5hd\x1b[31mr\x1b[0m\x1b[7mv");
  const Rgba red = normal.palette.colors[model::ColorTable::kRed];
  // The normal background's channels with the usual text alpha of 229, which is what default text
  // becomes once the two default colours are exchanged.
  const Rgba dark_text{normal.background.r, normal.background.g, normal.background.b, 229};
  const auto on_normal = grid_row_runs(row, 0, {}, std::nullopt, normal);
  const auto on_reversed = grid_row_runs(row, 0, {}, std::nullopt, reversed);
  ASSERT_EQ(on_reversed.size(), 3u);
  EXPECT_EQ(on_reversed[0], (GridRun{"d", dark_text, std::nullopt, Kind::Plain, 0}));
  // The explicit red is used exactly as the palette has it, without the alpha of 229 given to
  // default text.
  EXPECT_EQ(on_reversed[1], (GridRun{"r", red, std::nullopt, Kind::Plain, 0}));
  // The reverse-video cell: light text on the dark background it had before reversing.
  EXPECT_EQ(on_reversed[2].fg, normal.foreground);
  ASSERT_TRUE(on_reversed[2].bg.has_value());
  EXPECT_EQ(on_reversed[2].bg->r, normal.background.r);
  ASSERT_EQ(on_normal.size(), 3u);
  EXPECT_EQ(on_normal[0].fg, kText);
  EXPECT_EQ(on_normal[2].fg, normal.background);

  // The grid itself is filled with the swapped background.
  testing::HeadlessApp app;
  auto element = build_grid_lines_element({row}, {}, std::nullopt, reversed);
  const auto scene = app.layout_and_paint(*element, {400, 300});
  bool light_fill = false;
  bool dark_fill = false;
  // The fill may be on any layer, so the search goes through them all. Finding the light colour is
  // not enough: the dark one must be absent too, or the old background would still be painted
  // somewhere.
  for (const auto* layer : scene.layers()) {
    for (const auto& rect : layer->rects) {
      const auto c = rect.background.start_color;
      light_fill =
          light_fill || c == pembraui_core::scene::ColorU{normal.foreground.r, normal.foreground.g,
                                                          normal.foreground.b, 255};
      dark_fill =
          dark_fill || c == pembraui_core::scene::ColorU{normal.background.r, normal.background.g,
                                                         normal.background.b, 255};
    }
  }
  EXPECT_TRUE(light_fill);
  EXPECT_FALSE(dark_fill);
}

TEST(GridLinesTest, AltScreenViewportSkipsATranslucentBackground) {
  testing::HeadlessApp app;
  // The same viewport is painted with an opaque and a translucent background; only the alpha
  // differs between the two passes.
  for (std::uint8_t alpha : {std::uint8_t{255}, std::uint8_t{96}}) {
    GridLinesStyle s = style();
    s.background.a = alpha;
    auto element =
        alt_screen_viewport({}, std::nullopt, std::nullopt, s, "terminal_alt_viewport_x");
    const auto scene = app.layout_and_paint(*element, {400, 300});
    std::size_t opaque_fills = 0;
    for (const auto* layer : scene.layers()) {
      for (const auto& rect : layer->rects) {
        // Only solid fills with full alpha count, so a translucent or fully transparent rectangle
        // does not register as a background.
        if (rect.background.kind == pembraui_core::scene::Fill::Kind::Solid &&
            rect.background.start_color.a == 255) {
          ++opaque_fills;
        }
      }
    }
    // Comparing the two conditions checks both directions at once: an opaque background must give
    // at least one such fill, and a translucent one must give none.
    EXPECT_EQ(opaque_fills > 0, alpha == 255);
  }
}

// A grid that keeps its own width whatever it is offered, as the program's old grid does
// right after its pane was made narrower.
class OverflowingGrid final : public pembraui_core::elements::ElementBase {
 public:
  explicit OverflowingGrid(pembraui_core::core::Vector2F size) : fixed_(size) {}
  pembraui_core::core::Vector2F layout(pembraui_core::core::Vector2F, pembraui_core::core::Vector2F,
                                       pembraui_core::elements::LayoutContext&,
                                       pembraui_core::core::AppContext&) override {
    // The size is also stored in the base class, besides being returned, so later queries see the
    // fixed size and not the one offered.
    size_ = fixed_;
    return fixed_;
  }
  void after_layout(pembraui_core::elements::AfterLayoutContext&,
                    pembraui_core::core::AppContext&) override {}
  void paint(pembraui_core::core::Vector2F origin, pembraui_core::elements::PaintContext& ctx,
             pembraui_core::core::AppContext&) override {
    // Nothing is drawn here, so a rectangle found in the scene must come from the cover around
    // this grid.
    record_origin(origin, ctx);
  }

 private:
  pembraui_core::core::Vector2F fixed_;
};

TEST(GridLinesTest, OverflowCoverPaintsTheBackgroundPastThePaneEdge) {
  using pembraui_core::scene::ColorU;
  using pembraui_core::scene::RectF;
  struct Case {
    const char* what;
    float grid_width;
    std::uint8_t background_alpha;
    std::optional<RectF> strip;
    std::optional<ColorU> fill;
  };
  // The pane is 100 by 50 and the grid 30 high. An excess of 0.4 px gives no strip. At width 120
  // the strip starts at the pane's edge, ends 1 px past the grid at 121, and spans the pane's
  // height of 50 instead of the grid's 30. With a translucent background the strip is still there,
  // but its fill is fully transparent.
  const Case cases[] = {
      {"fits", 80, 255, std::nullopt, std::nullopt},
      {"half a pixel over", 100.4f, 255, std::nullopt, std::nullopt},
      {"20 px over", 120, 255, RectF{{100, 0}, {121, 50}}, ColorU{10, 10, 10, 255}},
      {"translucent background", 120, 96, RectF{{100, 0}, {121, 50}}, ColorU{0, 0, 0, 0}},
  };
  testing::HeadlessApp app;
  for (const Case& c : cases) {
    Rgba background{10, 10, 10, c.background_alpha};
    auto cover = alt_screen_overflow_cover(
        background,
        std::make_unique<OverflowingGrid>(pembraui_core::core::Vector2F{c.grid_width, 30}));
    const auto scene = app.layout_and_paint(*cover, {100, 50});
    // It takes the pane's whole area, whatever the grid's width.
    EXPECT_EQ(cover->size(), (pembraui_core::core::Vector2F{100, 50})) << c.what;
    std::vector<std::pair<RectF, ColorU>> rects;
    for (const auto* layer : scene.layers()) {
      for (const auto& rect : layer->rects)
        rects.emplace_back(rect.bounds, rect.background.start_color);
    }
    // Without an expected strip there must be no rectangle at all, and the loop moves on before
    // the optional values are dereferenced.
    if (!c.strip) {
      EXPECT_TRUE(rects.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(rects.size(), 1u) << c.what;
    EXPECT_EQ(rects[0].first, *c.strip) << c.what;
    EXPECT_EQ(rects[0].second, *c.fill) << c.what;
  }
  // Offered no bounded area, it is as large as the grid and covers nothing.
  auto unbounded = alt_screen_overflow_cover(
      {10, 10, 10, 255}, std::make_unique<OverflowingGrid>(pembraui_core::core::Vector2F{120, 30}));
  // With infinite limits there is no pane edge to exceed, so the cover takes the grid's own 120 by
  // 30.
  const auto unbounded_scene = app.layout_and_paint(
      *unbounded, {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()});
  EXPECT_EQ(unbounded->size(), (pembraui_core::core::Vector2F{120, 30}));
  for (const auto* layer : unbounded_scene.layers()) EXPECT_TRUE(layer->rects.empty());
}

// The grid painted with the terminal font, laid out and painted as the pane does it.
class GridPaintTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto store = pembraui_core::fonts::FontStore::create();
    // A failed store leaves the family unset, and SetUp then skips each test instead of
    // dereferencing an empty optional.
    if (!store) return;
    store_ = std::shared_ptr<pembraui_core::fonts::FontStore>(std::move(*store));
    family_ = TerminalFonts(store_).resolve_family(std::nullopt);
  }
  static void TearDownTestSuite() { store_.reset(); }
  void SetUp() override {
    if (!family_) GTEST_SKIP() << "no terminal font";
  }

  static GridLinesStyle painted(settings::CursorStyle cursor = settings::CursorStyle::Block) {
    GridLinesStyle s = style(cursor);
    s.font = *family_;
    // A fixed width replaces a measured one, so positions can be computed by hand: column 3 starts
    // 25.5 px after the grid's left padding on any font.
    s.cell_width = kCellWidth;
    return s;
  }
  static float line_height() { return style().font_size * style().line_height_ratio; }
  static pembraui_core::fonts::FontId face(pembraui_core::fonts::FontStyle font_style,
                                           std::uint8_t weight) {
    return store_->select_font(*family_, font_style, weight);
  }

  pembraui_core::scene::Scene paint(const std::vector<StyledLine>& rows, const GridCursor& cursor,
                                    const std::optional<GridSelection>& selection,
                                    const GridLinesStyle& s) {
    auto element = build_grid_lines_element(rows, cursor, selection, s);
    // The layout context keeps a pointer to this shaper, so it is created outside the callback and
    // lives until the element has been painted.
    pembraui_core::text_layout::TextLayout shaping(*store_);
    pembraui_core::scene::Scene scene;
    app_.loop().app().borrow_mut([&](pembraui_core::core::AppContext& app) {
      pembraui_core::elements::LayoutContext layout(kSize, &shaping);
      // Layout fixes the sizes that the next two phases use, so the calls cannot be reordered. The
      // element is painted at the origin, which makes scene coordinates equal to the grid's own.
      element->layout({0, 0}, kSize, layout, app);
      pembraui_core::elements::AfterLayoutContext after;
      element->after_layout(after, app);
      pembraui_core::elements::PaintContext paint(scene, kSize);
      element->paint({0, 0}, paint, app);
    });
    return scene;
  }

  static constexpr float kCellWidth = 8.5f;
  static constexpr pembraui_core::core::Vector2F kSize{600, 200};
  static inline std::shared_ptr<pembraui_core::fonts::FontStore> store_;
  static inline std::optional<pembraui_core::fonts::FamilyId> family_;
  testing::HeadlessApp app_;
};

// The first `count` screen rows of an emulator fed `bytes`.
std::vector<StyledLine> screen_rows(std::string_view bytes, std::size_t count) {
  auto terminal = kelmora_terminal::Terminal::with_default_scrollback(4, 20);
  terminal.process_bytes(bytes);
  auto rows = terminal.primary().visible_lines();
  // The emulator returns its visible rows, of which the tests want only the first ones. Cutting
  // the rest keeps the number of painted cell runs equal to the rows a test wrote.
  rows.resize(count);
  return rows;
}

// Every row is one run of cells at its place in the padded grid, each character's glyph in
// the cell of its column, in the face and colours of its attributes: a wide character in its
// first cell, the next character two cells on, a letter and its combining mark as the one
// character they compose to, a character no font has as the font's missing-glyph box.
TEST_F(GridPaintTest, RowsArePaintedAsCellRunsOnTheEmulatorsColumns) {
  namespace sc = pembraui_core::scene;
  namespace fonts = pembraui_core::fonts;
  // The first row's columns are: "a" 0, the ideograph 1 and 2, "b" 3, bold "B" 4, italic "I" 5,
  // "r" on red 6, a space 7, the accented "e" 8 and a private-use character 9. The literal is
  // split before "b" because a hex escape would otherwise take it in as another digit.
  const auto rows = screen_rows(
      "a\xe4\xb8\xad"
      "b\x1b[1mB\x1b[0m\x1b[3mI\x1b[0m\x1b[41mr\x1b[0m e\xcc\x81\xf4\x8f\xbf\xbd\r\nz",
      2);
  const GridLinesStyle s = painted();
  const auto scene = paint(rows, {}, GridSelection{0, 3, 0, 3}, s);
  const sc::Layer& layer = scene.layer(scene.current_z_index());
  ASSERT_EQ(layer.cell_runs.size(), 2u);
  // Text must arrive only as cell runs; a separate glyph here would mean some character was
  // positioned outside the column grid.
  EXPECT_TRUE(layer.glyphs.empty());
  for (std::size_t i = 0; i < 2; ++i) {
    const sc::CellRun& run = layer.cell_runs[i];
    EXPECT_EQ(run.origin.x, s.padding_x);
    EXPECT_FLOAT_EQ(run.origin.y, kGridPaddingTop + static_cast<float>(i) * line_height());
    EXPECT_EQ(run.cell_size, (sc::Vector2F{kCellWidth, line_height()}));
  }
  const sc::CellRun& run = layer.cell_runs[0];
  ASSERT_EQ(run.columns, 10u);
  const fonts::FontId regular = face(fonts::FontStyle::Normal, fonts::kWeightNormal);
  const Rgba red = s.palette.colors[model::ColorTable::kRed];
  const sc::ColorU text = color_u(kText);
  struct Case {
    std::uint32_t column;
    char32_t c;  // 0: no glyph
    fonts::FontId font;
    std::optional<sc::ColorU> background;
  };
  // Columns 2 and 7 have no glyph: one is the second half of the ideograph, the other a space.
  // Column 8 expects the single composed character although the input was a letter plus a mark.
  // Column 1 is left to a separate check on the glyph flag alone.
  const Case cases[] = {
      {0, U'a', regular, std::nullopt},
      {2, 0, 0, std::nullopt},
      {3, U'b', regular, color_u(kSelectionBackground)},
      {4, U'B', face(fonts::FontStyle::Normal, fonts::kWeightBold), std::nullopt},
      {5, U'I', face(fonts::FontStyle::Italic, fonts::kWeightNormal), std::nullopt},
      {6, U'r', regular, color_u(red)},
      {7, 0, 0, std::nullopt},
      {8, U'\u00e9', regular, std::nullopt},
      {9, U'\U0010FFFD', regular, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    const sc::Cell& cell = run.at(c.column, 0);
    EXPECT_EQ((cell.flags & sc::Cell::kGlyph) != 0, c.c != 0);
    if (c.c != 0) {
      EXPECT_EQ(cell.font_id, c.font);
      // A character the face lacks is expected as glyph 0, the missing-glyph box, which is how the
      // private-use character at column 9 is checked.
      EXPECT_EQ(cell.glyph_id, store_->glyph_for_char(c.font, c.c).value_or(0));
      // A selected cell keeps its text colour.
      EXPECT_EQ(cell.foreground, text);
    }
    EXPECT_EQ((cell.flags & sc::Cell::kBackground) != 0, c.background.has_value());
    if (c.background) {
      EXPECT_EQ(cell.background, *c.background);
    }
  }
  // The wide character is drawn in its first cell.
  EXPECT_TRUE(run.at(1, 0).flags & sc::Cell::kGlyph);
}

// A bar lies on the cursor cell's left edge and an underline on its foot, the cell keeping
// its glyph; a block fills the cell with its glyph in the background colour. No shape moves
// the row's cells or the rows below.
TEST_F(GridPaintTest, CursorShapesLieOverTheirCellWithoutMovingTheRows) {
  namespace sc = pembraui_core::scene;
  const auto rows = screen_rows("abc\r\nxyz", 2);
  const float lh = line_height();
  // The top left corner of column 1 on the first row, where the cursor is: the grid's padding plus
  // one cell width across. The expected marks are built from it, each 2 px thick.
  const sc::Vector2F cell{style().padding_x + kCellWidth, kGridPaddingTop};
  struct Case {
    settings::CursorStyle shape;
    std::optional<sc::RectF> mark;
  };
  // The block expects no rectangle because it is painted through the cell's own background, so it
  // is checked on the cell further down.
  const Case cases[] = {
      {settings::CursorStyle::Block, std::nullopt},
      {settings::CursorStyle::Bar, sc::RectF{cell, {cell.x + 2, cell.y + lh}}},
      {settings::CursorStyle::Underline,
       sc::RectF{{cell.x, cell.y + lh - 2}, {cell.x + kCellWidth, cell.y + lh}}},
  };
  const sc::ColorU cursor = color_u(style().cursor);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.shape));
    const auto scene = paint(rows, {0, 1, true}, std::nullopt, painted(c.shape));
    const sc::Layer& layer = scene.layer(scene.current_z_index());
    ASSERT_EQ(layer.cell_runs.size(), 2u);
    EXPECT_EQ(layer.cell_runs[0].columns, 3u);
    EXPECT_FLOAT_EQ(layer.cell_runs[1].origin.y, kGridPaddingTop + lh);
    const sc::Cell& under = layer.cell_runs[0].at(1, 0);
    std::vector<sc::RectF> marks;
    for (const sc::Rect& rect : layer.rects) {
      // The cursor colour is what separates the cursor's mark from other rectangles in the layer,
      // such as the grid's fill.
      if (rect.background.start_color == cursor) marks.push_back(rect.bounds);
    }
    if (c.mark) {
      ASSERT_EQ(marks.size(), 1u);
      EXPECT_FLOAT_EQ(marks[0].min.x, c.mark->min.x);
      EXPECT_FLOAT_EQ(marks[0].min.y, c.mark->min.y);
      EXPECT_FLOAT_EQ(marks[0].max.x, c.mark->max.x);
      EXPECT_FLOAT_EQ(marks[0].max.y, c.mark->max.y);
      EXPECT_FALSE(under.flags & sc::Cell::kBackground);
      EXPECT_EQ(under.foreground, color_u(kText));
    } else {
      EXPECT_TRUE(marks.empty());
      EXPECT_EQ(under.background, cursor);
      EXPECT_EQ(under.foreground, color_u(style().background));
    }
  }
}

// Underline runs below the baseline and strikethrough through the text, each across the
// span's cells in its colour.
TEST_F(GridPaintTest, UnderlineAndStrikethroughSpanTheirCells) {
  namespace sc = pembraui_core::scene;
  // "x" is column 0, the green underlined "und" covers 1 to 3, and the struck "st" covers 4 and 5.
  // The underline should therefore run from the left edge of column 1 to that of column 4, and the
  // strike from 4 to 6.
  const auto rows = screen_rows("x\x1b[4;32mund\x1b[0m\x1b[9mst\x1b[0m", 1);
  const GridLinesStyle s = painted();
  const auto scene = paint(rows, {}, std::nullopt, s);
  const sc::Layer& layer = scene.layer(scene.current_z_index());
  ASSERT_EQ(layer.cell_runs.size(), 1u);
  const sc::CellRun& run = layer.cell_runs[0];
  const float baseline = run.origin.y + run.baseline;
  const sc::ColorU green = color_u(s.palette.colors[model::ColorTable::kGreen]);
  const auto column_x = [&](float column) { return run.origin.x + column * kCellWidth; };
  std::optional<sc::RectF> underline;
  std::optional<sc::RectF> strike;
  for (const sc::Rect& rect : layer.rects) {
    const sc::RectF& b = rect.bounds;
    // Only rectangles 2 px high are considered, which leaves out fills as tall as a row or the
    // grid. The two lines are then told apart by colour: green for the underline, default text for
    // the strike.
    if (b.max.y - b.min.y != 2) continue;
    if (rect.background.start_color == green) underline = b;
    if (rect.background.start_color == color_u(kText)) strike = b;
  }
  ASSERT_TRUE(underline && strike);
  EXPECT_FLOAT_EQ(underline->min.x, column_x(1));
  EXPECT_FLOAT_EQ(underline->max.x, column_x(4));
  // The y axis points down, so a larger value lies below the baseline. The underline must start
  // under it yet within the cell, while the strike must end above it and start below the cell's
  // top.
  EXPECT_GT(underline->min.y, baseline);
  EXPECT_LT(underline->min.y, run.origin.y + run.cell_size.y);
  EXPECT_FLOAT_EQ(strike->min.x, column_x(4));
  EXPECT_FLOAT_EQ(strike->max.x, column_x(6));
  EXPECT_LT(strike->max.y, baseline);
  EXPECT_GT(strike->min.y, run.origin.y);
}

}  // namespace
}  // namespace kelmora::terminal::view
