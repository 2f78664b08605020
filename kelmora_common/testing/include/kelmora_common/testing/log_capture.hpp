#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora_common/log.hpp"

namespace kelmora_common::testing {

// Collects every log record (all levels and targets) while it lives, then puts the
// default filter and standard error back.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> records() const;
  // Whether any record contains `text`.
  bool contains(std::string_view text) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> records_;
};

}  // namespace kelmora_common::testing
