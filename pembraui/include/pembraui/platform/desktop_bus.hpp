#pragma once

// Our private connection to the session bus, serviced on a thread of its own: it
// hears the desktop portal's colour-scheme changes and clicks on our notifications,
// and shows notifications without blocking the caller.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kelmora_common/error.hpp"

namespace pembraui::platform {

class DesktopBus {
 public:
  // Both run on the bus thread.
  struct Handlers {
    std::function<void()> color_scheme_changed;
    std::function<void(std::uint32_t notification)> notification_clicked;
  };
  // An error when no session bus answers.
  static kelmora_common::Result<std::unique_ptr<DesktopBus>> connect(Handlers handlers);
  ~DesktopBus();
  DesktopBus(const DesktopBus&) = delete;
  DesktopBus& operator=(const DesktopBus&) = delete;

  // Shows a notification that reports its click; `done` hears the notification's id
  // or the failure, on the bus thread.
  void notify(std::string title, std::string body,
              std::move_only_function<void(kelmora_common::Result<std::uint32_t>)> done);

  struct Impl;

 private:
  explicit DesktopBus(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace pembraui::platform
