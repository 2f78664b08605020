/*
 * Gathers figures on terminal throughput, memory use and slow block-list builds, and words them as
 * log lines. For throughput, log_pty_throughput feeds each chunk to a ThroughputWindow, which adds
 * up the counts and hands back a line once half a second has passed; the other line builders keep
 * no state.
 */
#include "kelmora/terminal/model/diagnostics.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>

#include "kelmora_common/log.hpp"

namespace kelmora::terminal::model {

// Only the variable's presence counts: an empty value or "0" turns this on too.
bool log_pty_enabled() {
  return std::getenv("KELMORA_LOG_PTY") != nullptr;
}
bool log_block_context_enabled() {
  return std::getenv("KELMORA_LOG_BLOCK_CONTEXT") != nullptr;
}

// If the file cannot be opened, the loop never runs and the default figures are returned.
ResidentMemory resident_memory() {
  // VmRSS and VmHWM of /proc/self/status, in kB.
  ResidentMemory memory;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    const bool rss = line.starts_with("VmRSS:");
    const bool peak = line.starts_with("VmHWM:");
    if (!rss && !peak) continue;
    // Both prefixes are 6 characters long, so one offset skips either; strtod passes over the
    // blanks and stops at the unit. A value of 204800 kB gives 200.
    const double mb = std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    (rss ? memory.current_mb : memory.peak_mb) = mb;
  }
  return memory;
}

// The first call opens the window and returns nothing. The call that completes a window is counted
// in its line, then starts the next one. For example, 100 feeds of 2000000 bytes in all over 0.5 s
// give 200 feeds/s and 4.00 MB/s.
std::optional<std::string> ThroughputWindow::record(std::size_t chunk_len,
                                                    std::chrono::nanoseconds spent,
                                                    std::size_t blocks, std::size_t sealed_lines,
                                                    std::chrono::steady_clock::time_point now,
                                                    const ResidentMemory& memory) {
  ++feeds;
  bytes += chunk_len;
  feed_time += spent;
  if (!window_start) window_start = now;
  const std::chrono::duration<double> elapsed = now - *window_start;
  if (elapsed.count() < 0.5) return std::nullopt;
  const double seconds = std::max(elapsed.count(), 0.000001);
  const double avg_us = std::chrono::duration<double, std::micro>(feed_time).count() /
                        static_cast<double>(std::max<std::uint64_t>(feeds, 1));
  std::string line = fmt::format(
      "[pty] {:.0f} feeds/s, {:.2f} MB/s, avg feed {:.0f}\u00b5s | blocks={} buffered_lines={} "
      "rss={:.0f}/{:.0f}MB (cur/peak)",
      static_cast<double>(feeds) / seconds, static_cast<double>(bytes) / 1000000.0 / seconds,
      avg_us, blocks, sealed_lines, memory.current_mb, memory.peak_mb);
  feeds = 0;
  bytes = 0;
  feed_time = std::chrono::nanoseconds(0);
  window_start = now;
  return line;
}

void log_pty_throughput(std::size_t chunk_len, std::chrono::nanoseconds spent, std::size_t blocks,
                        std::size_t sealed_lines) {
  // Each thread has its own window, so the counts need no lock and a line covers one thread's
  // feeds.
  thread_local ThroughputWindow window;
  const auto now = std::chrono::steady_clock::now();
  // Resident memory is read only when a line is due.
  const bool due =
      window.window_start && now - *window.window_start >= std::chrono::milliseconds(500);
  // Uses the same now as the test for due, so both agree on whether the window is over; otherwise
  // a line could show memory that was never read.
  auto line = window.record(chunk_len, spent, blocks, sealed_lines, now,
                            due ? resident_memory() : ResidentMemory{});
  if (line && kelmora_common::log_enabled(kelmora_common::LogLevel::Info, kSessionLogTarget)) {
    kelmora_common::log_info(kSessionLogTarget, "{}", *line);
  }
}

std::optional<std::string> block_list_build_line(std::chrono::nanoseconds spent,
                                                 std::size_t visible_entries) {
  const double ms = std::chrono::duration<double, std::milli>(spent).count();
  // Exactly 3 ms still gives no line.
  if (ms <= 3.0) return std::nullopt;
  return fmt::format("[render] block-list build held core lock {:.1f}ms (visible_entries={})", ms,
                     visible_entries);
}

std::string preexec_memory_line(std::string_view command, std::size_t blocks, double rss_mb) {
  // The first 40 characters, not bytes: never cut inside a character.
  std::size_t cut = 0;
  for (int chars = 0; cut < command.size() && chars < 40; ++chars) {
    // Takes the lead byte, then its continuation bytes (10xxxxxx), so 40 two-byte characters end
    // at cut 80.
    ++cut;
    while (cut < command.size() && (static_cast<unsigned char>(command[cut]) & 0xC0) == 0x80) ++cut;
  }
  return fmt::format("[mem] on_preexec cmd={} blocks={} rss={:.0f}MB", command.substr(0, cut),
                     blocks, rss_mb);
}

}  // namespace kelmora::terminal::model
