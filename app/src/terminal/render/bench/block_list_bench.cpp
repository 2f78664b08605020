// The block list's frame: measuring and painting the blocks in view of a list scrolled to
// its middle, for 1,000 and for 100,000 blocks (the cost must not follow the block count:
// the ratio is printed at the end); and a whole frame drawn on the GPU layer at 1280 x 800
// while a running block receives 1,000 new lines of output per frame, beside a frame with
// no new output; and the frame of a finished block of 1,000 long lines shown at its end.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kelmora/terminal/model/block.hpp"
#include "kelmora/terminal/model/block_height_tree.hpp"
#include "kelmora/terminal/model/output_style.hpp"
#include "kelmora/terminal/render/block_list_element.hpp"
#include "kelmora_common/clock.hpp"
#include "kelmora_terminal/terminal.hpp"
#include "pembraui/rendering/glyph_rasterizer.hpp"
#include "pembraui/rendering/window_renderer.hpp"
#include "pembraui_core/core/headless.hpp"
#include "pembraui_core/fonts/font_store.hpp"
#include "pembraui_core/text_layout/text_layout.hpp"

namespace {

namespace core = pembraui_core::core;
namespace el = pembraui_core::elements;
namespace sc = pembraui_core::scene;
namespace render = kelmora::terminal::render;
namespace model = kelmora::terminal::model;

constexpr float kWidth = 1280;
constexpr float kHeight = 800;
constexpr float kLineHeight = 16;
// 70 px header, 20 px padding and three lines of output.
constexpr float kBlockHeight = 70 + 20 + 3 * kLineHeight;

// What every frame draws with: the headless app, the fonts and the glyph cache.
struct Frame {
  core::HeadlessLoop loop;
  std::shared_ptr<pembraui_core::fonts::FontStore> store;
  pembraui_core::fonts::FamilyId family = 0;
  std::unique_ptr<pembraui_core::text_layout::TextLayout> shaping;
  std::shared_ptr<render::GlyphLookupCache> glyphs = std::make_shared<render::GlyphLookupCache>();

  ~Frame() { loop.shut_down(); }
  static Frame* get() {
    static std::unique_ptr<Frame> frame = make();
    return frame.get();
  }

  render::BlockListState state() const {
    render::BlockListState s;
    s.fonts = store;
    s.font_family = family;
    s.font_size = 13;
    s.cell_width = 7.8f;
    s.line_height = kLineHeight;
    s.glyph_cache = glyphs;
    s.viewport_height = kHeight;
    s.command_heights = std::make_shared<render::MeasuredHeights>();
    s.agent_heights = std::make_shared<render::MeasuredHeights>();
    return s;
  }

  sc::Scene paint(el::Element& element) {
    sc::Scene scene;
    loop.app().borrow_mut([&](core::AppContext& app) {
      el::LayoutContext layout({kWidth, kHeight}, shaping.get());
      element.layout({0, 0}, {kWidth, kHeight}, layout, app);
      el::AfterLayoutContext after;
      element.after_layout(after, app);
      el::PaintContext paint(scene, {kWidth, kHeight});
      scene.push_rect({{0, 0}, {kWidth, kHeight}}).background = sc::Fill::solid({0, 0, 0, 255});
      scene.push_layer(sc::ClipBounds::exactly({{0, 0}, {kWidth, kHeight}}));
      element.paint({0, 0}, paint, app);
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
    if (auto family = frame->store->load_system_family("JetBrains Mono")) frame->family = *family;
    frame->shaping = std::make_unique<pembraui_core::text_layout::TextLayout>(*frame->store);
    return frame;
  }
};

render::SharedLines three_lines() {
  auto lines = std::make_shared<render::Lines>();
  for (const char* text : {"total 48", "drwxr-xr-x  5 user user 4096 Dec 18 05:00 src",
                           "-rw-r--r--  1 user user 1024 Dec 18 05:00 README.md"}) {
    model::OutputLine line;
    line.spans.push_back({text, std::nullopt, std::nullopt, 0});
    lines->push_back(std::move(line));
  }
  return lines;
}

// The list's items in view at `scroll_top`, placed as the pane places them.
void place_visible(render::BlockListState& s, const model::BlockHeightTree& tree,
                   float scroll_top) {
  const auto visible = tree.items_in_viewport(scroll_top, kHeight);
  const float lead = visible.empty() ? 0.0f : visible.front().top;
  s.scroll_offset = scroll_top - lead;
  for (const model::VisibleItem& item : visible) {
    s.items.push_back({render::item_kind_of_tree_kind(item.item.kind), item.item.key, item.index,
                       item.top - scroll_top, item.item.height,
                       std::max(0.0f, scroll_top - item.top)});
  }
}

// The mean real and CPU time per iteration of each finished run, by its name.
struct RunTime {
  double real = 0;
  double cpu = 0;
};
std::map<std::string, RunTime>& run_times() {
  static std::map<std::string, RunTime> times;
  return times;
}

void BM_BlockListScrolledToTheMiddle(benchmark::State& state) {
  Frame* frame = Frame::get();
  if (frame == nullptr) {
    state.SkipWithError("no headless app or fonts");
    return;
  }
  const auto blocks = static_cast<std::uint64_t>(state.range(0));
  std::vector<model::BlockHeightItem> items;
  items.reserve(blocks);
  for (std::uint64_t id = 1; id <= blocks; ++id) items.push_back({0, kBlockHeight, id});
  const model::BlockHeightTree tree(std::move(items));
  const auto shared_tree = std::make_shared<const model::BlockHeightTree>(tree);
  const render::SharedLines lines = three_lines();
  const float middle = (tree.total_height() - kHeight) / 2;
  const auto heights = std::make_shared<render::MeasuredHeights>();
  std::size_t drawn = 0;
  for (auto _ : state) {
    render::BlockListState s = frame->state();
    s.height_tree = shared_tree;
    s.command_heights = heights;
    place_visible(s, tree, middle);
    for (const render::BlockListItem& item : s.items) {
      s.outputs[static_cast<render::BlockTextKey>(item.id)] = {lines, 1, std::nullopt};
      s.block_status[item.id] = {0, 0};
    }
    drawn = s.items.size();
    render::BlockListElement element(std::move(s));
    sc::Scene scene = frame->paint(element);
    benchmark::DoNotOptimize(scene);
  }
  state.counters["blocks_drawn"] = static_cast<double>(drawn);
}
BENCHMARK(BM_BlockListScrolledToTheMiddle)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

// The frame after a long command ends: its finished block holds the 1,000 lines a block
// keeps (113 columns each, as a `cat` of a large text file leaves them) and the list shows
// its end. Every stored line is measured, and walked to find the rows in view: with
// `state.range(0)` 1 from the widths kept with the lines, as the pane gives them, with 0
// counted on the frame.
void BM_FinishedBlockAtItsEnd(benchmark::State& state) {
  Frame* frame = Frame::get();
  if (frame == nullptr) {
    state.SkipWithError("no headless app or fonts");
    return;
  }
  auto lines = std::make_shared<render::Lines>();
  const std::string text =
      "the quick brown fox jumps over the lazy dog 0123456789 the quick brown fox jumps over "
      "the lazy dog 0123456789 ";
  for (std::size_t i = 0; i < model::kSealedLineLimit; ++i) {
    model::OutputLine line;
    line.spans.push_back({text, std::nullopt, std::nullopt, 0});
    lines->push_back(std::move(line));
  }
  const float block_height = 70 + 20 + static_cast<float>(model::kSealedLineLimit) * kLineHeight;
  const auto tree = std::make_shared<const model::BlockHeightTree>(
      std::vector<model::BlockHeightItem>{{0, block_height, 1}});
  const auto heights = std::make_shared<render::MeasuredHeights>();
  const auto widths = state.range(0) == 1
                          ? std::make_shared<const render::LineWidths>(render::line_widths(*lines))
                          : nullptr;
  for (auto _ : state) {
    render::BlockListState s = frame->state();
    s.height_tree = tree;
    s.command_heights = heights;
    place_visible(s, *tree, tree->total_height() - kHeight);
    s.outputs[1] = {lines, 1, std::nullopt};
    s.outputs[1].widths = widths;
    s.block_status[1] = {1, 0};
    render::BlockListElement element(std::move(s));
    sc::Scene scene = frame->paint(element);
    benchmark::DoNotOptimize(scene);
  }
}
BENCHMARK(BM_FinishedBlockAtItsEnd)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The GPU layer's offscreen window at 1280 x 800 with the real glyph rasteriser.
struct Gpu {
  std::unique_ptr<pembraui::rendering::FreeTypeRasterizer> glyphs;
  std::unique_ptr<pembraui::rendering::WindowRenderer> window;
  static Gpu* get(const pembraui_core::fonts::FontStore& store) {
    static std::unique_ptr<Gpu> gpu = [&]() -> std::unique_ptr<Gpu> {
      auto made = std::make_unique<Gpu>();
      auto glyphs = pembraui::rendering::FreeTypeRasterizer::create(
          pembraui::rendering::font_store_sources(store));
      if (!glyphs) return nullptr;
      made->glyphs = std::move(*glyphs);
      // Each frame is drawn whole, as the bench measures the drawing too.
      pembraui::rendering::WindowRendererOptions options;
      options.redraw_whole = true;
      auto window =
          pembraui::rendering::WindowRenderer::offscreen(kWidth, kHeight, *made->glyphs, options);
      if (!window) return nullptr;
      made->window = std::move(*window);
      return made;
    }();
    return gpu.get();
  }
};

// One frame of a running block: `state.range(0)` new lines reach its emulator, the list
// takes the newest rows its height holds (as the pane does under the session lock), lays
// them out and paints them, and the GPU layer draws the frame.
void BM_FrameWhileOutputArrives(benchmark::State& state) {
  Frame* frame = Frame::get();
  Gpu* gpu = frame ? Gpu::get(*frame->store) : nullptr;
  if (gpu == nullptr) {
    state.SkipWithError("no GPU device or no fonts");
    return;
  }
  const auto per_frame = static_cast<std::size_t>(state.range(0));
  kelmora_terminal::Terminal terminal(48, 160, 10'000);
  std::string burst;
  for (std::size_t i = 0; i < per_frame; ++i) {
    burst += "\x1b[32mline\x1b[0m " + std::to_string(i) + " compiling src/module_" +
             std::to_string(i % 97) + ".cpp ... ok\r\n";
  }
  const model::ColorTable colors = model::ColorTable::default_dark();
  // The running block fills the viewport: its header and as many rows as fit below it.
  const std::size_t rows_shown = static_cast<std::size_t>((kHeight - 70 - 20) / kLineHeight);
  const float block_height = 70 + 20 + static_cast<float>(rows_shown) * kLineHeight;
  const auto tree = std::make_shared<const model::BlockHeightTree>(
      std::vector<model::BlockHeightItem>{{0, block_height, 1}});
  const auto heights = std::make_shared<render::MeasuredHeights>();
  for (auto _ : state) {
    if (per_frame > 0) terminal.process_bytes(burst);
    const auto& grid = terminal.active();
    const std::size_t total = grid.scrollback().size() + grid.cursor_row() + 1;
    const std::size_t first = total - std::min(total, rows_shown);
    auto lines = std::make_shared<render::Lines>();
    for (auto& row : grid.line_range(first, total)) {
      lines->push_back(model::style_output_lines(std::move(row), colors));
    }
    render::BlockListState s = frame->state();
    s.height_tree = tree;
    s.command_heights = heights;
    place_visible(s, *tree, std::max(tree->total_height() - kHeight, 0.0f));
    s.outputs[1] = {lines, 1,
                    render::OutputCursor{lines->empty() ? 0 : lines->size() - 1, 0, true}};
    s.block_status[1] = {3, 0};
    render::BlockListElement element(std::move(s));
    sc::Scene scene = frame->paint(element);
    auto drawn = gpu->window->draw(scene, kWidth, kHeight);
    if (!drawn) {
      state.SkipWithError(drawn.error().text().c_str());
      return;
    }
  }
}
BENCHMARK(BM_FrameWhileOutputArrives)
    ->Arg(0)
    ->Arg(1'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Prints the runs as usual and keeps their times for the ratios printed at the end.
class RatioReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.iterations > 0 && !run.error_occurred) {
        run_times()[run.benchmark_name()] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
      }
    }
  }
};

void print_ratio(const char* what, const std::string& a, const std::string& b,
                 double RunTime::*time) {
  const auto& times = run_times();
  const auto x = times.find(a);
  const auto y = times.find(b);
  if (x == times.end() || y == times.end() || y->second.*time <= 0) return;
  std::printf("%s: %.2f\n", what, x->second.*time / y->second.*time);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The list's work runs on this thread alone, so its CPU time is its cost, whatever else
  // the machine runs; the GPU frame waits for the driver's threads, so it counts real time.
  print_ratio("block list 100,000 / 1,000 blocks, CPU time (target <= 1.5)",
              "BM_BlockListScrolledToTheMiddle/100000", "BM_BlockListScrolledToTheMiddle/1000",
              &RunTime::cpu);
  print_ratio("block list 100,000 / 1,000 blocks, real time",
              "BM_BlockListScrolledToTheMiddle/100000", "BM_BlockListScrolledToTheMiddle/1000",
              &RunTime::real);
  print_ratio("frame with 1,000 new lines / frame without output",
              "BM_FrameWhileOutputArrives/1000/real_time", "BM_FrameWhileOutputArrives/0/real_time",
              &RunTime::real);
  benchmark::Shutdown();
  return 0;
}
