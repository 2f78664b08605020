// The device and its queue: errors and loss, submissions and their retirement, and the device an
// adapter makes.

#include "gpu/vulkan_objects.hpp"

#include <algorithm>
#include <cstring>

namespace pembraui::gpu::vk {

// Returns null on failure without reporting it, so the caller must check. The core is stored only
// once the handle exists.
std::shared_ptr<SemaphoreObj> make_semaphore(const std::shared_ptr<DeviceCore>& core) {
  auto sem = std::make_shared<SemaphoreObj>();
  VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  if (vkCreateSemaphore(core->device, &info, nullptr, &sem->handle) != VK_SUCCESS) {
    return nullptr;
  }
  sem->core = core;
  return sem;
}

// Order matters: the GPU has to be idle before command buffers are freed, and they have to be
// freed before their pool is destroyed. The Vulkan device itself is not destroyed here.
VkDeviceObj::~VkDeviceObj() {
  if (!core || !core->device) return;
  vkDeviceWaitIdle(core->device);
  // A timeout of 0 only reads each fence, which is enough because the wait for idle has let
  // submitted work finish.
  retire(true, 0);
  if (pending_.cb) vkFreeCommandBuffers(core->device, pool, 1, &pending_.cb);
  pending_ = {};
  pending_maps_.clear();
  vkDestroyCommandPool(core->device, pool, nullptr);
}

// Gives the error to the innermost scope whose filter matches, or logs it when none does.
// Validation scopes also take device loss. With a Validation scope inside an OutOfMemory scope, an
// out-of-memory error passes the inner one and lands in the outer.
void VkDeviceObj::report(ErrorKind kind, std::string message) {
  std::lock_guard lock(mutex_);
  for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
    const bool matches =
        (it->first == ErrorFilter::Validation &&
         (kind == ErrorKind::Validation || kind == ErrorKind::DeviceLost)) ||
        (it->first == ErrorFilter::OutOfMemory && kind == ErrorKind::OutOfMemory) ||
        (it->first == ErrorFilter::Internal && kind == ErrorKind::Internal);
    if (matches) {
      // A scope keeps its first error; later matches are swallowed, neither stored nor logged.
      if (!it->second) it->second = GpuError{kind, std::move(message)};
      return;
    }
  }
  kelmora_common::log_error(kVulkanLog, "uncaptured GPU error: {}", GpuError{kind, message}.text());
}

void VkDeviceObj::report_vk(std::string_view step, VkResult result) {
  // Marks the loss before reporting, so the lost callback runs ahead of the error reaching a scope
  // or the log.
  if (result == VK_ERROR_DEVICE_LOST) mark_lost(DeviceLostReason::Unknown, std::string(step));
  report(kind_of(result), std::string(step) + ": " + vk_text(result));
}

bool VkDeviceObj::refuse_when_lost(std::string_view step) {
  if (!lost_.load()) return false;
  report(ErrorKind::DeviceLost, std::string(step) + ": the device is lost");
  return true;
}

void VkDeviceObj::mark_lost(DeviceLostReason reason, const std::string& message) {
  // The exchange lets one caller through, so the callback runs at most once even if several
  // threads notice the loss.
  if (lost_.exchange(true)) return;
  DeviceLostCallback callback;
  {
    std::lock_guard lock(mutex_);
    callback = std::move(lost_callback_);
  }
  // Called after the lock is released, so the callback can itself push scopes or cause reports,
  // which take the same mutex.
  if (callback) callback(reason, message);
}

// Returns a command buffer that is already recording, or null after reporting the failure. Callers
// must allow for null.
VkCommandBuffer VkDeviceObj::allocate_cb() {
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

void VkDeviceObj::push_error_scope(ErrorFilter filter) {
  std::lock_guard lock(mutex_);
  scopes_.emplace_back(filter, std::nullopt);
}

std::optional<GpuError> VkDeviceObj::pop_error_scope() {
  std::lock_guard lock(mutex_);
  // An unmatched pop is a mistake in the calling code, so it is fatal instead of being returned as
  // an empty result, which means that no error was caught.
  if (scopes_.empty()) kelmora_common::fatal("popped an error scope that was never pushed");
  auto error = std::move(scopes_.back().second);
  scopes_.pop_back();
  return error;
}

void VkDeviceObj::set_device_lost_callback(DeviceLostCallback callback) {
  std::lock_guard lock(mutex_);
  lost_callback_ = std::move(callback);
}

// Waiting first submits the pending commands, since otherwise they would have no fence to wait on.
// Maps run after retire() has brought completed_serial_ up to date. The result is true when
// nothing is left in flight.
bool VkDeviceObj::poll(bool wait, std::uint32_t timeout_ms) {
  if (wait) flush_pending();
  const bool done = retire(wait, timeout_ms);
  run_maps();
  return done;
}

VkCommandBuffer VkDeviceObj::pending_cb() {
  if (!pending_.cb) pending_.cb = allocate_cb();
  return pending_.cb;
}

// Ends the recorded buffers and sends them as one submission with one fence. Their semaphores and
// kept objects move into the in-flight entry, which holds them until that fence is done.
void VkDeviceObj::submit(std::vector<Recorded> batch) {
  // Pending commands go first, ahead of the batch that may depend on them. The exchange empties
  // pending_, so they are not sent twice.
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
      // Vulkan pairs each wait semaphore with a stage mask by index, so both lists must grow
      // together. ALL_COMMANDS holds back the whole submission until the semaphore is signalled.
      stages.push_back(VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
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
  // Tested after the loop so that the buffers collected there are freed; the kept objects go when
  // flight leaves scope.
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
    // Waits for idle so that nothing still runs before the buffers and fence are released. No
    // serial is used up by a failed submission.
    vkDeviceWaitIdle(core->device);
    for (auto cb : cbs) free_cb(cb);
    vkDestroyFence(core->device, flight.fence, nullptr);
    return;
  }
  // Serials start from the first accepted submission and rise by one each time, matching the order
  // of in_flight_.
  flight.serial = ++submitted_serial_;
  in_flight_.push_back(std::move(flight));
  retire(false, 0);
  // Bound the work in flight so per-frame buffers cannot pile up.
  while (in_flight_.size() > kMaxInFlight) retire_front(UINT64_MAX);
}

void VkDeviceObj::flush_pending() {
  if (pending_.cb) submit({});
}

// Retires the oldest submission if its fence is done, and returns false if it is not. The queue
// must not be empty. A timeout of 0 asks for the status without blocking.
bool VkDeviceObj::retire_front(std::uint64_t timeout_ns) {
  auto& front = in_flight_.front();
  const VkResult r = timeout_ns == 0
                         ? vkGetFenceStatus(core->device, front.fence)
                         : vkWaitForFences(core->device, 1, &front.fence, VK_TRUE, timeout_ns);
  // Other results, errors included, count as finished. If a lost device returned false here, the
  // loop in submit() that bounds the work in flight would never end.
  if (r == VK_NOT_READY || r == VK_TIMEOUT) return false;
  if (r == VK_ERROR_DEVICE_LOST) mark_lost(DeviceLostReason::Unknown, "fence wait: device lost");
  for (auto cb : front.cbs) free_cb(cb);
  vkDestroyFence(core->device, front.fence, nullptr);
  completed_serial_ = front.serial;
  // Popping drops the kept objects, so it comes last: front refers to this entry and its serial is
  // read just above.
  in_flight_.pop_front();
  return true;
}

// Retires from the oldest on and stops at the first unfinished one. The timeout applies to each
// fence, not to the whole call: with three in flight and 100 ms, it can block for nearly 300 ms.
bool VkDeviceObj::retire(bool wait, std::uint32_t timeout_ms) {
  const std::uint64_t timeout_ns = wait ? std::uint64_t{timeout_ms} * 1'000'000 : 0;
  while (!in_flight_.empty()) {
    if (!retire_front(timeout_ns)) return false;
  }
  return true;
}

// Creates the device with one graphics queue, then its command pool and limits. Failures come back
// as errors instead of going through report(), as there is no device yet for the caller to hold
// scopes on.
Result<std::pair<std::shared_ptr<Device>, std::shared_ptr<Queue>>> VkAdapterObj::request_device(
    const DeviceDescriptor& descriptor) {
  if (!graphics_family) return std::unexpected(Error("request device", "no graphics queue"));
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
  // A feature has to be enabled as well as supported; vkCmdBeginRendering, which starts the render
  // passes, depends on this one.
  features13.dynamicRendering = VK_TRUE;
  std::vector<const char*> extensions;
  if (has_swapchain) extensions.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
  // Lets a window's frame live in memory the X server reads itself.
  if (has_host_memory_import) extensions.push_back(VK_EXT_EXTERNAL_MEMORY_HOST_EXTENSION_NAME);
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
  if (has_host_memory_import) {
    VkPhysicalDeviceExternalMemoryHostPropertiesEXT host{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_MEMORY_HOST_PROPERTIES_EXT};
    // The host structure is chained in as pNext, so the query fills it too. The alignment is then
    // kept at 1 or more, so it can never be zero.
    VkPhysicalDeviceProperties2 props{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &host};
    vkGetPhysicalDeviceProperties2(physical, &props);
    core->host_import_alignment = std::max<std::uint64_t>(host.minImportedHostPointerAlignment, 1);
  }
  if (auto r = vkCreateDevice(physical, &info, nullptr, &core->device); r != VK_SUCCESS) {
    return std::unexpected(Error("request device", vk_text(r)));
  }
  auto device = std::make_shared<VkDeviceObj>();
  device->core = core;
  device->queue_family = *graphics_family;
  vkGetDeviceQueue(core->device, *graphics_family, 0, &device->queue);
  VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pool_info.queueFamilyIndex = *graphics_family;
  // The pool is not created with the flag that allows resetting single buffers, so each one is
  // recorded once and freed after use.
  pool_info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  if (auto r = vkCreateCommandPool(core->device, &pool_info, nullptr, &device->pool);
      r != VK_SUCCESS) {
    return std::unexpected(Error("create command pool", vk_text(r)));
  }
  const Limits& wanted = descriptor.required_limits;
  // A limit of 0 means the caller did not ask for one, so the adapter's value is used: a request
  // of 0 on an adapter with 16384 gives 16384, while a request of 4096 stays 4096.
  device->device_limits = {
      wanted.max_texture_dimension_1d ? wanted.max_texture_dimension_1d
                                      : adapter_limits.max_texture_dimension_1d,
      wanted.max_texture_dimension_2d ? wanted.max_texture_dimension_2d
                                      : adapter_limits.max_texture_dimension_2d,
      wanted.max_texture_dimension_3d ? wanted.max_texture_dimension_3d
                                      : adapter_limits.max_texture_dimension_3d,
      wanted.max_uniform_buffer_binding_size ? wanted.max_uniform_buffer_binding_size
                                             : adapter_limits.max_uniform_buffer_binding_size};
  auto queue = std::make_shared<VkQueueObj>(device);
  return std::pair<std::shared_ptr<Device>, std::shared_ptr<Queue>>{device, queue};
}

}  // namespace pembraui::gpu::vk
