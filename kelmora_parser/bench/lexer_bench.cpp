/*
 * Times parse_command_spans on a line that repeats one mix of assignment, quotes, operators and
 * substitution.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "kelmora_parser/lexer.hpp"

// The lexer runs on every keystroke of the command input.
static void BM_ParseCommandSpans(benchmark::State& state) {
  std::string line;
  // Only whole copies of 71 bytes are added, so Arg(80) gives a line of 142 bytes.
  while (line.size() < static_cast<std::size_t>(state.range(0))) {
    line += "FOO=\"a b\" git log --oneline | grep -v 'fix' && echo $(date) > out.txt; ";
  }
  for (auto _ : state) benchmark::DoNotOptimize(kelmora_parser::parse_command_spans(line));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_ParseCommandSpans)->Arg(80)->Arg(4096);
