#pragma once

// The per-window entry point of the renderer: owns a window's `Resources` and
// `Renderer`, follows its size, and rebuilds the GPU state on a fresh instance when
// a frame fails in a way the swap chain repair cannot fix. A rebuild that fails is
// tried again on the next draw, so the window does not stay blank.

#include <cstdint>
#include <expected>
#include <memory>

#include "kelmora_common/error.hpp"
#include "pembraui/rendering/renderer.hpp"

namespace pembraui::rendering {

struct WindowRendererOptions {
  WindowGpuOptions gpu;
  GpuInfoObserver on_adapter;
  // Every frame is drawn whole, even where it repeats the last one: for measuring the
  // cost of drawing itself.
  bool redraw_whole = false;
  RendererOptions renderer;
};

class WindowRenderer {
 public:
  // For an X11 window (`SdlWindow::x11_window()`), at its physical size.
  static kelmora_common::Result<std::unique_ptr<WindowRenderer>> for_x11_window(
      std::uint64_t window, float width, float height, GlyphRasterizer& glyphs,
      WindowRendererOptions options = {});
  // Frames go to textures in device memory; used by captures without a display.
  static kelmora_common::Result<std::unique_ptr<WindowRenderer>> offscreen(
      float width, float height, GlyphRasterizer& glyphs, WindowRendererOptions options = {});
  ~WindowRenderer();

  // Draws at the window's physical size (each axis at least 1), reconfiguring the
  // surface first when the size changed.
  std::expected<void, RenderError> draw(const scene::Scene& scene, float width, float height);
  // The window lost what it showed (exposed, mapped again): shows the last frame again
  // where the surface keeps it, without drawing.
  void show_again();
  // The next frame drawn is handed to `request` as RGBA pixels.
  void capture_next_frame(CaptureRequest request) { capture_ = std::move(request); }

  // Null between a failed rebuild and the next draw.
  Resources* resources() { return resources_.get(); }
  Renderer* renderer() { return renderer_.get(); }
  int rebuild_count() const { return rebuilds_; }

 private:
  WindowRenderer(std::uint64_t window, GlyphRasterizer& glyphs, WindowRendererOptions options)
      : window_(window), glyphs_(glyphs), options_(std::move(options)) {}
  kelmora_common::Result<void> build(float width, float height);
  kelmora_common::Result<void> rebuild(float width, float height);

  std::uint64_t window_;  // 0: offscreen
  GlyphRasterizer& glyphs_;
  WindowRendererOptions options_;
  std::unique_ptr<Renderer> renderer_;
  std::unique_ptr<Resources> resources_;
  CaptureRequest capture_;
  // What the last frame drew, while the renderer's copy of it holds.
  DrawnFrame last_frame_;
  int rebuilds_ = 0;
};

}  // namespace pembraui::rendering
