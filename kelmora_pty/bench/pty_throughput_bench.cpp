// Throughput of shell output through a session, beside the same `cat` through
// `script -q` into /dev/null, in one run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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

void BM_SessionCatToCountingCallback(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    kelmora_pty::PtySpawnConfig config = kelmora_pty::PtySpawnConfig::make_default();
    // cat itself in the session's terminal: a shell's start-up would only add noise.
    const char* path = std::getenv("PATH");
    config.shell = kelmora_pty::find_executable("cat", path ? path : "").value_or("/bin/cat");
    config.extra_args = {data_file().string()};
    auto counted = std::make_shared<std::size_t>(0);
    auto session = kelmora_pty::PtySession::spawn(
        config,
        [counted](std::span<const std::uint8_t> chunk) {
          *counted += chunk.size();
          return chunk.size();
        },
        nullptr, nullptr);
    if (!session) {
      state.SkipWithError(session.error().message().c_str());
      return;
    }
    while (session->events().recv()) {
    }
    bytes += *counted;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_SessionCatToCountingCallback)->Unit(benchmark::kMillisecond)->UseRealTime();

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
