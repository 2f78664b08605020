#pragma once

// The Vulkan back end of the GPU layer.
//
// Synchronisation is deliberately simple: one queue, every submission carries a
// fence and the objects its commands use; `Device::poll` retires finished
// submissions and so releases those objects. Queue writes go through staging
// buffers recorded into a "pending writes" command buffer that is submitted ahead
// of the next submission, so they are ordered like WebGPU's queue timeline. Image
// layouts are tracked per texture in recording order, which is submission order
// here (a single UI thread records and submits).
//
// This header is the back end's own: the objects every part of it shares.

#include <vulkan/vulkan.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gpu/x11_surface.hpp"
#include "kelmora_common/log.hpp"
#include "pembraui/gpu/gpu.hpp"

namespace pembraui::gpu::vk {

using kelmora_common::Error;
using kelmora_common::Result;

inline constexpr const char* kVulkanLog = "pembraui::gpu";
inline constexpr const char* kValidationLayer = "VK_LAYER_KHRONOS_validation";
inline constexpr std::uint64_t kAcquireTimeoutNs = 1'000'000'000;
inline constexpr std::size_t kMaxInFlight = 3;

std::string vk_text(VkResult result);
ErrorKind kind_of(VkResult result);
VkFormat to_vk(TextureFormat format);
TextureFormat from_vk(VkFormat format);
VkImageUsageFlags to_vk_image_usage(std::uint32_t usage);
std::uint32_t from_vk_image_usage(VkImageUsageFlags flags);
VkBufferUsageFlags to_vk_buffer_usage(std::uint32_t usage);
VkFormat to_vk(VertexFormat format);
DeviceType device_type_of(VkPhysicalDeviceType type);

// Owns the VkInstance; every object made from the instance holds a reference.
struct InstanceCore {
  VkInstance instance = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  void* display = nullptr;
  bool own_display = false;
  bool validation = false;
  bool xlib = false;

  ~InstanceCore() {
    if (messenger) {
      auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
          vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
      if (destroy) destroy(instance, messenger, nullptr);
    }
    if (instance) vkDestroyInstance(instance, nullptr);
    if (own_display) x11::close_display(display);
  }
};

// Owns the VkDevice; destroyed after the last object made on it.
struct DeviceCore {
  std::shared_ptr<InstanceCore> instance;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkPhysicalDeviceMemoryProperties memory{};
  // Memory the host allocated can back device memory, at addresses and sizes that are
  // multiples of this; 0 when it cannot.
  std::uint64_t host_import_alignment = 0;

  ~DeviceCore() {
    if (device) {
      vkDeviceWaitIdle(device);
      vkDestroyDevice(device, nullptr);
    }
  }

  std::optional<std::uint32_t> memory_type(std::uint32_t bits, VkMemoryPropertyFlags wanted) const {
    for (std::uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
      if ((bits & (1u << i)) && (memory.memoryTypes[i].propertyFlags & wanted) == wanted) return i;
    }
    return std::nullopt;
  }
};

class VkBufferObj final : public Buffer, public std::enable_shared_from_this<VkBufferObj> {
 public:
  std::shared_ptr<DeviceCore> core;
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  std::uint64_t bytes = 0;
  std::uint8_t* mapped = nullptr;
  bool is_valid = false;
  std::function<void(std::optional<std::string>)> pending_map;
  std::uint64_t map_serial = 0;
  bool map_pending = false;

  ~VkBufferObj() override {
    if (!core) return;
    if (mapped) vkUnmapMemory(core->device, memory);
    if (buffer) vkDestroyBuffer(core->device, buffer, nullptr);
    if (memory) vkFreeMemory(core->device, memory, nullptr);
  }
  bool valid() const override { return is_valid; }
  std::uint64_t size() const override { return bytes; }
  std::span<std::uint8_t> mapped_range() override {
    if (!mapped) return {};
    return {mapped, static_cast<std::size_t>(bytes)};
  }
  void unmap() override {
    if (mapped) {
      vkUnmapMemory(core->device, memory);
      mapped = nullptr;
    }
  }
  void map_read(std::function<void(std::optional<std::string>)> done) override;

  // Set by the device that made it.
  std::function<void(VkBufferObj&)> request_map;
};

// Host memory for a texture's texels: where it starts, and what keeps it alive.
struct HostAllocation {
  std::uint8_t* data = nullptr;
  std::shared_ptr<void> owner;
};
using HostAllocator = std::function<std::optional<HostAllocation>(std::uint64_t bytes)>;

class VkTextureObj final : public Texture {
 public:
  std::shared_ptr<DeviceCore> core;
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  std::uint32_t w = 0, h = 0;
  TextureFormat fmt = TextureFormat::Undefined;
  VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
  bool owned = true;
  bool is_valid = false;
  // A swap-chain image's acquire semaphore that the next submission using it waits on.
  std::shared_ptr<void> pending_wait;
  // A host-readable texture's texels, mapped for its life, rows `row_pitch` bytes apart.
  const std::uint8_t* mapped = nullptr;
  std::uint64_t row_pitch = 0;
  // The host memory the texels live in when it was handed to the device rather than
  // allocated by it; released after the device memory made from it.
  std::shared_ptr<void> host_memory;

  ~VkTextureObj() override {
    if (!core) return;
    if (mapped) vkUnmapMemory(core->device, memory);
    if (view) vkDestroyImageView(core->device, view, nullptr);
    if (owned && image) vkDestroyImage(core->device, image, nullptr);
    if (memory) vkFreeMemory(core->device, memory, nullptr);
  }
  bool valid() const override { return is_valid; }
  std::uint32_t width() const override { return w; }
  std::uint32_t height() const override { return h; }
  TextureFormat format() const override { return fmt; }
};

// A Vulkan handle destroyed with the device that made it.
template <typename T, auto Destroy>
struct Owned {
  std::shared_ptr<DeviceCore> core;
  T handle = VK_NULL_HANDLE;
  Owned() = default;
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (core && handle) Destroy(core->device, handle, nullptr);
  }
};

class VkSamplerObj final : public Sampler, public Owned<VkSampler, vkDestroySampler> {};
// The view a texel buffer binding reads its buffer through, kept by its bind group.
class VkBufferViewObj final : public Owned<VkBufferView, vkDestroyBufferView> {};
class VkShaderObj final : public ShaderModule,
                          public Owned<VkShaderModule, vkDestroyShaderModule> {};

class VkBindGroupLayoutObj final
    : public BindGroupLayout,
      public Owned<VkDescriptorSetLayout, vkDestroyDescriptorSetLayout> {
 public:
  std::vector<BindGroupLayoutEntry> entries;
};

// The handle is the group's own descriptor pool.
class VkBindGroupObj final : public BindGroup,
                             public Owned<VkDescriptorPool, vkDestroyDescriptorPool> {
 public:
  VkDescriptorSet set = VK_NULL_HANDLE;
  std::vector<std::shared_ptr<void>> keep;
};

class VkPipelineLayoutObj final : public PipelineLayout,
                                  public Owned<VkPipelineLayout, vkDestroyPipelineLayout> {
 public:
  std::vector<std::shared_ptr<BindGroupLayout>> groups;
};

class VkPipelineObj final : public RenderPipeline, public Owned<VkPipeline, vkDestroyPipeline> {
 public:
  std::shared_ptr<VkPipelineLayoutObj> layout;
};

class SemaphoreObj : public Owned<VkSemaphore, vkDestroySemaphore> {};

std::shared_ptr<SemaphoreObj> make_semaphore(const std::shared_ptr<DeviceCore>& core);
// Records a layout change of the texture's image, unless it is in that layout already.
void transition(VkCommandBuffer cb, VkTextureObj& texture, VkImageLayout to);

struct Recorded {
  VkCommandBuffer cb = VK_NULL_HANDLE;
  std::vector<std::shared_ptr<void>> keep;
  std::vector<std::shared_ptr<SemaphoreObj>> waits;
  std::vector<std::shared_ptr<SemaphoreObj>> signals;
};

class VkCommandBufferObj final : public CommandBuffer {
 public:
  Recorded recorded;
  std::function<void(VkCommandBuffer)> free_unsubmitted;
  ~VkCommandBufferObj() override {
    if (recorded.cb && free_unsubmitted) free_unsubmitted(recorded.cb);
  }
};

class VkDeviceObj;

class VkRenderPassObj final : public RenderPass {
 public:
  VkRenderPassObj(Recorded& recorded, VkDeviceObj& device, std::uint32_t width,
                  std::uint32_t height)
      : recorded_(recorded),
        device_(device),
        width_(width),
        height_(height),
        area_{{0, 0}, {width, height}} {}
  // Every scissor the pass sets is cut down to `area`.
  void limit_to(VkRect2D area) { area_ = area; }
  void set_pipeline(const std::shared_ptr<RenderPipeline>& pipeline) override;
  void set_bind_group(std::uint32_t index, const std::shared_ptr<BindGroup>& group) override;
  void set_vertex_buffer(std::uint32_t slot, const std::shared_ptr<Buffer>& buffer) override;
  void set_index_buffer_u16(const std::shared_ptr<Buffer>& buffer) override;
  void set_scissor(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                   std::uint32_t height) override;
  void draw_indexed(std::uint32_t index_count, std::uint32_t first_instance,
                    std::uint32_t instance_count) override;
  void draw(std::uint32_t vertex_count, std::uint32_t first_vertex) override;
  void end() override;

 private:
  Recorded& recorded_;
  VkDeviceObj& device_;
  std::uint32_t width_, height_;
  VkRect2D area_;
  std::shared_ptr<VkPipelineObj> pipeline_;
  bool ended_ = false;
};

class VkEncoderObj final : public CommandEncoder {
 public:
  VkEncoderObj(VkDeviceObj& device, VkCommandBuffer cb) : device_(device) { recorded_.cb = cb; }
  ~VkEncoderObj() override;
  std::unique_ptr<RenderPass> begin_render_pass(const std::shared_ptr<Texture>& target,
                                                Color clear) override;
  std::unique_ptr<RenderPass> begin_render_pass_clearing(const std::shared_ptr<Texture>& target,
                                                         TextureArea drawn,
                                                         std::span<const TextureArea> cleared,
                                                         Color clear) override;
  void copy_texture_to_texture(const std::shared_ptr<Texture>& source,
                               const std::shared_ptr<Texture>& destination) override;
  void copy_texture_to_buffer(const std::shared_ptr<Texture>& source,
                              const std::shared_ptr<Buffer>& destination,
                              std::uint32_t bytes_per_row) override;
  std::unique_ptr<CommandBuffer> finish() override;
  // What has been recorded so far, for a surface that adds its own commands to a frame.
  Recorded& recorded() { return recorded_; }

 private:
  // A pass over `within`, or over the whole target when none is given.
  // Without areas, over all of the target; with them, over `drawn` (their bounds when none
  // is given), clearing each area.
  std::unique_ptr<RenderPass> begin_pass(const std::shared_ptr<Texture>& target, Color clear,
                                         std::span<const TextureArea> areas,
                                         std::optional<TextureArea> drawn = std::nullopt);
  void take_wait(VkTextureObj& texture);
  VkDeviceObj& device_;
  Recorded recorded_;
};

struct InFlight {
  VkFence fence = VK_NULL_HANDLE;
  std::vector<VkCommandBuffer> cbs;
  std::vector<std::shared_ptr<void>> keep;
  std::uint64_t serial = 0;
};

class VkDeviceObj final : public Device, public std::enable_shared_from_this<VkDeviceObj> {
 public:
  std::shared_ptr<DeviceCore> core;
  VkQueue queue = VK_NULL_HANDLE;
  std::uint32_t queue_family = 0;
  VkCommandPool pool = VK_NULL_HANDLE;
  Limits device_limits;

  ~VkDeviceObj() override;

  void report(ErrorKind kind, std::string message);

  // Reports a failed Vulkan call; a lost device is marked lost.
  void report_vk(std::string_view step, VkResult result);

  // True (and a DeviceLost error reported) once the device is lost.
  bool refuse_when_lost(std::string_view step);

  void mark_lost(DeviceLostReason reason, const std::string& message);

  std::shared_ptr<Buffer> create_buffer(const BufferDescriptor& d) override;

  std::shared_ptr<Texture> create_texture(const TextureDescriptor& d) override;

  // A texture rendered into in rows the host reads where the device left them (linear,
  // host-visible and coherent memory, mapped); none when the device cannot render into one
  // of this format and size. With `host`, its texels live in the memory `host` gives for the
  // size asked (a multiple of the import alignment) where the device takes it; else, and
  // whenever that fails, in memory of the device's own.
  std::shared_ptr<VkTextureObj> create_host_readable_texture(const TextureDescriptor& d,
                                                             const HostAllocator& host = {});

  bool make_view(VkTextureObj& texture);

  std::shared_ptr<Sampler> create_sampler(const SamplerDescriptor& d) override;

  std::shared_ptr<ShaderModule> create_shader_module(std::string_view label,
                                                     std::span<const std::uint32_t> spirv) override;

  std::shared_ptr<BindGroupLayout> create_bind_group_layout(
      std::string_view label, const std::vector<BindGroupLayoutEntry>& entries) override;

  static VkDescriptorType descriptor_type(BindingType type);

  std::shared_ptr<BindGroup> create_bind_group(const std::shared_ptr<BindGroupLayout>& layout_in,
                                               const std::vector<BindGroupEntry>& entries) override;

  std::shared_ptr<PipelineLayout> create_pipeline_layout(
      std::string_view label, const std::vector<std::shared_ptr<BindGroupLayout>>& groups) override;

  std::shared_ptr<RenderPipeline> create_render_pipeline(
      const RenderPipelineDescriptor& d) override;

  VkCommandBuffer allocate_cb();

  void free_cb(VkCommandBuffer cb) { vkFreeCommandBuffers(core->device, pool, 1, &cb); }

  std::unique_ptr<CommandEncoder> create_command_encoder(std::string_view) override;

  void push_error_scope(ErrorFilter filter) override;

  std::optional<GpuError> pop_error_scope() override;

  void set_device_lost_callback(DeviceLostCallback callback) override;

  void destroy() override { mark_lost(DeviceLostReason::Destroyed, "Device was destroyed."); }
  bool is_lost() const override { return lost_.load(); }
  const Limits& limits() const override { return device_limits; }

  bool poll(bool wait, std::uint32_t timeout_ms) override;

  // The command buffer queue writes are recorded into until the next submission.
  VkCommandBuffer pending_cb();

  void write_buffer(const std::shared_ptr<Buffer>& buffer_in, std::uint64_t offset,
                    std::span<const std::uint8_t> data);

  void write_texture(const std::shared_ptr<Texture>& texture_in, std::uint32_t x, std::uint32_t y,
                     std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> data,
                     std::uint32_t bytes_per_row);

  std::shared_ptr<Buffer> staging_buffer(std::span<const std::uint8_t> data);

  void submit(std::vector<Recorded> batch);

  void flush_pending();

  std::uint64_t submitted_serial() const { return submitted_serial_; }

 private:
  // A host-readable texture, in `host`'s memory when given; none when a step fails.
  std::shared_ptr<VkTextureObj> make_host_readable_texture(const TextureDescriptor& d,
                                                           VkImageUsageFlags usage,
                                                           const HostAllocator* host);

  bool retire_front(std::uint64_t timeout_ns);

  bool retire(bool wait, std::uint32_t timeout_ms);

  void queue_map(VkBufferObj& buffer);

  void run_maps();

  std::mutex mutex_;
  std::vector<std::pair<ErrorFilter, std::optional<GpuError>>> scopes_;
  std::atomic<bool> lost_{false};
  DeviceLostCallback lost_callback_;
  Recorded pending_;
  std::deque<InFlight> in_flight_;
  // Buffers waiting for their read mapping; one that is dropped meanwhile is skipped.
  std::vector<std::weak_ptr<VkBufferObj>> pending_maps_;
  std::uint64_t submitted_serial_ = 0;
  std::uint64_t completed_serial_ = 0;
};

class VkQueueObj final : public Queue {
 public:
  explicit VkQueueObj(std::shared_ptr<VkDeviceObj> device) : device_(std::move(device)) {}
  void write_buffer(const std::shared_ptr<Buffer>& buffer, std::uint64_t offset,
                    std::span<const std::uint8_t> data) override {
    device_->write_buffer(buffer, offset, data);
  }
  void write_texture(const std::shared_ptr<Texture>& texture, std::uint32_t x, std::uint32_t y,
                     std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> data,
                     std::uint32_t bytes_per_row) override {
    device_->write_texture(texture, x, y, width, height, data, bytes_per_row);
  }
  void submit(std::unique_ptr<CommandBuffer> commands) override {
    auto* cb = static_cast<VkCommandBufferObj*>(commands.get());
    std::vector<Recorded> batch;
    batch.push_back(std::exchange(cb->recorded, {}));
    device_->submit(std::move(batch));
  }

 private:
  std::shared_ptr<VkDeviceObj> device_;
};

class VkAdapterObj final : public Adapter {
 public:
  std::shared_ptr<InstanceCore> instance;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  AdapterInfo adapter_info;
  Limits adapter_limits;
  std::optional<std::uint32_t> graphics_family;
  std::uint32_t api_version = 0;
  bool has_swapchain = false;
  bool has_host_memory_import = false;

  const AdapterInfo& info() const override { return adapter_info; }
  const Limits& limits() const override { return adapter_limits; }

  Result<std::pair<std::shared_ptr<Device>, std::shared_ptr<Queue>>> request_device(
      const DeviceDescriptor& descriptor) override;
};

// The surfaces the instance makes: offscreen textures, or a window's (`surface` made for the
// X11 `window`).
std::unique_ptr<Surface> make_offscreen_surface();
std::unique_ptr<Surface> make_window_surface(std::shared_ptr<InstanceCore> instance,
                                             VkSurfaceKHR surface, std::uint64_t window);

}  // namespace pembraui::gpu::vk
