// Throughput of Terminal::process_bytes on generated streams, side by side with the
// reference emulator libvterm in the same run, the time to resize a full scrollback, to
// turn a full scrollback into styled lines, and the heap that a full wide scrollback and a
// scrollback of reused rows hold.
// Prints the ratio of our throughput to libvterm's for each stream at the end, and how much
// slower per byte than plain text a stream of huge scroll counts is.

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <algorithm>
#include <cstdio>

#include <map>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "kelmora_terminal/terminal.hpp"

extern "C" {
#include <vterm.h>
}

namespace {

using kelmora_terminal::Terminal;

constexpr std::size_t kStreamBytes = 4u * 1024 * 1024;
constexpr int kRows = 40;
constexpr int kCols = 100;
// Shell output arrives in chunks of at most this many bytes.
constexpr std::size_t kChunk = 8192;

const char* const kWords[] = {"lorem",      "ipsum",        "dolor",      "sit",      "amet",
                              "build",      "src/main.cpp", "warning:",   "error",    "passed",
                              "-rw-r--r--", "1024",         "kelmora",    "terminal", "commit",
                              "a1b2c3d",    "HEAD",         "origin/main"};

std::string word(std::mt19937& rng) {
  return kWords[rng() % (sizeof(kWords) / sizeof(kWords[0]))];
}

std::string plain_ascii() {
  std::mt19937 rng(1);
  std::string out;
  while (out.size() < kStreamBytes) {
    std::string line;
    const std::size_t len = 20 + rng() % 100;
    while (line.size() < len) line += word(rng) + " ";
    out += line + "\r\n";
  }
  return out;
}

std::string sgr_heavy() {
  std::mt19937 rng(2);
  std::string out;
  while (out.size() < kStreamBytes) {
    for (int w = 0; w < 10; ++w) {
      switch (rng() % 4) {
        case 0:
          out += "\x1b[" + std::to_string(30 + rng() % 8) + "m";
          break;
        case 1:
          out += "\x1b[1;38;5;" + std::to_string(rng() % 256) + "m";
          break;
        case 2:
          out += "\x1b[48;2;" + std::to_string(rng() % 256) + ";" + std::to_string(rng() % 256) +
                 ";" + std::to_string(rng() % 256) + "m";
          break;
        default:
          out += "\x1b[0m";
          break;
      }
      out += word(rng) + " ";
    }
    out += "\x1b[0m\r\n";
  }
  return out;
}

// Lines of thirty pieces drawn at random.
std::string lines_of(std::span<const char* const> pieces, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < kStreamBytes) {
    for (int i = 0; i < 30; ++i) out += pieces[rng() % pieces.size()];
    out += "\r\n";
  }
  return out;
}

std::string cjk_emoji() {
  static const char* const pieces[] = {"中文", "日本語",   "한국어",    "终端", "测试", "😀", "🚀",
                                       "✨",    "👍🏽", "e\xCC\x81", " ",    " ",    "ok"};
  return lines_of(pieces, 3);
}

// East Asian prose: nothing but wide characters, with the odd space and punctuation.
std::string cjk_text() {
  static const char* const pieces[] = {"中文", "日本語",   "한국어",   "终端", "测试",
                                       "文字", "ひらがな", "カタカナ", "漢字", "表示",
                                       "，",   "。",       " "};
  return lines_of(pieces, 5);
}

std::string full_screen_redraws() {
  std::mt19937 rng(4);
  std::string out;
  while (out.size() < kStreamBytes) {
    out += "\x1b[?25l\x1b[H";
    for (int r = 1; r <= kRows; ++r) {
      out += "\x1b[" + std::to_string(r) + ";1H";
      if (r % 3 == 0) out += "\x1b[7m";
      std::string line;
      while (line.size() < 150) line += word(rng) + " ";
      out += line + "\x1b[0m\x1b[K";
    }
    out += "\x1b[" + std::to_string(1 + rng() % kRows) + ";" + std::to_string(1 + rng() % 80) +
           "H\x1b[?25h";
  }
  return out;
}

// SU with the largest count, a thousand times: 8 KB that must not cost more than scrolling
// a screen each.
std::string huge_scroll_counts() {
  std::string out;
  for (int i = 0; i < 1000; ++i) out += "\x1b[65535S";
  return out;
}

constexpr int kStreams = 6;
constexpr int kHugeScrollStream = 5;

const std::string& stream(int which) {
  static const std::vector<std::string> streams = {plain_ascii(),         sgr_heavy(),
                                                   cjk_emoji(),           cjk_text(),
                                                   full_screen_redraws(), huge_scroll_counts()};
  return streams[static_cast<std::size_t>(which)];
}

const char* const kStreamNames[] = {"plain_ascii", "sgr_heavy",   "cjk_emoji",
                                    "cjk_text",    "full_screen", "su_65535"};

void BM_Kelmora(benchmark::State& state) {
  const std::string& bytes = stream(static_cast<int>(state.range(0)));
  Terminal term = Terminal::with_default_scrollback(kRows, kCols);
  for (auto _ : state) {
    for (std::size_t i = 0; i < bytes.size(); i += kChunk) {
      term.process_bytes(std::string_view(bytes).substr(i, kChunk));
      term.take_events();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.SetLabel(kStreamNames[state.range(0)]);
}

void BM_Libvterm(benchmark::State& state) {
  const std::string& bytes = stream(static_cast<int>(state.range(0)));
  VTerm* vt = vterm_new(kRows, kCols);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  for (auto _ : state) {
    for (std::size_t i = 0; i < bytes.size(); i += kChunk) {
      vterm_input_write(vt, bytes.data() + i, std::min(kChunk, bytes.size() - i));
    }
  }
  vterm_free(vt);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.SetLabel(kStreamNames[state.range(0)]);
}

void BM_ResizeFullScrollback(benchmark::State& state) {
  Terminal term = Terminal::with_default_scrollback(24, 80);
  std::string fill;
  for (int i = 0; i < 11000; ++i) {
    fill += "line ";
    fill += std::to_string(i);
    fill += " with some text that is long enough to wrap when the terminal gets narrower\r\n";
  }
  term.process_bytes(fill);
  bool wide = false;
  for (auto _ : state) {
    wide = !wide;
    term.resize(24, wide ? 120 : 80);
  }
  state.counters["scrollback_lines"] = static_cast<double>(term.primary().scrollback().size());
}
BENCHMARK(BM_ResizeFullScrollback)->Unit(benchmark::kMillisecond);

// Every line of a full primary screen (scrollback included) as styled lines, once through
// one reused line as the block sealing reads them and once as fresh values; arg 0 is the
// plain stream, arg 1 the SGR-heavy one.
void BM_StyledLines(benchmark::State& state) {
  Terminal term = Terminal::with_default_scrollback(kRows, kCols);
  term.process_bytes(stream(static_cast<int>(state.range(0))));
  const kelmora_terminal::Grid& grid = term.primary();
  const bool reuse = state.range(1) != 0;
  kelmora_terminal::StyledLine line;
  for (auto _ : state) {
    for (std::size_t i = 0; i < grid.total_lines(); ++i) {
      if (reuse) {
        grid.line_row(i).to_styled_line(line);
        benchmark::DoNotOptimize(line.spans.data());
      } else {
        benchmark::DoNotOptimize(grid.line_row(i).to_styled_line());
      }
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * grid.total_lines()));
  state.SetLabel(std::string(kStreamNames[state.range(0)]) + (reuse ? ", reused" : ", fresh"));
}
BENCHMARK(BM_StyledLines)->ArgsProduct({{0, 1}, {1, 0}})->Unit(benchmark::kMillisecond);

// The heap held by a 1000-column terminal after 12,000 short lines filled its 10,000-line
// scrollback; arg 1 resizes it by one column and back first, as a window does. Memory must
// follow the text written, not the screen width.
void BM_WideScrollbackMemory(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 12000; ++i) text += "line " + std::to_string(i) + " of some output\r\n";
  double held = 0;
  for (auto _ : state) {
    const std::size_t before = mallinfo2().uordblks;
    {
      Terminal term = Terminal::with_default_scrollback(50, 1000);
      if (state.range(0) != 0) {
        term.resize(50, 999);
        term.resize(50, 1000);
      }
      term.process_bytes(text);
      if (state.range(0) != 0) term.resize(50, 999);
      held = static_cast<double>(mallinfo2().uordblks - before);
      benchmark::DoNotOptimize(term.primary().total_lines());
    }
  }
  state.counters["heap_MB"] = held / 1e6;
  state.SetLabel(state.range(0) != 0 ? "after resizes" : "no resize");
}
BENCHMARK(BM_WideScrollbackMemory)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// The heap held by a 150-column terminal whose 10,000-line scrollback was filled with
// full-width lines and then with 12,000 lines of 40 characters, which reuse the trimmed
// rows: memory must follow the short lines, not the rows' earlier width.
void BM_ReusedRowsMemory(benchmark::State& state) {
  std::string wide;
  for (int i = 0; i < 12000; ++i) wide += std::string(149, 'w') + "\r\n";
  std::string short_lines;
  for (int i = 0; i < 12000; ++i) short_lines += std::string(40, 's') + "\r\n";
  double held = 0;
  for (auto _ : state) {
    const std::size_t before = mallinfo2().uordblks;
    {
      Terminal term = Terminal::with_default_scrollback(kRows, 150);
      term.process_bytes(wide);
      term.process_bytes(short_lines);
      held = static_cast<double>(mallinfo2().uordblks - before);
      benchmark::DoNotOptimize(term.primary().total_lines());
    }
  }
  state.counters["heap_MB"] = held / 1e6;
}
BENCHMARK(BM_ReusedRowsMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// Collects bytes per second by benchmark name while printing as usual.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto it = run.counters.find("bytes_per_second");
      if (it == run.counters.end() || run.run_type != Run::RT_Iteration) continue;
      samples[run.run_name.function_name + "/" + run.run_name.args].push_back(
          static_cast<double>(it->second));
    }
  }
  // The median repetition: neither the luckiest run nor the most disturbed one.
  double rate(const std::string& name) {
    auto& all = samples[name];
    if (all.empty()) return 0;
    std::sort(all.begin(), all.end());
    const std::size_t n = all.size();
    return n % 2 == 1 ? all[n / 2] : (all[n / 2 - 1] + all[n / 2]) / 2;
  }
  std::map<std::string, std::vector<double>> samples;
};

}  // namespace

int main(int argc, char** argv) {
  // Each stream runs through both emulators back to back, so that both see the same load.
  for (int i = 0; i < kStreams; ++i) {
    benchmark::RegisterBenchmark("BM_Kelmora", BM_Kelmora)
        ->Arg(i)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(3);
    benchmark::RegisterBenchmark("BM_Libvterm", BM_Libvterm)
        ->Arg(i)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(3);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-14s %14s %14s %8s %8s %12s\n", "stream", "kelmora MB/s", "libvterm MB/s",
              "ratio", "target", "target MB/s");
  const char* const targets[] = {"8x", "3x", "3x", "3x", "3x", "-"};
  // Plain text and styled text have targets of their own: libvterm is a slow baseline, and
  // output at these rates keeps a 20 MB cat far below a frame per megabyte.
  const double target_rates[] = {300, 200, 0, 0, 0, 0};
  for (int i = 0; i < kStreams; ++i) {
    const double a = reporter.rate("BM_Kelmora/" + std::to_string(i));
    const double b = reporter.rate("BM_Libvterm/" + std::to_string(i));
    std::string target_rate = "-";
    if (target_rates[i] > 0) {
      target_rate = std::to_string(static_cast<int>(target_rates[i])) +
                    (a / 1e6 >= target_rates[i] ? " met" : " missed");
    }
    std::printf("%-14s %14.1f %14.1f %7.1fx %8s %12s\n", kStreamNames[i], a / 1e6, b / 1e6,
                b > 0 ? a / b : 0.0, targets[i], target_rate.c_str());
  }
  const double plain = reporter.rate("BM_Kelmora/0");
  const double huge = reporter.rate("BM_Kelmora/" + std::to_string(kHugeScrollStream));
  if (plain > 0 && huge > 0) {
    std::printf("\n%s per byte: %.1fx slower than plain text (target at most 10x)\n",
                kStreamNames[kHugeScrollStream], plain / huge);
  }
  benchmark::Shutdown();
  return 0;
}
