#pragma once

// Diagnostic logs of output handling and memory growth, switched on by the presence of
// KELMORA_LOG_PTY and KELMORA_LOG_BLOCK_CONTEXT (any value).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelmora::terminal::model {

inline constexpr std::string_view kSessionLogTarget =
    "kelmora::terminal::model::terminal_session_core";

bool log_pty_enabled();
bool log_block_context_enabled();

// The process's resident memory now and at its peak, in megabytes (0 when unknown).
struct ResidentMemory {
  double current_mb = 0;
  double peak_mb = 0;
};
ResidentMemory resident_memory();

// Output throughput of one feeding thread over windows of at least half a second.
struct ThroughputWindow {
  std::uint64_t feeds = 0;
  std::uint64_t bytes = 0;
  std::chrono::nanoseconds feed_time{0};
  std::optional<std::chrono::steady_clock::time_point> window_start;

  // Counts one chunk; once the window is half a second old returns its line and starts a
  // new window.
  std::optional<std::string> record(std::size_t chunk_len, std::chrono::nanoseconds spent,
                                    std::size_t blocks, std::size_t sealed_lines,
                                    std::chrono::steady_clock::time_point now,
                                    const ResidentMemory& memory);
};

// Counts a chunk in the calling thread's window and logs its line when one is due.
void log_pty_throughput(std::size_t chunk_len, std::chrono::nanoseconds spent, std::size_t blocks,
                        std::size_t sealed_lines);

// "[render] block-list build held core lock <ms, one decimal>ms (visible_entries=<n>)" for a
// block-list build of more than 3 ms; none for a shorter one.
std::optional<std::string> block_list_build_line(std::chrono::nanoseconds spent,
                                                 std::size_t visible_entries);

// "[mem] on_preexec cmd=<first 40 characters> blocks=<n> rss=<m>MB".
std::string preexec_memory_line(std::string_view command, std::size_t blocks, double rss_mb);

}  // namespace kelmora::terminal::model
