#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console/history_search.hpp"

namespace {

using kelmora::console::HistoryEntryStats;

std::vector<HistoryEntryStats> make_history(std::size_t count) {
  const char* verbs[] = {"git status",
                         "git commit -m",
                         "cargo build --release",
                         "npm run test",
                         "docker compose up",
                         "kubectl get pods -n",
                         "make -j8",
                         "ls -la"};
  std::vector<HistoryEntryStats> history;
  history.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    history.push_back({std::string(verbs[i % 8]) + " " + std::to_string(i), i, i % 13});
  }
  return history;
}

// One keystroke of the history search: score every distinct entry, build the best 8.
void BM_HistorySearchKeystroke(benchmark::State& state) {
  const auto history = make_history(static_cast<std::size_t>(state.range(0)));
  const auto query = kelmora::console::lower_chars("gcm");
  for (auto _ : state) {
    std::vector<std::pair<float, std::size_t>> scored;
    for (std::size_t i = 0; i < history.size(); ++i) {
      const auto& entry = history[i];
      if (auto score =
              kelmora::console::history_entry_score(query, entry.text, entry.recency, entry.uses)) {
        scored.emplace_back(*score, i);
      }
    }
    const auto top = std::min<std::size_t>(scored.size(), 8);
    std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(top),
                      scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<kelmora::console::HistoryMatch> best;
    for (std::size_t i = 0; i < top; ++i) {
      best.push_back(*kelmora::console::score_history_entry(query, history[scored[i].second]));
    }
    benchmark::DoNotOptimize(best.data());
  }
}
BENCHMARK(BM_HistorySearchKeystroke)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
