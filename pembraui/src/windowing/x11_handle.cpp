// Kept apart: the X11 headers that SDL_syswm.h pulls in define macros (CursorShape,
// None, Bool) that clash with ordinary names elsewhere.

#include "pembraui/windowing/sdl_platform.hpp"

// After our own header, so the X11 macros cannot reach it.
#include <SDL.h>
#include <SDL_syswm.h>

namespace pembraui::windowing {

std::uint64_t SdlWindow::x11_window() const {
  if (!native_) return 0;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(native_, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  return static_cast<std::uint64_t>(info.info.x11.window);
}

}  // namespace pembraui::windowing
