#include "pointer_image.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace kelmora::testing {

std::optional<PointerImage> current_pointer_image() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::nullopt;
  std::optional<PointerImage> shape;
  int event_base = 0, error_base = 0;
  if (XFixesQueryExtension(display, &event_base, &error_base)) {
    if (XFixesCursorImage* image = XFixesGetCursorImage(display)) {
      shape.emplace();
      shape->width = image->width;
      shape->height = image->height;
      shape->hot_x = image->xhot;
      shape->hot_y = image->yhot;
      // XFixes hands the pixels over as longs, one ARGB value in each.
      const std::size_t count = std::size_t{image->width} * image->height;
      shape->pixels.reserve(count);
      for (std::size_t i = 0; i < count; ++i) {
        shape->pixels.push_back(static_cast<std::uint32_t>(image->pixels[i]));
      }
      XFree(image);
    }
  }
  XCloseDisplay(display);
  return shape;
}

}  // namespace kelmora::testing
