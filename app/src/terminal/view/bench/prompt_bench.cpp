// One agent request's context and system prompt for a repository of 5,000 files whose
// index is ready, beside the index query alone that the context makes.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <thread>

#include <fmt/core.h>

#include "kelmora/agent/context/context_builder.hpp"
#include "kelmora/agent/context/system_prompt.hpp"
#include "kelmora/terminal/view/agent/agent_system_prompt.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_index/manager.hpp"
#include "support/fake_embedder.hpp"

namespace kelmora::terminal::view {
namespace {

using agent::context::CodeSearch;
using agent::context::IndexHit;
namespace context_builder = agent::context::context_builder;

namespace fs = std::filesystem;

constexpr int kPromptBenchFiles = 5000;
constexpr std::string_view kPromptBenchQuery = "where is item value computed for u32 inputs";

struct PromptBenchDir {
  PromptBenchDir() {
    char tmpl[] = "/tmp/kelmora-prompt-bench-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~PromptBenchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// The repository and its index, made once for the whole run.
struct PromptBenchWorld {
  PromptBenchWorld() {
    kelmora_common::LogFilter quiet;
    quiet.add_directives("error");
    kelmora_common::set_log_filter(quiet);
    repo = dir.path / "repo";
    std::mt19937 rng(7);
    for (int i = 0; i < kPromptBenchFiles; ++i) {
      const fs::path file = repo / fmt::format("m{}/s{}/f{}.rs", i % 50, i % 7, i);
      fs::create_directories(file.parent_path());
      std::ofstream out(file);
      for (int line = 0; line < 60; ++line) {
        out << fmt::format("fn item_{}_{}(value: u32) -> u32 {{ value + {} }}\n", i, line,
                           rng() % 1000);
      }
    }
    std::ofstream(repo / "README.md") << "# Bench\nA generated repository.\n";
    kelmora_index::IndexManagerOptions options;
    options.index_dir = dir.path / "index";
    auto model = std::make_shared<kelmora_index::testing::FakeEmbedder>();
    options.make_embedder =
        [model]() -> kelmora_common::Result<std::shared_ptr<kelmora_index::Embedder>> {
      return model;
    };
    options.embed_pause = std::chrono::milliseconds(0);
    options.model_poll = std::chrono::milliseconds(1);
    manager.emplace(options);
    manager->enable();
    manager->add_root(repo);
    while (true) {
      auto status = manager->status();
      if (!status.empty() && status[0].state == kelmora_index::IndexState::Watching) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  PromptBenchDir dir;
  fs::path repo;
  std::optional<kelmora_index::IndexManager> manager;
};

PromptBenchWorld& world() {
  static PromptBenchWorld w;
  return w;
}

class BenchCodeSearch final : public CodeSearch {
 public:
  explicit BenchCodeSearch(kelmora_index::IndexManager& manager) : manager_(&manager) {}
  bool is_ready() const override { return manager_->is_ready(); }
  std::vector<IndexHit> query(const fs::path& dir, std::string_view text,
                              std::size_t top_k) override {
    std::vector<IndexHit> hits;
    for (auto& hit : manager_->query(dir, text, top_k)) {
      hits.push_back({std::move(hit.path), std::move(hit.text)});
    }
    return hits;
  }

 private:
  kelmora_index::IndexManager* manager_;
};

void BM_IndexQueryAlone(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    auto hits = w.manager->query(w.repo, kPromptBenchQuery, 16);
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_IndexQueryAlone)->Unit(benchmark::kMillisecond);

// What a request's turn assembles before it creates the task, by the job the turn runs:
// the project context with its relevant code, the memory, the skills and MCP sections,
// and the whole prompt. The static part of the context (tree, configuration files) is
// built when the pane's project settles, so it is warm here as it is for a request.
void BM_RequestContextAndPrompt(benchmark::State& state) {
  auto& w = world();
  auto search = std::make_shared<BenchCodeSearch>(*w.manager);
  (void)context_builder::build_context(w.repo, kPromptBenchQuery, search.get());
  agent::context::PromptSources sources;
  sources.code_search = search;
  sources.mcp_catalogs = [] {
    return agent::context::McpCatalogs{
        {{"mcp__docs__search", "[docs] Search the documentation."}}, {}, {}};
  };
  const AgentPromptInputs inputs{
      std::string(kPromptBenchQuery), w.repo, "linux", "/bin/bash", "", ""};
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string prompt = build_agent_system_prompt(inputs, sources);
    bytes = prompt.size();
    benchmark::DoNotOptimize(prompt);
  }
  state.counters["prompt_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RequestContextAndPrompt)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelmora::terminal::view
