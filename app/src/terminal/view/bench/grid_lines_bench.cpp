// A full 200 x 60 screen of coloured text in the alternate-screen viewport's grid: building
// the element, the work of every render; laying it out and painting it with real fonts; the
// whole frame drawn offscreen on the GPU layer with the real glyph rasteriser, beside a frame
// that only clears; and a cursor blink, each frame drawing only what changed.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "kelmora/terminal/render/row_painter.hpp"
#include "kelmora/terminal/view/rendering/grid_lines.hpp"
#include "kelmora/terminal/view/rendering/typography.hpp"
#include "kelmora_common/clock.hpp"
#include "pembraui/rendering/glyph_rasterizer.hpp"
#include "pembraui/rendering/window_renderer.hpp"
#include "pembraui_core/core/headless.hpp"
#include "pembraui_core/fonts/font_store.hpp"
#include "pembraui_core/text_layout/text_layout.hpp"

namespace {

namespace core = pembraui_core::core;
namespace el = pembraui_core::elements;
namespace sc = pembraui_core::scene;

using kelmora::terminal::view::build_grid_lines_element;
using kelmora::terminal::view::GridLinesStyle;
using kelmora_terminal::Color;
using kelmora_terminal::StyledLine;
using kelmora_terminal::StyledSpan;

// Every row: spans of 8 to 15 characters cycling through the sixteen colours, some with a
// background, so runs break often as in a syntax-highlighted editor.
std::vector<StyledLine> coloured_screen(int rows, int cols) {
  std::vector<StyledLine> screen;
  for (int r = 0; r < rows; ++r) {
    StyledLine line;
    int col = 0;
    int span = 0;
    while (col < cols) {
      const int width = std::min(8 + (r + span) % 8, cols - col);
      StyledSpan s;
      s.text.assign(static_cast<std::size_t>(width), static_cast<char>('a' + (r + span) % 26));
      s.fg = Color::indexed(static_cast<std::uint8_t>((r + span) % 16));
      if (span % 5 == 0) s.bg = Color::rgb(20, 30, static_cast<std::uint8_t>(span * 7));
      line.spans.push_back(std::move(s));
      col += width;
      ++span;
    }
    screen.push_back(std::move(line));
  }
  return screen;
}

GridLinesStyle screen_style() {
  GridLinesStyle style;
  style.background = {12, 12, 12, 255};
  style.foreground = {220, 220, 220, 255};
  style.cursor = {0, 170, 220, 255};
  return style;
}

void BM_GridLinesFrame(benchmark::State& state) {
  const auto screen = coloured_screen(60, 200);
  const GridLinesStyle style = screen_style();
  for (auto _ : state) {
    auto element = build_grid_lines_element(screen, {30, 100, true}, std::nullopt, style);
    benchmark::DoNotOptimize(element);
  }
  state.SetItemsProcessed(state.iterations() * 60 * 200);
}
BENCHMARK(BM_GridLinesFrame)->Unit(benchmark::kMicrosecond);

// The terminal font as a pane resolves it, a headless app to lay out and paint in, and the
// GPU layer's offscreen window the size of the full grid.
struct Frame {
  core::HeadlessLoop loop;
  std::shared_ptr<pembraui_core::fonts::FontStore> store;
  GridLinesStyle style = screen_style();
  std::unique_ptr<pembraui_core::text_layout::TextLayout> shaping;
  std::unique_ptr<pembraui::rendering::FreeTypeRasterizer> glyphs;
  std::unique_ptr<pembraui::rendering::WindowRenderer> window;
  // Draws only what a frame changed, as a window on screen does.
  std::unique_ptr<pembraui::rendering::WindowRenderer> partial_window;
  core::Vector2F size;

  ~Frame() { loop.shut_down(); }
  static Frame* get() {
    static std::unique_ptr<Frame> frame = make();
    return frame.get();
  }
  sc::Scene paint(const std::vector<kelmora_terminal::StyledLine>& screen,
                  kelmora::terminal::view::GridCursor cursor = {30, 100, true}) {
    auto element = build_grid_lines_element(screen, cursor, std::nullopt, style);
    sc::Scene scene;
    loop.app().borrow_mut([&](core::AppContext& app) {
      el::LayoutContext layout(size, shaping.get());
      element->layout({0, 0}, size, layout, app);
      el::AfterLayoutContext after;
      element->after_layout(after, app);
      el::PaintContext paint(scene, size);
      scene.push_layer(sc::ClipBounds::exactly({{0, 0}, size}));
      element->paint({0, 0}, paint, app);
      scene.pop_layer();
    });
    return scene;
  }

 private:
  explicit Frame(core::HeadlessLoop l) : loop(std::move(l)) {}
  static std::unique_ptr<Frame> make() {
    auto loop = core::HeadlessLoop::create(kelmora_common::real_clock());
    if (!loop) return nullptr;
    auto frame = std::unique_ptr<Frame>(new Frame(std::move(*loop)));
    auto store = pembraui_core::fonts::FontStore::create();
    if (!store) return nullptr;
    frame->store = std::shared_ptr<pembraui_core::fonts::FontStore>(std::move(*store));
    kelmora::terminal::view::TerminalFonts fonts(frame->store);
    const auto family = fonts.resolve_family(std::nullopt);
    if (!family) return nullptr;
    frame->style.font = *family;
    const auto cell =
        fonts.cell_size(*family, frame->style.font_size, frame->style.line_height_ratio);
    frame->style.cell_width = cell.width;
    // Glyphs are looked up through a cache that outlives frames, as the pane keeps one.
    frame->style.glyph_cache = std::make_shared<kelmora::terminal::render::GlyphLookupCache>();
    frame->size = {200 * cell.width + 2 * frame->style.padding_x,
                   60 * cell.height + kelmora::terminal::view::kGridPaddingTop +
                       kelmora::terminal::view::kGridPaddingBottom};
    frame->shaping = std::make_unique<pembraui_core::text_layout::TextLayout>(*frame->store);
    auto glyphs = pembraui::rendering::FreeTypeRasterizer::create(
        pembraui::rendering::font_store_sources(*frame->store));
    if (!glyphs) return nullptr;
    frame->glyphs = std::move(*glyphs);
    // Each frame is drawn whole: the bench measures the drawing.
    pembraui::rendering::WindowRendererOptions options;
    options.redraw_whole = true;
    auto window = pembraui::rendering::WindowRenderer::offscreen(frame->size.x, frame->size.y,
                                                                 *frame->glyphs, options);
    if (!window) return nullptr;
    frame->window = std::move(*window);
    auto partial = pembraui::rendering::WindowRenderer::offscreen(frame->size.x, frame->size.y,
                                                                  *frame->glyphs);
    if (!partial) return nullptr;
    frame->partial_window = std::move(*partial);
    return frame;
  }
};

// Layout and paint of the full screen into a scene, on the CPU.
void BM_GridLinesPaint(benchmark::State& state) {
  Frame* frame = Frame::get();
  if (frame == nullptr) {
    state.SkipWithError("no GPU device or no fonts");
    return;
  }
  const auto screen = coloured_screen(60, 200);
  for (auto _ : state) {
    sc::Scene scene = frame->paint(screen);
    benchmark::DoNotOptimize(scene);
  }
}
BENCHMARK(BM_GridLinesPaint)->Unit(benchmark::kMillisecond);

// Draws the scenes in turn, one a frame, waiting for the GPU so that each iteration is a whole
// frame.
void draw_frames(benchmark::State& state, Frame& frame,
                 std::initializer_list<const sc::Scene*> scenes,
                 pembraui::rendering::WindowRenderer* window = nullptr) {
  if (window == nullptr) window = frame.window.get();
  std::size_t next = 0;
  for (auto _ : state) {
    const sc::Scene& scene = **(scenes.begin() + next++ % scenes.size());
    auto drawn = window->draw(scene, frame.size.x, frame.size.y);
    if (!drawn) {
      state.SkipWithError(drawn.error().text().c_str());
      return;
    }
    window->resources()->device()->poll(true, 10'000);
  }
}

void BM_GridLinesClearOnlyFrame(benchmark::State& state) {
  Frame* frame = Frame::get();
  if (frame == nullptr) {
    state.SkipWithError("no GPU device or no fonts");
    return;
  }
  const sc::Scene empty(1.0f);
  draw_frames(state, *frame, {&empty});
}
BENCHMARK(BM_GridLinesClearOnlyFrame)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The painted screen drawn on the GPU layer, glyphs rasterised and resident after the first
// frame.
void BM_GridLinesDrawnFrame(benchmark::State& state) {
  Frame* frame = Frame::get();
  if (frame == nullptr) {
    state.SkipWithError("no GPU device or no fonts");
    return;
  }
  const sc::Scene scene = frame->paint(coloured_screen(60, 200));
  draw_frames(state, *frame, {&scene});
}
BENCHMARK(BM_GridLinesDrawnFrame)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The block cursor on a full row shown and hidden in turn, each frame drawing only the part
// of the window it changed.
void BM_GridLinesCursorBlinkFrame(benchmark::State& state) {
  Frame* frame = Frame::get();
  if (frame == nullptr) {
    state.SkipWithError("no GPU device or no fonts");
    return;
  }
  const auto screen = coloured_screen(60, 200);
  const sc::Scene shown = frame->paint(screen, {30, 100, true});
  const sc::Scene hidden = frame->paint(screen, {30, 100, false});
  draw_frames(state, *frame, {&shown, &hidden}, frame->partial_window.get());
}
BENCHMARK(BM_GridLinesCursorBlinkFrame)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
