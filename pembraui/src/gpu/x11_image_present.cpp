// Kept apart: Xlib's headers define macros (Success, None, Bool, Status) that clash
// with ordinary names in the rest of the back end.

#include "gpu/x11_image_present.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <limits>

namespace pembraui::gpu::x11 {

struct ImagePresenter::State {
  Display* display = nullptr;
  Window window = 0;
  Visual* visual = nullptr;
  GC gc = nullptr;
};

namespace {

// The server stores a depth-24 pixel in 32 bits.
bool depth_24_takes_32_bits(Display* display) {
  int count = 0;
  XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
  if (!formats) return false;
  bool found = false;
  for (int i = 0; i < count; ++i) {
    if (formats[i].depth == 24) found = formats[i].bits_per_pixel == 32;
  }
  XFree(formats);
  return found;
}

}  // namespace

std::unique_ptr<ImagePresenter> ImagePresenter::for_window(void* display_in, std::uint64_t window) {
  auto* display = static_cast<Display*>(display_in);
  if (!display || window == 0) return nullptr;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, static_cast<Window>(window), &attributes)) return nullptr;
  const Visual* visual = attributes.visual;
  // A deeper window composes its alpha with what is behind it; only the driver's swap
  // chain knows how that window wants it. SDL gives its windows a DirectColor visual (for
  // gamma ramps) where the server has one: the pixels are the same, only the colormap
  // between them and the screen differs, as for the swap chain's own images.
  if (attributes.depth != 24 || !visual ||
      (visual->c_class != TrueColor && visual->c_class != DirectColor) ||
      visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 || visual->blue_mask != 0xff ||
      ImageByteOrder(display) != LSBFirst || !depth_24_takes_32_bits(display)) {
    return nullptr;
  }
  std::unique_ptr<ImagePresenter> presenter(new ImagePresenter);
  presenter->state_ = std::make_unique<State>();
  auto& s = *presenter->state_;
  s.display = display;
  s.window = static_cast<Window>(window);
  s.visual = attributes.visual;
  s.gc = XCreateGC(display, s.window, 0, nullptr);
  if (!s.gc) return nullptr;
  return presenter;
}

ImagePresenter::~ImagePresenter() {
  if (state_ && state_->gc) {
    XFreeGC(state_->display, state_->gc);
    XFlush(state_->display);
  }
}

void ImagePresenter::put(const std::uint8_t* pixels, std::uint64_t row_bytes,
                         std::uint32_t image_width, std::uint32_t image_height, std::uint32_t x,
                         std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  if (!pixels || width == 0 || height == 0 || x >= image_width || y >= image_height ||
      row_bytes < std::uint64_t{image_width} * 4 || row_bytes % 4 != 0 ||
      row_bytes > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
    return;
  }
  auto& s = *state_;
  // Only the image's description: Xlib never writes through it, and the pixels stay ours.
  XImage image{};
  image.width = static_cast<int>(image_width);
  image.height = static_cast<int>(image_height);
  image.format = ZPixmap;
  image.data = reinterpret_cast<char*>(const_cast<std::uint8_t*>(pixels));
  image.byte_order = LSBFirst;
  image.bitmap_unit = 32;
  image.bitmap_bit_order = LSBFirst;
  image.bitmap_pad = 32;
  image.depth = 24;
  image.bytes_per_line = static_cast<int>(row_bytes);
  image.bits_per_pixel = 32;
  image.red_mask = s.visual->red_mask;
  image.green_mask = s.visual->green_mask;
  image.blue_mask = s.visual->blue_mask;
  if (!XInitImage(&image)) return;
  width = std::min(width, image_width - x);
  height = std::min(height, image_height - y);
  XPutImage(s.display, s.window, s.gc, &image, static_cast<int>(x), static_cast<int>(y),
            static_cast<int>(x), static_cast<int>(y), width, height);
  XFlush(s.display);
}

}  // namespace pembraui::gpu::x11
