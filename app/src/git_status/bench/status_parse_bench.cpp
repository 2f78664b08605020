/*
 * Measures how fast the status parsers and the change filter run, on text and paths built in
 * memory, so no git process or disk access enters the figures. Two generators produce fake git
 * output of a chosen size; each parser benchmark builds its text once and then parses it
 * repeatedly. The filter benchmark uses a fixed set of paths.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "kelmora/git_status/repo_status.hpp"
#include "kelmora/git_status/watcher.hpp"

namespace {

// A large work tree after a formatter run: every file modified, many staged.
std::string porcelain(int entries) {
  std::string text = "## main...origin/main [ahead 2, behind 1]\n";
  for (int i = 0; i < entries; ++i) {
    // Every third entry, starting with 0, is both staged and modified again; the others are only
    // modified in the work tree.
    text += (i % 3 ? " M " : "MM ");
    text += "src/module" + std::to_string(i % 97) + "/file" + std::to_string(i) + ".cpp\n";
  }
  return text;
}

std::string numstat(int rows) {
  std::string text;
  for (int i = 0; i < rows; ++i) {
    // Row 123 reads 23 added, 4 removed, src/a/b/c/module26/file123.cpp.
    text += std::to_string(i % 50) + "\t" + std::to_string(i % 7) + "\tsrc/a/b/c/module" +
            std::to_string(i % 97) + "/file" + std::to_string(i) + ".cpp\n";
  }
  return text;
}

void BM_ParsePorcelain(benchmark::State& state) {
  const auto text = porcelain(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(kelmora::git_status::parse_porcelain_status(text));
  // Counting bytes over all iterations gives a throughput that can be compared between the two
  // sizes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParsePorcelain)->Arg(1000)->Arg(50000);

void BM_ParseNumstat(benchmark::State& state) {
  const auto text = numstat(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(kelmora::git_status::parse_numstat(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseNumstat)->Arg(1000)->Arg(50000);

// Every event of a burst goes through the filter.
void BM_IsRelevantChange(benchmark::State& state) {
  const std::filesystem::path paths[] = {"/home/u/src/repo/web/node_modules/react/index.js",
                                         "/home/u/src/repo/.git/objects/ab/cdef0123",
                                         "/home/u/src/repo/src/deep/er/main.rs"};
  for (auto _ : state) {
    // One iteration covers all three paths, so the reported time is not per path.
    for (const auto& p : paths)
      benchmark::DoNotOptimize(kelmora::git_status::is_relevant_change(p));
  }
}
BENCHMARK(BM_IsRelevantChange);

}  // namespace
