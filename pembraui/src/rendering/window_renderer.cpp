/*
 * Draws scenes to an X11 window or an offscreen surface and recovers when the GPU fails. Both
 * factories run build, which makes the instance, the surface, the Resources and the Renderer in
 * that order. Each draw brings the swap chain to the requested size, works out what changed since
 * the last recorded frame and renders that. When an error calls for it, rebuild tears everything
 * down and builds it anew, and an empty resources_ makes the next draw try again.
 */
#include "pembraui/rendering/window_renderer.hpp"

#include "kelmora_common/log.hpp"

namespace pembraui::rendering {

using kelmora_common::Error;
using kelmora_common::Result;

namespace {
constexpr const char* kWindowRendererLog = "pembraui::rendering::window_renderer";
}

Result<std::unique_ptr<WindowRenderer>> WindowRenderer::for_x11_window(
    std::uint64_t window, float width, float height, GlyphRasterizer& glyphs,
    WindowRendererOptions options) {
  // Zero is refused here because a window_ of 0 tells build to make an offscreen surface.
  if (window == 0) return std::unexpected(Error("create window renderer", "no X11 window"));
  std::unique_ptr<WindowRenderer> renderer(new WindowRenderer(window, glyphs, std::move(options)));
  if (auto built = renderer->build(width, height); !built) return std::unexpected(built.error());
  return renderer;
}

Result<std::unique_ptr<WindowRenderer>> WindowRenderer::offscreen(float width, float height,
                                                                  GlyphRasterizer& glyphs,
                                                                  WindowRendererOptions options) {
  std::unique_ptr<WindowRenderer> renderer(new WindowRenderer(0, glyphs, std::move(options)));
  if (auto built = renderer->build(width, height); !built) return std::unexpected(built.error());
  return renderer;
}

// The renderer was created from the resources, so it goes first; rebuild keeps the same order.
WindowRenderer::~WindowRenderer() {
  renderer_.reset();
  resources_.reset();
}

Result<void> WindowRenderer::build(float width, float height) {
  // A second init while an instance exists leaves it alone.
  init_gpu_instance();
  auto instance = gpu_instance();
  if (!instance) return std::unexpected(instance.error());
  std::unique_ptr<gpu::Surface> surface;
  if (window_ == 0) {
    surface = (*instance)->create_offscreen_surface();
  } else {
    auto made = (*instance)->create_x11_surface(window_);
    if (!made) return std::unexpected(made.error());
    surface = std::move(*made);
  }
  // Sizes below one pixel are raised to 1, so a window that has no size yet still gets a swap
  // chain.
  auto resources =
      Resources::new_for_window(*instance, options_.gpu, std::max(width, 1.0f),
                                std::max(height, 1.0f), std::move(surface), options_.on_adapter);
  if (!resources) return std::unexpected(resources.error());
  auto renderer = Renderer::create(**resources, 2, options_.renderer);
  if (!renderer) return std::unexpected(renderer.error());
  // Both members are set only once both parts exist. A failed build after a teardown leaves them
  // empty, which is what draw checks for.
  resources_ = std::move(*resources);
  renderer_ = std::move(*renderer);
  return {};
}

// The last frame is forgotten because a new renderer holds none of its pixels. The instance is
// reset after everything made from it, so that build starts from a new one.
Result<void> WindowRenderer::rebuild(float width, float height) {
  ++rebuilds_;
  last_frame_.forget();
  renderer_.reset();
  resources_.reset();
  reset_gpu_instance();
  return build(width, height);
}

void WindowRenderer::show_again() {
  if (resources_) resources_->surface().show_again();
}

// An error means that this frame wasn't drawn, even if the rebuild that followed succeeded; the
// caller has to draw again to see the scene.
std::expected<void, RenderError> WindowRenderer::draw(const scene::Scene& scene, float width,
                                                      float height) {
  width = std::max(width, 1.0f);
  height = std::max(height, 1.0f);
  if (!resources_) {
    if (auto rebuilt = rebuild(width, height); !rebuilt) {
      return std::unexpected(
          RenderError{RenderError::Kind::Gpu,
                      {},
                      gpu::GpuError{gpu::ErrorKind::Internal, rebuilt.error().message()}});
    }
  }
  const auto& config = resources_->surface_config();
  // Compares whole pixels, so a change from 800.2 to 800.9 doesn't touch the swap chain.
  if (saturating_pixels(width) != config.width || saturating_pixels(height) != config.height ||
      !resources_->surface_configured()) {
    if (auto resized = resources_->resize_surface(width, height); !resized) {
      // The window may still be catching up with its new size: this frame is drawn with
      // the swap chain as it is, and the next one configures it again at the window's size.
      kelmora_common::log_warn(kWindowRendererLog, "{}", resized.error().text());
    }
  }
  const std::uint32_t target_width = resources_->surface_config().width;
  const std::uint32_t target_height = resources_->surface_config().height;
  // Only what differs from the last frame drawn is drawn again (a cursor blink touches a
  // few cells); without a last frame, everything.
  const FrameDamage damage = options_.redraw_whole
                                 ? FrameDamage::everything()
                                 : last_frame_.damage_to(scene, target_width, target_height);
  // Must come after the damage is computed and before rendering: if rendering fails, no record is
  // left and the next frame is drawn whole.
  last_frame_.forget();
  // The exchange empties capture_, so a requested capture goes to this one render and not to later
  // frames.
  auto drawn =
      renderer_->render(*resources_, scene, glyphs_, static_cast<float>(target_width),
                        static_cast<float>(target_height), {}, std::exchange(capture_, {}), damage);
  if (drawn) last_frame_.record(scene, target_width, target_height);
  if (drawn || !drawn.error().needs_rebuild()) return drawn;
  kelmora_common::log_warn(kWindowRendererLog,
                           "Recreating the renderer in an attempt to recover...");
  // A failed rebuild is only logged. The caller still gets the error that led to it, and the next
  // draw starts with another rebuild.
  if (auto rebuilt = rebuild(width, height); !rebuilt) {
    kelmora_common::log_error(kWindowRendererLog, "Failed to recreate window renderer: {}",
                              rebuilt.error().message());
  }
  return drawn;
}

}  // namespace pembraui::rendering
