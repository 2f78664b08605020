#pragma once

// The image of the mouse cursor the X server shows now, as XFixes reports it: its size, hot spot
// and pixels, enough to tell one shape from another. Kept apart from the tests because Xlib's
// macros clash with GoogleTest's names.

#include <cstdint>
#include <optional>
#include <vector>

namespace kelmora::testing {

struct PointerImage {
  int width = 0, height = 0, hot_x = 0, hot_y = 0;
  std::vector<std::uint32_t> pixels;
  bool operator==(const PointerImage&) const = default;
};

// None without a display on $DISPLAY or without XFixes on it.
std::optional<PointerImage> current_pointer_image();

}  // namespace kelmora::testing
