#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console/history_search.hpp"

namespace {

using kelmora::console::HistoryEntryStats;

std::vector<HistoryEntryStats> make_history(std::size_t count) {
  const char* verbs[] = {"git status", "git commit -m", "cargo build --release", "npm run test",
                         "docker compose up", "kubectl get pods -n", "make -j8", "ls -la"};
  std::vector<HistoryEntryStats> history;
  history.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    history.push_back({std::string(verbs[i % 8]) + " " + std::to_string(i), i, i % 13});
  }
  return history;
}

// One keystroke of the history search: score every distinct entry, keep the best 8.
void BM_HistorySearchKeystroke(benchmark::State& state) {
  const auto history = make_history(static_cast<std::size_t>(state.range(0)));
  const auto query = kelmora::console::lower_chars("gcm");
  for (auto _ : state) {
    std::vector<kelmora::console::HistoryMatch> best;
    for (const auto& entry : history) {
      if (auto match = kelmora::console::score_history_entry(query, entry)) {
        best.push_back(std::move(*match));
      }
    }
    auto top = std::min<std::size_t>(best.size(), 8);
    std::partial_sort(best.begin(), best.begin() + static_cast<std::ptrdiff_t>(top), best.end(),
                      [](const auto& a, const auto& b) { return a.score > b.score; });
    benchmark::DoNotOptimize(best.data());
  }
}
BENCHMARK(BM_HistorySearchKeystroke)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
