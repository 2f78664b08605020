#pragma once

// Suspend and resume of the machine, from logind's PrepareForSleep signal on the
// system bus, heard on a thread of its own.

#include <functional>
#include <memory>

#include "kelmora_common/error.hpp"

namespace pembraui::platform {

class SleepMonitor {
 public:
  // `changed(true)` just before the machine sleeps, `changed(false)` once it is
  // awake again; called on the monitor's thread. An error without a system bus.
  static kelmora_common::Result<std::unique_ptr<SleepMonitor>> start(
      std::function<void(bool going_to_sleep)> changed);
  ~SleepMonitor();
  SleepMonitor(const SleepMonitor&) = delete;
  SleepMonitor& operator=(const SleepMonitor&) = delete;

  struct Impl;

 private:
  explicit SleepMonitor(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace pembraui::platform
