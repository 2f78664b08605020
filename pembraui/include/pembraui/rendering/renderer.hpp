#pragma once

// One window's GPU state (`Resources`: device, queue, surface and its
// configuration, quad and uniform buffers) and its `Renderer`, which draws a
// scene with the rect, image and glyph pipelines, optionally capturing the frame.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelmora_common/error.hpp"
#include "pembraui/gpu/gpu.hpp"
#include "pembraui/rendering/adapter_selection.hpp"
#include "pembraui/rendering/damage.hpp"
#include "pembraui_core/scene/scene.hpp"

namespace pembraui::rendering {

namespace scene = pembraui_core::scene;

// A configuration the device rejected, with what was asked for.
struct SurfaceConfigureError {
  gpu::GpuError error;
  gpu::SurfaceConfiguration configuration;
  std::string text() const;
};

struct SurfaceTextureError {
  enum class Kind : std::uint8_t { ConfigureFailed, Timeout, Occluded, Outdated, Lost, Validation };
  Kind kind = Kind::Validation;
  std::optional<SurfaceConfigureError> configure;  // for ConfigureFailed
  std::string text() const;
};

struct RenderError {
  enum class Kind : std::uint8_t { DeviceLost, SurfaceTexture, Gpu };
  Kind kind = Kind::Gpu;
  std::optional<SurfaceTextureError> surface;
  std::optional<gpu::GpuError> gpu;
  std::string text() const;
  // Whether the window's GPU state has to be thrown away and built again (lost
  // devices, GPU errors, rejected configurations, lost surfaces); other surface
  // errors only skip the frame.
  bool needs_rebuild() const;
};

// DeviceLost when the error means the device is gone, else Gpu.
RenderError classify_gpu_error(gpu::GpuError error);

struct AdapterSummary {
  std::string name;
  std::string driver;
  std::string driver_info;
  gpu::DeviceType device_type = gpu::DeviceType::Other;
  gpu::Backend backend = gpu::Backend::Vulkan;
};
using GpuInfoObserver = std::function<void(const AdapterSummary&)>;

struct WindowGpuOptions {
  std::optional<gpu::Backend> backend_preference;
  GpuPowerPreference power_preference = GpuPowerPreference::LowPower;
  DisplayPlatform platform = DisplayPlatform::X11;
  bool prime_profile_hint = false;
};

// The configuration a surface of this physical size gets on the adapter: the
// default one with sRGB formats made plain, presenting without vsync, copyable
// textures (frame capture) and an alpha mode that matches premultiplied content.
std::optional<gpu::SurfaceConfiguration> select_surface_configuration(gpu::Adapter& adapter,
                                                                      gpu::Surface& surface,
                                                                      float width, float height);
// Whole pixels: truncated, negative and NaN give 0, beyond u32 the largest u32.
std::uint32_t saturating_pixels(float value);

// Configures under a validation scope, so a rejection comes back as a value.
std::expected<void, SurfaceConfigureError> configure_surface_checked(
    gpu::Surface& surface, const std::shared_ptr<gpu::Device>& device,
    const gpu::SurfaceConfiguration& configuration);

class Resources {
 public:
  // Tries the ranked adapters that can present to `surface` until one gives a device
  // and a configured surface.
  static kelmora_common::Result<std::unique_ptr<Resources>> new_for_window(
      const std::shared_ptr<gpu::Instance>& instance, const WindowGpuOptions& options, float width,
      float height, std::unique_ptr<gpu::Surface> surface, const GpuInfoObserver& observer);
  ~Resources();

  // The texture of this frame, repairing a stale or lost swap chain once.
  std::expected<std::shared_ptr<gpu::Texture>, SurfaceTextureError> get_current_texture();
  // Nothing happens for a zero or negative size (a minimised window).
  std::expected<void, SurfaceConfigureError> resize_surface(float width, float height);
  // False while the swap chain is not at `surface_config()`: its last configure (a resize,
  // or a repair) was rejected, so the surface needs configuring again.
  bool surface_configured() const { return surface_configured_; }

  const std::shared_ptr<gpu::Device>& device() const { return device_; }
  const std::shared_ptr<gpu::Queue>& queue() const { return queue_; }
  gpu::Surface& surface() { return *surface_; }
  const gpu::SurfaceConfiguration& surface_config() const { return surface_config_; }
  const AdapterSummary& adapter() const { return adapter_summary_; }
  const std::vector<gpu::Backend>& usable_backends() const { return usable_backends_; }
  bool device_lost() const { return device_lost_->load(); }

  const std::shared_ptr<gpu::BindGroupLayout>& uniform_layout() const { return uniform_layout_; }
  const std::shared_ptr<gpu::BindGroup>& uniform_bind_group() const { return uniform_bind_group_; }
  const std::shared_ptr<gpu::Buffer>& uniform_buffer() const { return uniform_buffer_; }
  // Sets the quad's index buffer and its corner buffer in vertex slot 0.
  void bind_quad_buffers(gpu::RenderPass& pass) const;

 private:
  Resources() = default;
  std::shared_ptr<gpu::Device> device_;
  std::shared_ptr<std::atomic<bool>> device_lost_;
  std::shared_ptr<gpu::Queue> queue_;
  std::shared_ptr<gpu::Adapter> adapter_;
  std::unique_ptr<gpu::Surface> surface_;
  gpu::SurfaceConfiguration surface_config_;
  AdapterSummary adapter_summary_;
  std::vector<gpu::Backend> usable_backends_;
  std::shared_ptr<gpu::BindGroupLayout> uniform_layout_;
  std::shared_ptr<gpu::Buffer> uniform_buffer_;
  std::shared_ptr<gpu::BindGroup> uniform_bind_group_;
  std::shared_ptr<gpu::Buffer> index_buffer_;
  std::shared_ptr<gpu::Buffer> vertex_buffer_;
  bool surface_configured_ = true;
};

// Integer pixel bounds of a glyph relative to its pen position (y down).
struct RasterBounds {
  std::int32_t min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  bool empty() const { return max_x - min_x == 0 && max_y - min_y == 0; }
};

// RGBA8 rows, width x 4 bytes each; a mask glyph carries coverage in every channel.
struct RasterizedGlyph {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool is_color = false;
};

// The renderer's bridge to the font system.
class GlyphRasterizer {
 public:
  virtual ~GlyphRasterizer() = default;
  virtual kelmora_common::Result<RasterBounds> raster_bounds(const scene::GlyphKey& key,
                                                             float scale, std::uint8_t mode) = 0;
  virtual kelmora_common::Result<RasterizedGlyph> rasterize(const scene::GlyphKey& key, float scale,
                                                            std::uint8_t variant,
                                                            std::uint8_t mode) = 0;
};

struct CapturedFrame {
  std::vector<std::uint8_t> pixels;  // RGBA8, rows tightly packed, top row first
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t format = 0;
};
using CaptureRequest = std::function<void(CapturedFrame)>;

// How long a frame capture waits for the GPU before it gives up.
inline constexpr std::uint32_t kCaptureTimeoutMs = 10'000;

struct RendererOptions {
  // Plain rects are drawn whole, also where an opaque plain rect pushed after them in their
  // layer draws over them: to measure what leaving those parts out saves, and to show that
  // it changes no pixel.
  bool draw_covered_rects = false;
  // Opaque plain rects are blended like every other draw rather than written as they are: to
  // measure what writing them saves, and to show that it changes no pixel.
  bool blend_opaque_rects = false;
  // Opaque rects with square corners and opaque borders on whole pixels are drawn through the
  // rect shader rather than as plain quads of their two colours: to measure what the quads
  // save, and to show that they change no pixel.
  bool draw_bordered_rects_whole = false;
  // Cell runs whose columns start on whole pixels are drawn by the shaders for runs between
  // pixels rather than by those that take their glyphs' edges and their columns from whole
  // pixels: to measure what those save, and to show that they change no pixel.
  bool draw_cells_between_pixels = false;
};

class Renderer {
 public:
  // The glyph mode 2 means "unset": the first frame resets the glyph state.
  static kelmora_common::Result<std::unique_ptr<Renderer>> create(Resources& resources,
                                                                  std::uint8_t glyph_mode = 2,
                                                                  RendererOptions options = {});
  ~Renderer();

  // `configured_size` is the surface size in physical pixels the window last set.
  // Given `damage`, only the damaged pixels are drawn again: into the surface's own texture
  // when it keeps the last frame (and only they are presented), else, for a frame that
  // changes little, into a copy of the last frame that the renderer keeps and presents;
  // the first frame, a new size and any failed frame draw everything.
  std::expected<void, RenderError> render(Resources& resources, const scene::Scene& scene,
                                          GlyphRasterizer& glyphs, float configured_width,
                                          float configured_height,
                                          std::function<void()> pre_present = {},
                                          CaptureRequest capture = {},
                                          std::optional<FrameDamage> damage = std::nullopt);

  // For tests and diagnostics.
  std::size_t texture_cache_size() const;
  std::size_t glyph_cache_size() const;
  std::size_t glyph_atlas_count() const;

  struct State;

 private:
  explicit Renderer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace pembraui::rendering
