// The Vulkan back end of the GPU layer.
//
// Synchronisation is deliberately simple: one queue, every submission carries a
// fence and the objects its commands use; `Device::poll` retires finished
// submissions and so releases those objects. Queue writes go through staging
// buffers recorded into a "pending writes" command buffer that is submitted ahead
// of the next submission, so they are ordered like WebGPU's queue timeline. Image
// layouts are tracked per texture in recording order, which is submission order
// here (a single UI thread records and submits).

#include <vulkan/vulkan.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "gpu/x11_surface.hpp"
#include "kelmora_common/log.hpp"
#include "pembraui/gpu/gpu.hpp"

namespace pembraui::gpu {

using kelmora_common::Error;
using kelmora_common::Result;

namespace {

constexpr const char* kVulkanLog = "pembraui::gpu";
constexpr const char* kValidationLayer = "VK_LAYER_KHRONOS_validation";
// Upper bound of one second on the wait for a swap-chain image; get_current_texture then answers
// Timeout instead of blocking its thread for good.
constexpr std::uint64_t kAcquireTimeoutNs = 1'000'000'000;
// submit() waits for the oldest submission once more than this many are unfinished: the fourth
// submission blocks until the first has completed.
constexpr std::size_t kMaxInFlight = 3;

// Atomic because the validation layer calls back on whichever thread made the Vulkan call. The
// count is shared by the instances of the process.
std::atomic<std::uint64_t> g_validation_messages{0};

// Results without a case keep their number, so VK_ERROR_TOO_MANY_OBJECTS reads "Vulkan error -10".
std::string vk_text(VkResult result) {
  switch (result) {
    case VK_ERROR_OUT_OF_HOST_MEMORY:
      return "out of host memory";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY:
      return "out of device memory";
    case VK_ERROR_DEVICE_LOST:
      return "device lost";
    case VK_ERROR_INITIALIZATION_FAILED:
      return "initialization failed";
    case VK_ERROR_FEATURE_NOT_PRESENT:
      return "feature not present";
    case VK_ERROR_EXTENSION_NOT_PRESENT:
      return "extension not present";
    case VK_ERROR_SURFACE_LOST_KHR:
      return "surface lost";
    case VK_ERROR_OUT_OF_DATE_KHR:
      return "surface out of date";
    default:
      return "Vulkan error " + std::to_string(static_cast<int>(result));
  }
}

// Sorts a Vulkan failure into the kind that decides which error scope catches it in report():
// memory failures reach an OutOfMemory scope, a lost device a Validation scope, the rest an
// Internal scope.
ErrorKind kind_of(VkResult result) {
  switch (result) {
    case VK_ERROR_OUT_OF_HOST_MEMORY:
    case VK_ERROR_OUT_OF_DEVICE_MEMORY:
      return ErrorKind::OutOfMemory;
    case VK_ERROR_DEVICE_LOST:
      return ErrorKind::DeviceLost;
    default:
      return ErrorKind::Internal;
  }
}

// Formats without a case come back as VK_FORMAT_UNDEFINED. With from_vk it forms a round trip for
// the four 8-bit formats, so a format read from a surface can be passed back to create its swap
// chain.
VkFormat to_vk(TextureFormat format) {
  switch (format) {
    case TextureFormat::Rgba8Unorm:
      return VK_FORMAT_R8G8B8A8_UNORM;
    case TextureFormat::Rgba8UnormSrgb:
      return VK_FORMAT_R8G8B8A8_SRGB;
    case TextureFormat::Bgra8Unorm:
      return VK_FORMAT_B8G8R8A8_UNORM;
    case TextureFormat::Bgra8UnormSrgb:
      return VK_FORMAT_B8G8R8A8_SRGB;
    case TextureFormat::Undefined:
      break;
  }
  return VK_FORMAT_UNDEFINED;
}

// Undefined marks a surface format the GPU layer has no name for; capabilities() drops those
// instead of offering them.
TextureFormat from_vk(VkFormat format) {
  switch (format) {
    case VK_FORMAT_R8G8B8A8_UNORM:
      return TextureFormat::Rgba8Unorm;
    case VK_FORMAT_R8G8B8A8_SRGB:
      return TextureFormat::Rgba8UnormSrgb;
    case VK_FORMAT_B8G8R8A8_UNORM:
      return TextureFormat::Bgra8Unorm;
    case VK_FORMAT_B8G8R8A8_SRGB:
      return TextureFormat::Bgra8UnormSrgb;
    default:
      return TextureFormat::Undefined;
  }
}

VkImageUsageFlags to_vk_image_usage(std::uint32_t usage) {
  VkImageUsageFlags flags = 0;
  if (usage & texture_usage::kCopySrc) flags |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  if (usage & texture_usage::kCopyDst) flags |= VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  if (usage & texture_usage::kTextureBinding) flags |= VK_IMAGE_USAGE_SAMPLED_BIT;
  if (usage & texture_usage::kRenderAttachment) flags |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  return flags;
}

// Inverse of to_vk_image_usage, for what a surface offers. Vulkan usages with no equivalent here,
// such as storage, are dropped, so the result can be smaller than what the surface supports.
std::uint32_t from_vk_image_usage(VkImageUsageFlags flags) {
  std::uint32_t usage = 0;
  if (flags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) usage |= texture_usage::kCopySrc;
  if (flags & VK_IMAGE_USAGE_TRANSFER_DST_BIT) usage |= texture_usage::kCopyDst;
  if (flags & VK_IMAGE_USAGE_SAMPLED_BIT) usage |= texture_usage::kTextureBinding;
  if (flags & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT) usage |= texture_usage::kRenderAttachment;
  return usage;
}

VkBufferUsageFlags to_vk_buffer_usage(std::uint32_t usage) {
  // A usage of 0 still yields a buffer that can be copied from, which is what staging_buffer
  // relies on. Bits without a mapping here are dropped.
  VkBufferUsageFlags flags = 0;
  if (usage & buffer_usage::kCopyDst) flags |= VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  if (usage & buffer_usage::kIndex) flags |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
  if (usage & buffer_usage::kVertex) flags |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
  if (usage & buffer_usage::kUniform) flags |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
  // Staging copies read from every buffer kind we make host-visible.
  flags |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  return flags;
}

VkFormat to_vk(VertexFormat format) {
  switch (format) {
    case VertexFormat::Float32:
      return VK_FORMAT_R32_SFLOAT;
    case VertexFormat::Float32x2:
      return VK_FORMAT_R32G32_SFLOAT;
    case VertexFormat::Float32x3:
      return VK_FORMAT_R32G32B32_SFLOAT;
    case VertexFormat::Float32x4:
      return VK_FORMAT_R32G32B32A32_SFLOAT;
    case VertexFormat::Uint32:
      return VK_FORMAT_R32_UINT;
    case VertexFormat::Sint32:
      return VK_FORMAT_R32_SINT;
  }
  return VK_FORMAT_UNDEFINED;
}

VKAPI_ATTR VkBool32 VKAPI_CALL on_validation_message(
    VkDebugUtilsMessageSeverityFlagBitsEXT severity, VkDebugUtilsMessageTypeFlagsEXT,
    const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
  // Severity bits grow with importance, so one comparison lets warnings and errors through and
  // drops info and verbose messages.
  if (severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) {
    g_validation_messages.fetch_add(1);
    kelmora_common::log_warn(kVulkanLog, "validation: {}",
                             data && data->pMessage ? data->pMessage : "(no text)");
  }
  // VK_FALSE lets the Vulkan call that triggered the message go on; VK_TRUE would make it abort
  // with a validation failure.
  return VK_FALSE;
}

// Owns the VkInstance; every object made from the instance holds a reference.
struct InstanceCore {
  VkInstance instance = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  // The X display surfaces are made on: either handed in through create_instance or opened at the
  // first X11 surface.
  void* display = nullptr;
  // True when the display was opened here; a display given by the caller is left open for its
  // owner.
  bool own_display = false;
  bool validation = false;
  bool xlib = false;

  // Teardown runs in dependency order: the messenger belongs to the instance, and the instance may
  // still use the X connection, so the display closes last.
  ~InstanceCore() {
    if (messenger) {
      // The loader does not export this extension function, so its address is fetched at run time
      // and may be null.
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
  // Released after the destructor's body has run, so the instance outlives the device made from
  // it.
  std::shared_ptr<InstanceCore> instance;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkPhysicalDeviceMemoryProperties memory{};

  ~DeviceCore() {
    if (device) {
      vkDeviceWaitIdle(device);
      vkDestroyDevice(device, nullptr);
    }
  }

  // Index of the first memory type that the resource accepts and that has the wanted properties.
  // `bits` holds one bit per type: with 0b0110, types 0 and 3 are skipped, and type 2 is chosen if
  // type 1 lacks a wanted property. Passing 0 as `wanted` takes the first type in `bits`.
  std::optional<std::uint32_t> memory_type(std::uint32_t bits, VkMemoryPropertyFlags wanted) const {
    for (std::uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
      if ((bits & (1u << i)) && (memory.memoryTypes[i].propertyFlags & wanted) == wanted) return i;
    }
    return std::nullopt;
  }
};

// A buffer in host-visible memory. It can give out weak references to itself, so the device can
// queue a pending read mapping and drop the request if the buffer dies first.
class VkBufferObj final : public Buffer, public std::enable_shared_from_this<VkBufferObj> {
 public:
  std::shared_ptr<DeviceCore> core;
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  std::uint64_t bytes = 0;
  // Non-null while the memory is mapped; mapped_range and unmap go by it.
  std::uint8_t* mapped = nullptr;
  // Stays false when creation failed: the caller still gets an object, and the error travels
  // through report().
  bool is_valid = false;
  std::function<void(std::optional<std::string>)> pending_map;
  // The last submission made before the map request; the mapping waits until that one has
  // finished.
  std::uint64_t map_serial = 0;
  // Set from map_read until just before the callback runs, so a second request in between is
  // refused.
  bool map_pending = false;

  ~VkBufferObj() override {
    // A buffer can be destroyed half built, so the handles are checked one by one. Memory goes
    // last, since the buffer is bound to it.
    if (!core) return;
    if (mapped) vkUnmapMemory(core->device, memory);
    if (buffer) vkDestroyBuffer(core->device, buffer, nullptr);
    if (memory) vkFreeMemory(core->device, memory, nullptr);
  }
  bool valid() const override { return is_valid; }
  std::uint64_t size() const override { return bytes; }
  std::span<std::uint8_t> mapped_range() override {
    // An empty span tells the caller that nothing is mapped, so the size has to be checked before
    // writing.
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

// Starts a mapping for reading that completes in a later poll(). `done` gets nullopt on success
// and a text on failure. A refusal calls it at once, inside this call; an accepted request calls
// it from run_maps. A copy into the buffer has to be submitted first, since the wait covers just
// the submissions made up to this point.
void VkBufferObj::map_read(std::function<void(std::optional<std::string>)> done) {
  // A zero-sized buffer is valid but has no memory, so it is refused here too.
  if (!is_valid || !memory) {
    done(std::string("the buffer is not valid"));
    return;
  }
  if (map_pending || mapped) {
    done(std::string("the buffer is already mapped"));
    return;
  }
  pending_map = std::move(done);
  map_pending = true;
  // Hands over to queue_map on the device; when the device is already gone nothing is queued and
  // `done` is not called.
  request_map(*this);
}

class VkTextureObj final : public Texture {
 public:
  std::shared_ptr<DeviceCore> core;
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  std::uint32_t w = 0, h = 0;
  TextureFormat fmt = TextureFormat::Undefined;
  // The layout after the commands recorded so far, which may be ahead of the GPU; transition()
  // takes it as the old layout of its next barrier.
  VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
  // False for swap-chain images, which vkDestroySwapchainKHR frees; destroying them here would
  // free them twice.
  bool owned = true;
  bool is_valid = false;
  // A swap-chain image's acquire semaphore that the next submission using it waits on.
  std::shared_ptr<void> pending_wait;

  ~VkTextureObj() override {
    if (!core) return;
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
  // Keeps the device alive until the handle is gone. A failed creation leaves the handle null, and
  // the destructor then does nothing.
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
class VkShaderObj final : public ShaderModule,
                          public Owned<VkShaderModule, vkDestroyShaderModule> {};

class VkBindGroupLayoutObj final
    : public BindGroupLayout,
      public Owned<VkDescriptorSetLayout, vkDestroyDescriptorSetLayout> {
 public:
  // Kept because create_bind_group sizes its descriptor pool from them.
  std::vector<BindGroupLayoutEntry> entries;
};

// The handle is the group's own descriptor pool.
class VkBindGroupObj final : public BindGroup,
                             public Owned<VkDescriptorPool, vkDestroyDescriptorPool> {
 public:
  // Freed together with the pool, so it has no destroy call of its own. Null when allocation
  // failed, and set_bind_group then skips the bind.
  VkDescriptorSet set = VK_NULL_HANDLE;
  // The buffers, textures and samplers the set points at. A descriptor holds no reference of its
  // own, so they could otherwise be freed while the set still names them.
  std::vector<std::shared_ptr<void>> keep;
};

class VkPipelineLayoutObj final : public PipelineLayout,
                                  public Owned<VkPipelineLayout, vkDestroyPipelineLayout> {
 public:
  std::vector<std::shared_ptr<BindGroupLayout>> groups;
};

class VkPipelineObj final : public RenderPipeline, public Owned<VkPipeline, vkDestroyPipeline> {
 public:
  // set_bind_group binds against this layout, and the pipeline keeps it alive.
  std::shared_ptr<VkPipelineLayoutObj> layout;
};

class SemaphoreObj : public Owned<VkSemaphore, vkDestroySemaphore> {};

// Null on failure, without a report, so the caller decides what that means: get_current_texture
// answers Validation.
std::shared_ptr<SemaphoreObj> make_semaphore(const std::shared_ptr<DeviceCore>& core) {
  auto sem = std::make_shared<SemaphoreObj>();
  VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  if (vkCreateSemaphore(core->device, &info, nullptr, &sem->handle) != VK_SUCCESS) {
    return nullptr;
  }
  sem->core = core;
  return sem;
}

// Records a layout change for the image's one mip level and layer, then updates the tracked
// layout. The barrier is broad: commands before it finish and their writes become visible to the
// commands after it, so callers need not name stages. When the layout already matches, nothing is
// recorded and nothing is ordered; begin_render_pass resets the layout beforehand, so it does get
// its barrier.
void transition(VkCommandBuffer cb, VkTextureObj& texture, VkImageLayout to) {
  if (texture.layout == to) return;
  VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  barrier.oldLayout = texture.layout;
  barrier.newLayout = to;
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = texture.image;
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                       0, 0, nullptr, 0, nullptr, 1, &barrier);
  texture.layout = to;
}

// One command buffer being recorded, with what must outlive its run. `keep` holds the objects its
// commands use, `waits` the semaphores the GPU waits on first, `signals` those it raises
// afterwards. A null cb means there is nothing to run, and submit() skips the entry.
struct Recorded {
  VkCommandBuffer cb = VK_NULL_HANDLE;
  std::vector<std::shared_ptr<void>> keep;
  std::vector<std::shared_ptr<SemaphoreObj>> waits;
  std::vector<std::shared_ptr<SemaphoreObj>> signals;
};

class VkCommandBufferObj final : public CommandBuffer {
 public:
  Recorded recorded;
  // Runs when the command buffer was finished but then dropped. Submitting moves `recorded` out
  // and leaves cb null, so a submitted one is freed by retire_front instead.
  std::function<void(VkCommandBuffer)> free_unsubmitted;
  ~VkCommandBufferObj() override {
    if (recorded.cb && free_unsubmitted) free_unsubmitted(recorded.cb);
  }
};

class VkDeviceObj;

class VkRenderPassObj final : public RenderPass {
 public:
  // Holds references into the encoder and the device, so a pass must not outlive its encoder. The
  // size is the target's and bounds the scissor.
  VkRenderPassObj(Recorded& recorded, VkDeviceObj& device, std::uint32_t width,
                  std::uint32_t height)
      : recorded_(recorded), device_(device), width_(width), height_(height) {}
  void set_pipeline(const std::shared_ptr<RenderPipeline>& pipeline) override;
  void set_bind_group(std::uint32_t index, const std::shared_ptr<BindGroup>& group) override;
  void set_vertex_buffer(std::uint32_t slot, const std::shared_ptr<Buffer>& buffer) override;
  void set_index_buffer_u16(const std::shared_ptr<Buffer>& buffer) override;
  void set_scissor(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                   std::uint32_t height) override;
  void draw_indexed(std::uint32_t index_count, std::uint32_t first_instance,
                    std::uint32_t instance_count) override;
  void end() override;

 private:
  Recorded& recorded_;
  VkDeviceObj& device_;
  std::uint32_t width_, height_;
  std::shared_ptr<VkPipelineObj> pipeline_;
  bool ended_ = false;
};

class VkEncoderObj final : public CommandEncoder {
 public:
  // cb may be null, after a device loss or a failed allocation; begin_render_pass then reports and
  // copy_texture_to_buffer does nothing.
  VkEncoderObj(VkDeviceObj& device, VkCommandBuffer cb) : device_(device) { recorded_.cb = cb; }
  ~VkEncoderObj() override;
  std::unique_ptr<RenderPass> begin_render_pass(const std::shared_ptr<Texture>& target,
                                                Color clear) override;
  void copy_texture_to_buffer(const std::shared_ptr<Texture>& source,
                              const std::shared_ptr<Buffer>& destination,
                              std::uint32_t bytes_per_row) override;
  std::unique_ptr<CommandBuffer> finish() override;

 private:
  void take_wait(VkTextureObj& texture);
  VkDeviceObj& device_;
  Recorded recorded_;
};

// A submission the GPU may still be working on. retire_front removes it once its fence is
// signalled, and that drops `keep`, which may hold the last references to buffers and textures.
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
  // The limits this device was created with, possibly below the adapter's; texture and surface
  // sizes are checked against them.
  Limits device_limits;

  ~VkDeviceObj() override {
    if (!core || !core->device) return;
    // After this wait the fences are signalled, so retire() with a timeout of 0 can clear the list
    // just by asking for their status.
    vkDeviceWaitIdle(core->device);
    retire(true, 0);
    if (pending_.cb) vkFreeCommandBuffers(core->device, pool, 1, &pending_.cb);
    pending_ = {};
    pending_maps_.clear();
    vkDestroyCommandPool(core->device, pool, nullptr);
  }

  // Gives an error to the innermost scope whose filter takes its kind. A scope keeps its first
  // error and swallows later ones. With an OutOfMemory scope inside a Validation scope, a
  // validation error passes the inner one and lands in the outer. A lost device counts as a
  // validation error here. Without a matching scope the error is logged.
  void report(ErrorKind kind, std::string message) {
    std::lock_guard lock(mutex_);
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
      const bool matches =
          (it->first == ErrorFilter::Validation &&
           (kind == ErrorKind::Validation || kind == ErrorKind::DeviceLost)) ||
          (it->first == ErrorFilter::OutOfMemory && kind == ErrorKind::OutOfMemory) ||
          (it->first == ErrorFilter::Internal && kind == ErrorKind::Internal);
      if (matches) {
        if (!it->second) it->second = GpuError{kind, std::move(message)};
        return;
      }
    }
    kelmora_common::log_error(kVulkanLog, "uncaptured GPU error: {}",
                              GpuError{kind, message}.text());
  }

  // Reports a failed Vulkan call; a lost device is marked lost.
  void report_vk(std::string_view step, VkResult result) {
    // Marked before the report, so the lost callback runs ahead of the error and later calls are
    // already refused.
    if (result == VK_ERROR_DEVICE_LOST) mark_lost(DeviceLostReason::Unknown, std::string(step));
    report(kind_of(result), std::string(step) + ": " + vk_text(result));
  }

  // True (and a DeviceLost error reported) once the device is lost.
  bool refuse_when_lost(std::string_view step) {
    if (!lost_.load()) return false;
    report(ErrorKind::DeviceLost, std::string(step) + ": the device is lost");
    return true;
  }

  void mark_lost(DeviceLostReason reason, const std::string& message) {
    // The exchange lets just the first loss through, so the callback runs at most once.
    if (lost_.exchange(true)) return;
    DeviceLostCallback callback;
    {
      // The callback is taken out under the lock and called after its release: a callback that
      // uses the device, which locks in report(), would otherwise deadlock.
      std::lock_guard lock(mutex_);
      callback = std::move(lost_callback_);
    }
    if (callback) callback(reason, message);
  }

  // Makes a buffer in host-visible, coherent memory. When a step fails, the error is reported and
  // a non-null object with valid() false comes back, which also frees the handles made so far.
  std::shared_ptr<Buffer> create_buffer(const BufferDescriptor& d) override {
    auto buffer = std::make_shared<VkBufferObj>();
    buffer->core = core;
    buffer->bytes = d.size;
    // A weak reference, since a buffer may outlive the device and must not keep it alive.
    buffer->request_map = [weak = weak_from_this()](VkBufferObj& b) {
      if (auto self = weak.lock()) self->queue_map(b);
    };
    if (refuse_when_lost("create buffer " + d.label)) return buffer;
    // Vulkan does not accept a buffer of size 0, so none is made. Such a buffer counts as valid
    // and is skipped when bound as a vertex or index buffer.
    if (d.size == 0) {
      buffer->is_valid = true;
      return buffer;
    }
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = d.size;
    info.usage = to_vk_buffer_usage(d.usage);
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (auto r = vkCreateBuffer(core->device, &info, nullptr, &buffer->buffer); r != VK_SUCCESS) {
      report_vk("create buffer " + d.label, r);
      return buffer;
    }
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(core->device, buffer->buffer, &req);
    // Coherent memory makes CPU writes visible to the GPU without explicit flushes, and this code
    // makes none.
    auto type = core->memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                          VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    if (!type) {
      report(ErrorKind::OutOfMemory, "create buffer " + d.label + ": no host-visible memory");
      return buffer;
    }
    VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    // The required size can exceed d.size because of padding, so the allocation has to use it.
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = *type;
    if (auto r = vkAllocateMemory(core->device, &alloc, nullptr, &buffer->memory);
        r != VK_SUCCESS) {
      report_vk("allocate buffer " + d.label, r);
      return buffer;
    }
    vkBindBufferMemory(core->device, buffer->buffer, buffer->memory, 0);
    if (d.mapped_at_creation) {
      void* ptr = nullptr;
      if (auto r = vkMapMemory(core->device, buffer->memory, 0, d.size, 0, &ptr); r != VK_SUCCESS) {
        report_vk("map buffer " + d.label, r);
        return buffer;
      }
      buffer->mapped = static_cast<std::uint8_t*>(ptr);
    }
    buffer->is_valid = true;
    return buffer;
  }

  // Makes a single-level 2D image with its view, in device-local memory when a type fits. As with
  // buffers, a failure gives back an object that is not valid. For a texture meant for sampling, a
  // clear is recorded into the pending commands, so it takes effect ahead of the next submission.
  std::shared_ptr<Texture> create_texture(const TextureDescriptor& d) override {
    auto texture = std::make_shared<VkTextureObj>();
    texture->core = core;
    texture->w = d.width;
    texture->h = d.height;
    texture->fmt = d.format;
    if (refuse_when_lost("create texture " + d.label)) return texture;
    // Checked here because such a size is invalid use of Vulkan, not a failure it has to return.
    // With a limit of 16384, 16384 passes and 16385 is reported.
    if (d.width == 0 || d.height == 0 || d.width > device_limits.max_texture_dimension_2d ||
        d.height > device_limits.max_texture_dimension_2d) {
      report(ErrorKind::Validation, "create texture " + d.label + ": size " +
                                        std::to_string(d.width) + "x" + std::to_string(d.height) +
                                        " is outside 1.." +
                                        std::to_string(device_limits.max_texture_dimension_2d));
      return texture;
    }
    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = to_vk(d.format);
    info.extent = {d.width, d.height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    // Transfer destination is added whatever was asked for, since the clear below and
    // write_texture both copy into the image.
    info.usage = to_vk_image_usage(d.usage) | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (auto r = vkCreateImage(core->device, &info, nullptr, &texture->image); r != VK_SUCCESS) {
      report_vk("create texture " + d.label, r);
      return texture;
    }
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(core->device, texture->image, &req);
    auto type = core->memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (!type) type = core->memory_type(req.memoryTypeBits, 0);
    VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = type.value_or(0);
    if (auto r = vkAllocateMemory(core->device, &alloc, nullptr, &texture->memory);
        r != VK_SUCCESS) {
      report_vk("allocate texture " + d.label, r);
      return texture;
    }
    vkBindImageMemory(core->device, texture->image, texture->memory, 0);
    if (!make_view(*texture)) return texture;
    texture->is_valid = true;
    // Sampled textures start cleared and ready for sampling, so an atlas page that
    // is only partly written reads zero elsewhere.
    if (d.usage & texture_usage::kTextureBinding) {
      VkCommandBuffer cb = pending_cb();
      if (!cb) return texture;
      // A clear needs the image in a transfer layout; afterwards it moves to the layout that bind
      // groups declare for textures.
      transition(cb, *texture, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
      VkClearColorValue zero{};
      VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
      vkCmdClearColorImage(cb, texture->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1,
                           &range);
      transition(cb, *texture, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
      // Keeps the image alive until the clear has run, even if the caller drops the texture at
      // once.
      pending_.keep.push_back(texture);
    }
    return texture;
  }

  // Shared by create_texture and the swap chain, whose images come without a view. It reports a
  // failure itself, so the caller just has to give up.
  bool make_view(VkTextureObj& texture) {
    VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    info.image = texture.image;
    info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    info.format = to_vk(texture.fmt);
    info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (auto r = vkCreateImageView(core->device, &info, nullptr, &texture.view); r != VK_SUCCESS) {
      report_vk("create texture view", r);
      return false;
    }
    return true;
  }

  // Coordinates clamp to the edge in both directions, so sampling near a border does not pull in
  // texels from the opposite side. Textures here have one mip level, so the mip settings make no
  // difference. A failed creation leaves a null handle.
  std::shared_ptr<Sampler> create_sampler(const SamplerDescriptor& d) override {
    auto sampler = std::make_shared<VkSamplerObj>();
    sampler->core = core;
    if (refuse_when_lost("create sampler")) return sampler;
    VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    info.magFilter = d.linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
    info.minFilter = info.magFilter;
    info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    info.addressModeU = info.addressModeV = info.addressModeW =
        VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    info.minLod = 0;
    info.maxLod = 32;
    info.maxAnisotropy = 1;
    if (auto r = vkCreateSampler(core->device, &info, nullptr, &sampler->handle); r != VK_SUCCESS) {
      report_vk("create sampler", r);
    }
    return sampler;
  }

  std::shared_ptr<ShaderModule> create_shader_module(
      std::string_view label, std::span<const std::uint32_t> spirv) override {
    auto shader = std::make_shared<VkShaderObj>();
    shader->core = core;
    if (refuse_when_lost("create shader " + std::string(label))) return shader;
    VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    // codeSize is in bytes while the span counts 32-bit words: 100 words are 400 bytes.
    info.codeSize = spirv.size() * 4;
    info.pCode = spirv.data();
    if (auto r = vkCreateShaderModule(core->device, &info, nullptr, &shader->handle);
        r != VK_SUCCESS) {
      report_vk("create shader " + std::string(label), r);
    }
    return shader;
  }

  std::shared_ptr<BindGroupLayout> create_bind_group_layout(
      std::string_view label, const std::vector<BindGroupLayoutEntry>& entries) override {
    auto layout = std::make_shared<VkBindGroupLayoutObj>();
    layout->core = core;
    layout->entries = entries;
    if (refuse_when_lost("create bind group layout " + std::string(label))) return layout;
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    for (const auto& e : entries) {
      VkDescriptorSetLayoutBinding b{};
      b.binding = e.binding;
      b.descriptorCount = 1;
      b.descriptorType = descriptor_type(e.type);
      b.stageFlags = e.visibility == ShaderStage::Vertex ? VK_SHADER_STAGE_VERTEX_BIT
                                                         : VK_SHADER_STAGE_FRAGMENT_BIT;
      bindings.push_back(b);
    }
    VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    info.bindingCount = static_cast<std::uint32_t>(bindings.size());
    info.pBindings = bindings.data();
    if (auto r = vkCreateDescriptorSetLayout(core->device, &info, nullptr, &layout->handle);
        r != VK_SUCCESS) {
      report_vk("create bind group layout " + std::string(label), r);
    }
    return layout;
  }

  static VkDescriptorType descriptor_type(BindingType type) {
    switch (type) {
      case BindingType::UniformBuffer:
        return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
      case BindingType::Texture:
        return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
      case BindingType::Sampler:
        return VK_DESCRIPTOR_TYPE_SAMPLER;
    }
    return VK_DESCRIPTOR_TYPE_SAMPLER;
  }

  // The group gets a pool of its own with room for one set, sized from the layout, so releasing
  // the group frees its set without shared bookkeeping. An entry's kind follows from the resource
  // that is filled in, not from the layout, so the two have to agree.
  std::shared_ptr<BindGroup> create_bind_group(
      const std::shared_ptr<BindGroupLayout>& layout_in,
      const std::vector<BindGroupEntry>& entries) override {
    auto group = std::make_shared<VkBindGroupObj>();
    group->core = core;
    if (refuse_when_lost("create bind group")) return group;
    auto* layout = static_cast<VkBindGroupLayoutObj*>(layout_in.get());
    std::vector<VkDescriptorPoolSize> sizes;
    for (const auto& e : layout->entries) sizes.push_back({descriptor_type(e.type), 1});
    VkDescriptorPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    pool_info.maxSets = 1;
    pool_info.poolSizeCount = static_cast<std::uint32_t>(sizes.size());
    pool_info.pPoolSizes = sizes.data();
    if (auto r = vkCreateDescriptorPool(core->device, &pool_info, nullptr, &group->handle);
        r != VK_SUCCESS) {
      report_vk("create bind group", r);
      return group;
    }
    VkDescriptorSetAllocateInfo alloc{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    alloc.descriptorPool = group->handle;
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &layout->handle;
    if (auto r = vkAllocateDescriptorSets(core->device, &alloc, &group->set); r != VK_SUCCESS) {
      report_vk("allocate bind group", r);
      return group;
    }
    // The writes hold pointers into these, hence deques: push_back leaves existing elements in
    // place, where a vector could move them and leave the pointers dangling.
    std::deque<VkDescriptorBufferInfo> buffers;
    std::deque<VkDescriptorImageInfo> images;
    std::vector<VkWriteDescriptorSet> writes;
    for (const auto& e : entries) {
      VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
      w.dstSet = group->set;
      w.dstBinding = e.binding;
      w.descriptorCount = 1;
      // The buffer is looked at first, then the texture, then the sampler; an entry with none of
      // them is left out and its binding stays unwritten.
      if (e.buffer) {
        auto* b = static_cast<VkBufferObj*>(e.buffer.get());
        buffers.push_back({b->buffer, 0, VK_WHOLE_SIZE});
        w.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        w.pBufferInfo = &buffers.back();
        group->keep.push_back(e.buffer);
      } else if (e.texture) {
        auto* t = static_cast<VkTextureObj*>(e.texture.get());
        // The texture must be in this layout when a draw samples it; the clear in create_texture
        // and write_texture both leave it so.
        images.push_back({VK_NULL_HANDLE, t->view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL});
        w.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
        w.pImageInfo = &images.back();
        group->keep.push_back(e.texture);
      } else if (e.sampler) {
        auto* s = static_cast<VkSamplerObj*>(e.sampler.get());
        images.push_back({s->handle, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED});
        w.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
        w.pImageInfo = &images.back();
        group->keep.push_back(e.sampler);
      } else {
        continue;
      }
      writes.push_back(w);
    }
    vkUpdateDescriptorSets(core->device, static_cast<std::uint32_t>(writes.size()), writes.data(),
                           0, nullptr);
    return group;
  }

  std::shared_ptr<PipelineLayout> create_pipeline_layout(
      std::string_view label,
      const std::vector<std::shared_ptr<BindGroupLayout>>& groups) override {
    auto layout = std::make_shared<VkPipelineLayoutObj>();
    layout->core = core;
    // Keeps the group layouts alive with the pipeline layout. Their order fixes the index that
    // set_bind_group takes.
    layout->groups = groups;
    if (refuse_when_lost("create pipeline layout " + std::string(label))) return layout;
    std::vector<VkDescriptorSetLayout> sets;
    for (const auto& g : groups)
      sets.push_back(static_cast<VkBindGroupLayoutObj*>(g.get())->handle);
    VkPipelineLayoutCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    info.setLayoutCount = static_cast<std::uint32_t>(sets.size());
    info.pSetLayouts = sets.data();
    if (auto r = vkCreatePipelineLayout(core->device, &info, nullptr, &layout->handle);
        r != VK_SUCCESS) {
      report_vk("create pipeline layout " + std::string(label), r);
    }
    return layout;
  }

  // Builds a pipeline for dynamic rendering: there is no VkRenderPass, and the target's format is
  // chained in instead. Viewport and scissor stay dynamic, so one pipeline serves targets of
  // different sizes. A failure is reported and leaves a null handle, and a pass then ignores the
  // binds and draws made with it.
  std::shared_ptr<RenderPipeline> create_render_pipeline(
      const RenderPipelineDescriptor& d) override {
    auto pipeline = std::make_shared<VkPipelineObj>();
    pipeline->core = core;
    pipeline->layout = std::static_pointer_cast<VkPipelineLayoutObj>(d.layout);
    if (refuse_when_lost("create render pipeline " + d.label)) return pipeline;
    VkPipelineShaderStageCreateInfo stages[2]{};
    stages[0].sType = stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = static_cast<VkShaderObj*>(d.vertex_module.get())->handle;
    stages[0].pName = d.vertex_entry.c_str();
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = static_cast<VkShaderObj*>(d.fragment_module.get())->handle;
    stages[1].pName = d.fragment_entry.c_str();

    std::vector<VkVertexInputBindingDescription> bindings;
    std::vector<VkVertexInputAttributeDescription> attributes;
    // The position in d.buffers is the binding slot, so the slot given to set_vertex_buffer has to
    // follow this order.
    for (std::uint32_t slot = 0; slot < d.buffers.size(); ++slot) {
      const auto& b = d.buffers[slot];
      // Instance stepping advances once per instance instead of once per vertex, so the same few
      // vertices can be drawn repeatedly with different data.
      bindings.push_back({slot, b.stride,
                          b.step_mode == VertexStepMode::Instance ? VK_VERTEX_INPUT_RATE_INSTANCE
                                                                  : VK_VERTEX_INPUT_RATE_VERTEX});
      for (const auto& a : b.attributes) {
        attributes.push_back({a.location, slot, to_vk(a.format), a.offset});
      }
    }
    VkPipelineVertexInputStateCreateInfo vertex{
        VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    vertex.vertexBindingDescriptionCount = static_cast<std::uint32_t>(bindings.size());
    vertex.pVertexBindingDescriptions = bindings.data();
    vertex.vertexAttributeDescriptionCount = static_cast<std::uint32_t>(attributes.size());
    vertex.pVertexAttributeDescriptions = attributes.data();
    VkPipelineInputAssemblyStateCreateInfo assembly{
        VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPipelineViewportStateCreateInfo viewport{
        VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo raster{
        VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    // With culling off the winding does not matter, and mirrored shapes still show.
    raster.cullMode = VK_CULL_MODE_NONE;
    raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    raster.lineWidth = 1;
    VkPipelineMultisampleStateCreateInfo multisample{
        VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineColorBlendAttachmentState blend{};
    // Blends colour that is not premultiplied: red 1.0 at alpha 0.5 over 0.2 gives 1.0 * 0.5 + 0.2
    // * 0.5 = 0.6.
    blend.blendEnable = VK_TRUE;
    blend.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
    blend.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    blend.colorBlendOp = VK_BLEND_OP_ADD;
    // Alpha uses factor one: 0.5 over an empty target gives 0.5, where SRC_ALPHA would give 0.25
    // and make the result too transparent.
    blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    blend.alphaBlendOp = VK_BLEND_OP_ADD;
    blend.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                           VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    VkPipelineColorBlendStateCreateInfo blending{
        VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    blending.attachmentCount = 1;
    blending.pAttachments = &blend;
    VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dynamic.dynamicStateCount = 2;
    dynamic.pDynamicStates = dynamic_states;
    const VkFormat color_format = to_vk(d.target_format);
    VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
    rendering.colorAttachmentCount = 1;
    rendering.pColorAttachmentFormats = &color_format;

    VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    info.pNext = &rendering;
    info.stageCount = 2;
    info.pStages = stages;
    info.pVertexInputState = &vertex;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pColorBlendState = &blending;
    info.pDynamicState = &dynamic;
    info.layout = pipeline->layout->handle;
    if (auto r = vkCreateGraphicsPipelines(core->device, VK_NULL_HANDLE, 1, &info, nullptr,
                                           &pipeline->handle);
        r != VK_SUCCESS) {
      report_vk("create render pipeline " + d.label, r);
    }
    return pipeline;
  }

  // Hands out a command buffer that is already recording; submit() ends it. Null means the
  // allocation failed and was reported.
  VkCommandBuffer allocate_cb() {
    VkCommandBufferAllocateInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    info.commandPool = pool;
    info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    info.commandBufferCount = 1;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    if (auto r = vkAllocateCommandBuffers(core->device, &info, &cb); r != VK_SUCCESS) {
      report_vk("allocate command buffer", r);
      return VK_NULL_HANDLE;
    }
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(cb, &begin);
    return cb;
  }

  void free_cb(VkCommandBuffer cb) { vkFreeCommandBuffers(core->device, pool, 1, &cb); }

  std::unique_ptr<CommandEncoder> create_command_encoder(std::string_view) override {
    // A lost device still gives an encoder, without a command buffer, so callers need no null
    // check; the loss is reported when they begin a pass.
    return std::make_unique<VkEncoderObj>(*this, lost_.load() ? VK_NULL_HANDLE : allocate_cb());
  }

  void push_error_scope(ErrorFilter filter) override {
    std::lock_guard lock(mutex_);
    scopes_.emplace_back(filter, std::nullopt);
  }

  std::optional<GpuError> pop_error_scope() override {
    std::lock_guard lock(mutex_);
    // Pushes and pops must pair up like brackets; the result is the first error the innermost
    // scope caught, or none.
    if (scopes_.empty()) kelmora_common::fatal("popped an error scope that was never pushed");
    auto error = std::move(scopes_.back().second);
    scopes_.pop_back();
    return error;
  }

  void set_device_lost_callback(DeviceLostCallback callback) override {
    // A callback set after the loss is stored but not run, as mark_lost calls it just at the first
    // loss.
    std::lock_guard lock(mutex_);
    lost_callback_ = std::move(callback);
  }

  // Marks the device as lost so that later calls are refused; the Vulkan objects are freed when
  // their last references go.
  void destroy() override { mark_lost(DeviceLostReason::Destroyed, "Device was destroyed."); }
  bool is_lost() const override { return lost_.load(); }
  const Limits& limits() const override { return device_limits; }

  // Collects finished submissions, then runs the map callbacks that were waiting for them. With
  // `wait`, the timeout applies to the submissions one after the other: three in flight at 5000 ms
  // can take close to 15 s. True means that nothing is left in flight.
  bool poll(bool wait, std::uint32_t timeout_ms) override {
    // Writes that are still pending would not be covered by the wait, so they are submitted first.
    if (wait) flush_pending();
    const bool done = retire(wait, timeout_ms);
    run_maps();
    return done;
  }

  // The command buffer queue writes are recorded into until the next submission.
  VkCommandBuffer pending_cb() {
    // Created on first use, so a frame without queue writes submits no extra command buffer.
    if (!pending_.cb) pending_.cb = allocate_cb();
    return pending_.cb;
  }

  // Queues a copy into the buffer by way of a staging buffer, so the caller may reuse `data` as
  // soon as this returns. The copy runs ahead of the next submission, and so also ahead of
  // commands that were recorded earlier but not yet submitted. Empty data does nothing.
  void write_buffer(const std::shared_ptr<Buffer>& buffer_in, std::uint64_t offset,
                    std::span<const std::uint8_t> data) {
    if (refuse_when_lost("write buffer") || data.empty()) return;
    auto* buffer = static_cast<VkBufferObj*>(buffer_in.get());
    // A write may end exactly at the buffer's end: 64 bytes at offset 192 of a 256-byte buffer
    // fit.
    if (!buffer->is_valid || offset + data.size() > buffer->bytes) {
      report(ErrorKind::Validation, "write buffer: the write runs past the buffer");
      return;
    }
    auto staging = staging_buffer(data);
    VkCommandBuffer cb = pending_cb();
    if (!staging || !cb) return;
    VkBufferCopy copy{0, offset, data.size()};
    vkCmdCopyBuffer(cb, static_cast<VkBufferObj*>(staging.get())->buffer, buffer->buffer, 1, &copy);
    // Makes the copied bytes visible to whatever reads the buffer next; without it a draw could
    // read the old contents.
    VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT;
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0,
                         1, &barrier, 0, nullptr, 0, nullptr);
    // The staging buffer has no other owner, and the GPU reads it after this function has
    // returned.
    pending_.keep.push_back(staging);
    pending_.keep.push_back(buffer_in);
  }

  // Uploads a rectangle of 4-byte texels and leaves the texture ready for sampling.
  // `bytes_per_row` is the distance between row starts in `data`.
  void write_texture(const std::shared_ptr<Texture>& texture_in, std::uint32_t x, std::uint32_t y,
                     std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> data,
                     std::uint32_t bytes_per_row) {
    if (refuse_when_lost("write texture")) return;
    auto* texture = static_cast<VkTextureObj*>(texture_in.get());
    // The last row needs no padding: 10 x 3 texels at 256 bytes per row take 256 * 2 + 10 * 4 =
    // 552 bytes, not 768. The product is computed in 64 bits so it cannot overflow, and height 0
    // is handled apart so that height - 1 does not wrap.
    const std::uint64_t needed =
        height == 0 ? 0 : std::uint64_t{bytes_per_row} * (height - 1) + std::uint64_t{width} * 4;
    if (!texture->is_valid || width == 0 || height == 0 || x + width > texture->w ||
        y + height > texture->h || bytes_per_row < width * 4 || data.size() < needed) {
      report(ErrorKind::Validation, "write texture: the region " + std::to_string(width) + "x" +
                                        std::to_string(height) + " at " + std::to_string(x) + "," +
                                        std::to_string(y) +
                                        " does not fit the texture or the data");
      return;
    }
    auto staging = staging_buffer(data.first(static_cast<std::size_t>(needed)));
    VkCommandBuffer cb = pending_cb();
    if (!staging || !cb) return;
    // The tracked layout is the old layout here, not UNDEFINED, so texels outside the rectangle
    // keep their contents.
    transition(cb, *texture, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkBufferImageCopy copy{};
    // Vulkan counts the row length in texels, hence the division: 256 bytes are 64 texels.
    copy.bufferRowLength = bytes_per_row / 4;
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageOffset = {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), 0};
    copy.imageExtent = {width, height, 1};
    vkCmdCopyBufferToImage(cb, static_cast<VkBufferObj*>(staging.get())->buffer, texture->image,
                           VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
    transition(cb, *texture, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    pending_.keep.push_back(staging);
    pending_.keep.push_back(texture_in);
  }

  // Gives a filled, unmapped buffer to copy from. Null means it could not be made or mapped, and
  // create_buffer has reported why.
  std::shared_ptr<Buffer> staging_buffer(std::span<const std::uint8_t> data) {
    auto staging = create_buffer({"staging", data.size(), 0, true});
    auto range = staging->mapped_range();
    if (!staging->valid() || range.size() < data.size()) return nullptr;
    std::memcpy(range.data(), data.data(), data.size());
    staging->unmap();
    return staging;
  }

  // Ends the recorded command buffers and sends them in one vkQueueSubmit with a new fence. The
  // references of the batch move into an InFlight entry that holds them until the fence is
  // signalled. With nothing to run it returns without a submission. On a lost device or a failed
  // submit, the command buffers are freed at once and the references dropped.
  void submit(std::vector<Recorded> batch) {
    // Placed first, so the commands of the batch see the written data. The exchange also empties
    // pending_, and the next write starts a new command buffer.
    if (pending_.cb) batch.insert(batch.begin(), std::exchange(pending_, {}));
    std::vector<VkCommandBuffer> cbs;
    std::vector<VkSemaphore> waits, signals;
    std::vector<VkPipelineStageFlags> stages;
    InFlight flight;
    for (auto& r : batch) {
      if (!r.cb) continue;
      vkEndCommandBuffer(r.cb);
      cbs.push_back(r.cb);
      for (auto& w : r.waits) {
        waits.push_back(w->handle);
        stages.push_back(VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
        // A semaphore may not be destroyed while the GPU still waits on it.
        flight.keep.push_back(w);
      }
      for (auto& s : r.signals) {
        signals.push_back(s->handle);
        flight.keep.push_back(s);
      }
      for (auto& k : r.keep) flight.keep.push_back(std::move(k));
    }
    if (cbs.empty()) return;
    flight.cbs = cbs;
    if (lost_.load()) {
      for (auto cb : cbs) free_cb(cb);
      report(ErrorKind::DeviceLost, "submit: the device is lost");
      return;
    }
    VkFenceCreateInfo fence_info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    vkCreateFence(core->device, &fence_info, nullptr, &flight.fence);
    VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    info.waitSemaphoreCount = static_cast<std::uint32_t>(waits.size());
    info.pWaitSemaphores = waits.data();
    info.pWaitDstStageMask = stages.data();
    info.commandBufferCount = static_cast<std::uint32_t>(cbs.size());
    info.pCommandBuffers = cbs.data();
    info.signalSemaphoreCount = static_cast<std::uint32_t>(signals.size());
    info.pSignalSemaphores = signals.data();
    if (auto r = vkQueueSubmit(queue, 1, &info, flight.fence); r != VK_SUCCESS) {
      report_vk("submit", r);
      // Command buffers may not be freed while in use, so the device goes idle first.
      vkDeviceWaitIdle(core->device);
      for (auto cb : cbs) free_cb(cb);
      vkDestroyFence(core->device, flight.fence, nullptr);
      return;
    }
    // Serials start at 1 and rise with each accepted submission, so a completed_serial_ of 0 means
    // that none has finished.
    flight.serial = ++submitted_serial_;
    in_flight_.push_back(std::move(flight));
    retire(false, 0);
    // Bound the work in flight so per-frame buffers cannot pile up.
    while (in_flight_.size() > kMaxInFlight) retire_front(UINT64_MAX);
  }

  void flush_pending() {
    // An empty batch suffices, as submit() puts the pending commands in front of it.
    if (pending_.cb) submit({});
  }

  std::uint64_t submitted_serial() const { return submitted_serial_; }

 private:
  // Tries to retire the oldest submission; the list must not be empty. A timeout of 0 asks for the
  // fence's status without waiting, and false means the work is still running. Other results,
  // errors included, count as finished, so the list still drains after the device is lost.
  bool retire_front(std::uint64_t timeout_ns) {
    auto& front = in_flight_.front();
    const VkResult r = timeout_ns == 0
                           ? vkGetFenceStatus(core->device, front.fence)
                           : vkWaitForFences(core->device, 1, &front.fence, VK_TRUE, timeout_ns);
    if (r == VK_NOT_READY || r == VK_TIMEOUT) return false;
    if (r == VK_ERROR_DEVICE_LOST) mark_lost(DeviceLostReason::Unknown, "fence wait: device lost");
    for (auto cb : front.cbs) free_cb(cb);
    vkDestroyFence(core->device, front.fence, nullptr);
    // Submissions retire oldest first, so this also covers the serials below it.
    completed_serial_ = front.serial;
    in_flight_.pop_front();
    return true;
  }

  // Goes from the oldest on and stops at the first unfinished one, which keeps the completed
  // serial free of gaps. With `wait` and 0 ms it just asks for the status.
  bool retire(bool wait, std::uint32_t timeout_ms) {
    const std::uint64_t timeout_ns = wait ? std::uint64_t{timeout_ms} * 1'000'000 : 0;
    while (!in_flight_.empty()) {
      if (!retire_front(timeout_ns)) return false;
    }
    return true;
  }

  void queue_map(VkBufferObj& buffer) {
    // With submitted_serial_ at 7, the mapping is allowed once submission 7 has retired.
    buffer.map_serial = submitted_serial_;
    pending_maps_.push_back(buffer.weak_from_this());
  }

  void run_maps() {
    // The list is taken out first, because a callback may call map_read and add to pending_maps_
    // while this loop runs; such a request waits for the next poll.
    auto maps = std::move(pending_maps_);
    pending_maps_.clear();
    for (auto& entry : maps) {
      auto held = entry.lock();
      if (!held) continue;
      VkBufferObj& buffer = *held;
      if (buffer.map_serial > completed_serial_) {
        pending_maps_.push_back(entry);
        continue;
      }
      // The flag is cleared and the callback moved out before it is called, so that it may unmap
      // the buffer and ask for another mapping.
      buffer.map_pending = false;
      auto done = std::move(buffer.pending_map);
      void* ptr = nullptr;
      if (auto r = vkMapMemory(core->device, buffer.memory, 0, buffer.bytes, 0, &ptr);
          r != VK_SUCCESS) {
        done(vk_text(r));
        continue;
      }
      buffer.mapped = static_cast<std::uint8_t*>(ptr);
      done(std::nullopt);
    }
  }

  // Guards scopes_ and lost_callback_. The submission lists are used without a lock and belong to
  // the thread that records and submits.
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

void VkRenderPassObj::set_pipeline(const std::shared_ptr<RenderPipeline>& pipeline) {
  if (!recorded_.cb) return;
  // Stored even when its handle is null, so that later binds and draws are skipped instead of
  // using the pipeline set before.
  pipeline_ = std::static_pointer_cast<VkPipelineObj>(pipeline);
  if (!pipeline_->handle) return;
  vkCmdBindPipeline(recorded_.cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_->handle);
  recorded_.keep.push_back(pipeline);
}

void VkRenderPassObj::set_bind_group(std::uint32_t index, const std::shared_ptr<BindGroup>& group) {
  // Needs a pipeline first, as the set is bound against its layout; called earlier, it does
  // nothing and reports nothing.
  if (!recorded_.cb || !pipeline_ || !pipeline_->handle) return;
  auto* g = static_cast<VkBindGroupObj*>(group.get());
  if (!g->set) return;
  vkCmdBindDescriptorSets(recorded_.cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_->layout->handle,
                          index, 1, &g->set, 0, nullptr);
  recorded_.keep.push_back(group);
}

void VkRenderPassObj::set_vertex_buffer(std::uint32_t slot, const std::shared_ptr<Buffer>& buffer) {
  auto* b = static_cast<VkBufferObj*>(buffer.get());
  if (!recorded_.cb || !b->buffer) return;
  VkDeviceSize offset = 0;
  vkCmdBindVertexBuffers(recorded_.cb, slot, 1, &b->buffer, &offset);
  recorded_.keep.push_back(buffer);
}

void VkRenderPassObj::set_index_buffer_u16(const std::shared_ptr<Buffer>& buffer) {
  auto* b = static_cast<VkBufferObj*>(buffer.get());
  if (!recorded_.cb || !b->buffer) return;
  vkCmdBindIndexBuffer(recorded_.cb, b->buffer, 0, VK_INDEX_TYPE_UINT16);
  recorded_.keep.push_back(buffer);
}

void VkRenderPassObj::set_scissor(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                  std::uint32_t height) {
  if (!recorded_.cb) return;
  // A rectangle that is empty or starts outside the target is reported, and the previous scissor
  // stays in force.
  if (x >= width_ || y >= height_ || width == 0 || height == 0) {
    device_.report(ErrorKind::Validation, "set scissor: the rectangle lies outside the target");
    return;
  }
  // The size is cut to the target: x 90 with width 20 in a target 100 wide gives width 10. The
  // check above ensures x < width_, so the subtraction cannot wrap.
  VkRect2D rect{{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)},
                {std::min(width, width_ - x), std::min(height, height_ - y)}};
  vkCmdSetScissor(recorded_.cb, 0, 1, &rect);
}

void VkRenderPassObj::draw_indexed(std::uint32_t index_count, std::uint32_t first_instance,
                                   std::uint32_t instance_count) {
  // A draw without a usable pipeline or without instances records nothing. first_instance shifts
  // where per-instance data is read, so several draws can share one instance buffer.
  if (!recorded_.cb || !pipeline_ || !pipeline_->handle || instance_count == 0) return;
  vkCmdDrawIndexed(recorded_.cb, index_count, instance_count, 0, 0, first_instance);
}

void VkRenderPassObj::end() {
  if (ended_) return;
  // Makes a second end() do nothing, as a pass may be closed just once.
  ended_ = true;
  if (recorded_.cb) vkCmdEndRendering(recorded_.cb);
}

VkEncoderObj::~VkEncoderObj() {
  // finish() leaves cb null, so this frees a command buffer just when the encoder was dropped
  // unfinished.
  if (recorded_.cb) device_.free_cb(recorded_.cb);
}

// Moves a swap-chain image's acquire semaphore into this recording. One signal satisfies a single
// wait, so it is taken off the texture and a later use does not wait again.
void VkEncoderObj::take_wait(VkTextureObj& texture) {
  if (texture.pending_wait) {
    recorded_.waits.push_back(std::static_pointer_cast<SemaphoreObj>(texture.pending_wait));
    texture.pending_wait.reset();
  }
}

// Opens a pass that clears the target and covers it entirely. The returned pass is non-null even
// after an error. It writes into this encoder's recording, so it has to be ended before finish()
// moves that recording out.
std::unique_ptr<RenderPass> VkEncoderObj::begin_render_pass(const std::shared_ptr<Texture>& target,
                                                            Color clear) {
  auto* texture = static_cast<VkTextureObj*>(target.get());
  auto pass = std::make_unique<VkRenderPassObj>(recorded_, device_, texture->w, texture->h);
  if (device_.refuse_when_lost("begin render pass")) return pass;
  if (!recorded_.cb || !texture->is_valid) {
    device_.report(ErrorKind::Validation, "begin render pass: the target is not valid");
    return pass;
  }
  take_wait(*texture);
  // The pass clears the whole target, so what was there before does not matter.
  texture->layout = VK_IMAGE_LAYOUT_UNDEFINED;
  transition(recorded_.cb, *texture, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  VkRenderingAttachmentInfo color{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  color.imageView = texture->view;
  color.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  color.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  color.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  color.clearValue.color = {{static_cast<float>(clear.r), static_cast<float>(clear.g),
                             static_cast<float>(clear.b), static_cast<float>(clear.a)}};
  VkRenderingInfo info{VK_STRUCTURE_TYPE_RENDERING_INFO};
  info.renderArea = {{0, 0}, {texture->w, texture->h}};
  info.layerCount = 1;
  info.colorAttachmentCount = 1;
  info.pColorAttachments = &color;
  vkCmdBeginRendering(recorded_.cb, &info);
  VkViewport viewport{0, 0, static_cast<float>(texture->w), static_cast<float>(texture->h), 0, 1};
  // Pipelines leave viewport and scissor dynamic, so both must be set before a draw; set_scissor
  // may narrow the second later.
  vkCmdSetViewport(recorded_.cb, 0, 1, &viewport);
  VkRect2D scissor{{0, 0}, {texture->w, texture->h}};
  vkCmdSetScissor(recorded_.cb, 0, 1, &scissor);
  recorded_.keep.push_back(target);
  return pass;
}

// Copies a whole texture into a buffer for reading back. Once the commands are submitted, map_read
// on the buffer and a poll() give access to the pixels. The texture stays in the transfer-source
// layout until its next transition.
void VkEncoderObj::copy_texture_to_buffer(const std::shared_ptr<Texture>& source,
                                          const std::shared_ptr<Buffer>& destination,
                                          std::uint32_t bytes_per_row) {
  auto* texture = static_cast<VkTextureObj*>(source.get());
  auto* buffer = static_cast<VkBufferObj*>(destination.get());
  if (!recorded_.cb) return;
  // Rows must be a multiple of 256 bytes apart, WebGPU's rule for such copies: a texture 100 wide
  // needs 400 bytes a row and so 512. The buffer must hold full rows, the last one included: 50
  // rows take 25600 bytes.
  if (!texture->is_valid || !buffer->is_valid || bytes_per_row % 256 != 0 ||
      bytes_per_row < texture->w * 4 || std::uint64_t{bytes_per_row} * texture->h > buffer->bytes) {
    device_.report(ErrorKind::Validation, "copy texture to buffer: the buffer does not fit");
    return;
  }
  take_wait(*texture);
  transition(recorded_.cb, *texture, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  VkBufferImageCopy copy{};
  copy.bufferRowLength = bytes_per_row / 4;
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = {texture->w, texture->h, 1};
  vkCmdCopyImageToBuffer(recorded_.cb, texture->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                         buffer->buffer, 1, &copy);
  recorded_.keep.push_back(source);
  recorded_.keep.push_back(destination);
}

std::unique_ptr<CommandBuffer> VkEncoderObj::finish() {
  auto out = std::make_unique<VkCommandBufferObj>();
  out->recorded = std::exchange(recorded_, {});
  // Holds a plain pointer, so the command buffer must be dropped or submitted before the device
  // goes.
  out->free_unsubmitted = [this_device = &device_](VkCommandBuffer cb) {
    this_device->free_cb(cb);
  };
  return out;
}

class VkQueueObj final : public Queue {
 public:
  // The queue owns a reference to the device, so the device lives at least as long as its queue;
  // the device holds none back, which avoids a cycle.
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
    // Takes the recording out, so that destroying `commands` on return does not free a command
    // buffer the GPU is using.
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
  // The first queue family with graphics support. When it is empty the adapter is still listed,
  // but request_device refuses it.
  std::optional<std::uint32_t> graphics_family;
  std::uint32_t api_version = 0;
  bool has_swapchain = false;

  const AdapterInfo& info() const override { return adapter_info; }
  const Limits& limits() const override { return adapter_limits; }

  // Creates the logical device with one queue and a command pool. The adapter is checked first, so
  // an unsuitable one gives a readable error. Unlike failures of objects made on the device, a
  // failure here comes back as the result, since there is no error scope yet.
  Result<std::pair<std::shared_ptr<Device>, std::shared_ptr<Queue>>> request_device(
      const DeviceDescriptor& descriptor) override {
    if (!graphics_family) return std::unexpected(Error("request device", "no graphics queue"));
    // Passes and pipelines here use dynamic rendering, which is part of core Vulkan since 1.3.
    if (api_version < VK_API_VERSION_1_3) {
      return std::unexpected(Error("request device", "Vulkan 1.3 (dynamic rendering) is missing"));
    }
    const float priority = 1;
    VkDeviceQueueCreateInfo queue_info{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    queue_info.queueFamilyIndex = *graphics_family;
    queue_info.queueCount = 1;
    queue_info.pQueuePriorities = &priority;
    VkPhysicalDeviceVulkan13Features features13{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
    features13.dynamicRendering = VK_TRUE;
    std::vector<const char*> extensions;
    // Left out where it is not offered, so such an adapter can still draw to offscreen surfaces.
    if (has_swapchain) extensions.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
    VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    info.pNext = &features13;
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &queue_info;
    info.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();
    auto core = std::make_shared<DeviceCore>();
    core->instance = instance;
    core->physical = physical;
    vkGetPhysicalDeviceMemoryProperties(physical, &core->memory);
    if (auto r = vkCreateDevice(physical, &info, nullptr, &core->device); r != VK_SUCCESS) {
      return std::unexpected(Error("request device", vk_text(r)));
    }
    auto device = std::make_shared<VkDeviceObj>();
    device->core = core;
    device->queue_family = *graphics_family;
    vkGetDeviceQueue(core->device, *graphics_family, 0, &device->queue);
    VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    pool_info.queueFamilyIndex = *graphics_family;
    pool_info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    if (auto r = vkCreateCommandPool(core->device, &pool_info, nullptr, &device->pool);
        r != VK_SUCCESS) {
      return std::unexpected(Error("create command pool", vk_text(r)));
    }
    const Limits& wanted = descriptor.required_limits;
    // A requested limit of 0 means no request and takes the adapter's: on an adapter with 16384, a
    // request for 8192 gives 8192 and one for 0 gives 16384.
    device->device_limits = {
        wanted.max_texture_dimension_1d ? wanted.max_texture_dimension_1d
                                        : adapter_limits.max_texture_dimension_1d,
        wanted.max_texture_dimension_2d ? wanted.max_texture_dimension_2d
                                        : adapter_limits.max_texture_dimension_2d,
        wanted.max_texture_dimension_3d ? wanted.max_texture_dimension_3d
                                        : adapter_limits.max_texture_dimension_3d};
    auto queue = std::make_shared<VkQueueObj>(device);
    return std::pair<std::shared_ptr<Device>, std::shared_ptr<Queue>>{device, queue};
  }
};

// The part both surface kinds share: the texture last handed out and forced answers.
class SurfaceBase : public Surface {
 public:
  // Makes the next `count` calls of get_current_texture answer `status` without a texture, for
  // both kinds of surface; a count of 0 or less forces nothing.
  void force_status(SurfaceStatus status, int count) override {
    forced_status_ = status;
    forced_count_ = count;
  }
  int configure_count() const override { return configure_count_; }

 protected:
  std::optional<SurfaceTexture> forced() {
    if (forced_count_ <= 0) return std::nullopt;
    --forced_count_;
    return SurfaceTexture{forced_status_, nullptr};
  }
  SurfaceStatus forced_status_ = SurfaceStatus::Success;
  int forced_count_ = 0;
  int configure_count_ = 0;
};

// Checks a size against the surface's range and the device's texture limit. Size 0 is refused even
// where the surface's minimum is 0. The message names the tighter upper bound: 16384 from the
// surface and 8192 from the device give 8192.
bool validate_configuration(VkDeviceObj& device, const SurfaceConfiguration& config,
                            VkExtent2D min_extent, VkExtent2D max_extent) {
  if (config.width == 0 || config.height == 0 || config.width < min_extent.width ||
      config.height < min_extent.height || config.width > max_extent.width ||
      config.height > max_extent.height ||
      config.width > device.device_limits.max_texture_dimension_2d ||
      config.height > device.device_limits.max_texture_dimension_2d) {
    device.report(
        ErrorKind::Validation,
        "surface size " + std::to_string(config.width) + "x" + std::to_string(config.height) +
            " is outside the supported range " + std::to_string(min_extent.width) + "x" +
            std::to_string(min_extent.height) + " to " +
            std::to_string(
                std::min(max_extent.width, device.device_limits.max_texture_dimension_2d)) +
            "x" +
            std::to_string(
                std::min(max_extent.height, device.device_limits.max_texture_dimension_2d)));
    return false;
  }
  return true;
}

// Draws without a window: two plain textures take turns as the images of a swap chain would, and
// present() just lets the next one be handed out.
class OffscreenSurface final : public SurfaceBase {
 public:
  bool supports_adapter(const Adapter&) override { return true; }
  SurfaceCapabilities capabilities(const Adapter&) override {
    return {{TextureFormat::Bgra8UnormSrgb, TextureFormat::Bgra8Unorm, TextureFormat::Rgba8Unorm,
             TextureFormat::Rgba8UnormSrgb},
            {PresentMode::Fifo, PresentMode::Immediate},
            {CompositeAlphaMode::Opaque, CompositeAlphaMode::PreMultiplied},
            texture_usage::kRenderAttachment | texture_usage::kCopySrc};
  }
  std::optional<SurfaceConfiguration> default_configuration(const Adapter&, std::uint32_t width,
                                                            std::uint32_t height) override {
    SurfaceConfiguration config;
    config.format = TextureFormat::Bgra8UnormSrgb;
    config.width = width;
    config.height = height;
    config.present_mode = PresentMode::Fifo;
    config.alpha_mode = CompositeAlphaMode::Auto;
    return config;
  }
  void configure(const std::shared_ptr<Device>& device_in,
                 const SurfaceConfiguration& config) override {
    auto device = std::static_pointer_cast<VkDeviceObj>(device_in);
    if (device->refuse_when_lost("configure surface")) return;
    if (!validate_configuration(*device, config, {1, 1}, {16384, 16384})) return;
    std::vector<std::shared_ptr<Texture>> textures;
    // Built aside and taken over once both are valid, so a failed configure leaves the former
    // textures in place.
    for (int i = 0; i < 2; ++i) {
      auto texture =
          device->create_texture({"Offscreen surface texture", config.width, config.height,
                                  config.format, config.usage | texture_usage::kRenderAttachment});
      if (!texture->valid()) return;
      textures.push_back(std::move(texture));
    }
    textures_ = std::move(textures);
    handed_out_.reset();
    ++configure_count_;
  }
  SurfaceTexture get_current_texture() override {
    if (auto f = forced()) return *f;
    if (textures_.empty()) return {SurfaceStatus::Validation, nullptr};
    // Repeated calls before present() give the same texture. The index advances before use:
    // starting from 0, the first texture handed out is index 1, then 0, then 1 again.
    if (!handed_out_) {
      next_ = (next_ + 1) % textures_.size();
      handed_out_ = textures_[next_];
    }
    return {SurfaceStatus::Success, handed_out_};
  }
  void present() override { handed_out_.reset(); }

 private:
  std::vector<std::shared_ptr<Texture>> textures_;
  std::shared_ptr<Texture> handed_out_;
  std::size_t next_ = 0;
};

// Shows frames through a swap chain. After configure(), a frame runs get_current_texture, render,
// submit, present. At most one image is held at a time. Its acquire semaphore travels with the
// texture to the first submission that uses it, and a second semaphore, one per image, makes the
// presentation wait for the drawing.
class SwapchainSurface final : public SurfaceBase {
 public:
  SwapchainSurface(std::shared_ptr<InstanceCore> instance, VkSurfaceKHR surface)
      : instance_(std::move(instance)), surface_(surface) {}
  ~SwapchainSurface() override {
    // The swap chain has to be gone before its surface, and the surface before the instance, which
    // instance_ keeps alive.
    release_swapchain();
    vkDestroySurfaceKHR(instance_->instance, surface_, nullptr);
  }

  bool supports_adapter(const Adapter& adapter_in) override {
    const auto& adapter = static_cast<const VkAdapterObj&>(adapter_in);
    // The same queue draws and presents, so the adapter needs a graphics family and the swap-chain
    // extension before the surface is asked about that family.
    if (!adapter.graphics_family || !adapter.has_swapchain) return false;
    VkBool32 supported = VK_FALSE;
    vkGetPhysicalDeviceSurfaceSupportKHR(adapter.physical, *adapter.graphics_family, surface_,
                                         &supported);
    return supported == VK_TRUE;
  }

  SurfaceCapabilities capabilities(const Adapter& adapter_in) override {
    const auto& adapter = static_cast<const VkAdapterObj&>(adapter_in);
    SurfaceCapabilities caps;
    VkSurfaceCapabilitiesKHR vk_caps;
    if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(adapter.physical, surface_, &vk_caps) !=
        VK_SUCCESS) {
      return caps;
    }
    std::uint32_t count = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(adapter.physical, surface_, &count, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(count);
    vkGetPhysicalDeviceSurfaceFormatsKHR(adapter.physical, surface_, &count, formats.data());
    for (const auto& f : formats) {
      // configure() creates the swap chain in this colour space, so formats paired with another
      // one are not offered.
      if (f.colorSpace != VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) continue;
      if (auto format = from_vk(f.format); format != TextureFormat::Undefined) {
        caps.formats.push_back(format);
      }
    }
    count = 0;
    vkGetPhysicalDeviceSurfacePresentModesKHR(adapter.physical, surface_, &count, nullptr);
    std::vector<VkPresentModeKHR> modes(count);
    vkGetPhysicalDeviceSurfacePresentModesKHR(adapter.physical, surface_, &count, modes.data());
    for (auto m : modes) {
      if (m == VK_PRESENT_MODE_FIFO_KHR) caps.present_modes.push_back(PresentMode::Fifo);
      if (m == VK_PRESENT_MODE_IMMEDIATE_KHR) caps.present_modes.push_back(PresentMode::Immediate);
      if (m == VK_PRESENT_MODE_MAILBOX_KHR) caps.present_modes.push_back(PresentMode::Mailbox);
    }
    const auto alpha = vk_caps.supportedCompositeAlpha;
    if (alpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)
      caps.alpha_modes.push_back(CompositeAlphaMode::Opaque);
    if (alpha & VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR) {
      caps.alpha_modes.push_back(CompositeAlphaMode::PreMultiplied);
    }
    if (alpha & VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR) {
      caps.alpha_modes.push_back(CompositeAlphaMode::PostMultiplied);
    }
    if (alpha & VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR)
      caps.alpha_modes.push_back(CompositeAlphaMode::Inherit);
    caps.usages = from_vk_image_usage(vk_caps.supportedUsageFlags);
    return caps;
  }

  std::optional<SurfaceConfiguration> default_configuration(const Adapter& adapter,
                                                            std::uint32_t width,
                                                            std::uint32_t height) override {
    if (!supports_adapter(adapter)) return std::nullopt;
    auto caps = capabilities(adapter);
    if (caps.formats.empty()) return std::nullopt;
    SurfaceConfiguration config;
    config.format = caps.formats.front();
    config.width = width;
    config.height = height;
    config.present_mode = PresentMode::Fifo;
    config.alpha_mode = CompositeAlphaMode::Auto;
    return config;
  }

  // Replaces the swap chain. The checks come before anything is released, so a refused
  // configuration leaves the current chain in use. Then it waits for running work, creates the new
  // chain from the old, releases the old and takes over the new images. This is also what ends the
  // out-of-date state.
  void configure(const std::shared_ptr<Device>& device_in,
                 const SurfaceConfiguration& config) override {
    auto device = std::static_pointer_cast<VkDeviceObj>(device_in);
    if (device->refuse_when_lost("configure surface")) return;
    VkSurfaceCapabilitiesKHR caps;
    if (auto r = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device->core->physical, surface_, &caps);
        r != VK_SUCCESS) {
      device->report_vk("configure surface", r);
      return;
    }
    if (!validate_configuration(*device, config, caps.minImageExtent, caps.maxImageExtent)) return;
    const VkImageUsageFlags usage = to_vk_image_usage(config.usage);
    // True when a requested bit is missing from the offer: asking for copy source and attachment
    // where just attachment is offered is refused.
    if ((usage & caps.supportedUsageFlags) != usage) {
      device->report(ErrorKind::Validation, "configure surface: a requested usage is not offered");
      return;
    }
    const auto alpha = composite_alpha(config.alpha_mode, caps.supportedCompositeAlpha);
    if (!alpha) {
      device->report(ErrorKind::Validation, "configure surface: the alpha mode is not offered");
      return;
    }
    // One image more than the desired latency: a latency of 2 with a surface minimum of 2 gives
    // max(2, 3) = 3. A maxImageCount of 0 means there is no upper limit, so it must not be applied
    // as one.
    std::uint32_t image_count =
        std::max(caps.minImageCount, config.desired_maximum_frame_latency + 1);
    if (caps.maxImageCount != 0) image_count = std::min(image_count, caps.maxImageCount);

    // The old swap chain's images may still be in use.
    device->poll(true, 5000);
    VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    info.surface = surface_;
    info.minImageCount = image_count;
    info.imageFormat = to_vk(config.format);
    info.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    info.imageExtent = {config.width, config.height};
    info.imageArrayLayers = 1;
    info.imageUsage = usage;
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.preTransform = caps.currentTransform;
    info.compositeAlpha = *alpha;
    info.presentMode = present_mode(device->core->physical, config.present_mode);
    info.clipped = VK_TRUE;
    // Naming the old chain lets the driver reuse its resources; it is null at the first configure.
    // The old chain is retired by this but still has to be destroyed.
    info.oldSwapchain = swapchain_;
    VkSwapchainKHR created = VK_NULL_HANDLE;
    if (auto r = vkCreateSwapchainKHR(device->core->device, &info, nullptr, &created);
        r != VK_SUCCESS) {
      device->report_vk("create swap chain", r);
      return;
    }
    // The old chain is released through the device it was made on, so device_ is replaced
    // afterwards.
    release_swapchain();
    device_ = device;
    swapchain_ = created;
    std::uint32_t count = 0;
    vkGetSwapchainImagesKHR(device->core->device, swapchain_, &count, nullptr);
    std::vector<VkImage> images(count);
    vkGetSwapchainImagesKHR(device->core->device, swapchain_, &count, images.data());
    for (auto image : images) {
      auto texture = std::make_shared<VkTextureObj>();
      texture->core = device->core;
      texture->image = image;
      texture->owned = false;
      texture->w = config.width;
      texture->h = config.height;
      texture->fmt = config.format;
      if (!device->make_view(*texture)) return;
      texture->is_valid = true;
      images_.push_back(texture);
      // Index i of both lists belongs to swap-chain image i. The semaphore is per image, not per
      // frame: once an image is acquired again, its former presentation has finished waiting on
      // it.
      present_semaphores_.push_back(make_semaphore(device->core));
    }
    ++configure_count_;
  }

  // Gives the image to draw into. Until present() is called, repeated calls return the image
  // already held, so a frame does not acquire twice. Outdated asks the caller to configure again;
  // the failure statuses come without a texture.
  SurfaceTexture get_current_texture() override {
    if (auto f = forced()) return *f;
    if (!swapchain_ || !device_) return {SurfaceStatus::Validation, nullptr};
    // Remembered from present(), and in force until configure() has made a new chain.
    if (out_of_date_) return {SurfaceStatus::Outdated, nullptr};
    if (held_) return {SurfaceStatus::Success, images_[*held_]};
    auto semaphore = make_semaphore(device_->core);
    if (!semaphore) return {SurfaceStatus::Validation, nullptr};
    std::uint32_t index = 0;
    // The call can return before the image is free to write. The semaphore is signalled when it
    // is, so the first submission that touches the image has to wait on it.
    const VkResult r = vkAcquireNextImageKHR(device_->core->device, swapchain_, kAcquireTimeoutNs,
                                             semaphore->handle, VK_NULL_HANDLE, &index);
    switch (r) {
      case VK_SUCCESS:
      // A suboptimal acquire still delivers an image, so it is held and handed out, and the status
      // tells the caller to configure when convenient.
      case VK_SUBOPTIMAL_KHR: {
        held_ = index;
        auto& texture = *images_[index];
        texture.pending_wait = semaphore;
        // The old contents are not needed, and UNDEFINED is accepted as the old layout whatever
        // state the image was left in.
        texture.layout = VK_IMAGE_LAYOUT_UNDEFINED;
        return {r == VK_SUCCESS ? SurfaceStatus::Success : SurfaceStatus::Suboptimal,
                images_[index]};
      }
      case VK_TIMEOUT:
      case VK_NOT_READY:
        return {SurfaceStatus::Timeout, nullptr};
      case VK_ERROR_OUT_OF_DATE_KHR:
        return {SurfaceStatus::Outdated, nullptr};
      case VK_ERROR_SURFACE_LOST_KHR:
        return {SurfaceStatus::Lost, nullptr};
      case VK_ERROR_DEVICE_LOST:
        device_->mark_lost(DeviceLostReason::Unknown, "acquire: device lost");
        return {SurfaceStatus::Lost, nullptr};
      default:
        return {SurfaceStatus::Validation, nullptr};
    }
  }

  // Adds a small submission that brings the held image into the present layout and signals its
  // semaphore, then queues a presentation that waits on that semaphore. The drawing must have been
  // submitted before. Without a held image it does nothing.
  void present() override {
    if (!held_ || !device_) return;
    const std::uint32_t index = *held_;
    held_.reset();
    auto& texture = *images_[index];
    Recorded recorded;
    recorded.cb = device_->allocate_cb();
    if (!recorded.cb) return;
    // Still set when no earlier commands used the image; this submission then has to wait for the
    // acquisition itself.
    if (texture.pending_wait) {
      recorded.waits.push_back(std::static_pointer_cast<SemaphoreObj>(texture.pending_wait));
      texture.pending_wait.reset();
    }
    if (texture.layout == VK_IMAGE_LAYOUT_UNDEFINED) {
      transition(recorded.cb, texture, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    }
    transition(recorded.cb, texture, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
    recorded.signals.push_back(present_semaphores_[index]);
    std::vector<Recorded> batch;
    batch.push_back(std::move(recorded));
    device_->submit(std::move(batch));
    VkPresentInfoKHR info{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    info.waitSemaphoreCount = 1;
    info.pWaitSemaphores = &present_semaphores_[index]->handle;
    info.swapchainCount = 1;
    info.pSwapchains = &swapchain_;
    info.pImageIndices = &index;
    const VkResult r = vkQueuePresentKHR(device_->queue, &info);
    // Not reported as an error: a window resize commonly causes it, and the flag makes the next
    // get_current_texture answer Outdated.
    if (r == VK_ERROR_OUT_OF_DATE_KHR) {
      out_of_date_ = true;
    } else if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR) {
      device_->report_vk("present", r);
    }
  }

 private:
  // A named mode is taken or refused, without a substitute. Auto takes the first one offered in
  // the order opaque, inherit, premultiplied, postmultiplied: with premultiplied and inherit
  // offered, it gives inherit.
  static std::optional<VkCompositeAlphaFlagBitsKHR> composite_alpha(
      CompositeAlphaMode mode, VkCompositeAlphaFlagsKHR offered) {
    auto offer =
        [&](VkCompositeAlphaFlagBitsKHR bit) -> std::optional<VkCompositeAlphaFlagBitsKHR> {
      if (offered & bit) return bit;
      return std::nullopt;
    };
    switch (mode) {
      case CompositeAlphaMode::Opaque:
        return offer(VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR);
      case CompositeAlphaMode::PreMultiplied:
        return offer(VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR);
      case CompositeAlphaMode::PostMultiplied:
        return offer(VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR);
      case CompositeAlphaMode::Inherit:
        return offer(VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR);
      case CompositeAlphaMode::Auto:
        break;
    }
    for (auto bit :
         {VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR, VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR,
          VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR, VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR}) {
      if (offered & bit) return bit;
    }
    return std::nullopt;
  }

  // Picks a mode the surface has. Immediate and AutoNoVsync try immediate, then mailbox, then
  // FIFO; Mailbox falls back to FIFO. FIFO is returned without a check because Vulkan requires
  // surfaces to support it.
  VkPresentModeKHR present_mode(VkPhysicalDevice physical, PresentMode mode) {
    std::uint32_t count = 0;
    vkGetPhysicalDeviceSurfacePresentModesKHR(physical, surface_, &count, nullptr);
    std::vector<VkPresentModeKHR> modes(count);
    vkGetPhysicalDeviceSurfacePresentModesKHR(physical, surface_, &count, modes.data());
    auto has = [&](VkPresentModeKHR m) {
      return std::find(modes.begin(), modes.end(), m) != modes.end();
    };
    switch (mode) {
      case PresentMode::AutoNoVsync:
      case PresentMode::Immediate:
        if (has(VK_PRESENT_MODE_IMMEDIATE_KHR)) return VK_PRESENT_MODE_IMMEDIATE_KHR;
        if (has(VK_PRESENT_MODE_MAILBOX_KHR)) return VK_PRESENT_MODE_MAILBOX_KHR;
        break;
      case PresentMode::Mailbox:
        if (has(VK_PRESENT_MODE_MAILBOX_KHR)) return VK_PRESENT_MODE_MAILBOX_KHR;
        break;
      case PresentMode::AutoVsync:
      case PresentMode::Fifo:
        break;
    }
    return VK_PRESENT_MODE_FIFO_KHR;
  }

  // Takes the swap chain down in order: hand back a held image, wait for the submissions, then
  // drop views and semaphores, and destroy the chain last. Before the first configure there is
  // nothing to do.
  void release_swapchain() {
    if (!swapchain_ || !device_) return;
    if (held_) present();
    device_->poll(true, 5000);
    // Fences cover submissions but not the presentation, which may still be waiting on a semaphore
    // that is about to be destroyed.
    vkDeviceWaitIdle(device_->core->device);
    images_.clear();
    present_semaphores_.clear();
    vkDestroySwapchainKHR(device_->core->device, swapchain_, nullptr);
    swapchain_ = VK_NULL_HANDLE;
    out_of_date_ = false;
  }

  std::shared_ptr<InstanceCore> instance_;
  VkSurfaceKHR surface_;
  std::shared_ptr<VkDeviceObj> device_;
  VkSwapchainKHR swapchain_ = VK_NULL_HANDLE;
  std::vector<std::shared_ptr<VkTextureObj>> images_;
  std::vector<std::shared_ptr<SemaphoreObj>> present_semaphores_;
  std::optional<std::uint32_t> held_;
  bool out_of_date_ = false;
};

DeviceType device_type_of(VkPhysicalDeviceType type) {
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
      return DeviceType::IntegratedGpu;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
      return DeviceType::DiscreteGpu;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
      return DeviceType::VirtualGpu;
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
      return DeviceType::Cpu;
    default:
      return DeviceType::Other;
  }
}

class VkInstanceObj final : public Instance {
 public:
  explicit VkInstanceObj(std::shared_ptr<InstanceCore> core) : core_(std::move(core)) {}

  // Lists the physical devices with their properties, without creating anything on them.
  // Unsuitable ones are listed too; request_device refuses them.
  std::vector<std::shared_ptr<Adapter>> enumerate_adapters() override {
    std::uint32_t count = 0;
    vkEnumeratePhysicalDevices(core_->instance, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    vkEnumeratePhysicalDevices(core_->instance, &count, devices.data());
    std::vector<std::shared_ptr<Adapter>> adapters;
    for (auto physical : devices) {
      auto adapter = std::make_shared<VkAdapterObj>();
      adapter->instance = core_;
      adapter->physical = physical;
      // Chained into the properties query, which fills both structures at once; this one supplies
      // the driver's name and version text.
      VkPhysicalDeviceDriverProperties driver{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES};
      VkPhysicalDeviceProperties2 props{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &driver};
      vkGetPhysicalDeviceProperties2(physical, &props);
      adapter->api_version = props.properties.apiVersion;
      adapter->adapter_info = {props.properties.deviceName, driver.driverName, driver.driverInfo,
                               device_type_of(props.properties.deviceType), Backend::Vulkan};
      adapter->adapter_limits = {props.properties.limits.maxImageDimension1D,
                                 props.properties.limits.maxImageDimension2D,
                                 props.properties.limits.maxImageDimension3D};
      std::uint32_t families = 0;
      vkGetPhysicalDeviceQueueFamilyProperties(physical, &families, nullptr);
      std::vector<VkQueueFamilyProperties> family_props(families);
      vkGetPhysicalDeviceQueueFamilyProperties(physical, &families, family_props.data());
      for (std::uint32_t i = 0; i < families; ++i) {
        if (family_props[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
          adapter->graphics_family = i;
          break;
        }
      }
      std::uint32_t ext_count = 0;
      vkEnumerateDeviceExtensionProperties(physical, nullptr, &ext_count, nullptr);
      std::vector<VkExtensionProperties> exts(ext_count);
      vkEnumerateDeviceExtensionProperties(physical, nullptr, &ext_count, exts.data());
      for (const auto& e : exts) {
        if (std::strcmp(e.extensionName, VK_KHR_SWAPCHAIN_EXTENSION_NAME) == 0) {
          adapter->has_swapchain = true;
        }
      }
      adapters.push_back(std::move(adapter));
    }
    return adapters;
  }

  // Makes a surface for an X11 window id. The display is opened at first use if create_instance
  // was given none, and later surfaces share it.
  Result<std::unique_ptr<Surface>> create_x11_surface(std::uint64_t window) override {
    if (!core_->xlib) return std::unexpected(Error("create surface", "no X11 surface support"));
    if (!core_->display) {
      core_->display = x11::open_display();
      // Set just when opening succeeded, so a null display is not closed later and the next call
      // tries again.
      core_->own_display = core_->display != nullptr;
    }
    if (!core_->display) return std::unexpected(Error("create surface", "no X display"));
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    if (auto r = x11::create_surface(core_->instance, core_->display, window, &surface);
        r != VK_SUCCESS) {
      return std::unexpected(Error("create surface", vk_text(r)));
    }
    return std::make_unique<SwapchainSurface>(core_, surface);
  }

  std::unique_ptr<Surface> create_offscreen_surface() override {
    return std::make_unique<OffscreenSurface>();
  }

  bool validation_enabled() const override { return core_->validation; }

 private:
  std::shared_ptr<InstanceCore> core_;
};

// Naming a layer that is not installed makes vkCreateInstance fail, hence the check beforehand.
bool has_layer(const char* name) {
  std::uint32_t count = 0;
  vkEnumerateInstanceLayerProperties(&count, nullptr);
  std::vector<VkLayerProperties> layers(count);
  vkEnumerateInstanceLayerProperties(&count, layers.data());
  return std::any_of(layers.begin(), layers.end(), [&](const VkLayerProperties& l) {
    return std::strcmp(l.layerName, name) == 0;
  });
}

std::vector<std::string> instance_extensions() {
  std::uint32_t count = 0;
  vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
  std::vector<VkExtensionProperties> props(count);
  vkEnumerateInstanceExtensionProperties(nullptr, &count, props.data());
  std::vector<std::string> names;
  for (const auto& p : props) names.emplace_back(p.extensionName);
  return names;
}

}  // namespace

namespace {

// Names of dense enums, by value.
template <typename Enum, std::size_t N>
std::string_view name_in(const std::array<std::string_view, N>& names, Enum value) {
  const auto index = static_cast<std::size_t>(value);
  return index < N ? names[index] : "Unknown";
}

}  // namespace

std::string_view name_of(Backend backend) {
  static constexpr std::array<std::string_view, 6> kNames = {"Noop", "Vulkan", "Metal",
                                                             "Dx12", "Gl",     "BrowserWebGpu"};
  return name_in(kNames, backend);
}

std::string_view name_of(DeviceType type) {
  static constexpr std::array<std::string_view, 5> kNames = {"Other", "IntegratedGpu",
                                                             "DiscreteGpu", "VirtualGpu", "Cpu"};
  return name_in(kNames, type);
}

std::string_view name_of(TextureFormat format) {
  static constexpr std::array<std::string_view, 5> kNames = {
      "Undefined", "Rgba8Unorm", "Rgba8UnormSrgb", "Bgra8Unorm", "Bgra8UnormSrgb"};
  return name_in(kNames, format);
}

std::string_view name_of(CompositeAlphaMode mode) {
  static constexpr std::array<std::string_view, 5> kNames = {"Auto", "Opaque", "PreMultiplied",
                                                             "PostMultiplied", "Inherit"};
  return name_in(kNames, mode);
}

std::string_view name_of(DeviceLostReason reason) {
  return reason == DeviceLostReason::Destroyed ? "Destroyed" : "Unknown";
}

TextureFormat remove_srgb_suffix(TextureFormat format) {
  switch (format) {
    case TextureFormat::Rgba8UnormSrgb:
      return TextureFormat::Rgba8Unorm;
    case TextureFormat::Bgra8UnormSrgb:
      return TextureFormat::Bgra8Unorm;
    default:
      return format;
  }
}

std::string SurfaceConfiguration::debug_string() const {
  static constexpr std::array<std::string_view, 5> kModes = {"AutoVsync", "AutoNoVsync", "Fifo",
                                                             "Immediate", "Mailbox"};
  std::string views;
  for (auto f : view_formats) {
    if (!views.empty()) views += ", ";
    views += name_of(f);
  }
  return "SurfaceConfiguration { usage: " + std::to_string(usage) +
         ", format: " + std::string(name_of(format)) + ", width: " + std::to_string(width) +
         ", height: " + std::to_string(height) +
         ", present_mode: " + std::string(name_in(kModes, present_mode)) +
         ", desired_maximum_frame_latency: " + std::to_string(desired_maximum_frame_latency) +
         ", alpha_mode: " + std::string(name_of(alpha_mode)) + ", view_formats: [" + views + "] }";
}

std::string GpuError::text() const {
  switch (kind) {
    case ErrorKind::Validation:
      return "Validation Error: " + message;
    case ErrorKind::OutOfMemory:
      return "Out of Memory: " + message;
    case ErrorKind::Internal:
      return "Internal error: " + message;
    case ErrorKind::DeviceLost:
      return "Device lost: " + message;
  }
  return message;
}

std::uint64_t validation_message_count() {
  // Counts warnings and errors since the program started, not per instance; without validation it
  // stays as it is.
  return g_validation_messages.load();
}

// Sets up the Vulkan instance. Surface support and validation are optional: where their extensions
// or the layer are missing, the instance is made without them, and `xlib` or `validation` stays
// false. A failed vkCreateInstance is returned as the error.
Result<std::shared_ptr<Instance>> create_instance(InstanceDescriptor descriptor) {
  // The variable can switch validation on but not off: values other than "1" leave the
  // descriptor's choice as it is.
  if (const char* env = std::getenv("PEMBRAUI_GPU_VALIDATION");
      env && std::string_view(env) == "1") {
    descriptor.validation = true;
  }
  auto core = std::make_shared<InstanceCore>();
  // Borrowed: own_display stays false, so the caller remains the one to close it.
  core->display = descriptor.x11_display;
  const auto available = instance_extensions();
  auto offered = [&](const char* name) {
    return std::find(available.begin(), available.end(), name) != available.end();
  };
  std::vector<const char*> extensions;
  // A window surface needs both the generic and the X11 extension; one alone would be of no use,
  // so neither is enabled then.
  if (offered(VK_KHR_SURFACE_EXTENSION_NAME) && offered(x11::surface_extension_name())) {
    extensions.push_back(VK_KHR_SURFACE_EXTENSION_NAME);
    extensions.push_back(x11::surface_extension_name());
    core->xlib = true;
  }
  std::vector<const char*> layers;
  if (descriptor.validation) {
    // The messenger below comes from the debug-utils extension, so the layer is enabled just when
    // that is offered too.
    if (has_layer(kValidationLayer) && offered(VK_EXT_DEBUG_UTILS_EXTENSION_NAME)) {
      layers.push_back(kValidationLayer);
      extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
      core->validation = true;
    } else {
      kelmora_common::log_warn(kVulkanLog, "validation requested but the layers are not installed");
    }
  }
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "Kelmora";
  app.apiVersion = VK_API_VERSION_1_3;
  VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  info.pApplicationInfo = &app;
  info.enabledLayerCount = static_cast<std::uint32_t>(layers.size());
  info.ppEnabledLayerNames = layers.data();
  info.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
  info.ppEnabledExtensionNames = extensions.data();
  if (auto r = vkCreateInstance(&info, nullptr, &core->instance); r != VK_SUCCESS) {
    // Keeps the destructor of `core` from destroying an instance that was not made.
    core->instance = VK_NULL_HANDLE;
    return std::unexpected(Error("create GPU instance", vk_text(r)));
  }
  if (core->validation) {
    // Fetched at run time like its destroy counterpart; if it is missing, the layer still runs but
    // its messages are not counted here.
    auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(core->instance, "vkCreateDebugUtilsMessengerEXT"));
    VkDebugUtilsMessengerCreateInfoEXT messenger{
        VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
    messenger.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                                VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    messenger.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                            VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                            VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    messenger.pfnUserCallback = on_validation_message;
    if (create) create(core->instance, &messenger, nullptr, &core->messenger);
  }
  return std::shared_ptr<Instance>(std::make_shared<VkInstanceObj>(std::move(core)));
}

}  // namespace pembraui::gpu
