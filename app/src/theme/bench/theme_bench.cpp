#include <benchmark/benchmark.h>

#include "kelmora/theme/catalogue.hpp"
#include "kelmora/theme/colors.hpp"
#include "kelmora/theme/picker.hpp"

namespace {

using namespace kelmora::theme;

// Views look their palette up on every render: the worst case walks the whole list.
void BM_LookupLastTheme(benchmark::State& state) {
  std::string_view id = theme_list().back().id;
  for (auto _ : state) benchmark::DoNotOptimize(theme_colors_for_id(id));
}
BENCHMARK(BM_LookupLastTheme);

void BM_LookupUnknownTheme(benchmark::State& state) {
  theme_list();
  for (auto _ : state) benchmark::DoNotOptimize(theme_colors_for_id("no_such_theme"));
}
BENCHMARK(BM_LookupUnknownTheme);

// The themes page filters the whole list on every render.
void BM_FilterWholeList(benchmark::State& state, std::string_view search) {
  auto list = theme_list();
  for (auto _ : state) {
    int shown = 0;
    for (const ThemeEntry& entry : list) shown += theme_matches_filter(search, "dark", entry);
    benchmark::DoNotOptimize(shown);
  }
}
BENCHMARK_CAPTURE(BM_FilterWholeList, empty, "");
BENCHMARK_CAPTURE(BM_FilterWholeList, typed, "dark");

void BM_BuildThemeList(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(build_theme_list(std::nullopt));
}
BENCHMARK(BM_BuildThemeList)->Unit(benchmark::kMillisecond);

}  // namespace
