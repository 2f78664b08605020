#include "pembraui_core/core/display_server.hpp"

#include <cstdlib>

namespace pembraui_core::core {

DisplayServer detect_display_server(std::uint8_t kind) {
  switch (static_cast<NativeHandleKind>(kind)) {
    case NativeHandleKind::AppKit:
      return DisplayServer::MacOs;
    case NativeHandleKind::Xlib:
    case NativeHandleKind::Xcb: {
      const char* wayland = std::getenv("WAYLAND_DISPLAY");
      return wayland != nullptr && *wayland != '\0' ? DisplayServer::X11UnderWayland
                                                    : DisplayServer::X11;
    }
    case NativeHandleKind::Wayland:
      return DisplayServer::Wayland;
    case NativeHandleKind::Win32:
      return DisplayServer::Windows;
  }
  return DisplayServer::Other;
}

}  // namespace pembraui_core::core
