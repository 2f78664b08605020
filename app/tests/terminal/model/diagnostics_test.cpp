/*
 * Checks when diagnostic log lines appear and how their numbers are rounded. The first tests call
 * the line builders directly with fixed inputs, so the text can be compared whole. The last drives
 * a session state through feeds and commands and collects the log records while an environment
 * variable is switched on and off.
 */
#include "kelmora/terminal/model/diagnostics.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "kelmora/terminal/model/terminal_session_core.hpp"
#include "kelmora_common/log.hpp"

namespace kelmora::terminal::model {
namespace {

using namespace std::chrono_literals;

TEST(DiagnosticsTest, ThroughputWindowReportsTwicePerSecondAtMost) {
  ThroughputWindow window;
  // Ten seconds past the clock's epoch: a window that measured its first chunk from a default time
  // point would report at once.
  const auto start = std::chrono::steady_clock::time_point{} + 10s;
  std::optional<std::string> line;
  for (int i = 0; i < 10; ++i) {
    // Ten chunks of 1000 bytes over 0.6 s, 50 µs each.
    const auto at = start + (i < 9 ? std::chrono::milliseconds(i * 50) : 600ms);
    auto got = window.record(1000, 50us, 3, 42, at, ResidentMemory{120, 150});
    if (i < 9) {
      EXPECT_FALSE(got.has_value()) << i;
    } else {
      line = got;
    }
  }
  ASSERT_TRUE(line.has_value());
  // Ten feeds in 0.6 s are 16.7 per second, shown as 17; 10,000 bytes in that time are about 0.017
  // MB/s, shown as 0.02.
  EXPECT_EQ(*line,
            "[pty] 17 feeds/s, 0.02 MB/s, avg feed 50\u00b5s | blocks=3 buffered_lines=42 "
            "rss=120/150MB (cur/peak)");
  EXPECT_EQ(window.feeds, 0u);
  EXPECT_EQ(window.bytes, 0u);
  EXPECT_EQ(window.feed_time, 0ns);
  EXPECT_EQ(window.window_start, start + 600ms);
}

TEST(DiagnosticsTest, OnlyABlockListBuildOfMoreThanThreeMillisecondsIsLogged) {
  using std::chrono::microseconds;
  EXPECT_EQ(block_list_build_line(microseconds(1200), 4), std::nullopt);
  // The limit is exclusive: exactly 3 ms gives no line.
  EXPECT_EQ(block_list_build_line(microseconds(3000), 4), std::nullopt);
  EXPECT_EQ(block_list_build_line(microseconds(3140), 7),
            "[render] block-list build held core lock 3.1ms (visible_entries=7)");
  EXPECT_EQ(block_list_build_line(microseconds(12960), 0),
            "[render] block-list build held core lock 13.0ms (visible_entries=0)");
}

TEST(DiagnosticsTest, PreexecLineKeepsFortyCharacters) {
  const std::string command(100, 'x');
  EXPECT_EQ(preexec_memory_line(command, 2, 99.6),
            "[mem] on_preexec cmd=" + std::string(40, 'x') + " blocks=2 rss=100MB");
  // The é takes two bytes but counts as one character, so 39 of the 45 b's fit; a cut by bytes
  // would keep 38.
  EXPECT_EQ(preexec_memory_line("é" + std::string(45, 'b'), 0, 1),
            "[mem] on_preexec cmd=é" + std::string(39, 'b') + " blocks=0 rss=1MB");
  EXPECT_GT(resident_memory().current_mb, 0);
}

TEST(DiagnosticsTest, NothingIsLoggedWithoutTheSwitch) {
  ::unsetenv("KELMORA_LOG_PTY");
  std::vector<std::string> records;
  kelmora_common::LogFilter filter;
  filter.add_directives("trace");
  kelmora_common::set_log_filter(filter);
  kelmora_common::set_log_sink_for_testing(
      [&](std::string_view record) { records.emplace_back(record); });
  TerminalSessionState state(
      SessionConfig{"/", 8, 16, kelmora_shell_hooks::ShellKind::Unknown, "", nullptr});
  for (int i = 0; i < 50; ++i) state.feed(std::string(1000, 'x'), ColorTable::default_dark());
  state.on_preexec("ls");
  ::setenv("KELMORA_LOG_PTY", "1", 1);
  state.on_preexec("make all");
  ::unsetenv("KELMORA_LOG_PTY");
  // The sink's lambda refers to the local vector, so it must be replaced before the vector goes
  // out of scope.
  kelmora_common::set_log_sink_for_testing({});
  kelmora_common::set_log_filter(kelmora_common::LogFilter());
  std::size_t mem_lines = 0;
  for (const std::string& r : records) {
    EXPECT_EQ(r.find("[pty]"), std::string::npos) << r;
    if (r.find("[mem] on_preexec cmd=make all blocks=1") != std::string::npos) ++mem_lines;
  }
  EXPECT_EQ(mem_lines, 1u);
}

}  // namespace
}  // namespace kelmora::terminal::model
