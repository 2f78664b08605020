// The pane's history search as the view runs it over 100,000 commands: opening it gathers
// the distinct commands with their use counts, each keystroke scores them all against the
// query and builds the best eight for the pop-up.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kelmora/terminal/view/popups/search_popups.hpp"

namespace {

using kelmora::terminal::view::HistorySearchIndex;

// `count` commands, oldest first, of which every `repeat`-th runs an earlier one again, so the
// ranking also folds duplicates into use counts.
std::vector<std::string> session_history(std::size_t count, std::size_t repeat) {
  const char* verbs[] = {"git status",
                         "git commit -m",
                         "cargo build --release",
                         "npm run test",
                         "docker compose up",
                         "kubectl get pods -n",
                         "make -j8",
                         "ls -la"};
  std::vector<std::string> history;
  history.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t n = repeat > 1 && i % repeat == 0 ? i / 2 : i;
    history.push_back(std::string(verbs[n % 8]) + " " + std::to_string(n));
  }
  return history;
}

std::vector<std::string> bench_history(const benchmark::State& state) {
  return session_history(static_cast<std::size_t>(state.range(0)),
                         static_cast<std::size_t>(state.range(1)));
}

// The query's first `state.range(2)` characters.
std::string bench_query(const benchmark::State& state) {
  return std::string("gcm -1").substr(0, static_cast<std::size_t>(state.range(2)));
}

// Opening the search: the distinct commands gathered and the newest eight shown.
void BM_HistorySearchOpen(benchmark::State& state) {
  const auto history = bench_history(state);
  for (auto _ : state) {
    HistorySearchIndex index(history);
    auto rows = index.rank("");
    benchmark::DoNotOptimize(rows.data());
  }
}

// One keystroke while the search is open: the gathered commands scored, the best shown.
void BM_HistorySearchKeystroke(benchmark::State& state) {
  const auto history = bench_history(state);
  const std::string query = bench_query(state);
  const HistorySearchIndex index(history);
  for (auto _ : state) {
    auto rows = index.rank(query);
    benchmark::DoNotOptimize(rows.data());
  }
}

// Gathering and scoring together, as a ranking without an open search does.
void BM_HistorySearchGatherAndRank(benchmark::State& state) {
  const auto history = bench_history(state);
  const std::string query = bench_query(state);
  for (auto _ : state) {
    auto rows = HistorySearchIndex(history).rank(query);
    benchmark::DoNotOptimize(rows.data());
  }
}

// Arguments: the history's length, how often a command repeats (1: never), and the
// query's length in characters of "gcm -1".
void history_cases(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"entries", "repeat", "query"})
      ->Args({100000, 1, 1})
      ->Args({100000, 1, 3})
      ->Args({100000, 1, 6})
      ->Args({100000, 4, 3})
      ->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_HistorySearchOpen)
    ->ArgNames({"entries", "repeat", "query"})
    ->Args({100000, 1, 0})
    ->Args({100000, 4, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistorySearchKeystroke)->Apply(history_cases);
BENCHMARK(BM_HistorySearchGatherAndRank)->Apply(history_cases);

}  // namespace
