// Frame build of the grid lines element for a full 200 x 60 screen of coloured text, the
// work the alternate-screen viewport does on every render.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kelmora/terminal/view/grid_lines.hpp"

namespace {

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

void BM_GridLinesFrame(benchmark::State& state) {
  const auto screen = coloured_screen(60, 200);
  GridLinesStyle style;
  style.background = {12, 12, 12, 255};
  style.foreground = {220, 220, 220, 255};
  style.cursor = {0, 170, 220, 255};
  for (auto _ : state) {
    auto element = build_grid_lines_element(screen, {30, 100, true}, std::nullopt, style);
    benchmark::DoNotOptimize(element);
  }
  state.SetItemsProcessed(state.iterations() * 60 * 200);
}
BENCHMARK(BM_GridLinesFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
