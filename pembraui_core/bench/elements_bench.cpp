// Layout and paint of a large element tree, shaping of distinct versus repeated lines,
// and wrapping of a large text.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "kelmora_common/clock.hpp"
#include "pembraui_core/core/app.hpp"
#include "pembraui_core/core/headless.hpp"
#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/text_layout/text_layout.hpp"

namespace pembraui_core {
namespace {

// 100 rows of 100 decorated containers around rects: 10k leaves, 20k elements.
elements::ElementPtr build_tree() {
  auto column = elements::Flex::column();
  // The 100 rows and the column add 101 flex elements to the 20,000 made by the cells.
  for (int r = 0; r < 100; ++r) {
    auto row = elements::Flex::row().with_spacing(1);
    for (int c = 0; c < 100; ++c) {
      elements::Decoration deco;
      deco.background = scene::Fill::solid({10, 20, 30, 255});
      row.add_child(std::make_unique<elements::Container>(
          elements::Container(std::make_unique<elements::Rect>())
              .with_padding(elements::EdgeInsets::uniform(1))
              .with_decoration(deco)));
    }
    column.add_child(elements::Flex::into_element(std::move(row)));
  }
  return elements::Flex::into_element(std::move(column));
}

// Each iteration builds the tree anew, so the time covers construction as well as layout and
// paint.
void BM_LayoutAndPaint10k(benchmark::State& state) {
  kelmora_common::ManualClock clock;
  auto loop = core::HeadlessLoop::create(clock, 1);
  if (!loop) {
    state.SkipWithError("no headless loop");
    return;
  }
  // One update spans the whole timed loop, because layout and paint both take its context. Its
  // effect flush runs when the lambda returns, after the last iteration, and so is not measured.
  loop->app().update([&](core::AppContext& app) {
    for (auto _ : state) {
      auto tree = build_tree();
      elements::LayoutContext layout_cx({2000, 2000});
      tree->layout({0, 0}, {2000, 2000}, layout_cx, app);
      scene::Scene scene(1.0f);
      elements::PaintContext paint_cx(scene, {2000, 2000});
      tree->paint({0, 0}, paint_cx, app);
      benchmark::DoNotOptimize(scene.active_layer().rects.size());
    }
  });
  loop->shut_down();
}
BENCHMARK(BM_LayoutAndPaint10k)->Unit(benchmark::kMillisecond);

// The style's family is loaded from this store, so lines in this style must be laid out by a
// TextLayout over the same store.
struct Shaping {
  std::unique_ptr<fonts::FontStore> store;
  text_layout::LineStyle style;
  Shaping() {
    store = std::move(*fonts::FontStore::create());
    style.family = *store->load_system_family("JetBrains Mono");
  }
};

// A new TextLayout in each iteration holds no line from the one before, and the texts differ by
// their number, so no line repeats within an iteration. The font store is shared by all
// iterations.
void BM_Shape10kDistinctLines(benchmark::State& state) {
  Shaping s;
  for (auto _ : state) {
    text_layout::TextLayout layout(*s.store, 16);
    for (int i = 0; i < 10000; ++i) {
      benchmark::DoNotOptimize(
          layout.layout_line("line " + std::to_string(i) + " of some source code();", s.style, {}));
    }
  }
}
BENCHMARK(BM_Shape10kDistinctLines)->Unit(benchmark::kMillisecond);

void BM_Shape10kCachedLines(benchmark::State& state) {
  Shaping s;
  text_layout::TextLayout layout(*s.store, 16384);
  // This untimed pass lays out all 10,000 texts, so the timed loop asks only for lines the same
  // layout has seen. Both loops must build identical strings.
  for (int i = 0; i < 10000; ++i) {
    layout.layout_line("line " + std::to_string(i) + " of some source code();", s.style, {});
  }
  for (auto _ : state) {
    for (int i = 0; i < 10000; ++i) {
      benchmark::DoNotOptimize(
          layout.layout_line("line " + std::to_string(i) + " of some source code();", s.style, {}));
    }
  }
}
BENCHMARK(BM_Shape10kCachedLines)->Unit(benchmark::kMillisecond);

// A long agent reply wrapped to a pane's width, uncached: the argument is its size in bytes.
void BM_WrapLargeText(benchmark::State& state) {
  Shaping s;
  std::string text;
  const auto size = static_cast<std::size_t>(state.range(0));
  // Whole lines are added until the size is reached, so the text overshoots by less than one line;
  // the first line is 56 bytes long.
  for (int i = 0; text.size() < size; ++i) {
    text += "line " + std::to_string(i) + " of a long reply, with words to wrap at the width\n";
  }
  for (auto _ : state) {
    text_layout::TextLayout layout(*s.store, 16);
    benchmark::DoNotOptimize(layout.layout_wrapped(text, s.style, {}, 300, 1e9f));
  }
  // The rate uses the real length of the text, which can be a little more than the argument.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WrapLargeText)->Arg(200 << 10)->Arg(5 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pembraui_core
