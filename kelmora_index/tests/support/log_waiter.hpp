#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "kelmora_common/log.hpp"

namespace kelmora_index::testing {

// Captures log records and lets a test wait for a condition that is re-checked at
// every record, instead of sleeping.
class LogWaiter {
 public:
  LogWaiter() {
    kelmora_common::LogFilter filter;
    filter.add_directives("warn,kelmora_index=debug");
    kelmora_common::set_log_filter(filter);
    kelmora_common::set_log_sink_for_testing([this](std::string_view record) {
      {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(record);
      }
      changed_.notify_all();
    });
  }
  ~LogWaiter() { kelmora_common::set_log_sink_for_testing({}); }

  // Waits until `done` holds, checking it at every record and now and then.
  bool wait(const std::function<bool()>& done,
            std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mutex_);
    while (true) {
      lock.unlock();
      bool ok = done();
      lock.lock();
      if (ok) return true;
      if (changed_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                           std::chrono::milliseconds(50))) ==
              std::cv_status::timeout &&
          std::chrono::steady_clock::now() >= deadline) {
        lock.unlock();
        return done();
      }
    }
  }

  // Waits for a record that contains `text`, counting from record `from`.
  bool wait_for_line(const std::string& text, std::size_t count = 1) {
    return wait([&] { return this->count(text) >= count; });
  }

  std::size_t count(const std::string& text) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& l : lines_) n += l.find(text) != std::string::npos;
    return n;
  }

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

}  // namespace kelmora_index::testing
