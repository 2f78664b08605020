#pragma once

// Puts pixels we hold in our own memory into an X11 window, a rectangle at a time.
// Kept behind this small interface so that Xlib's macros stay in one file.

#include <cstdint>
#include <memory>

namespace pembraui::gpu::x11 {

class ImagePresenter {
 public:
  // None unless the window's visual takes our pixels byte for byte: 24-bit colour
  // stored as 32-bit little-endian BGRX, the layout of a Bgra8Unorm texture.
  static std::unique_ptr<ImagePresenter> for_window(void* display, std::uint64_t window);
  ~ImagePresenter();
  ImagePresenter(const ImagePresenter&) = delete;
  ImagePresenter& operator=(const ImagePresenter&) = delete;

  // Sends [x, x + width) x [y, y + height) of an image of `image_width` x `image_height`
  // 4-byte pixels, rows `row_bytes` apart, to the same place in the window, and flushes the
  // connection.
  void put(const std::uint8_t* pixels, std::uint64_t row_bytes, std::uint32_t image_width,
           std::uint32_t image_height, std::uint32_t x, std::uint32_t y, std::uint32_t width,
           std::uint32_t height);

 private:
  ImagePresenter() = default;
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pembraui::gpu::x11
