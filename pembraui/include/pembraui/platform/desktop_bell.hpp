#pragma once

// The desktop's bell, which a terminal rings for BEL: the X server's bell, asked for on a
// connection of our own (made at the first ring, so a program that never rings opens
// none). Any thread.

#include <chrono>
#include <mutex>
#include <optional>

struct xcb_connection_t;

namespace pembraui::platform {

class DesktopBell {
 public:
  DesktopBell() = default;
  ~DesktopBell();
  DesktopBell(const DesktopBell&) = delete;
  DesktopBell& operator=(const DesktopBell&) = delete;

  // Rings once. Rings closer together than kMinInterval are one ring: output full of BEL
  // characters (a `yes` of them, a binary file shown) must not queue a request per byte
  // at the X server. Without an X server nothing rings (logged once).
  void ring();

  static constexpr std::chrono::milliseconds kMinInterval{100};

 private:
  std::mutex mutex_;
  xcb_connection_t* connection_ = nullptr;
  bool unavailable_ = false;
  std::optional<std::chrono::steady_clock::time_point> last_ring_;
};

}  // namespace pembraui::platform
