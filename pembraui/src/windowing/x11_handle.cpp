// Kept apart: the X11 headers that SDL_syswm.h pulls in define macros (CursorShape,
// None, Bool) that clash with ordinary names elsewhere.

#include "pembraui/windowing/sdl_platform.hpp"

#include "kelmora_common/log.hpp"

// After our own header, so the X11 macros cannot reach it.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xcursor/Xcursor.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>

namespace pembraui::windowing {

namespace {

std::optional<SDL_SysWMinfo> x11_info(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
    return std::nullopt;
  }
  return info;
}

// The window manager's move/resize directions, in the order of ResizeEdge.
constexpr long kEdgeDirections[] = {
    3 /*right*/,  1 /*top*/,          2 /*top right*/,   0 /*top left*/,
    5 /*bottom*/, 4 /*bottom right*/, 6 /*bottom left*/, 7 /*left*/};
constexpr long kMoveDirection = 8;

int log_failed_x11_request(Display* display, XErrorEvent* error) {
  char text[160] = {};
  XGetErrorText(display, error->error_code, text, sizeof text);
  kelmora_common::log_warn("pembraui::windowing::x11", "X request {}.{} on {:#x} failed: {}",
                           static_cast<int>(error->request_code),
                           static_cast<int>(error->minor_code), error->resourceid, text);
  return 0;
}

}  // namespace

void log_failed_x11_requests() {
  XSetErrorHandler(log_failed_x11_request);
}

void* SdlWindow::x11_display() const {
  auto info = x11_info(native_);
  return info ? info->info.x11.display : nullptr;
}

void wait_x11_or_wake(void* opaque, int wake_fd, int timeout_ms) {
  auto* display = static_cast<Display*>(opaque);
  // Sends what is buffered and takes in what already arrived, also events another
  // request's reply wait read off the socket, which poll(2) would not see again.
  if (display && XEventsQueued(display, QueuedAfterFlush) > 0) return;
  pollfd fds[2] = {
      {.fd = wake_fd, .events = POLLIN, .revents = 0},
      {.fd = display ? ConnectionNumber(display) : -1, .events = POLLIN, .revents = 0}};
  if (::poll(fds, display ? 2 : 1, timeout_ms) > 0 && (fds[0].revents & POLLIN) != 0) {
    std::uint64_t count = 0;
    [[maybe_unused]] auto n = ::read(wake_fd, &count, sizeof count);
  }
}

SDL_Cursor* create_theme_cursor(void* opaque, const char* name) {
  auto* display = static_cast<Display*>(opaque);
  if (!display) return nullptr;
  // SDL's own set has no grab, grabbing or copy shape; the desktop's theme has them.
  XcursorImage* image =
      XcursorLibraryLoadImage(name, XcursorGetTheme(display), XcursorGetDefaultSize(display));
  if (!image) return nullptr;
  SDL_Cursor* cursor = nullptr;
  // Xcursor pixels are premultiplied ARGB in native words, which SDL reads as ARGB8888.
  if (SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
          image->pixels, static_cast<int>(image->width), static_cast<int>(image->height), 32,
          static_cast<int>(image->width) * 4, SDL_PIXELFORMAT_ARGB8888)) {
    cursor = SDL_CreateColorCursor(surface, static_cast<int>(image->xhot),
                                   static_cast<int>(image->yhot));
    SDL_FreeSurface(surface);
  }
  XcursorImageDestroy(image);
  return cursor;
}

std::uint64_t SdlWindow::x11_window() const {
  auto info = x11_info(native_);
  return info ? static_cast<std::uint64_t>(info->info.x11.window) : 0;
}

kelmora_common::Result<void> SdlWindow::begin_system_drag(int edge) {
  auto info = x11_info(native_);
  if (!info) return kelmora_common::fail("drag window", "only X11 windows can be dragged");
  Display* display = info->info.x11.display;
  ::Window root = DefaultRootWindow(display);
  ::Window root_back = 0, child = 0;
  int root_x = 0, root_y = 0, x = 0, y = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(display, info->info.x11.window, &root_back, &child, &root_x, &root_y, &x, &y,
                     &mask)) {
    return kelmora_common::fail("drag window", "the pointer is on another screen");
  }
  // The press gave us the pointer; the window manager needs it for its own loop.
  XUngrabPointer(display, CurrentTime);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = info->info.x11.window;
  event.xclient.message_type = XInternAtom(display, "_NET_WM_MOVERESIZE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = root_x;
  event.xclient.data.l[1] = root_y;
  event.xclient.data.l[2] = edge < 0 ? kMoveDirection : kEdgeDirections[edge];
  event.xclient.data.l[3] = Button1;
  event.xclient.data.l[4] = 1;  // a normal application asks
  XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
  return {};
}

}  // namespace pembraui::windowing
