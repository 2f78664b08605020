// What confinement adds to starting a command: a child started and waited for as it is,
// against one whose sandbox is made (scratch folder aside) and applied between fork and exec.
// The process holds a few hundred megabytes, as the program does, since fork copies its
// page tables where posix_spawn does not.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "kelmora_common/process.hpp"
#include "platform/command_sandbox.hpp"

namespace {

using kelmora::platform::CommandSandbox;
using kelmora::platform::SandboxGrants;

std::vector<char>& resident_memory() {
  static std::vector<char> memory = [] {
    std::vector<char> bytes(256u << 20);
    std::memset(bytes.data(), 1, bytes.size());
    return bytes;
  }();
  return memory;
}

SandboxGrants grants() {
  SandboxGrants g;
  g.read = {std::filesystem::current_path(), "/etc", "/proc"};
  g.run = {"/usr", "/bin", "/lib", "/lib64"};
  g.write = {"/dev/null"};
  return g;
}

void run_true(benchmark::State& state, const kelmora_common::ChildConfinement* confinement) {
  kelmora_common::SpawnOptions options;
  options.argv = {"/bin/true"};
  options.out = kelmora_common::Stdio::Null;
  options.err = kelmora_common::Stdio::Null;
  options.new_session = true;
  if (confinement) options.confinement = *confinement;
  auto child = kelmora_common::spawn_process(options);
  if (!child) {
    state.SkipWithError(child.error().message().c_str());
    return;
  }
  (void)child->wait();
}

void BM_SpawnUnconfined(benchmark::State& state) {
  benchmark::DoNotOptimize(resident_memory().data());
  for (auto _ : state) run_true(state, nullptr);
}
BENCHMARK(BM_SpawnUnconfined)->Unit(benchmark::kMicrosecond);

void BM_SpawnConfined(benchmark::State& state) {
  benchmark::DoNotOptimize(resident_memory().data());
  auto sandbox = CommandSandbox::probe();
  if (!sandbox->available()) {
    state.SkipWithError(sandbox->description().c_str());
    return;
  }
  for (auto _ : state) {
    auto rules = sandbox->prepare(grants());
    if (!rules) {
      state.SkipWithError(rules.error().message().c_str());
      return;
    }
    const auto confinement = rules->confinement();
    run_true(state, &confinement);
  }
}
BENCHMARK(BM_SpawnConfined)->Unit(benchmark::kMicrosecond);

}  // namespace
