#pragma once

// Our thin WebGPU-style GPU layer: instance, adapter, device, queue, surface,
// buffer, texture, sampler, bind group, render pipeline and command encoder. The
// one back end is Vulkan; nothing that includes this header sees Vulkan.
//
// Objects are counted handles (shared_ptr). Creation never fails outright: a failed
// creation returns an invalid object (`valid()` false) and reports a `GpuError` to
// the device's innermost error scope whose filter matches, as WebGPU does. Scopes
// resolve synchronously. Command buffers keep every object they use alive until the
// GPU has finished with them.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelmora_common/error.hpp"

namespace pembraui::gpu {

enum class Backend : std::uint8_t {
  Noop = 0,
  Vulkan = 1,
  Metal = 2,
  Dx12 = 3,
  Gl = 4,
  BrowserWebGpu = 5
};
enum class DeviceType : std::uint8_t {
  Other = 0,
  IntegratedGpu = 1,
  DiscreteGpu = 2,
  VirtualGpu = 3,
  Cpu = 4
};
std::string_view name_of(Backend backend);
std::string_view name_of(DeviceType type);

struct AdapterInfo {
  std::string name;
  std::string driver;
  std::string driver_info;
  DeviceType device_type = DeviceType::Other;
  Backend backend = Backend::Vulkan;
};

enum class TextureFormat : std::uint8_t {
  Undefined,
  Rgba8Unorm,
  Rgba8UnormSrgb,
  Bgra8Unorm,
  Bgra8UnormSrgb,
  // Unsigned integers read whole by shaders (records looked up by texel), never filtered.
  R32Uint,
  Rgba32Uint,
};
std::string_view name_of(TextureFormat format);
// The bytes one texel of the format takes.
std::uint32_t texel_bytes(TextureFormat format);
// The plain variant of an sRGB format; other formats stay.
TextureFormat remove_srgb_suffix(TextureFormat format);

enum class PresentMode : std::uint8_t { AutoVsync, AutoNoVsync, Fifo, Immediate, Mailbox };
enum class CompositeAlphaMode : std::uint8_t {
  Auto,
  Opaque,
  PreMultiplied,
  PostMultiplied,
  Inherit
};
std::string_view name_of(CompositeAlphaMode mode);

namespace texture_usage {
inline constexpr std::uint32_t kCopySrc = 1;
inline constexpr std::uint32_t kCopyDst = 2;
inline constexpr std::uint32_t kTextureBinding = 4;
inline constexpr std::uint32_t kRenderAttachment = 16;
}  // namespace texture_usage

namespace buffer_usage {
inline constexpr std::uint32_t kMapRead = 1;
inline constexpr std::uint32_t kCopyDst = 8;
inline constexpr std::uint32_t kIndex = 16;
inline constexpr std::uint32_t kVertex = 32;
inline constexpr std::uint32_t kUniform = 64;
inline constexpr std::uint32_t kStorage = 128;
// Read by shaders as texels, through a texel buffer binding.
inline constexpr std::uint32_t kTexel = 256;
}  // namespace buffer_usage

// A rectangle of a texture, in pixels.
struct TextureArea {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const TextureArea&, const TextureArea&) = default;
};

struct SurfaceConfiguration {
  std::uint32_t usage = texture_usage::kRenderAttachment;
  TextureFormat format = TextureFormat::Undefined;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PresentMode present_mode = PresentMode::AutoVsync;
  std::uint32_t desired_maximum_frame_latency = 2;
  CompositeAlphaMode alpha_mode = CompositeAlphaMode::Auto;
  std::vector<TextureFormat> view_formats;
  // Every field by name, for error texts.
  std::string debug_string() const;
};

struct SurfaceCapabilities {
  std::vector<TextureFormat> formats;
  std::vector<PresentMode> present_modes;
  std::vector<CompositeAlphaMode> alpha_modes;
  std::uint32_t usages = 0;
};

enum class ErrorKind : std::uint8_t { Validation, OutOfMemory, Internal, DeviceLost };
enum class ErrorFilter : std::uint8_t { Validation, OutOfMemory, Internal };

struct GpuError {
  ErrorKind kind = ErrorKind::Internal;
  std::string message;
  std::string text() const;
};

enum class DeviceLostReason : std::uint8_t { Unknown = 0, Destroyed = 1 };
std::string_view name_of(DeviceLostReason reason);
using DeviceLostCallback = std::function<void(DeviceLostReason, const std::string&)>;

class Device;
class Queue;
class Adapter;
class Surface;

struct InstanceDescriptor {
  // Khronos validation layers with a message counter; tests turn it on.
  bool validation = false;
  // An X display (`Display*`) the surfaces of this instance are made on; null for an
  // instance that only renders offscreen or opens its own connection.
  void* x11_display = nullptr;
};

class Instance {
 public:
  virtual ~Instance() = default;
  virtual std::vector<std::shared_ptr<Adapter>> enumerate_adapters() = 0;
  // A surface for an X11 window on the instance's display (or a display of its own).
  virtual kelmora_common::Result<std::unique_ptr<Surface>> create_x11_surface(
      std::uint64_t window) = 0;
  // A surface with no window: its textures live in device memory and "present" only
  // releases them. Frame capture and golden images run on it.
  virtual std::unique_ptr<Surface> create_offscreen_surface() = 0;
  virtual bool validation_enabled() const = 0;
};

// Reads `PEMBRAUI_GPU_VALIDATION=1` into `descriptor.validation` unless it is set.
kelmora_common::Result<std::shared_ptr<Instance>> create_instance(InstanceDescriptor descriptor);
// Validation-layer messages seen by any instance of this process.
std::uint64_t validation_message_count();

struct Limits {
  std::uint32_t max_texture_dimension_1d = 2048;
  std::uint32_t max_texture_dimension_2d = 2048;
  std::uint32_t max_texture_dimension_3d = 256;
  // The most bytes one uniform buffer binding may span.
  std::uint32_t max_uniform_buffer_binding_size = 16384;
};

struct DeviceDescriptor {
  // Limits; zero copies the adapter's own.
  Limits required_limits{0, 0, 0, 0};
};

class Adapter {
 public:
  virtual ~Adapter() = default;
  virtual const AdapterInfo& info() const = 0;
  virtual const Limits& limits() const = 0;
  virtual kelmora_common::Result<std::pair<std::shared_ptr<Device>, std::shared_ptr<Queue>>>
  request_device(const DeviceDescriptor& descriptor) = 0;
};

class Buffer {
 public:
  virtual ~Buffer() = default;
  virtual bool valid() const = 0;
  virtual std::uint64_t size() const = 0;
  // The mapped bytes (mapped at creation or after a completed read mapping); empty
  // when not mapped.
  virtual std::span<std::uint8_t> mapped_range() = 0;
  virtual void unmap() = 0;
  // Completes during `Device::poll` once the GPU is done with the buffer; the
  // callback receives an error text on failure.
  virtual void map_read(std::function<void(std::optional<std::string>)> done) = 0;
};

class Texture {
 public:
  virtual ~Texture() = default;
  virtual bool valid() const = 0;
  virtual std::uint32_t width() const = 0;
  virtual std::uint32_t height() const = 0;
  virtual TextureFormat format() const = 0;
};

class Sampler {
 public:
  virtual ~Sampler() = default;
};
class ShaderModule {
 public:
  virtual ~ShaderModule() = default;
};
class BindGroupLayout {
 public:
  virtual ~BindGroupLayout() = default;
};
class BindGroup {
 public:
  virtual ~BindGroup() = default;
};
class PipelineLayout {
 public:
  virtual ~PipelineLayout() = default;
};
class RenderPipeline {
 public:
  virtual ~RenderPipeline() = default;
};

struct BufferDescriptor {
  std::string label;
  std::uint64_t size = 0;
  std::uint32_t usage = 0;
  bool mapped_at_creation = false;
};

struct TextureDescriptor {
  std::string label;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  TextureFormat format = TextureFormat::Rgba8Unorm;
  std::uint32_t usage = texture_usage::kCopyDst | texture_usage::kTextureBinding;
  // A sampled texture starts cleared to zero. One whose user writes every texel it will
  // sample can skip the clear, so that its memory is touched only where it is written.
  bool cleared = true;
};

struct SamplerDescriptor {
  bool linear = true;  // magnification and minification; mips nearest, clamp to edge
  // Reads the first mip level alone (levels of detail 0 to 0, else 0 to 32): a software
  // rasteriser then chooses no level per pixel.
  bool first_level_only = false;
};

// A storage buffer is bound read-only: shaders look records up in it by index.
// A texel buffer is a buffer shaders read element by element, each a texel of the entry's
// `texel_format`.
enum class BindingType : std::uint8_t {
  UniformBuffer,
  Texture,
  Sampler,
  StorageBuffer,
  TexelBuffer
};
enum class ShaderStage : std::uint8_t { Vertex = 1, Fragment = 2 };

struct BindGroupLayoutEntry {
  std::uint32_t binding = 0;
  BindingType type = BindingType::UniformBuffer;
  ShaderStage visibility = ShaderStage::Vertex;
  std::uint64_t min_binding_size = 0;
};

struct BindGroupEntry {
  std::uint32_t binding = 0;
  std::shared_ptr<Buffer> buffer;
  std::shared_ptr<Texture> texture;
  std::shared_ptr<Sampler> sampler;
  // The part of `buffer` bound: from `offset`, `size` bytes (0: to its end).
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  // The format of a texel buffer's elements.
  TextureFormat texel_format = TextureFormat::Undefined;
};

enum class VertexFormat : std::uint8_t { Float32, Float32x2, Float32x3, Float32x4, Uint32, Sint32 };
enum class VertexStepMode : std::uint8_t { Vertex, Instance };

struct VertexAttribute {
  VertexFormat format = VertexFormat::Float32;
  std::uint32_t offset = 0;
  std::uint32_t location = 0;
};
struct VertexBufferLayout {
  std::uint32_t stride = 0;
  VertexStepMode step_mode = VertexStepMode::Vertex;
  std::vector<VertexAttribute> attributes;
};

// Colour: src x src-alpha + dst x (1 - src-alpha); alpha: src + dst x (1 - src-alpha).
struct RenderPipelineDescriptor {
  std::string label;
  std::shared_ptr<PipelineLayout> layout;
  std::shared_ptr<ShaderModule> vertex_module;
  std::string vertex_entry = "main";
  std::vector<VertexBufferLayout> buffers;
  std::shared_ptr<ShaderModule> fragment_module;
  std::string fragment_entry = "main";
  // Values given to the fragment shader's overridable constants, by their ids; the others
  // keep their defaults.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> fragment_constants;
  TextureFormat target_format = TextureFormat::Bgra8Unorm;
  // Off for draws whose every pixel is opaque: the output then replaces what lies below, as
  // blending it would, and a software rasteriser skips reading the target.
  bool blend = true;
};

struct Color {
  double r = 0, g = 0, b = 0, a = 0;
};

class RenderPass {
 public:
  virtual ~RenderPass() = default;
  virtual void set_pipeline(const std::shared_ptr<RenderPipeline>& pipeline) = 0;
  virtual void set_bind_group(std::uint32_t index, const std::shared_ptr<BindGroup>& group) = 0;
  virtual void set_vertex_buffer(std::uint32_t slot, const std::shared_ptr<Buffer>& buffer) = 0;
  virtual void set_index_buffer_u16(const std::shared_ptr<Buffer>& buffer) = 0;
  virtual void set_scissor(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                           std::uint32_t height) = 0;
  virtual void draw_indexed(std::uint32_t index_count, std::uint32_t first_instance,
                            std::uint32_t instance_count) = 0;
  // Non-indexed, one instance: quads whose corners are all in the vertex buffer.
  virtual void draw(std::uint32_t vertex_count, std::uint32_t first_vertex) = 0;
  virtual void end() = 0;
};

class CommandBuffer {
 public:
  virtual ~CommandBuffer() = default;
};

class CommandEncoder {
 public:
  virtual ~CommandEncoder() = default;
  // One colour attachment cleared to `clear` and stored.
  virtual std::unique_ptr<RenderPass> begin_render_pass(const std::shared_ptr<Texture>& target,
                                                        Color clear) = 0;
  // One colour attachment drawn only within `drawn`, whatever scissors the pass sets, of
  // which only the `cleared` areas (each within `drawn`, none at all allowed) are cleared to
  // `clear`; the rest of `drawn` keeps its pixels until the pass draws over them.
  virtual std::unique_ptr<RenderPass> begin_render_pass_clearing(
      const std::shared_ptr<Texture>& target, TextureArea drawn,
      std::span<const TextureArea> cleared, Color clear) = 0;
  // All of `source` into `destination`, which has the same size and format.
  virtual void copy_texture_to_texture(const std::shared_ptr<Texture>& source,
                                       const std::shared_ptr<Texture>& destination) = 0;
  virtual void copy_texture_to_buffer(const std::shared_ptr<Texture>& source,
                                      const std::shared_ptr<Buffer>& destination,
                                      std::uint32_t bytes_per_row) = 0;
  virtual std::unique_ptr<CommandBuffer> finish() = 0;
};

class Device {
 public:
  virtual ~Device() = default;
  virtual std::shared_ptr<Buffer> create_buffer(const BufferDescriptor& descriptor) = 0;
  virtual std::shared_ptr<Texture> create_texture(const TextureDescriptor& descriptor) = 0;
  virtual std::shared_ptr<Sampler> create_sampler(const SamplerDescriptor& descriptor) = 0;
  virtual std::shared_ptr<ShaderModule> create_shader_module(
      std::string_view label, std::span<const std::uint32_t> spirv) = 0;
  virtual std::shared_ptr<BindGroupLayout> create_bind_group_layout(
      std::string_view label, const std::vector<BindGroupLayoutEntry>& entries) = 0;
  virtual std::shared_ptr<BindGroup> create_bind_group(
      const std::shared_ptr<BindGroupLayout>& layout,
      const std::vector<BindGroupEntry>& entries) = 0;
  virtual std::shared_ptr<PipelineLayout> create_pipeline_layout(
      std::string_view label, const std::vector<std::shared_ptr<BindGroupLayout>>& layouts) = 0;
  virtual std::shared_ptr<RenderPipeline> create_render_pipeline(
      const RenderPipelineDescriptor& descriptor) = 0;
  virtual std::unique_ptr<CommandEncoder> create_command_encoder(std::string_view label) = 0;

  virtual void push_error_scope(ErrorFilter filter) = 0;
  // The first error the scope caught, if any. Resolves at once.
  virtual std::optional<GpuError> pop_error_scope() = 0;

  // Called once, from whatever thread notices the loss.
  virtual void set_device_lost_callback(DeviceLostCallback callback) = 0;
  // Destroys the device: it counts as lost with reason Destroyed from now on.
  virtual void destroy() = 0;
  virtual bool is_lost() const = 0;

  // Retires finished GPU work and runs completed mapping callbacks. With `wait`,
  // blocks until everything submitted has finished or `timeout_ms` passed; answers
  // whether all submitted work has finished.
  virtual bool poll(bool wait, std::uint32_t timeout_ms) = 0;
  virtual const Limits& limits() const = 0;
};

class Queue {
 public:
  virtual ~Queue() = default;
  virtual void write_buffer(const std::shared_ptr<Buffer>& buffer, std::uint64_t offset,
                            std::span<const std::uint8_t> data) = 0;
  // Writes `width` x `height` texels at (x, y) from rows of `bytes_per_row`.
  virtual void write_texture(const std::shared_ptr<Texture>& texture, std::uint32_t x,
                             std::uint32_t y, std::uint32_t width, std::uint32_t height,
                             std::span<const std::uint8_t> data, std::uint32_t bytes_per_row) = 0;
  virtual void submit(std::unique_ptr<CommandBuffer> commands) = 0;
};

enum class SurfaceStatus : std::uint8_t {
  Success,
  Suboptimal,
  Timeout,
  Occluded,
  Outdated,
  Lost,
  Validation
};

struct SurfaceTexture {
  SurfaceStatus status = SurfaceStatus::Success;
  std::shared_ptr<Texture> texture;  // set for Success and Suboptimal
};

class Surface {
 public:
  virtual ~Surface() = default;
  virtual bool supports_adapter(const Adapter& adapter) = 0;
  virtual SurfaceCapabilities capabilities(const Adapter& adapter) = 0;
  // What a surface of this size would be configured with on that adapter; none when
  // the adapter cannot present to it.
  virtual std::optional<SurfaceConfiguration> default_configuration(const Adapter& adapter,
                                                                    std::uint32_t width,
                                                                    std::uint32_t height) = 0;
  // Errors go to the device's error scopes (a size outside the surface's range, a
  // format or usage it lacks are validation errors).
  virtual void configure(const std::shared_ptr<Device>& device,
                         const SurfaceConfiguration& configuration) = 0;
  virtual SurfaceTexture get_current_texture() = 0;
  // Presents the texture last handed out. A texture dropped without presenting is
  // handed out again by the next `get_current_texture`.
  virtual void present() = 0;
  // Whether the texture handed out still holds the frame presented last, so that a frame
  // may draw only what changed. A swap chain's textures take turns and hold older frames.
  virtual bool keeps_contents() const = 0;
  // Presents where only the rectangles changed since the last present (none, or only empty
  // ones: nothing did); a surface that sends its pixels itself sends only those. A surface
  // that does not keep its contents presents the whole texture.
  virtual void present_changed(std::span<const TextureArea> changed) = 0;
  // Records into the frame's own commands what presenting the rectangle (the bounds of
  // what `present_changed` will be given) of the texture handed out will need, so that the
  // present adds no submission of its own; recorded after the frame's drawing. A surface
  // that needs nothing records nothing.
  virtual void prepare_present(CommandEncoder& encoder, std::uint32_t x, std::uint32_t y,
                               std::uint32_t width, std::uint32_t height) = 0;
  // The window lost what it showed (it was exposed): show the last presented frame
  // again where the surface can do that without the GPU. A surface that cannot leaves
  // it to the next present.
  virtual void show_again() = 0;
  // Makes the next `count` texture requests answer `status` without a texture, the
  // way a stale swap chain or a lost surface answers; `Suboptimal` answers with the
  // texture, the way a swap chain that no longer fits its window does.
  virtual void force_status(SurfaceStatus status, int count = 1) = 0;
  // How often the surface has been (re)configured successfully.
  virtual int configure_count() const = 0;
};

}  // namespace pembraui::gpu
