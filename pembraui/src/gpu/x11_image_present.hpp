#pragma once

// Puts pixels we hold in our own memory into an X11 window, a rectangle at a time.
// Kept behind this small interface so that Xlib's macros stay in one file.

#include <cstdint>
#include <memory>
#include <span>

namespace pembraui::gpu::x11 {

// Memory this process shares with the X server, which reads pixels put from it itself
// instead of receiving them through the connection.
class SharedPixels {
 public:
  ~SharedPixels();
  SharedPixels(const SharedPixels&) = delete;
  SharedPixels& operator=(const SharedPixels&) = delete;
  std::uint8_t* data() const;

 private:
  friend class ImagePresenter;
  SharedPixels() = default;
  struct State;
  std::unique_ptr<State> state_;
};

struct PutArea {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

// An image of `width` x `height` 4-byte pixels, rows `row_bytes` apart; `shared` when the
// pixels lie in memory the server reads itself.
struct PutImage {
  const std::uint8_t* pixels = nullptr;
  std::uint64_t row_bytes = 0;
  std::uint32_t width = 0, height = 0;
  const SharedPixels* shared = nullptr;
};

class ImagePresenter {
 public:
  // None unless the window's visual takes our pixels byte for byte: 24-bit colour
  // stored as 32-bit little-endian BGRX, the layout of a Bgra8Unorm texture.
  static std::unique_ptr<ImagePresenter> for_window(void* display, std::uint64_t window);
  ~ImagePresenter();
  ImagePresenter(const ImagePresenter&) = delete;
  ImagePresenter& operator=(const ImagePresenter&) = delete;

  // `bytes` of page-aligned memory the server has attached; none when it cannot reach
  // this process's memory (no shared-memory extension, a server on another machine, the
  // attach refused) or no segment can be made. The first refusal is logged.
  std::shared_ptr<SharedPixels> share(std::uint64_t bytes);

  // Sends each area of the image to the same place in the window and flushes the
  // connection. From shared memory the server reads the pixels after this returns:
  // `wait_until_read` tells when it has.
  void put(const PutImage& image, std::span<const PutArea> areas);

  // Waits until the server has read every shared area put so far, at most `timeout_ms`;
  // false, logged, when it did not answer in time.
  bool wait_until_read(std::uint32_t timeout_ms);

 private:
  ImagePresenter() = default;
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pembraui::gpu::x11
