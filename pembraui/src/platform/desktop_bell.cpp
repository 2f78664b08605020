#include "pembraui/platform/desktop_bell.hpp"

#include <xcb/xcb.h>

#include "kelmora_common/log.hpp"

namespace pembraui::platform {

namespace {
constexpr std::string_view kBellLog = "pembraui::platform::desktop_bell";
}  // namespace

DesktopBell::~DesktopBell() {
  if (connection_) xcb_disconnect(connection_);
}

void DesktopBell::ring() {
  std::lock_guard lock(mutex_);
  if (unavailable_) return;
  const auto now = std::chrono::steady_clock::now();
  if (last_ring_ && now - *last_ring_ < kMinInterval) return;
  last_ring_ = now;
  if (!connection_) {
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_)) {
      xcb_disconnect(connection_);
      connection_ = nullptr;
      unavailable_ = true;
      kelmora_common::log_info(kBellLog, "no X server to ring the bell on: BEL stays silent");
      return;
    }
  }
  // Percent 0: the bell at the volume the desktop set for it.
  xcb_bell(connection_, 0);
  xcb_flush(connection_);
  if (xcb_connection_has_error(connection_)) {
    // The server went away: the next ring connects again.
    xcb_disconnect(connection_);
    connection_ = nullptr;
  }
}

}  // namespace pembraui::platform
