// The output drain's throughput beside the bare emulator's on the same stream: shell
// sessions of commands whose output is coloured compiler-like text, each framed by its
// preexec and precmd reports, the drain fence and a prompt, fed in PTY-sized chunks.

#include <benchmark/benchmark.h>

#include <span>
#include <string>

#include "kelmora/terminal/model/terminal_session_core.hpp"
#include "kelmora_pty/session.hpp"

namespace {

using kelmora::terminal::model::ColorTable;
using kelmora::terminal::model::SessionConfig;
using kelmora::terminal::model::TerminalSessionState;

const std::string kToken = "00112233445566778899aabbccddeeff";

std::string report(const std::string& payload) {
  return "\x1b]7979;" + kToken + ";" + payload + "\x1b\\";
}

// About 1.5 MB: `commands` commands of `lines` lines each, coloured or plain (plain lines
// get their colour from the keyword rules when they are sealed).
std::string make_stream(int commands, int lines, bool coloured = true) {
  std::string s = report("precmd;0;/work");
  for (int command = 0; command < commands; ++command) {
    s += report("preexec;make -j8 target" + std::to_string(command));
    for (int line = 0; line < lines; ++line) {
      const std::string n = std::to_string(line);
      if (coloured) {
        s += "\x1b[1;32m[" + n + "]\x1b[0m Compiling src/module_" + n +
             ".cpp with -O2 -Wall -Wextra ... \x1b[33mwarning\x1b[0m: ok\r\n";
      } else {
        s += "[" + n + "] Compiling src/module_" + n + ".cpp with -O2 -Wall -Wextra ... warning: ok\r\n";
      }
    }
    s += report("precmd;0;/work") + "\x1b[48;2;1;2;3m \x1b[49m" + "\x1b[34m/work\x1b[0m $ ";
  }
  return s;
}

// Arg 0: 40 commands of 400 lines (every line is sealed); arg 1: 4 commands of 4000 lines
// (sealing keeps the last 1000 of each); arg 2: as arg 0 without colours.
const std::string& session_stream(std::int64_t shape) {
  static const std::string many = make_stream(40, 400);
  static const std::string long_outputs = make_stream(4, 4000);
  static const std::string plain = make_stream(40, 400, false);
  return shape == 0 ? many : shape == 1 ? long_outputs : plain;
}

template <typename Feed>
void feed_in_chunks(const std::string& stream, Feed&& feed) {
  for (std::size_t at = 0; at < stream.size(); at += kelmora_pty::kOutputChunk) {
    const std::size_t n = std::min(kelmora_pty::kOutputChunk, stream.size() - at);
    feed(std::span(reinterpret_cast<const std::uint8_t*>(stream.data() + at), n));
  }
}

void BM_BareEmulator(benchmark::State& state) {
  const std::string& stream = session_stream(state.range(0));
  for (auto _ : state) {
    auto terminal = kelmora_terminal::Terminal::with_default_scrollback(29, 91);
    feed_in_chunks(stream, [&](std::span<const std::uint8_t> chunk) {
      terminal.process_bytes(chunk);
      benchmark::DoNotOptimize(terminal.take_events());
    });
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}

void BM_SessionDrain(benchmark::State& state) {
  const std::string& stream = session_stream(state.range(0));
  const std::size_t commands = state.range(0) == 1 ? 4 : 40;
  const ColorTable colors = ColorTable::default_dark();
  for (auto _ : state) {
    TerminalSessionState session(
        SessionConfig{"/work", 8, 16, kelmora_shell_hooks::ShellKind::Bash, kToken, nullptr});
    feed_in_chunks(stream, [&](std::span<const std::uint8_t> chunk) {
      session.feed(chunk, colors);
      benchmark::DoNotOptimize(session.take_events());
    });
    if (session.blocks.size() != commands) state.SkipWithError("blocks were not cut");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}

BENCHMARK(BM_BareEmulator)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionDrain)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
