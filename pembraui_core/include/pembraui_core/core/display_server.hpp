#pragma once

#include <cstdint>

namespace pembraui_core::core {

enum class DisplayServer : std::uint8_t {
  X11 = 0,
  X11UnderWayland = 1,
  Wayland = 2,
  MacOs = 3,
  Windows = 4,
  Other = 5
};

// Native window handle kinds as the windowing layer numbers them.
enum class NativeHandleKind : std::uint8_t {
  AppKit = 1,
  Xlib = 4,
  Xcb = 5,
  Wayland = 6,
  Win32 = 9
};

// Which windowing system a native window belongs to. An X11 handle counts as running
// under a Wayland compositor when WAYLAND_DISPLAY is set and not empty.
DisplayServer detect_display_server(std::uint8_t native_handle_kind);

}  // namespace pembraui_core::core
