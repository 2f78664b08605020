// Frame time offscreen on the GPU layer: terminal-like grids beside a frame that only clears.
// The grid cases draw a cell run a row, as the terminal paints its rows; the Quads cases
// draw the same cells as a background rect and a glyph each. Real time is the frame; the process
// CPU time includes the rasteriser's threads, the steadier figure on a loaded machine.
// A frame like the last one uploads nothing; the scrolling grid changes every cell each
// frame and so uploads all of it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <tuple>
#include <utility>

#include "pembraui/rendering/window_renderer.hpp"

namespace {

using namespace pembraui::rendering;
namespace scene = pembraui_core::scene;

constexpr float kCellWidth = 8;
constexpr float kCellHeight = 16;

// Cell-sized coverage boxes, so the bench measures the renderer, not a font.
class BoxGlyphs final : public GlyphRasterizer {
 public:
  kelmora_common::Result<RasterBounds> raster_bounds(const scene::GlyphKey& key, float scale,
                                                     std::uint8_t) override {
    const auto h = static_cast<std::int32_t>(key.font_size * scale);
    return RasterBounds{1, -h + 3, 6, 3};
  }
  kelmora_common::Result<RasterizedGlyph> rasterize(const scene::GlyphKey& key, float scale,
                                                    std::uint8_t, std::uint8_t mode) override {
    auto bounds = raster_bounds(key, scale, mode);
    RasterizedGlyph g;
    g.width = static_cast<std::uint32_t>(bounds->max_x - bounds->min_x);
    g.height = static_cast<std::uint32_t>(bounds->max_y - bounds->min_y);
    g.pixels.assign(std::size_t{g.width} * g.height * 4, 180);
    return g;
  }
};

struct Grid {
  int columns;
  int rows;
  float width() const { return columns * kCellWidth; }
  float height() const { return rows * kCellHeight; }
};

// 200 x 60 cells (1600 x 960) and 160 x 50 cells (a 1280 x 800 window).
constexpr Grid kLarge{200, 60};
constexpr Grid kWindow{160, 50};

struct Fixture {
  BoxGlyphs glyphs;
  std::unique_ptr<WindowRenderer> window;
  Fixture(Grid grid, bool redraw_whole, RendererOptions renderer) {
    WindowRendererOptions options;
    // A frame that repeats the last one costs next to nothing; most cases measure the
    // drawing of whole frames.
    options.redraw_whole = redraw_whole;
    options.renderer = renderer;
    auto made = WindowRenderer::offscreen(grid.width(), grid.height(), glyphs, options);
    if (made) window = std::move(*made);
  }
};

Fixture& fixture(Grid grid, bool redraw_whole, RendererOptions renderer) {
  static std::map<std::tuple<int, int, bool, bool, bool, bool>, std::unique_ptr<Fixture>> fixtures;
  auto& f = fixtures[{grid.columns, grid.rows, redraw_whole, renderer.draw_covered_rects,
                      renderer.blend_opaque_rects, renderer.draw_bordered_rects_whole}];
  if (!f) f = std::make_unique<Fixture>(grid, redraw_whole, renderer);
  return *f;
}

scene::ColorU cell_background(int row, int col, int shift) {
  return {static_cast<std::uint8_t>(col), static_cast<std::uint8_t>((row + shift) * 4), 60, 255};
}

std::uint32_t cell_glyph(int row, int col, int shift) {
  return static_cast<std::uint32_t>(33 + (row + shift + col) % 94);
}

constexpr scene::ColorU kForeground{230, 230, 230, 255};
constexpr float kBaseline = 12;
constexpr float kFontSize = 14;

scene::Scene cell_grid_scene(Grid grid, int shift = 0,
                             std::uint8_t flags = scene::Cell::kBackground | scene::Cell::kGlyph) {
  scene::Scene s(1.0f);
  s.push_rect(scene::RectF::from_origin_size({0, 0}, {grid.width(), grid.height()})).background =
      scene::Fill::solid({20, 20, 24, 255});
  for (int row = 0; row < grid.rows; ++row) {
    auto& run = s.push_cell_run({0, row * kCellHeight}, {kCellWidth, kCellHeight}, kBaseline,
                                kFontSize, static_cast<std::uint32_t>(grid.columns), 1);
    for (int col = 0; col < grid.columns; ++col) {
      scene::Cell& cell = run.cells[static_cast<std::size_t>(col)];
      cell.flags = flags;
      cell.background = cell_background(row, col, shift);
      cell.glyph_id = cell_glyph(row, col, shift);
      cell.foreground = kForeground;
    }
  }
  return s;
}

scene::Scene grid_scene(Grid grid, bool rects = true, bool glyphs = true, int shift = 0) {
  scene::Scene s(1.0f);
  s.push_rect(scene::RectF::from_origin_size({0, 0}, {grid.width(), grid.height()})).background =
      scene::Fill::solid({20, 20, 24, 255});
  for (int row = 0; row < grid.rows; ++row) {
    for (int col = 0; col < grid.columns; ++col) {
      const scene::Vector2F origin{col * kCellWidth, row * kCellHeight};
      if (rects) {
        s.push_rect(scene::RectF::from_origin_size(origin, {kCellWidth, kCellHeight})).background =
            scene::Fill::solid(cell_background(row, col, shift));
      }
      if (glyphs) {
        s.push_glyph({origin.x, origin.y + kBaseline}, cell_glyph(row, col, shift), 0, kFontSize,
                     kForeground);
      }
    }
  }
  return s;
}

// Draws the scenes in turn, one a frame; with `damage`, each only where it differs from the
// frame before.
void run(benchmark::State& state, Grid grid, std::initializer_list<const scene::Scene*> scenes,
         bool damage = false, RendererOptions renderer = {}) {
  auto& f = fixture(grid, !damage, renderer);
  if (!f.window) {
    state.SkipWithError("no GPU device");
    return;
  }
  std::size_t frame = 0;
  for (auto _ : state) {
    const scene::Scene& s = **(scenes.begin() + frame++ % scenes.size());
    auto drawn = f.window->draw(s, grid.width(), grid.height());
    if (!drawn) state.SkipWithError(drawn.error().text().c_str());
    // Wait for the GPU so each iteration is one whole frame.
    f.window->resources()->device()->poll(true, 10'000);
  }
}

void run(benchmark::State& state, Grid grid, const scene::Scene& s) {
  run(state, grid, {&s});
}

void BM_ClearOnly(benchmark::State& state) {
  const scene::Scene empty(1.0f);
  run(state, kLarge, empty);
}
BENCHMARK(BM_ClearOnly)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_TerminalGrid200x60(benchmark::State& state) {
  run(state, kLarge, cell_grid_scene(kLarge));
  state.counters["cells"] = kLarge.columns * kLarge.rows;
}
BENCHMARK(BM_TerminalGrid200x60)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_TerminalGrid200x60Quads(benchmark::State& state) {
  run(state, kLarge, grid_scene(kLarge));
  state.counters["cells"] = kLarge.columns * kLarge.rows;
}
BENCHMARK(BM_TerminalGrid200x60Quads)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// Output scrolling through the whole grid: every cell differs from the last frame's.
void BM_TerminalGrid200x60Scrolling(benchmark::State& state) {
  const auto even = cell_grid_scene(kLarge);
  const auto odd = cell_grid_scene(kLarge, 1);
  run(state, kLarge, {&even, &odd});
  state.counters["cells"] = kLarge.columns * kLarge.rows;
}
BENCHMARK(BM_TerminalGrid200x60Scrolling)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_TerminalGrid200x60ScrollingQuads(benchmark::State& state) {
  const auto even = grid_scene(kLarge);
  const auto odd = grid_scene(kLarge, true, true, 1);
  run(state, kLarge, {&even, &odd});
  state.counters["cells"] = kLarge.columns * kLarge.rows;
}
BENCHMARK(BM_TerminalGrid200x60ScrollingQuads)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The two halves of the grid apart (as quads), to see which one costs.
void BM_GridBackgroundsOnly(benchmark::State& state) {
  run(state, kLarge, grid_scene(kLarge, true, false));
}
BENCHMARK(BM_GridBackgroundsOnly)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_GridGlyphsOnly(benchmark::State& state) {
  run(state, kLarge, grid_scene(kLarge, false, true));
}
BENCHMARK(BM_GridGlyphsOnly)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_CellGridBackgroundsOnly(benchmark::State& state) {
  run(state, kLarge, cell_grid_scene(kLarge, 0, scene::Cell::kBackground));
}
BENCHMARK(BM_CellGridBackgroundsOnly)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_CellGridGlyphsOnly(benchmark::State& state) {
  run(state, kLarge, cell_grid_scene(kLarge, 0, scene::Cell::kGlyph));
}
BENCHMARK(BM_CellGridGlyphsOnly)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// A full 1280 x 800 window of cells, beside its own clear-only frame.
void BM_ClearOnly1280x800(benchmark::State& state) {
  const scene::Scene empty(1.0f);
  run(state, kWindow, empty);
}
BENCHMARK(BM_ClearOnly1280x800)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_TerminalGrid1280x800(benchmark::State& state) {
  run(state, kWindow, cell_grid_scene(kWindow));
  state.counters["cells"] = kWindow.columns * kWindow.rows;
}
BENCHMARK(BM_TerminalGrid1280x800)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_TerminalGrid1280x800Quads(benchmark::State& state) {
  run(state, kWindow, grid_scene(kWindow));
  state.counters["cells"] = kWindow.columns * kWindow.rows;
}
BENCHMARK(BM_TerminalGrid1280x800Quads)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// Output in a font whose advance is not a whole number of pixels: glyphs without backgrounds
// over the pane, their boxes between pixels, as a 1280 x 800 window of command output draws.
void BM_GlyphCellsBetweenPixels1280x800(benchmark::State& state) {
  constexpr float kAdvance = 8.4f;
  const auto columns = static_cast<std::uint32_t>(kWindow.width() / kAdvance);
  scene::Scene s(1.0f);
  s.push_rect(scene::RectF::from_origin_size({0, 0}, {kWindow.width(), kWindow.height()}))
      .background = scene::Fill::solid({20, 20, 24, 255});
  for (int row = 0; row < kWindow.rows; ++row) {
    auto& run = s.push_cell_run({0, row * kCellHeight}, {kAdvance, kCellHeight}, kBaseline,
                                kFontSize, columns, 1);
    for (std::uint32_t col = 0; col < columns; ++col) {
      scene::Cell& cell = run.cells[col];
      cell.flags = scene::Cell::kGlyph;
      cell.glyph_id = cell_glyph(row, static_cast<int>(col), 0);
      cell.foreground = kForeground;
    }
  }
  run(state, kWindow, s);
  state.counters["cells"] = static_cast<double>(columns) * kWindow.rows;
}
BENCHMARK(BM_GlyphCellsBetweenPixels1280x800)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// A key echoed at the bottom left while a clock a few rows up at the right ticks: two cells
// far apart change, as in a pane whose running command shows its time in its header.
void BM_TwoCellsApart1280x800(benchmark::State& state) {
  const auto before = cell_grid_scene(kWindow);
  auto after = cell_grid_scene(kWindow);
  auto& runs = after.active_layer().cell_runs;
  runs[kWindow.rows - 2].cells[3].glyph_id += 1;
  runs[kWindow.rows - 5].cells[kWindow.columns - 4].glyph_id += 1;
  run(state, kWindow, {&before, &after}, /*damage=*/true);
}
BENCHMARK(BM_TwoCellsApart1280x800)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

namespace echo_beside_panels {

// A pane of cells right of a side panel whose labels are rects and glyphs in layers of
// their own, as a workspace window draws its sidebar: `echo` changes one cell of the pane.
scene::Scene scene_with(bool echo) {
  constexpr float kPanelWidth = 240;
  scene::Scene s(1.0f);
  s.push_rect(scene::RectF::from_origin_size({0, 0}, {kWindow.width(), kWindow.height()}))
      .background = scene::Fill::solid({20, 20, 24, 255});
  for (int item = 0; item < 25; ++item) {
    const float top = item * 32.0f;
    s.push_layer(
        scene::ClipBounds::exactly(scene::RectF::from_origin_size({0, top}, {kPanelWidth, 32})));
    s.push_rect(scene::RectF::from_origin_size({4, top + 4}, {kPanelWidth - 8, 24})).background =
        scene::Fill::solid({40, 44, 56, 255});
    for (int c = 0; c < 28; ++c) {
      s.push_glyph({8.0f + c * kCellWidth, top + 22}, cell_glyph(item, c, 0), 0, kFontSize,
                   kForeground);
    }
    s.pop_layer();
  }
  const auto columns = static_cast<std::uint32_t>((kWindow.width() - kPanelWidth) / kCellWidth);
  for (int row = 0; row < kWindow.rows; ++row) {
    auto& run = s.push_cell_run({kPanelWidth, row * kCellHeight}, {kCellWidth, kCellHeight},
                                kBaseline, kFontSize, columns, 1);
    for (std::uint32_t col = 0; col < columns; ++col) {
      scene::Cell& cell = run.cells[col];
      cell.flags = scene::Cell::kBackground | scene::Cell::kGlyph;
      cell.background = {30, 30, 36, 255};
      cell.glyph_id = cell_glyph(row, static_cast<int>(col), 0);
      cell.foreground = kForeground;
    }
    if (echo && row == kWindow.rows - 2) run.cells[3].glyph_id += 1;
  }
  return s;
}

}  // namespace echo_beside_panels

// A key echoed into a pane beside a side panel: one cell changes, the panel's layers do not.
void BM_KeyEchoBesideAPanel1280x800(benchmark::State& state) {
  const auto before = echo_beside_panels::scene_with(false);
  const auto after = echo_beside_panels::scene_with(true);
  run(state, kWindow, {&before, &after}, /*damage=*/true);
}
BENCHMARK(BM_KeyEchoBesideAPanel1280x800)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The frame a window draws whole after a command ends: its backdrop, a title bar, a tab bar
// and a pane over nearly all of it, a finished block's 40 rows of output, its prompt and the
// input box. The bars and the pane lie over the backdrop, the pane over nothing else. With
// `ruled`, each bar has a rule along its bottom edge and the block a header with a rule along
// its top and a status stripe down its left, in a layer of its own over the pane.
scene::Scene after_a_command(bool ruled) {
  const float w = kWindow.width();
  const float h = kWindow.height();
  scene::Scene s(1.0f);
  const auto plain = [&](float x, float y, float width, float height,
                         scene::ColorU color) -> scene::Rect& {
    auto& rect = s.push_rect(scene::RectF::from_origin_size({x, y}, {width, height}));
    rect.background = scene::Fill::solid(color);
    return rect;
  };
  const scene::Fill rule = scene::Fill::solid({44, 45, 52, 255});
  plain(0, 0, w, h, {12, 12, 14, 255});
  auto& title = plain(1, 1, w - 2, 40, {30, 31, 36, 255});
  auto& tabs = plain(1, 41, w - 2, 36, {24, 25, 30, 255});
  if (ruled) {
    for (auto* bar : {&title, &tabs})
      bar->border = {rule, 1, std::nullopt, {false, false, true, false}};
  }
  plain(1, 77, w - 2, h - 78, {18, 18, 22, 255});
  if (ruled) {
    s.push_layer(
        scene::ClipBounds::exactly(scene::RectF::from_origin_size({1, 77}, {w - 2, h - 78})));
    auto& header = plain(1, 78, w - 2, 28, {22, 23, 28, 255});
    header.border = {rule, 1, std::nullopt, {true, false, false, false}};
    auto& status = plain(1, 79, 8, 27, {22, 23, 28, 255});
    status.border = {
        scene::Fill::solid({80, 200, 120, 255}), 3, std::nullopt, {false, true, false, false}};
    for (int c = 0; c < 40; ++c) {
      s.push_glyph({16.0f + c * kCellWidth, 98}, cell_glyph(1, c, 0), 0, kFontSize, kForeground);
    }
    s.pop_layer();
  }
  for (int c = 0; c < 30; ++c) {
    s.push_glyph({16.0f + c * kCellWidth, 26}, cell_glyph(0, c, 0), 0, kFontSize, kForeground);
  }
  constexpr float kAdvance = 8.4f;
  const auto columns = static_cast<std::uint32_t>((w - 24) / kAdvance);
  const auto line = [&](float top, int row, std::uint32_t length) {
    auto& run = s.push_cell_run({12, top}, {kAdvance, kCellHeight}, kBaseline, kFontSize,
                                std::min(length, columns), 1);
    for (std::uint32_t col = 0; col < run.columns; ++col) {
      scene::Cell& cell = run.cells[col];
      cell.flags = scene::Cell::kGlyph;
      cell.glyph_id = cell_glyph(row, static_cast<int>(col), 0);
      cell.foreground = kForeground;
    }
  };
  line(86, 0, 40);  // the command
  for (int row = 0; row < 40; ++row) {
    line(106.0f + row * kCellHeight, row + 1, static_cast<std::uint32_t>(60 + row * 7 % 90));
  }
  line(h - 90, 41, 20);  // the prompt
  auto& input = s.push_rect(scene::RectF::from_origin_size({9, h - 68}, {w - 18, 56}));
  input.background = scene::Fill::solid({26, 27, 32, 255});
  input.border = {scene::Fill::solid({60, 62, 70, 255}), 1, std::nullopt, scene::kAllSides};
  input.corner_radius = scene::uniform_corner_radii(6);
  line(h - 50, 42, 12);
  return s;
}

// Drawn as the argument says: 0 as the renderer draws by default; 1 with the rects the bars
// and the pane cover drawn whole all the same; 2 with opaque rects blended; 3 with bordered
// rects drawn through the rect shader; 4 all three, as before any of them.
RendererOptions drawn_as(std::int64_t arg) {
  RendererOptions options;
  options.draw_covered_rects = arg == 1 || arg == 4;
  options.blend_opaque_rects = arg == 2 || arg == 4;
  options.draw_bordered_rects_whole = arg == 3 || arg == 4;
  return options;
}

void BM_WindowAfterACommand1280x800(benchmark::State& state) {
  const auto s = after_a_command(false);
  run(state, kWindow, {&s}, /*damage=*/false, drawn_as(state.range(0)));
}
BENCHMARK(BM_WindowAfterACommand1280x800)
    ->DenseRange(0, 4)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_WindowWithRulesAfterACommand1280x800(benchmark::State& state) {
  const auto s = after_a_command(true);
  run(state, kWindow, {&s}, /*damage=*/false, drawn_as(state.range(0)));
}
BENCHMARK(BM_WindowWithRulesAfterACommand1280x800)
    ->DenseRange(0, 4)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
