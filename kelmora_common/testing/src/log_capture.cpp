#include "kelmora_common/testing/log_capture.hpp"

namespace kelmora_common::testing {

LogCapture::LogCapture() {
  LogFilter all;
  all.add_directives("trace");
  set_log_filter(all);
  set_log_sink_for_testing([this](std::string_view record) {
    std::lock_guard lock(mutex_);
    records_.emplace_back(record);
  });
}

LogCapture::~LogCapture() {
  set_log_sink_for_testing(nullptr);
  LogFilter defaults;
  defaults.add_directives(kDefaultLogFilter);
  set_log_filter(defaults);
}

std::vector<std::string> LogCapture::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

bool LogCapture::contains(std::string_view text) const {
  std::lock_guard lock(mutex_);
  for (const auto& r : records_) {
    if (r.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace kelmora_common::testing
