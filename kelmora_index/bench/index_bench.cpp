/*
 * Measures two things: a full indexing pass over a generated repository, and a single search in a
 * store filled with random vectors. Both keep their files in one scratch folder that lasts until
 * the program ends, so the generated repository and the query store are built once and reused when
 * the library calls a benchmark function again. Indexing goes through IndexManager and is polled
 * for its end; the query benchmark fills the database directly through SQLite and then searches it
 * through ChunkStore.
 */
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include <fmt/core.h>

#include "kelmora_common/log.hpp"
#include "kelmora_index/manager.hpp"
#include "kelmora_index/store.hpp"
#include "support/fake_embedder.hpp"
#include "support/fixture.hpp"

namespace kelmora_index {
namespace {
namespace fs = std::filesystem;

// A scratch folder for the run, removed when the program ends.
struct BenchDir {
  BenchDir() {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/kelmora-index-bench-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~BenchDir() {
    // With an error code remove_all reports failure through it instead of throwing a filesystem
    // error out of the destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

fs::path bench_dir() {
  // Created on the first call and destroyed at program exit.
  static BenchDir dir;
  return dir.path;
}

// A repository of `count` source files of about 60 lines each in nested folders.
fs::path generated_repo(int count) {
  fs::path root = bench_dir() / ("repo" + std::to_string(count));
  if (fs::exists(root)) return root;
  // The fixed seed gives the same text in every run, which keeps results comparable.
  std::mt19937 rng(7);
  for (int i = 0; i < count; ++i) {
    std::string text;
    for (int line = 0; line < 60; ++line) {
      text +=
          fmt::format("fn item_{}_{}(value: u32) -> u32 {{ value + {} }}\n", i, line, rng() % 1000);
    }
    // File 123 becomes m23/s4/f123.rs, from 123 % 50 and 123 % 7.
    testing::write(root / fmt::format("m{}/s{}/f{}.rs", i % 50, i % 7, i), text);
  }
  return root;
}

long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // Linux gives this in KiB. It is the peak of the whole process so far and never falls, so it
  // also covers work done before the timed loop.
  return usage.ru_maxrss;
}

// The initial pass over a 5,000-file repository: walk, chunk, hash, embed (a fast
// stand-in model) and store.
void BM_IndexRepository(benchmark::State& state) {
  kelmora_common::LogFilter quiet;
  quiet.add_directives("error");
  kelmora_common::set_log_filter(quiet);
  const int files = static_cast<int>(state.range(0));
  fs::path root = generated_repo(files);
  auto model = std::make_shared<testing::FakeEmbedder>();
  int run = 0;
  for (auto _ : state) {
    IndexManagerOptions options;
    options.index_dir = bench_dir() / ("index" + std::to_string(run++));
    // Hands out the one model made above, so making it is not part of the timing.
    options.make_embedder = [model]() -> kelmora_common::Result<std::shared_ptr<Embedder>> {
      return model;
    };
    options.embed_pause = std::chrono::milliseconds(0);
    options.model_poll = std::chrono::milliseconds(1);
    IndexManager manager(options);
    manager.enable();
    manager.add_root(root);
    // The pass is over when the root reports Watching; the list may still be empty before that.
    // The 5 ms sleep bounds how finely the end is seen.
    while (true) {
      auto status = manager.status();
      if (!status.empty() && status[0].state == IndexState::Watching) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // kIsRate divides by the elapsed time: two passes over 5,000 files in 4 s give 2,500 per second.
  state.counters["files_per_s"] =
      benchmark::Counter(static_cast<double>(files) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
}
// This thread mostly sleeps in the polling loop, so its CPU time would say little about the pass.
BENCHMARK(BM_IndexRepository)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<float> random_unit(std::mt19937& rng) {
  std::normal_distribution<float> dist;
  std::vector<float> v(kEmbeddingDim);
  float norm = 0;
  for (float& x : v) {
    x = dist(rng);
    norm += x * x;
  }
  // Scales the vector to length 1: (3, 4) has a squared sum of 25 and becomes (0.6, 0.8).
  for (float& x : v) x /= std::sqrt(norm);
  return v;
}

// One query against a store of 100,000 chunks.
void BM_Query(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  fs::path file = bench_dir() / ("query" + std::to_string(rows) + ".db");
  std::mt19937 rng(11);
  if (!fs::exists(file)) {
    { (void)ChunkStore::open(file); }
    // The open just above is there for its effect on the file: the INSERT below needs the chunks
    // table to exist.
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    // One transaction for all rows; otherwise each insert would be committed by itself, which is
    // far slower.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO chunks (fragment_id, path, byte_start, byte_end, text, "
                       "embedding) VALUES (?1, ?2, 0, 100, ?3, ?4)",
                       -1, &stmt, nullptr);
    const std::string text(600, 'x');
    for (int i = 0; i < rows; ++i) {
      auto v = random_unit(rng);
      std::string id = fmt::format("h{}:0:100", i);
      // Ten rows share a path: row 25 belongs to /repo/file2.rs.
      std::string path = fmt::format("/repo/file{}.rs", i / 10);
      // SQLITE_TRANSIENT makes SQLite copy the bytes, as id, path and v end with this round. The
      // text outlives the loop, so SQLITE_STATIC is enough for it.
      sqlite3_bind_text(stmt, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(stmt, 2, path.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(stmt, 3, text.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_blob(stmt, 4, v.data(), static_cast<int>(v.size() * sizeof(float)),
                        SQLITE_TRANSIENT);
      sqlite3_step(stmt);
      // The statement must be reset before it can be bound again for the next row.
      sqlite3_reset(stmt);
    }
    // Comes before the close, because sqlite3_close refuses while a statement is still open.
    sqlite3_finalize(stmt);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  auto store = ChunkStore::open(file);
  if (!store) {
    state.SkipWithError(store.error().message().c_str());
    return;
  }
  auto query = random_unit(rng);
  for (auto _ : state) {
    auto hits = store->search(query, 10);
    // Keeps the compiler from dropping a search whose result is not used.
    benchmark::DoNotOptimize(hits);
  }
}
// The store is read from its file: wall time, not CPU time.
BENCHMARK(BM_Query)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kelmora_index
