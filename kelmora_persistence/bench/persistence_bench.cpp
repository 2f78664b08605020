// The writer under a burst of finished blocks, and the restore of a large session.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "kelmora_persistence/persistence.hpp"
#include "kelmora_persistence/session_store.hpp"

namespace kelmora_persistence {
namespace {

// A temporary folder removed when the benchmark is done with it.
struct TempFolder {
  TempFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kelmora-bench-XXXXXX").string();
    // mkdtemp fills in the X characters in place, so it needs a writable string. When it fails,
    // `path` stays empty.
    if (::mkdtemp(tmpl.data())) path = tmpl;
  }
  ~TempFolder() {
    // The overload with an error code reports a failed removal without throwing, which a
    // destructor must not do.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

// `n` is cut to one byte, so ids are distinct only for 0 to 255; the benchmarks use 0 to 19.
Uuid pane(int n) {
  Uuid u;
  u.bytes[0] = static_cast<std::uint8_t>(n);
  u.bytes[15] = 0xAB;
  return u;
}

PersistedBlock hundred_line_block(int n) {
  PersistedBlock b;
  b.command = "cargo test --workspace " + std::to_string(n);
  b.cwd = "/home/user/project";
  b.created_at_unix_ms = 1700000000000 + n;
  for (int i = 0; i < 100; ++i) {
    b.output.push_back(PersistedColoredLine{
        {PersistedTextSpan{"test module::case_" + std::to_string(i) + " ... ",
                           std::array<std::uint8_t, 4>{200, 200, 200, 255}},
         PersistedTextSpan{"ok", std::array<std::uint8_t, 4>{0, 255, 0, 255}}}});
  }
  return b;
}

void BM_TenThousandSaveBlocksThroughTheWriter(benchmark::State& state) {
  const PersistedBlock block = hundred_line_block(0);
  for (auto _ : state) {
    state.PauseTiming();
    // Declared before the writer, so it is destroyed after it, when no thread is using the
    // database file any more.
    TempFolder folder;
    auto writer = start_writer(folder.path / "kelmora.sqlite");
    if (!writer) {
      state.SkipWithError(writer.error().message().c_str());
      return;
    }
    state.ResumeTiming();
    // Spreads the blocks over 20 panes with 500 each, and no pair of pane and number repeats: i =
    // 45 gives pane 5 and number 2. There are far more requests than the channel holds, so sending
    // may wait for the writer.
    for (int i = 0; i < 10000; ++i) writer->send(SaveBlock{block, pane(i % 20), i / 20});
    // Returns only when the queue has been executed, so the timing covers the writes and not just
    // the queuing.
    writer->shutdown();
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
// Waiting on the disk is the cost: wall time, not CPU time.
BENCHMARK(BM_TenThousandSaveBlocksThroughTheWriter)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

void BM_RestoreTwentyTabsOfHundredBlocks(benchmark::State& state) {
  TempFolder folder;
  auto path = folder.path / "kelmora.sqlite";
  {
    // The inner scope ends the writer before the database is opened for reading, so all the
    // requests have been executed by then.
    auto writer = start_writer(path);
    if (!writer) {
      state.SkipWithError(writer.error().message().c_str());
      return;
    }
    SessionLayout layout;
    for (int t = 0; t < 20; ++t) {
      TerminalPaneLayout leaf;
      leaf.cwd = "/home/user/project";
      // The same id is used for the pane's blocks below, which ties them to this tab.
      leaf.uuid = pane(t);
      layout.tabs.push_back(TabLayout{"tab", std::nullopt, std::nullopt, PaneLayout{leaf},
                                      static_cast<std::uint64_t>(t + 1)});
      for (int b = 0; b < 100; ++b) writer->send(SaveBlock{hundred_line_block(b), pane(t), b});
    }
    writer->send_layout(layout);
    writer->shutdown();
  }
  auto db = open_db(path);
  if (!db) {
    state.SkipWithError(db.error().message().c_str());
    return;
  }
  // The connection is opened once, outside the loop, so only the loading is timed.
  for (auto _ : state) {
    auto session = load_session(*db);
    benchmark::DoNotOptimize(session);
  }
}
BENCHMARK(BM_RestoreTwentyTabsOfHundredBlocks)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kelmora_persistence
