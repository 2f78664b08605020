// Throughput of shell output through a session, beside the same `cat` through
// `script -q` into /dev/null, in one run; and `seq`, which writes a line at a time, with
// the CPU the session's threads spent on it beside the wall time.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>

#include "kelmora_common/error.hpp"
#include "kelmora_pty/session.hpp"
#include "kelmora_pty/shell_env.hpp"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kFileSize = 100u << 20;

const fs::path& data_file() {
  static const fs::path path = [] {
    fs::path p = fs::temp_directory_path() / "kelmora_pty_bench_100mb.txt";
    if (!fs::exists(p) || fs::file_size(p) != kFileSize) {
      std::ofstream out(p, std::ios::binary);
      std::string line;
      for (int i = 0; line.size() < 1u << 20; ++i)
        line += "line " + std::to_string(i) + " of bench output\n";
      line.resize(1u << 20);
      line.back() = '\n';
      for (std::size_t i = 0; i < kFileSize / line.size(); ++i) out << line;
    }
    return p;
  }();
  return path;
}

// Runs `config` in a session to its end, counting what it printed; an error when it did not
// start.
kelmora_common::Result<std::size_t> run_counting(const kelmora_pty::PtySpawnConfig& config) {
  auto counted = std::make_shared<std::size_t>(0);
  auto session = kelmora_pty::PtySession::spawn(
      config,
      [counted](std::span<const std::uint8_t> chunk) {
        *counted += chunk.size();
        return chunk.size();
      },
      nullptr, nullptr);
  if (!session) return std::unexpected(session.error());
  while (session->events().recv()) {
  }
  return *counted;
}

void BM_SessionCatToCountingCallback(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    kelmora_pty::PtySpawnConfig config = kelmora_pty::PtySpawnConfig::make_default();
    // cat itself in the session's terminal: a shell's start-up would only add noise.
    const char* path = std::getenv("PATH");
    config.shell = kelmora_pty::find_executable("cat", path ? path : "").value_or("/bin/cat");
    config.extra_args = {data_file().string()};
    auto counted = run_counting(config);
    if (!counted) {
      state.SkipWithError(counted.error().message().c_str());
      return;
    }
    bytes += *counted;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_SessionCatToCountingCallback)->Unit(benchmark::kMillisecond)->UseRealTime();

double cpu_seconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// `seq 1 2000000`: 2 million short lines, each written by the program on its own, so the
// terminal hands them over a line or two per read. `session_cpu_s` is what this process (the
// session's reader and event-loop threads) spent per run, `seq_cpu_s` what `seq` spent.
void BM_SessionSeqToCountingCallback(benchmark::State& state) {
  std::size_t bytes = 0;
  double session_cpu = 0;
  double seq_cpu = 0;
  for (auto _ : state) {
    kelmora_pty::PtySpawnConfig config = kelmora_pty::PtySpawnConfig::make_default();
    const char* path = std::getenv("PATH");
    config.shell = kelmora_pty::find_executable("seq", path ? path : "").value_or("/usr/bin/seq");
    config.extra_args = {"1", "2000000"};
    const double self_before = cpu_seconds(RUSAGE_SELF);
    const double children_before = cpu_seconds(RUSAGE_CHILDREN);
    auto counted = run_counting(config);
    if (!counted) {
      state.SkipWithError(counted.error().message().c_str());
      return;
    }
    session_cpu += cpu_seconds(RUSAGE_SELF) - self_before;
    seq_cpu += cpu_seconds(RUSAGE_CHILDREN) - children_before;
    bytes += *counted;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["session_cpu_s"] =
      benchmark::Counter(session_cpu, benchmark::Counter::kAvgIterations);
  state.counters["seq_cpu_s"] = benchmark::Counter(seq_cpu, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SessionSeqToCountingCallback)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScriptCatToDevNull(benchmark::State& state) {
  const std::string command =
      "script -q -c \"cat '" + data_file().string() + "'\" /dev/null > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("script -q failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_ScriptCatToDevNull)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
