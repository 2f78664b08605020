// What the program does when an X request fails: Xlib's own answer is to end the process.

#include <gtest/gtest.h>

#include "kelmora_common/clock.hpp"
#include "kelmora_common/testing/log_capture.hpp"
#include "pembraui/windowing/sdl_platform.hpp"
#include "private_display.hpp"

// Last: Xlib's macros (None, Bool, Status) must reach nothing above.
#include <X11/Xlib.h>

namespace {

TEST(X11Errors, ARequestAboutAWindowThatIsGoneIsLoggedAndTheProgramGoesOn) {
  if (auto& error = pembraui::testing::PrivateDisplay::get().error()) {
    GTEST_SKIP() << "no X server: " << *error;
  }
  auto loop = pembraui::windowing::SdlEventLoop::create(kelmora_common::real_clock(), 1);
  if (!loop) GTEST_SKIP() << loop.error().message();
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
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
  // The server's answer is in once this returns; with Xlib's own handler the process ends
  // here with status 1.
  XSync(display, False);
  EXPECT_TRUE(log.contains("failed: BadWindow")) << "no failed request was logged";
  XCloseDisplay(display);
}

}  // namespace
