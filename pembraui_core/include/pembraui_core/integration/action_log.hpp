#pragma once

// The run's time-stamped record of what it did (steps, events, actions, assertions),
// written as "recording.log" at the end of a run, and the short texts of input events.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kelmora_common/error.hpp"
#include "pembraui_core/core/input.hpp"

namespace pembraui_core::integration {

using MonotonicTime = std::chrono::steady_clock::time_point;

class ActionLog {
 public:
  struct Entry {
    std::string text;
    MonotonicTime at;
  };

  void push(std::string text);
  // The zero of the stamps; without one the first entry's time is.
  void set_start(MonotonicTime start) { start_ = start; }
  const std::vector<Entry>& entries() const { return entries_; }

  // One "[+MM:SS.mmm] text" line per entry; nothing is written (and nothing made) when
  // the log is empty. Every failure is returned, the last flush included.
  kelmora_common::Result<void> write_to_file(const std::filesystem::path& path) const;

 private:
  std::vector<Entry> entries_;
  std::optional<MonotonicTime> start_;
};

// The stamp of an entry `elapsed` after the zero: "[+01:23.004]".
std::string elapsed_stamp(std::chrono::nanoseconds elapsed);

// "KeyDown 'a'", "TypedCharacters 'ls'", else the event's variant name.
std::string event_log_label(const core::Event& event);

}  // namespace pembraui_core::integration
