#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora_common/log.hpp"

namespace kelmora::testing {

// Collects every log record (all levels) for the life of the object.
class LogCapture {
 public:
  LogCapture() {
    kelmora_common::LogFilter filter;
    filter.add_directives("trace");
    kelmora_common::set_log_filter(filter);
    kelmora_common::set_log_sink_for_testing([this](std::string_view line) {
      {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
      }
      changed_.notify_all();
    });
  }
  ~LogCapture() {
    kelmora_common::set_log_sink_for_testing({});
    kelmora_common::LogFilter filter;
    filter.add_directives(kelmora_common::kDefaultLogFilter);
    kelmora_common::set_log_filter(filter);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Records containing `text` (and, when given, at level `level` such as "WARN").
  int count(std::string_view text, std::string_view level = {}) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& l : lines_) {
      if (l.find(text) != std::string::npos &&
          (level.empty() || l.find(" " + std::string(level) + " ") != std::string::npos)) {
        ++n;
      }
    }
    return n;
  }
  // Records at WARN level or above.
  int warnings() const { return count("", "WARN") + count("", "ERROR"); }
  bool contains(std::string_view text) const { return count(text) > 0; }
  std::string all() const {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& l : lines_) out += l + "\n";
    return out;
  }

  // Waits (generously) until `text` has been logged `times` times.
  bool wait_for(std::string_view text, int times = 1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] {
      int n = 0;
      for (const auto& l : lines_) n += l.find(text) != std::string::npos;
      return n >= times;
    });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

}  // namespace kelmora::testing
