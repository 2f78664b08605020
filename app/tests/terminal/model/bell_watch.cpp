/*
 * Listens for XKB bell events on an X connection of its own. The constructor stores the connection
 * only once the extension answers and the selection is made, so a null display_ stands for every
 * failed setup, and waiting then returns false at once.
 */
#include "bell_watch.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <poll.h>

namespace kelmora::testing {

BellWatch::BellWatch() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  if (!XkbQueryExtension(display, &opcode, &event_base_, &error, &major, &minor) ||
      !XkbSelectEvents(display, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask)) {
    XCloseDisplay(display);
    return;
  }
  // The selection request may still sit in Xlib's buffer; the round trip makes the server process
  // it before a caller rings a bell.
  XSync(display, False);
  display_ = display;
}

BellWatch::~BellWatch() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

bool BellWatch::wait_for_bell(std::chrono::milliseconds timeout) {
  auto* display = static_cast<Display*>(display_);
  if (!display) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Events Xlib has already read no longer make the socket readable, so the queue is emptied
    // before poll sleeps.
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      // XKB events share one type code, assigned by the server at run time; the subtype tells a
      // bell from the others.
      if (event.type == event_base_ &&
          reinterpret_cast<XkbEvent*>(&event)->any.xkb_type == XkbBellNotify) {
        return true;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(left.count()));
  }
}

}  // namespace kelmora::testing
