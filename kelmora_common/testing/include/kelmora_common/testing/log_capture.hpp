#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora_common/log.hpp"

namespace kelmora_common::testing {

// Collects every log record that `filter` lets through (by default all levels and
// targets) while it lives, then puts the default filter and standard error back.
class LogCapture {
 public:
  explicit LogCapture(std::string_view filter = "trace");
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> records() const;
  // Whether any record contains `text`.
  bool contains(std::string_view text) const;
  // Records containing `text` (and, when given, at level `level` such as "WARN").
  int count(std::string_view text, std::string_view level = {}) const;
  // Records at WARN level or above.
  int warnings() const;
  // Every record, one a line.
  std::string all() const;
  // Waits until `text` has been logged `times` times; false when `timeout` passed first.
  bool wait_for(std::string_view text, int times = 1,
                std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

 private:
  int count_locked(std::string_view text, std::string_view level) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> records_;
};

}  // namespace kelmora_common::testing
