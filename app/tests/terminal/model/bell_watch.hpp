#pragma once

// The display's bell as XKB reports it: every bell any client rings on $DISPLAY. Kept apart
// from the tests because Xlib's macros clash with GoogleTest's names.

#include <chrono>

namespace kelmora::testing {

class BellWatch {
 public:
  // Watching from here on: the server has taken the selection when this returns.
  BellWatch();
  ~BellWatch();
  BellWatch(const BellWatch&) = delete;
  BellWatch& operator=(const BellWatch&) = delete;

  // False without a display or without XKB on it.
  bool watching() const { return display_ != nullptr; }

  // Waits for the next bell.
  bool wait_for_bell(std::chrono::milliseconds timeout);

 private:
  void* display_ = nullptr;
  int event_base_ = 0;
};

}  // namespace kelmora::testing
