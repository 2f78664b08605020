// Frame time offscreen on the GPU layer: a 200 x 60 terminal-like grid (a
// background rect and a glyph per cell) beside a frame that only clears.

#include <benchmark/benchmark.h>

#include <memory>

#include "pembraui/rendering/window_renderer.hpp"

namespace {

using namespace pembraui::rendering;
namespace scene = pembraui_core::scene;

constexpr int kColumns = 200;
constexpr int kRows = 60;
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

struct Fixture {
  BoxGlyphs glyphs;
  std::unique_ptr<WindowRenderer> window;
  Fixture() {
    auto made = WindowRenderer::offscreen(kColumns * kCellWidth, kRows * kCellHeight, glyphs);
    if (made) window = std::move(*made);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

scene::Scene grid_scene(bool rects = true, bool glyphs = true) {
  scene::Scene s(1.0f);
  s.push_rect(scene::RectF::from_origin_size({0, 0}, {kColumns * kCellWidth, kRows * kCellHeight}))
      .background = scene::Fill::solid({20, 20, 24, 255});
  for (int row = 0; row < kRows; ++row) {
    for (int col = 0; col < kColumns; ++col) {
      const scene::Vector2F origin{col * kCellWidth, row * kCellHeight};
      if (rects) {
        s.push_rect(scene::RectF::from_origin_size(origin, {kCellWidth, kCellHeight})).background =
            scene::Fill::solid(
                {static_cast<std::uint8_t>(col), static_cast<std::uint8_t>(row * 4), 60, 255});
      }
      if (glyphs) {
        s.push_glyph({origin.x, origin.y + 12}, static_cast<std::uint32_t>(33 + (row + col) % 94),
                     0, 14, {230, 230, 230, 255});
      }
    }
  }
  return s;
}

void run(benchmark::State& state, const scene::Scene& s) {
  auto& f = fixture();
  if (!f.window) {
    state.SkipWithError("no GPU device");
    return;
  }
  for (auto _ : state) {
    auto drawn = f.window->draw(s, kColumns * kCellWidth, kRows * kCellHeight);
    if (!drawn) state.SkipWithError(drawn.error().text().c_str());
    // Wait for the GPU so each iteration is one whole frame.
    f.window->resources()->device()->poll(true, 10'000);
  }
}

void BM_ClearOnly(benchmark::State& state) {
  const scene::Scene empty(1.0f);
  run(state, empty);
}
BENCHMARK(BM_ClearOnly)->Unit(benchmark::kMillisecond);

void BM_TerminalGrid200x60(benchmark::State& state) {
  const scene::Scene grid = grid_scene();
  run(state, grid);
  state.counters["cells"] = kColumns * kRows;
}
BENCHMARK(BM_TerminalGrid200x60)->Unit(benchmark::kMillisecond);

// The two halves of the grid apart, to see which one costs.
void BM_GridBackgroundsOnly(benchmark::State& state) {
  const scene::Scene grid = grid_scene(true, false);
  run(state, grid);
}
BENCHMARK(BM_GridBackgroundsOnly)->Unit(benchmark::kMillisecond);

void BM_GridGlyphsOnly(benchmark::State& state) {
  const scene::Scene grid = grid_scene(false, true);
  run(state, grid);
}
BENCHMARK(BM_GridGlyphsOnly)->Unit(benchmark::kMillisecond);

}  // namespace
