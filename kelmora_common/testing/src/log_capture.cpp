/*
 * Replaces the logger's sink with one that stores records in a vector; logging threads and the
 * test share it under `mutex_`, and each new record wakes the waiters.
 */
#include "kelmora_common/testing/log_capture.hpp"

namespace kelmora_common::testing {

LogCapture::LogCapture(std::string_view filter) {
  LogFilter capture;
  capture.add_directives(filter);
  set_log_filter(capture);
  // The sink holds `this`, so the object must stay at one address while it is installed.
  set_log_sink_for_testing([this](std::string_view record) {
    {
      std::lock_guard lock(mutex_);
      records_.emplace_back(record);
    }
    changed_.notify_all();
  });
}

LogCapture::~LogCapture() {
  // Removed first, since the sink uses members that are about to be destroyed.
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
  return count(text) > 0;
}

int LogCapture::count(std::string_view text, std::string_view level) const {
  std::lock_guard lock(mutex_);
  return count_locked(text, level);
}

// The caller holds `mutex_`, which cannot be locked twice by one thread; `wait_for` therefore
// calls this instead of `count`.
int LogCapture::count_locked(std::string_view text, std::string_view level) const {
  const std::string tag = " " + std::string(level) + " ";
  int n = 0;
  for (const auto& r : records_) {
    if (r.find(text) != std::string::npos && (level.empty() || r.find(tag) != std::string::npos)) {
      ++n;
    }
  }
  return n;
}

int LogCapture::warnings() const {
  return count("", "WARN") + count("", "ERROR");
}

std::string LogCapture::all() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const auto& r : records_) out += r + "\n";
  return out;
}

bool LogCapture::wait_for(std::string_view text, int times,
                          std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The condition is tested before the first wait, so text already logged returns at once.
  return changed_.wait_for(lock, timeout, [&] { return count_locked(text, {}) >= times; });
}

}  // namespace kelmora_common::testing
