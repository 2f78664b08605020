// A 10 MB paste in a multi-line editor: putting it into the text, what each typed
// character then costs the text (decoded, edited, encoded again), indexing the rows of
// the whole text after an edit, and shaping the rows a 300 px view shows at its end (what
// a frame costs).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <fmt/core.h>

#include "chars.hpp"
#include "input_editor/input_editor.hpp"
#include "pembraui_core/fonts/font_store.hpp"
#include "visual_rows.hpp"

namespace kelmora::console::input_editor {
namespace {

struct PasteWorld {
  PasteWorld() {
    auto created = pembraui_core::fonts::FontStore::create();
    if (!created) return;
    store = std::shared_ptr<pembraui_core::fonts::FontStore>(std::move(*created));
    auto loaded = store->load_system_family("JetBrains Mono");
    if (!loaded) return;
    family = *loaded;
    layout = std::make_shared<pembraui_core::text_layout::TextLayout>(*store);
    for (std::size_t i = 0; text.size() < kMaxEditorTextBytes - 128; ++i) {
      // Every 40th line is long enough to wrap, as minified code or a log line would.
      text += i % 40 == 3 ? fmt::format("    {} {}\n", i, std::string(180, 'm'))
                          : fmt::format("    value_{:07} = compute(value_{:07});\n", i, i / 2);
    }
  }
  std::shared_ptr<pembraui_core::fonts::FontStore> store;
  pembraui_core::fonts::FamilyId family = 0;
  std::shared_ptr<pembraui_core::text_layout::TextLayout> layout;
  std::string text;
};

PasteWorld& world() {
  static PasteWorld w;
  return w;
}

void BM_IndexTenMegabytes(benchmark::State& state) {
  auto& w = world();
  if (!w.layout) return state.SkipWithError("no JetBrains Mono font");
  const TextMeasure m{*w.layout, w.family, 14};
  std::uint64_t revision = 0;
  for (auto _ : state) {
    detail::VisualRows rows;
    rows.update(w.text, ++revision, 800, m);
    benchmark::DoNotOptimize(rows.row_count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.text.size()));
}
BENCHMARK(BM_IndexTenMegabytes)->Unit(benchmark::kMillisecond);

void BM_RowsInViewAtTheEnd(benchmark::State& state) {
  auto& w = world();
  if (!w.layout) return state.SkipWithError("no JetBrains Mono font");
  const TextMeasure m{*w.layout, w.family, 14};
  detail::VisualRows rows;
  rows.update(w.text, 1, 800, m);
  const std::size_t end = rows.row_count();
  std::uint64_t revision = 1;
  for (auto _ : state) {
    // A fresh layout cache each time: the rows are shaped, not looked up.
    state.PauseTiming();
    pembraui_core::text_layout::TextLayout fresh(*w.store);
    const TextMeasure cold{fresh, w.family, 14};
    rows.update(w.text, ++revision, 800, cold);
    state.ResumeTiming();
    rows.measure_rows(end - 40, end - 16, end, cold);
    benchmark::DoNotOptimize(rows.lines(end - 40, end, cold));
  }
}
BENCHMARK(BM_RowsInViewAtTheEnd)->Unit(benchmark::kMillisecond);

void BM_PasteTenMegabytes(benchmark::State& state) {
  auto& w = world();
  const std::string typed = "echo ";
  for (auto _ : state) {
    std::string text = typed;
    std::size_t chars = 0;
    const std::string added = insertion_of(w.text, chars);
    text.insert(byte_of_char(text, typed.size()), added);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.text.size()));
}
BENCHMARK(BM_PasteTenMegabytes)->Unit(benchmark::kMillisecond);

void BM_TypeIntoTenMegabytes(benchmark::State& state) {
  auto& w = world();
  std::string text = w.text;
  for (auto _ : state) {
    std::u32string chars = decode(text);
    chars.push_back(U'x');
    text = encode(chars);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_TypeIntoTenMegabytes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelmora::console::input_editor
