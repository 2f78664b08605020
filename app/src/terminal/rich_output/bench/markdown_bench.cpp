// Layout and paint of a long agent answer: 2,000 lines of markdown with 20 code blocks and
// 5 tables, in a 900 x 700 window. The first layout parses the answer, builds the element
// tree and shapes every text; a steady frame is the redraw of the unchanged answer, as a
// pane draws it again: the tree built anew from the kept parse, laid out with the text
// layouts cached, and painted.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "kelmora/terminal/rich_output/markdown.hpp"
#include "kelmora/terminal/rich_output/rich_context.hpp"
#include "scene_host.hpp"

namespace {

using kelmora::terminal::rich_output::render_markdown_message;
using kelmora::terminal::rich_output::RichContext;
using kelmora::terminal::rich_output::RichLook;
using kelmora::terminal::rich_output::RichRenderState;
using kelmora::terminal::rich_output::testing::SceneHost;

std::string long_answer() {
  std::string text;
  int lines = 0;
  for (int section = 0; lines < 2000; ++section) {
    text += "## Section " + std::to_string(section) + "\n\n";
    lines += 2;
    for (int p = 0; p < 6; ++p) {
      text += "A paragraph line with **bold**, *italic*, `code` and a [link](https://example.org/" +
              std::to_string(section) + ") that is long enough to wrap in a pane.\n";
      ++lines;
    }
    text += "\n- first item\n- second item with `code`\n  - nested item\n\n";
    lines += 5;
    if (section < 20) {
      text += "```cpp\n";
      for (int k = 0; k < 30; ++k)
        text += "  auto value_" + std::to_string(k) + " = compute(" + std::to_string(k) + ");\n";
      text += "```\n\n";
      lines += 33;
    }
    if (section % 4 == 0 && section / 4 < 5) {
      text += "| Name | Value | Notes |\n|---|---|---|\n";
      for (int r = 0; r < 10; ++r)
        text += "| row " + std::to_string(r) + " | " + std::to_string(r * 7) + " | **ok** |\n";
      text += "\n";
      lines += 13;
    }
  }
  return text;
}

void draw(benchmark::State& state, bool steady) {
  if (!SceneHost::font()) {
    state.SkipWithError("JetBrains Mono is not installed");
    return;
  }
  const std::string answer = long_answer();
  RichLook look;
  look.font = *SceneHost::font();
  // What the pane keeps between its frames: the first layout starts without it.
  auto rich = std::make_unique<RichRenderState>();
  SceneHost host({900, 700});
  const auto build = [&] {
    RichContext context(look, *rich, {});
    return render_markdown_message(answer, 1, context, true);
  };
  if (steady) {
    host.show(build);
    host.frame();
  }
  for (auto _ : state) {
    if (!steady) {
      state.PauseTiming();
      auto fresh = std::make_unique<SceneHost>(pembraui_core::core::Vector2F{900, 700});
      rich = std::make_unique<RichRenderState>();
      state.ResumeTiming();
      fresh->show(build);
      benchmark::DoNotOptimize(fresh->frame());
      state.PauseTiming();
      fresh.reset();
      state.ResumeTiming();
      continue;
    }
    host.show(build);
    benchmark::DoNotOptimize(host.frame());
  }
}

void BM_MarkdownFirstLayout(benchmark::State& state) {
  draw(state, false);
}
void BM_MarkdownSteadyFrame(benchmark::State& state) {
  draw(state, true);
}

BENCHMARK(BM_MarkdownFirstLayout)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MarkdownSteadyFrame)->Unit(benchmark::kMillisecond);

}  // namespace
