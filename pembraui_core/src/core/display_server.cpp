#include "pembraui_core/core/display_server.hpp"

#include <cstdlib>

#include "kelmora_common/utf8.hpp"

namespace pembraui_core::core {

DisplayServer detect_display_server(std::uint8_t kind) {
  switch (static_cast<NativeHandleKind>(kind)) {
    case NativeHandleKind::AppKit:
      return DisplayServer::MacOs;
    case NativeHandleKind::Xlib:
    case NativeHandleKind::Xcb: {
      // A value that is not text names no compositor we could reach.
      const char* wayland = std::getenv("WAYLAND_DISPLAY");
      const bool named =
          wayland != nullptr && *wayland != '\0' && kelmora_common::is_valid_utf8(wayland);
      return named ? DisplayServer::X11UnderWayland : DisplayServer::X11;
    }
    case NativeHandleKind::Wayland:
      return DisplayServer::Wayland;
    case NativeHandleKind::Win32:
      return DisplayServer::Windows;
  }
  return DisplayServer::Other;
}

}  // namespace pembraui_core::core
