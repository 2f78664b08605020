// Cell runs drawn offscreen on lavapipe against the same cells drawn as one rect and one glyph
// each: the one-quad path must show exactly what the per-cell path shows, whatever lies around
// it in the layer.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "golden.hpp"
#include "pattern_glyphs.hpp"
#include "pembraui/rendering/glyph_rasterizer.hpp"
#include "pembraui/rendering/instances.hpp"
#include "pembraui/rendering/window_renderer.hpp"
#include "pembraui_core/scene/scene.hpp"

namespace pembraui::rendering {
namespace {

using namespace testing::pattern_glyphs;
using scene::Cell;
using scene::ColorU;
using scene::RectF;

struct Grid {
  scene::Vector2F origin{4, 3};
  scene::Vector2F cell{8, 16};
  float baseline = 12;
  float font_size = 14;
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;
  std::vector<Cell> cells;
};

// A grid of mixed cells: some without a background, some without a glyph, colours that vary.
Grid mixed_grid(std::uint32_t columns, std::uint32_t rows, scene::Vector2F origin,
                scene::Vector2F cell_size, std::uint8_t background_alpha = 255,
                bool every_background = false) {
  Grid g;
  g.origin = origin;
  g.cell = cell_size;
  g.columns = columns;
  g.rows = rows;
  for (std::uint32_t r = 0; r < rows; ++r) {
    for (std::uint32_t c = 0; c < columns; ++c) {
      Cell cell;
      if (every_background || (c + r) % 3 != 0) {
        cell.flags |= Cell::kBackground;
        cell.background = {static_cast<std::uint8_t>(40 + c * 9), static_cast<std::uint8_t>(r * 50),
                           120, background_alpha};
      }
      if ((c * 7 + r) % 4 != 1) {
        cell.flags |= Cell::kGlyph;
        cell.glyph_id = (c + r) % 2 == 0 ? kFits : kFitsOther;
        cell.foreground = {230, static_cast<std::uint8_t>(200 - c * 5), 90, 255};
      }
      g.cells.push_back(cell);
    }
  }
  return g;
}

void push_run(scene::Scene& s, const Grid& g) {
  auto& run = s.push_cell_run(g.origin, g.cell, g.baseline, g.font_size, g.columns, g.rows);
  run.cells = g.cells;
}

// The same cells as a run per row, as the terminal pushes them.
void push_row_runs(scene::Scene& s, const Grid& g) {
  for (std::uint32_t r = 0; r < g.rows; ++r) {
    auto& run = s.push_cell_run({g.origin.x, g.origin.y + static_cast<float>(r) * g.cell.y}, g.cell,
                                g.baseline, g.font_size, g.columns, 1);
    const auto row = g.cells.begin() + static_cast<std::ptrdiff_t>(r * g.columns);
    run.cells.assign(row, row + g.columns);
  }
}

// The same cells as the terminal painted them before cell runs: a rect per background, a glyph
// per glyph, the glyphs pushed last.
void push_rects(scene::Scene& s, const Grid& g) {
  for (std::uint32_t r = 0; r < g.rows; ++r) {
    for (std::uint32_t c = 0; c < g.columns; ++c) {
      const Cell& cell = g.cells[r * g.columns + c];
      if (!(cell.flags & Cell::kBackground)) continue;
      const scene::Vector2F min{g.origin.x + static_cast<float>(c) * g.cell.x,
                                g.origin.y + static_cast<float>(r) * g.cell.y};
      const scene::Vector2F max{g.origin.x + static_cast<float>(c + 1) * g.cell.x,
                                g.origin.y + static_cast<float>(r + 1) * g.cell.y};
      s.push_rect({min, max}).background = scene::Fill::solid(cell.background);
    }
  }
}

void push_glyphs(scene::Scene& s, const Grid& g) {
  for (std::uint32_t r = 0; r < g.rows; ++r) {
    for (std::uint32_t c = 0; c < g.columns; ++c) {
      const Cell& cell = g.cells[r * g.columns + c];
      if (!(cell.flags & Cell::kGlyph)) continue;
      s.push_glyph({g.origin.x + static_cast<float>(c) * g.cell.x,
                    g.origin.y + static_cast<float>(r) * g.cell.y + g.baseline},
                   cell.glyph_id, cell.font_id, g.font_size, cell.foreground);
    }
  }
}

// A run with opaque backgrounds that nothing later in its layer overlaps draws its glyphs over
// its backgrounds in the shader, blending in float and rounding once, where the per-cell path
// leaves the blend to the rasteriser's fixed-point blend unit: the two may differ by one level
// where a glyph's edge meets a background. Every other case is pixel-equal.
constexpr int kOneBlendRounding = 1;

void backdrop(scene::Scene& s) {
  s.push_rect(RectF::from_origin_size({0, 0}, {200, 120})).background =
      scene::Fill::solid({20, 22, 28, 255});
}

// Enough records to fill many blocks of those a frame compares with the last one's.
constexpr std::uint32_t kManyRecords = 2048;

class CellRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    validation_before_ = gpu::validation_message_count();
    auto made = WindowRenderer::offscreen(kWidth, kHeight, glyphs_);
    if (!made) GTEST_SKIP() << "no GPU: " << made.error().message();
    window_ = std::move(*made);
  }
  void TearDown() override {
    window_.reset();
    EXPECT_EQ(gpu::validation_message_count(), validation_before_)
        << "the validation layers reported problems";
  }

  CapturedFrame draw(const scene::Scene& scene) {
    std::optional<CapturedFrame> captured;
    window_->capture_next_frame([&](CapturedFrame f) { captured = std::move(f); });
    auto drawn = window_->draw(scene, kWidth, kHeight);
    EXPECT_TRUE(drawn) << drawn.error().text();
    return captured.value_or(CapturedFrame{});
  }

  // What the grid drawn as one run shows differently from its cells drawn as a rect and a
  // glyph each.
  std::string run_against_cells(const Grid& g, float scale = 1) {
    scene::Scene cells(scale);
    backdrop(cells);
    push_run(cells, g);
    scene::Scene reference(scale);
    backdrop(reference);
    push_rects(reference, g);
    push_glyphs(reference, g);
    return testing::frame_differences(draw(cells), draw(reference), kOneBlendRounding);
  }

  static constexpr float kWidth = 200;
  static constexpr float kHeight = 120;
  PatternGlyphs glyphs_;
  std::unique_ptr<WindowRenderer> window_;
  std::uint64_t validation_before_ = 0;
};

struct PlacementCase {
  const char* what;
  scene::Vector2F origin;
  scene::Vector2F cell;
  float scale;
  std::uint32_t rows;
  std::uint8_t background_alpha;
  int tolerance;
  bool every_background = false;
  bool run_per_row = false;
  std::uint32_t columns = 14;
  // Blank cells of a run far above the surface, pushed first, this many short of
  // kManyRecords: they fill records, so that the grid's rows come after them.
  std::uint32_t cells_short_of_many = 0;
  // A row this many cells longer than kManyRecords instead of `columns`, placed so that its
  // cells past that many start at x = 100.
  std::uint32_t columns_past_many = 0;
};

class CellRunPlacement : public CellRunTest, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(CellRunPlacement, DrawsWhatARectAndAGlyphPerCellDraw) {
  const auto& c = GetParam();
  scene::Vector2F origin = c.origin;
  std::uint32_t columns = c.columns;
  if (c.columns_past_many > 0) {
    columns = kManyRecords + c.columns_past_many;
    origin.x = 100 - static_cast<float>(kManyRecords) * c.cell.x;
  }
  const Grid g =
      mixed_grid(columns, c.rows, origin, c.cell, c.background_alpha, c.every_background);
  scene::Scene cells(c.scale);
  backdrop(cells);
  if (c.cells_short_of_many > 0) {
    cells.push_cell_run({0, -5000}, {8, 16}, 12, 14, kManyRecords - c.cells_short_of_many, 1);
  }
  if (c.run_per_row) {
    push_row_runs(cells, g);
  } else {
    push_run(cells, g);
  }
  scene::Scene reference(c.scale);
  backdrop(reference);
  push_rects(reference, g);
  push_glyphs(reference, g);
  const auto expected = draw(reference);
  EXPECT_EQ(testing::frame_differences(draw(cells), expected, c.tolerance), "") << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CellRunPlacement,
    ::testing::Values(
        PlacementCase{"whole pixels", {4, 3}, {8, 16}, 1.0f, 3, 255, kOneBlendRounding},
        // Fractional cell widths put glyphs on all three subpixel offsets, which the atlas
        // is sampled between texels for.
        PlacementCase{
            "fractional cells", {3.4f, 2.6f}, {8.4f, 16.3f}, 1.0f, 2, 255, kOneBlendRounding},
        PlacementCase{"scaled", {2, 1}, {7, 15}, 1.5f, 2, 255, kOneBlendRounding},
        // Translucent backgrounds blend with what lies below, then the glyphs over them.
        PlacementCase{"translucent backgrounds", {4, 3}, {8, 16}, 1.0f, 2, 140, 0},
        // Rows above the surface's top edge put glyph boxes on negative rows.
        PlacementCase{"rows above the surface", {4, -21}, {8, 16}, 1.0f, 3, 255, kOneBlendRounding},
        // Glyph boxes taller than a cell record holds are drawn as glyphs.
        PlacementCase{"huge cells", {-30, -2}, {8, 16}, 24.0f, 1, 255, kOneBlendRounding},
        // Rows pushed as runs of their own, with a background in every cell: drawn as one
        // quad, opaque, when their rows start on whole pixels.
        PlacementCase{
            "filled rows as runs", {4, 3}, {8, 16}, 1.0f, 6, 255, kOneBlendRounding, true, true},
        PlacementCase{"fractional filled rows as runs",
                      {3.4f, 2.6f},
                      {8.4f, 16.3f},
                      1.0f,
                      6,
                      255,
                      kOneBlendRounding,
                      true,
                      true},
        PlacementCase{
            "mixed rows as runs", {4, 3}, {8, 16}, 1.0f, 6, 255, kOneBlendRounding, false, true},
        // Rows after thousands of records: the shaders find them far into the records.
        PlacementCase{"rows after thousands of records",
                      {4, 3},
                      {8, 16},
                      1.0f,
                      3,
                      255,
                      kOneBlendRounding,
                      false,
                      false,
                      14,
                      23},
        PlacementCase{"filled rows as runs after thousands of records",
                      {4, 3},
                      {8, 16},
                      1.0f,
                      4,
                      255,
                      kOneBlendRounding,
                      true,
                      true,
                      14,
                      23},
        // A row of thousands of cells, its last ones on the surface.
        PlacementCase{"a row of thousands of cells",
                      {0, 3},
                      {8, 16},
                      1.0f,
                      2,
                      255,
                      kOneBlendRounding,
                      false,
                      false,
                      14,
                      0,
                      32}),
    [](const auto& info) {
      std::string name = info.param.what;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

TEST_F(CellRunTest, GlyphsLeavingTheirCellAreDrawnWhole) {
  Grid g = mixed_grid(10, 2, {4, 3}, {8, 16});
  // A wide glyph over its cell and the next, one hanging into the cell to its left, one
  // rising above its row, and one in the last column whose box passes the run's edge.
  g.cells[2] = {kWide, 0, {}, {250, 250, 250, 255}, Cell::kGlyph};
  g.cells[3] = {};
  g.cells[5] = {
      kOverhang, 0, {200, 40, 40, 255}, {255, 255, 120, 255}, Cell::kGlyph | Cell::kBackground};
  g.cells[12] = {kTall, 0, {}, {120, 255, 255, 255}, Cell::kGlyph};
  g.cells[19] = {
      kWide, 0, {30, 30, 90, 255}, {250, 200, 250, 255}, Cell::kGlyph | Cell::kBackground};
  EXPECT_EQ(run_against_cells(g), "");
}

// Glyphs whose boxes pass their cell only by clear texels draw as their whole boxes would:
// on whole pixels from their cell's record, cut to their ink; on fractional cells, where a
// box cannot be cut, as glyphs.
TEST_F(CellRunTest, GlyphsPastTheirCellOnlyByClearTexelsDrawAsTheirBoxes) {
  const std::pair<scene::Vector2F, scene::Vector2F> placements[] = {{{4, 3}, {8, 16}},
                                                                    {{3.4f, 2.6f}, {8.4f, 16.3f}}};
  for (const auto& [origin, cell] : placements) {
    Grid g = mixed_grid(10, 3, origin, cell);
    for (std::size_t i = 0; i < g.cells.size(); ++i) {
      g.cells[i].flags |= Cell::kGlyph;
      g.cells[i].glyph_id = i % 3 == 0 ? kSpareColumn : i % 3 == 1 ? kClearLeft : kFits;
      g.cells[i].foreground = {230, static_cast<std::uint8_t>(40 + i * 7), 90, 255};
    }
    EXPECT_EQ(run_against_cells(g), "")
        << "cells of " << cell.x << " x " << cell.y << " at " << origin.x << ", " << origin.y;
  }
}

// At 40 times the size the flat glyph's box is 320 x 120 pixels, wider than a cell's record
// holds a box: it is drawn as a glyph, whole.
TEST_F(CellRunTest, GlyphsTooWideForACellRecordAreDrawnWhole) {
  Grid g = mixed_grid(3, 1, {-1, -9}, {8, 16});
  for (std::uint32_t c = 0; c < g.columns; ++c) {
    g.cells[c] = {kFlat,
                  0,
                  {static_cast<std::uint8_t>(40 + c * 60), 30, 90, 255},
                  {240, 230, 120, 255},
                  Cell::kGlyph | Cell::kBackground};
  }
  EXPECT_EQ(run_against_cells(g, 40), "");
}

// The rects a row pushes after its cells (selection, cursor, underline) lie over the
// backgrounds and under the glyphs, as they do over per-cell rects.
TEST_F(CellRunTest, RectsPushedAfterTheRunLieBetweenBackgroundsAndGlyphs) {
  const Grid g = mixed_grid(12, 2, {4, 3}, {8, 16});
  const auto marks = [](scene::Scene& s) {
    s.push_rect(RectF::from_origin_size({20, 3}, {40, 16})).background =
        scene::Fill::solid({90, 140, 255, 110});  // selection
    s.push_rect(RectF::from_origin_size({68, 19}, {8, 16})).background =
        scene::Fill::solid({255, 200, 0, 255});  // cursor
    s.push_rect(RectF::from_origin_size({4, 33}, {48, 2})).background =
        scene::Fill::solid({255, 255, 255, 255});  // underline
  };
  scene::Scene cells;
  backdrop(cells);
  push_run(cells, g);
  marks(cells);
  scene::Scene reference;
  backdrop(reference);
  push_rects(reference, g);
  marks(reference);
  push_glyphs(reference, g);
  EXPECT_EQ(testing::frame_differences(draw(cells), draw(reference)), "");
}

TEST_F(CellRunTest, LayerClipCutsTheRunAsItCutsRects) {
  const Grid g = mixed_grid(16, 3, {4, 3}, {8, 16});
  const auto clipped = [&](scene::Scene& s, const std::function<void()>& push) {
    backdrop(s);
    s.push_layer(scene::ClipBounds::exactly({{27.5f, 10}, {90, 40.5f}}));
    push();
    s.pop_layer();
  };
  scene::Scene cells;
  clipped(cells, [&] { push_run(cells, g); });
  scene::Scene reference;
  clipped(reference, [&] {
    push_rects(reference, g);
    push_glyphs(reference, g);
  });
  EXPECT_EQ(testing::frame_differences(draw(cells), draw(reference), kOneBlendRounding), "");
}

TEST_F(CellRunTest, EmptyRunsDrawNothing) {
  scene::Scene plain;
  backdrop(plain);
  scene::Scene with_empty;
  backdrop(with_empty);
  with_empty.push_cell_run({10, 10}, {8, 16}, 12, 14, 0, 4);
  with_empty.push_cell_run({10, 30}, {8, 16}, 12, 14, 6, 0);
  with_empty.push_cell_run({10, 50}, {8, 16}, 12, 14, 6, 2);  // cells with nothing in them
  EXPECT_EQ(testing::frame_differences(draw(with_empty), draw(plain)), "");
}

TEST_F(CellRunTest, CellsChangingBetweenFramesShowTheirNewContents) {
  const Grid first = mixed_grid(14, 3, {4, 3}, {8, 16});
  Grid second = first;
  std::rotate(second.cells.begin(), second.cells.begin() + 5, second.cells.end());
  second.cells[7] = {};
  const auto reference_of = [&](const Grid& g) {
    scene::Scene s;
    backdrop(s);
    push_rects(s, g);
    push_glyphs(s, g);
    return draw(s);
  };
  const auto cells_of = [&](const Grid& g) {
    scene::Scene s;
    backdrop(s);
    push_run(s, g);
    return draw(s);
  };
  const auto expected_first = reference_of(first);
  const auto expected_second = reference_of(second);
  EXPECT_EQ(testing::frame_differences(cells_of(first), expected_first, kOneBlendRounding), "");
  EXPECT_EQ(testing::frame_differences(cells_of(second), expected_second, kOneBlendRounding), "");
  EXPECT_EQ(testing::frame_differences(cells_of(first), expected_first, kOneBlendRounding), "");
}

// A grid of opaque cells large enough that the frame is drawn around it: the clear and what
// lies under the grid are left out where it covers them, and drawn everywhere else.
struct CoverCase {
  const char* what;
  scene::Vector2F origin;
  scene::Vector2F cell;
  float scale;
};

class OpaqueGridCover : public CellRunTest, public ::testing::WithParamInterface<CoverCase> {
 protected:
  // The backdrop, a rect reaching out from under the grid at its top left and one wholly
  // under it, then the grid (`cells`) and, in a layer of its own, a translucent rect over
  // the grid's right edge.
  static scene::Scene framed(float scale, ColorU outside,
                             const std::function<void(scene::Scene&)>& cells) {
    scene::Scene s(scale);
    backdrop(s);
    s.push_rect(RectF::from_origin_size({0, 0}, {30, 24})).background = scene::Fill::solid(outside);
    s.push_rect(RectF::from_origin_size({60, 40}, {30, 20})).background =
        scene::Fill::solid({250, 250, 250, 255});
    cells(s);
    s.push_layer(scene::ClipBounds::exactly({{0, 0}, {kWidth, kHeight}}));
    s.push_rect(RectF::from_origin_size({150, 50}, {45, 30})).background =
        scene::Fill::solid({0, 200, 90, 160});
    s.pop_layer();
    return s;
  }
};

TEST_P(OpaqueGridCover, DrawsWhatCellsDrawnOneByOneDraw) {
  const auto& c = GetParam();
  const Grid g = mixed_grid(22, 7, c.origin, c.cell, 255, /*every_background=*/true);
  WindowRendererOptions whole_frames;
  whole_frames.redraw_whole = true;
  auto made = WindowRenderer::offscreen(kWidth, kHeight, glyphs_, whole_frames);
  ASSERT_TRUE(made) << made.error().message();
  auto& whole = **made;
  const auto draw_whole = [&](const scene::Scene& scene) {
    std::optional<CapturedFrame> captured;
    whole.capture_next_frame([&](CapturedFrame f) { captured = std::move(f); });
    auto drawn = whole.draw(scene, kWidth, kHeight);
    EXPECT_TRUE(drawn) << drawn.error().text();
    return captured.value_or(CapturedFrame{});
  };
  const auto runs = [&](const Grid& grid) {
    return [&grid](scene::Scene& s) { push_row_runs(s, grid); };
  };

  // What a frame before left on the target must not show where the grid does not cover it.
  scene::Scene loud(c.scale);
  loud.push_rect(RectF::from_origin_size({0, 0}, {kWidth, kHeight})).background =
      scene::Fill::solid({255, 0, 255, 255});
  draw(loud);
  const auto one_by_one = draw_whole(framed(c.scale, {200, 60, 40, 255}, [&](scene::Scene& s) {
    push_rects(s, g);
    push_glyphs(s, g);
  }));
  EXPECT_EQ(testing::frame_differences(draw(framed(c.scale, {200, 60, 40, 255}, runs(g))),
                                       one_by_one, kOneBlendRounding),
            "")
      << c.what;

  // The next frame changes a cell inside the grid and the rect that reaches out from under
  // it: drawn over the last, area by area, it must be the same frame drawn whole.
  Grid changed = g;
  changed.cells[3 * 22 + 10].background = {10, 250, 10, 255};
  changed.cells[3 * 22 + 10].glyph_id = kFitsOther;
  const scene::Scene second = framed(c.scale, {40, 60, 200, 255}, runs(changed));
  EXPECT_EQ(testing::frame_differences(draw(second), draw_whole(second)), "")
      << c.what << ", the next frame";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpaqueGridCover,
    ::testing::Values(CoverCase{"whole pixels", {4, 3}, {8, 16}, 1.0f},
                      // Columns off whole pixels: the pixels the quad's left and right edges
                      // cut are drawn with what lies under them first.
                      CoverCase{"fractional columns", {3.4f, 3}, {8.4f, 16}, 1.0f},
                      // The grid runs off the target's right and bottom edges.
                      CoverCase{"scaled past the edges", {2.5f, 2}, {7, 14}, 1.5f}),
    [](const auto& info) {
      std::string name = info.param.what;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

// Grids of many colours, on whole pixels and between them, with opaque backgrounds and with
// none, drawn exactly as they were when their pictures were taken: the shaders' colour and
// glyph arithmetic may be made cheaper, never different by a level.
TEST_F(CellRunTest, GridsOfManyColoursKeepTheirPixels) {
  struct Case {
    const char* golden;
    scene::Vector2F origin;
    scene::Vector2F cell;
    std::uint32_t columns;
    bool backgrounds;
  };
  const Case cases[] = {
      {"cell_grid_whole_pixels", {4, 3}, {8, 16}, 24, true},
      {"cell_grid_fractional_columns", {3.4f, 3}, {8.4f, 16}, 22, true},
      {"cell_glyphs_whole_pixels", {4, 3}, {8, 16}, 24, false},
      {"cell_glyphs_fractional_columns", {3.4f, 3}, {8.4f, 16}, 22, false},
  };
  for (const auto& c : cases) {
    Grid g = mixed_grid(c.columns, 6, c.origin, c.cell, 255, /*every_background=*/true);
    for (std::size_t i = 0; i < g.cells.size(); ++i) {
      Cell& cell = g.cells[i];
      const auto byte = [&](std::size_t k, std::size_t add) {
        return static_cast<std::uint8_t>((i * k + add) % 256);
      };
      cell.background = {byte(3, 0), byte(7, 85), byte(13, 170), 255};
      cell.foreground = {byte(5, 255), byte(11, 40), byte(17, 128), byte(19, 60)};
      cell.flags = c.backgrounds ? Cell::kGlyph | Cell::kBackground : Cell::kGlyph;
      cell.glyph_id = kRamp + static_cast<std::uint32_t>(i % 8);
    }
    scene::Scene s;
    backdrop(s);
    push_row_runs(s, g);
    EXPECT_EQ(testing::compare_with_golden(draw(s), c.golden, 0), "") << c.golden;
  }
}

// A frame drawn after another must show what it shows drawn first: rows the two frames share
// keep what was built for them, and anything a row's records depend on that changes between
// the frames must show.
TEST_F(CellRunTest, AFrameAfterAnotherShowsWhatItShowsDrawnAlone) {
  struct Change {
    const char* what;
    std::function<void(scene::Scene&)> change;
  };
  const auto runs = [](scene::Scene& s) -> std::vector<scene::CellRun>& {
    return s.active_layer().cell_runs;
  };
  const Change changes[] = {
      {"nothing", [](scene::Scene&) {}},
      {"a glyph", [&](scene::Scene& s) { runs(s)[1].cells[4].glyph_id = kFitsOther; }},
      {"a foreground",
       [&](scene::Scene& s) {
         runs(s)[2].cells[5].foreground = {9, 9, 250, 255};
       }},
      {"a background",
       [&](scene::Scene& s) {
         runs(s)[0].cells[2].background = {1, 2, 3, 255};
       }},
      {"a cell's glyph dropped", [&](scene::Scene& s) { runs(s)[1].cells[6].flags = 0; }},
      {"the runs a pixel right",
       [&](scene::Scene& s) {
         for (auto& run : runs(s)) run.origin.x += 1;
       }},
      {"the runs a fraction right",
       [&](scene::Scene& s) {
         for (auto& run : runs(s)) run.origin.x += 0.4f;
       }},
      {"the runs a pixel down",
       [&](scene::Scene& s) {
         for (auto& run : runs(s)) run.origin.y += 1;
       }},
      {"wider cells",
       [&](scene::Scene& s) {
         for (auto& run : runs(s)) run.cell_size.x += 1;
       }},
      {"a lower baseline",
       [&](scene::Scene& s) {
         for (auto& run : runs(s)) run.baseline += 2;
       }},
  };
  const Grid g = mixed_grid(14, 4, {4, 3}, {8, 16});
  // A run a row, then a multi-row run: the parts of both are built and kept.
  const auto scene_of = [&](float scale) {
    scene::Scene s(scale);
    backdrop(s);
    Grid top = g;
    top.rows = 3;
    top.cells.resize(std::size_t{top.columns} * top.rows);
    push_row_runs(s, top);
    Grid rest = g;
    rest.origin.y += 3 * g.cell.y;
    rest.rows = 1;
    rest.cells.assign(g.cells.end() - g.columns, g.cells.end());
    push_run(s, rest);
    return s;
  };
  auto fresh = WindowRenderer::offscreen(kWidth, kHeight, glyphs_);
  ASSERT_TRUE(fresh);
  const auto draw_fresh = [&](const scene::Scene& s) {
    std::optional<CapturedFrame> captured;
    (*fresh)->capture_next_frame([&](CapturedFrame f) { captured = std::move(f); });
    EXPECT_TRUE((*fresh)->draw(s, kWidth, kHeight));
    return captured.value_or(CapturedFrame{});
  };
  for (const float scale : {1.0f, 1.5f}) {
    for (const auto& c : changes) {
      const scene::Scene first = scene_of(scale);
      scene::Scene second = scene_of(scale);
      c.change(second);
      draw(first);
      EXPECT_EQ(testing::frame_differences(draw(second), draw_fresh(second)), "")
          << c.what << " at scale " << scale;
    }
  }
  // The same cells at another scale.
  draw(scene_of(1));
  const scene::Scene scaled = scene_of(1.5f);
  EXPECT_EQ(testing::frame_differences(draw(scaled), draw_fresh(scaled)), "") << "a new scale";
}

// Runs whose columns start on whole pixels find their columns and their glyphs' edges without
// the division and the buffer of edges that runs between pixels need: every pixel must come
// out as those give it, for cells of any whole width, rows shown in part, offsets up to the
// largest left edge the shortcut is taken for, and rows between pixels.
TEST_F(CellRunTest, RunsOnWholePixelsDrawAsRunsBetweenPixelsDraw) {
  struct Case {
    const char* what;
    scene::Vector2F origin;
    scene::Vector2F cell;
    float scale = 1;
    std::uint32_t columns = 20;
    std::uint32_t rows = 6;
    // Every cell with an opaque background, and a run a row.
    bool filled_rows = false;
  };
  const Case cases[] = {
      {"cells of 8 x 16", {4, 3}, {8, 16}},
      {"filled cells of 7 x 15 in runs of a row", {5, 2}, {7, 15}, 1, 25, 7, true},
      {"cells of 9 x 19 cut by the surface's edges", {-13, -11}, {9, 19}, 1, 25, 8},
      {"cells of 9 x 17 at scale 2", {-3, -2}, {9, 17}, 2, 9, 5},
      {"columns near 2^16 pixels right of the origin", {-65000, -3}, {8, 16}, 1, 8160, 10},
      {"rows between pixels", {4, 3.5f}, {8, 15.6f}},
      {"columns between pixels", {4.5f, 3}, {8, 16}},
  };
  WindowRendererOptions options;
  options.renderer.draw_cells_between_pixels = true;
  auto general = WindowRenderer::offscreen(kWidth, kHeight, glyphs_, options);
  ASSERT_TRUE(general) << general.error().message();
  for (const auto& c : cases) {
    const Grid g = mixed_grid(c.columns, c.rows, c.origin, c.cell, 255, c.filled_rows);
    scene::Scene s(c.scale);
    backdrop(s);
    if (c.filled_rows) {
      push_row_runs(s, g);
    } else {
      push_run(s, g);
    }
    std::optional<CapturedFrame> expected;
    (*general)->capture_next_frame([&](CapturedFrame f) { expected = std::move(f); });
    EXPECT_TRUE((*general)->draw(s, kWidth, kHeight));
    ASSERT_TRUE(expected) << c.what;
    EXPECT_EQ(testing::frame_differences(draw(s), *expected), "") << c.what;
  }
}

// The records go to the shaders from buffers kept from frame to frame, with only the part that
// changed written: a frame after another shows what it shows drawn alone, whether its records
// outgrow the buffers, change far into them, or change in places thousands of records apart.
TEST_F(CellRunTest, RecordsKeptFromFrameToFrameShowTheFrameAsDrawnAlone) {
  // Two grids over the surface, each after a run of this many blank cells far above it.
  struct Frame {
    std::uint32_t blank_before_first = 0;
    std::uint32_t blank_before_second = 0;
    bool change_first = false;
    bool change_second = false;
  };
  struct Case {
    const char* what;
    Frame first;
    Frame second;
  };
  const std::uint32_t many = kManyRecords;
  const Case cases[] = {
      {"records outgrowing the buffers", {0, 0}, {0, many + 5}},
      {"a cell far into the records", {many + 300, 0}, {many + 300, 0, true}},
      {"two cells a few rows apart", {0, 0}, {0, 0, true, true}},
      {"two cells thousands of records apart", {1100, 3 * many}, {1100, 3 * many, true, true}},
  };
  const Grid top = mixed_grid(14, 2, {4, 3}, {8, 16});
  const Grid bottom = mixed_grid(14, 2, {4, 60}, {8, 16});
  const auto scene_of = [&](const Frame& f) {
    scene::Scene s;
    backdrop(s);
    Grid a = top;
    Grid b = bottom;
    if (f.change_first) a.cells[5].glyph_id = kFits;
    if (f.change_second) b.cells[20].background = {200, 10, 10, 255};
    for (const auto& [blank, grid] :
         {std::pair{f.blank_before_first, &a}, std::pair{f.blank_before_second, &b}}) {
      if (blank > 0) s.push_cell_run({0, -5000}, {8, 16}, 12, 14, blank, 1);
      push_run(s, *grid);
    }
    return s;
  };
  for (const auto& c : cases) {
    auto fresh = WindowRenderer::offscreen(kWidth, kHeight, glyphs_);
    ASSERT_TRUE(fresh);
    std::optional<CapturedFrame> alone;
    const scene::Scene second = scene_of(c.second);
    (*fresh)->capture_next_frame([&](CapturedFrame f) { alone = std::move(f); });
    EXPECT_TRUE((*fresh)->draw(second, kWidth, kHeight));
    ASSERT_TRUE(alone) << c.what;
    draw(scene_of(c.first));
    EXPECT_EQ(testing::frame_differences(draw(second), *alone), "") << c.what;
  }
}

// Glyphs drawn earlier in a frame may need the atlas space of the glyphs of rows the last
// frame drew: those rows' records then point at other glyphs and must be built again.
TEST_F(CellRunTest, RowsWhoseGlyphsLostTheirAtlasPlaceShowTheirGlyphs) {
  // At scale 20 a glyph is 100 x 240 pixels: 40 fill an atlas, and the renderer keeps four.
  constexpr float kScale = 20;
  const auto push_run_of_two = [](scene::Scene& s) {
    auto& run = s.push_cell_run({0, -7}, {8, 16}, 12, 14, 2, 1);
    for (std::uint32_t c = 0; c < 2; ++c) {
      run.cells[c].flags = Cell::kGlyph | Cell::kBackground;
      run.cells[c].glyph_id = kFits + c;
      run.cells[c].background = {30, 40, 50, 255};
      run.cells[c].foreground = {250, 240, 100, 255};
    }
  };
  // Above the surface, so only the run shows; their glyphs take atlas space all the same.
  const auto push_fillers = [](scene::Scene& s, std::uint32_t first, std::uint32_t count) {
    for (std::uint32_t id = first; id < first + count; ++id) {
      s.push_glyph({0, -100}, id, 0, 14, {255, 255, 255, 255});
    }
  };
  // The run's glyphs go first into the first atlas, then the fillers fill all four.
  scene::Scene first(kScale);
  push_run_of_two(first);
  push_fillers(first, 1000, 158);
  draw(first);
  // New glyphs drawn before the run empty the least recently drawn atlas, the first.
  scene::Scene second(kScale);
  push_fillers(second, 2000, 10);
  second.push_layer(scene::ClipBounds::exactly({{0, 0}, {kWidth, kHeight}}));
  push_run_of_two(second);
  second.pop_layer();
  auto fresh = WindowRenderer::offscreen(kWidth, kHeight, glyphs_);
  ASSERT_TRUE(fresh);
  std::optional<CapturedFrame> expected;
  (*fresh)->capture_next_frame([&](CapturedFrame f) { expected = std::move(f); });
  ASSERT_TRUE((*fresh)->draw(second, kWidth, kHeight));
  ASSERT_TRUE(expected);
  EXPECT_EQ(testing::frame_differences(draw(second), *expected), "");
}

}  // namespace
}  // namespace pembraui::rendering
