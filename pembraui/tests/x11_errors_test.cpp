// What the program does when an X request fails: Xlib's own answer is to end the process.

#include <gtest/gtest.h>

#include "kelmora_common/clock.hpp"
#include "kelmora_common/testing/log_capture.hpp"
#include "pembraui/windowing/sdl_platform.hpp"
#include "private_display.hpp"

// Last: Xlib's macros (None, Bool, Status) must reach nothing above.
#include <X11/Xlib.h>

namespace {

// Sends a message to a window that is gone and waits for the server's answer: with Xlib's
// own handler the process ends inside the wait with status 1. Whether the failure was logged.
bool a_failed_request_is_logged() {
  Display* display = XOpenDisplay(nullptr);
  EXPECT_NE(display, nullptr);
  if (display == nullptr) return false;
  // A window made and destroyed again: its id names nothing any more, as a closed window's
  // does for a wake-up sent to it from another thread.
  const ::Window gone =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XDestroyWindow(display, gone);
  XSync(display, False);
  kelmora_common::testing::LogCapture log;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = gone;
  event.xclient.format = 32;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  XSendEvent(display, gone, False, NoEventMask, &event);
  XSync(display, False);
  XCloseDisplay(display);
  return log.contains("failed: BadWindow");
}

TEST(X11Errors, ARequestAboutAWindowThatIsGoneIsLoggedAndTheProgramGoesOn) {
  if (auto& error = pembraui::testing::PrivateDisplay::get().error()) {
    GTEST_SKIP() << "no X server: " << *error;
  }
  auto loop = pembraui::windowing::SdlEventLoop::create(kelmora_common::real_clock(), 1);
  if (!loop) GTEST_SKIP() << loop.error().message();
  EXPECT_TRUE(a_failed_request_is_logged()) << "while the window system runs";
  // The window system quits first at shut-down, and requests still queued on its display
  // fail as it closes.
  loop->reset();
  EXPECT_TRUE(a_failed_request_is_logged()) << "after the window system quit";
}

}  // namespace
