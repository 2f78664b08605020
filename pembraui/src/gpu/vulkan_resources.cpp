// Buffers, textures and samplers, and the queue writes and mappings that fill and read them.

#include "gpu/vulkan_objects.hpp"

#include <algorithm>
#include <cstring>

namespace pembraui::gpu::vk {

// Starts an asynchronous mapping for reading. Refusals are answered at once through the callback;
// otherwise the callback is stored in the buffer and request_map queues the buffer on its device,
// where run_maps finishes the job once the GPU has caught up. Buffers and textures are created
// here with their memory bound, and data reaches them through a mapped staging buffer and copy
// commands recorded into the device's pending command buffer. What those commands touch is put in
// pending_.keep, so it outlives the recording. Textures the host can read in place take a separate
// path that returns null instead of reporting most failures, so that a caller can fall back.
void VkBufferObj::map_read(std::function<void(std::optional<std::string>)> done) {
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
  request_map(*this);
}

// Creates the buffer in host-visible, host-coherent memory whatever its usage, so mapping works
// without explicit flushes. is_valid is set last; an early return hands back a buffer that other
// methods here recognize as unusable.
std::shared_ptr<Buffer> VkDeviceObj::create_buffer(const BufferDescriptor& d) {
  auto buffer = std::make_shared<VkBufferObj>();
  buffer->core = core;
  buffer->bytes = d.size;
  // The buffer gets a weak reference to the device, so a buffer that outlives the device does not
  // keep it alive. Once the device is gone, a map request is dropped here.
  buffer->request_map = [weak = weak_from_this()](VkBufferObj& b) {
    if (auto self = weak.lock()) self->queue_map(b);
  };
  if (refuse_when_lost("create buffer " + d.label)) return buffer;
  // Vulkan does not allow a buffer of size zero, so an empty one is valid without any Vulkan
  // object. It has no memory, and map_read therefore refuses it.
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
  auto type = core->memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                        VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  if (!type) {
    report(ErrorKind::OutOfMemory, "create buffer " + d.label + ": no host-visible memory");
    return buffer;
  }
  VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  // The size required may be larger than the size asked for, because the driver adds alignment or
  // padding.
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex = *type;
  if (auto r = vkAllocateMemory(core->device, &alloc, nullptr, &buffer->memory); r != VK_SUCCESS) {
    report_vk("allocate buffer " + d.label, r);
    return buffer;
  }
  vkBindBufferMemory(core->device, buffer->buffer, buffer->memory, 0);
  // Lets the caller write the first contents without a round trip through map_read; staging_buffer
  // relies on this.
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

// Creates a single-level, single-layer 2D texture in optimal tiling and its view. The size is
// checked against the device limit first, so a bad size becomes a readable message instead of a
// driver error.
std::shared_ptr<Texture> VkDeviceObj::create_texture(const TextureDescriptor& d) {
  auto texture = std::make_shared<VkTextureObj>();
  texture->core = core;
  texture->w = d.width;
  texture->h = d.height;
  texture->fmt = d.format;
  if (refuse_when_lost("create texture " + d.label)) return texture;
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
  // Transfer destination is added whatever the caller asked for, since both the initial clear
  // below and write_texture copy into the image.
  info.usage = to_vk_image_usage(d.usage) | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (auto r = vkCreateImage(core->device, &info, nullptr, &texture->image); r != VK_SUCCESS) {
    report_vk("create texture " + d.label, r);
    return texture;
  }
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(core->device, texture->image, &req);
  auto type = core->memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  // Device-local memory is a preference: with no such type, whichever type the image accepts will
  // do.
  if (!type) type = core->memory_type(req.memoryTypeBits, 0);
  VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex = type.value_or(0);
  if (auto r = vkAllocateMemory(core->device, &alloc, nullptr, &texture->memory); r != VK_SUCCESS) {
    report_vk("allocate texture " + d.label, r);
    return texture;
  }
  vkBindImageMemory(core->device, texture->image, texture->memory, 0);
  if (!make_view(*texture)) return texture;
  texture->is_valid = true;
  // Sampled textures start ready for sampling and, unless asked otherwise, cleared, so a
  // texture that is only partly written reads zero elsewhere.
  if (d.usage & texture_usage::kTextureBinding) {
    VkCommandBuffer cb = pending_cb();
    // The texture is already marked valid here, so without a command buffer it is returned without
    // the clear and the first transition.
    if (!cb) return texture;
    if (d.cleared) {
      transition(cb, *texture, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
      VkClearColorValue zero{};
      VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
      vkCmdClearColorImage(cb, texture->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1,
                           &range);
    }
    // Runs for an uncleared texture too: it must be in the layout that create_bind_group writes
    // into its descriptors.
    transition(cb, *texture, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    // The recorded commands name the image and have not been submitted yet, so the texture must
    // survive even if the caller drops it right away.
    pending_.keep.push_back(texture);
  }
  return texture;
}

namespace {

constexpr VkExternalMemoryHandleTypeFlagBits kHostAllocation =
    VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;

// Whether a linear image of this kind may be bound to imported host memory.
bool takes_host_memory(VkPhysicalDevice physical, VkFormat format, VkImageUsageFlags usage) {
  VkPhysicalDeviceExternalImageFormatInfo external{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_IMAGE_FORMAT_INFO};
  external.handleType = kHostAllocation;
  VkPhysicalDeviceImageFormatInfo2 info{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_FORMAT_INFO_2,
                                        &external};
  info.format = format;
  info.type = VK_IMAGE_TYPE_2D;
  info.tiling = VK_IMAGE_TILING_LINEAR;
  info.usage = usage;
  VkExternalImageFormatProperties answer{VK_STRUCTURE_TYPE_EXTERNAL_IMAGE_FORMAT_PROPERTIES};
  VkImageFormatProperties2 properties{VK_STRUCTURE_TYPE_IMAGE_FORMAT_PROPERTIES_2, &answer};
  // Both conditions count: the query fails when the format, tiling and usage do not go together,
  // and it can succeed while the answer lacks the importable bit.
  return vkGetPhysicalDeviceImageFormatProperties2(physical, &info, &properties) == VK_SUCCESS &&
         (answer.externalMemoryProperties.externalMemoryFeatures &
          VK_EXTERNAL_MEMORY_FEATURE_IMPORTABLE_BIT) != 0;
}

}  // namespace

// Tries for a texture that the GPU renders into and the host reads row by row. Null means the
// device cannot do it or an attempt failed, and the caller should use an ordinary texture with a
// copy. The checks run from general to specific: size and usage with linear tiling, then format
// features, then import of host memory.
std::shared_ptr<VkTextureObj> VkDeviceObj::create_host_readable_texture(const TextureDescriptor& d,
                                                                        const HostAllocator& host) {
  if (lost_.load() || d.width == 0 || d.height == 0) return nullptr;
  const VkFormat format = to_vk(d.format);
  const VkImageUsageFlags usage = to_vk_image_usage(d.usage) | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  VkImageFormatProperties limits;
  // Linear images often have tighter limits than optimal ones, so the general texture limit is not
  // enough and the driver is asked about this exact combination.
  if (vkGetPhysicalDeviceImageFormatProperties(core->physical, format, VK_IMAGE_TYPE_2D,
                                               VK_IMAGE_TILING_LINEAR, usage, 0,
                                               &limits) != VK_SUCCESS ||
      d.width > limits.maxExtent.width || d.height > limits.maxExtent.height) {
    return nullptr;
  }
  VkFormatProperties features;
  vkGetPhysicalDeviceFormatProperties(core->physical, format, &features);
  constexpr VkFormatFeatureFlags kNeeded =
      VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT | VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT;
  // Both feature bits must be present. Comparing with kNeeded matters, because a plain nonzero
  // test would accept a format that can be rendered to but not blended.
  if ((features.linearTilingFeatures & kNeeded) != kNeeded) return nullptr;
  const bool import_host =
      host && core->host_import_alignment != 0 && takes_host_memory(core->physical, format, usage);
  if (import_host) {
    // A failed import is not final: the second attempt lets the driver allocate the memory. The
    // caller can tell the two apart by whether host_memory is set.
    if (auto texture = make_host_readable_texture(d, usage, &host)) return texture;
  }
  return make_host_readable_texture(d, usage, nullptr);
}

// Builds the texture for one choice of memory: imported from the host allocator when host is set,
// otherwise allocated by the driver. Any failed step returns null, and nothing is reported except
// by make_view.
std::shared_ptr<VkTextureObj> VkDeviceObj::make_host_readable_texture(const TextureDescriptor& d,
                                                                      VkImageUsageFlags usage,
                                                                      const HostAllocator* host) {
  auto texture = std::make_shared<VkTextureObj>();
  texture->core = core;
  texture->w = d.width;
  texture->h = d.height;
  texture->fmt = d.format;
  VkExternalMemoryImageCreateInfo external{VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO};
  external.handleTypes = kHostAllocation;
  VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  // An image that will be bound to imported memory must say so when it is created, which is why
  // the choice is made before any memory exists.
  info.pNext = host ? &external : nullptr;
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = to_vk(d.format);
  info.extent = {d.width, d.height, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  // Linear tiling gives rows at a fixed pitch that the host can walk; the arrangement of an
  // optimal image is private to the driver.
  info.tiling = VK_IMAGE_TILING_LINEAR;
  info.usage = usage;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (vkCreateImage(core->device, &info, nullptr, &texture->image) != VK_SUCCESS) return nullptr;
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(core->device, texture->image, &req);
  VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  alloc.allocationSize = req.size;
  VkImportMemoryHostPointerInfoEXT imported{VK_STRUCTURE_TYPE_IMPORT_MEMORY_HOST_POINTER_INFO_EXT};
  std::uint32_t type_bits = req.memoryTypeBits;
  if (host) {
    const std::uint64_t align = core->host_import_alignment;
    // An import must be a whole multiple of the device's alignment, so the size is rounded up.
    // With an alignment of 4096, 10000 bytes become (10000 + 4095) / 4096 * 4096 = 12288.
    alloc.allocationSize = (req.size + align - 1) / align * align;
    auto given = (*host)(alloc.allocationSize);
    // The address must be aligned as well as the size. An allocator may also decline by returning
    // nothing.
    if (!given || !given->data || reinterpret_cast<std::uintptr_t>(given->data) % align != 0) {
      return nullptr;
    }
    // This is an extension function, so its address is looked up at run time and may be missing.
    auto properties_of = reinterpret_cast<PFN_vkGetMemoryHostPointerPropertiesEXT>(
        vkGetDeviceProcAddr(core->device, "vkGetMemoryHostPointerPropertiesEXT"));
    VkMemoryHostPointerPropertiesEXT pointer{VK_STRUCTURE_TYPE_MEMORY_HOST_POINTER_PROPERTIES_EXT};
    if (!properties_of ||
        properties_of(core->device, kHostAllocation, given->data, &pointer) != VK_SUCCESS) {
      return nullptr;
    }
    // The memory type must suit both the image and the pointer, so only bits set in both masks
    // remain. If none is left, the type lookup below fails.
    type_bits &= pointer.memoryTypeBits;
    imported.handleType = kHostAllocation;
    imported.pHostPointer = given->data;
    alloc.pNext = &imported;
    // Vulkan does not take ownership of an imported pointer, so the texture holds on to its owner.
    texture->host_memory = std::move(given->owner);
  }
  auto type = core->memory_type(
      type_bits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  if (!type) return nullptr;
  alloc.memoryTypeIndex = *type;
  if (vkAllocateMemory(core->device, &alloc, nullptr, &texture->memory) != VK_SUCCESS) {
    return nullptr;
  }
  if (vkBindImageMemory(core->device, texture->image, texture->memory, 0) != VK_SUCCESS) {
    return nullptr;
  }
  void* base = nullptr;
  if (vkMapMemory(core->device, texture->memory, 0, VK_WHOLE_SIZE, 0, &base) != VK_SUCCESS) {
    return nullptr;
  }
  VkImageSubresource rows{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
  VkSubresourceLayout layout;
  // The first texel need not sit at the start of the memory, and rows may be padded. Readers must
  // step by row_pitch, not by width times texel size. The memory stays mapped from here on.
  vkGetImageSubresourceLayout(core->device, texture->image, &rows, &layout);
  texture->mapped = static_cast<const std::uint8_t*>(base) + layout.offset;
  texture->row_pitch = layout.rowPitch;
  if (!make_view(*texture)) return nullptr;
  texture->is_valid = true;
  return texture;
}

// Creates the view over the one level and layer of an image. The surface code uses it too, for
// images that belong to a swap chain. It reads fmt and image, so both must be set first.
bool VkDeviceObj::make_view(VkTextureObj& texture) {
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

std::shared_ptr<Sampler> VkDeviceObj::create_sampler(const SamplerDescriptor& d) {
  auto sampler = std::make_shared<VkSamplerObj>();
  sampler->core = core;
  if (refuse_when_lost("create sampler")) return sampler;
  VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  info.magFilter = d.linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  info.minFilter = info.magFilter;
  info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  info.addressModeU = info.addressModeV = info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  info.minLod = 0;
  // A maximum level of 0 pins sampling to the first level; 32 is more levels than a 2D texture can
  // have, so it sets no practical limit.
  info.maxLod = d.first_level_only ? 0 : 32;
  info.maxAnisotropy = 1;
  if (auto r = vkCreateSampler(core->device, &info, nullptr, &sampler->handle); r != VK_SUCCESS) {
    report_vk("create sampler", r);
  }
  return sampler;
}

// Records a copy from a fresh staging buffer into the pending commands; the caller's data may be
// freed on return, but the destination changes only when the commands run. Empty data is accepted
// and does nothing.
void VkDeviceObj::write_buffer(const std::shared_ptr<Buffer>& buffer_in, std::uint64_t offset,
                               std::span<const std::uint8_t> data) {
  if (refuse_when_lost("write buffer") || data.empty()) return;
  auto* buffer = static_cast<VkBufferObj*>(buffer_in.get());
  // A write may end exactly at the last byte: 16 bytes at offset 48 fit a 64-byte buffer, and 17
  // do not.
  if (!buffer->is_valid || offset + data.size() > buffer->bytes) {
    report(ErrorKind::Validation, "write buffer: the write runs past the buffer");
    return;
  }
  auto staging = staging_buffer(data);
  VkCommandBuffer cb = pending_cb();
  if (!staging || !cb) return;
  // The buffer may still be read by a frame in flight: the copy waits for every earlier
  // command (reads need no memory barrier, only the order).
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                       nullptr, 0, nullptr, 0, nullptr);
  VkBufferCopy copy{0, offset, data.size()};
  vkCmdCopyBuffer(cb, static_cast<VkBufferObj*>(staging.get())->buffer, buffer->buffer, 1, &copy);
  // The second barrier makes the copied bytes visible to whatever reads the buffer next, at any
  // stage. Without it a later draw could see old contents.
  VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT;
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1,
                       &barrier, 0, nullptr, 0, nullptr);
  // Both buffers are named by commands that have yet to run. The staging buffer has no other
  // owner, so it would be destroyed at the end of this method.
  pending_.keep.push_back(staging);
  pending_.keep.push_back(buffer_in);
}

// Uploads a rectangle of texels, whose source rows may be padded, and leaves the texture ready for
// sampling.
void VkDeviceObj::write_texture(const std::shared_ptr<Texture>& texture_in, std::uint32_t x,
                                std::uint32_t y, std::uint32_t width, std::uint32_t height,
                                std::span<const std::uint8_t> data, std::uint32_t bytes_per_row) {
  if (refuse_when_lost("write texture")) return;
  auto* texture = static_cast<VkTextureObj*>(texture_in.get());
  const std::uint32_t texel = texel_bytes(texture->fmt);
  // The last row needs no padding after it. A 10 by 3 region of 4-byte texels with 64 bytes per
  // row needs 64 * 2 + 40 = 168 bytes, not 192. A height of zero is handled apart because height -
  // 1 would wrap around.
  const std::uint64_t needed =
      height == 0 ? 0 : std::uint64_t{bytes_per_row} * (height - 1) + std::uint64_t{width} * texel;
  // The row stride must cover a row and be a whole number of texels, because Vulkan takes it in
  // texels further down.
  if (!texture->is_valid || width == 0 || height == 0 || x + width > texture->w ||
      y + height > texture->h || bytes_per_row < width * texel || bytes_per_row % texel != 0 ||
      data.size() < needed) {
    report(ErrorKind::Validation, "write texture: the region " + std::to_string(width) + "x" +
                                      std::to_string(height) + " at " + std::to_string(x) + "," +
                                      std::to_string(y) + " does not fit the texture or the data");
    return;
  }
  // Trims the data to what the copy reads, so trailing bytes are not staged.
  auto staging = staging_buffer(data.first(static_cast<std::size_t>(needed)));
  VkCommandBuffer cb = pending_cb();
  if (!staging || !cb) return;
  transition(cb, *texture, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  VkBufferImageCopy copy{};
  // Vulkan measures the row length in texels: 64 bytes of 4-byte texels become 16.
  copy.bufferRowLength = bytes_per_row / texel;
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageOffset = {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), 0};
  copy.imageExtent = {width, height, 1};
  vkCmdCopyBufferToImage(cb, static_cast<VkBufferObj*>(staging.get())->buffer, texture->image,
                         VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
  transition(cb, *texture, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  pending_.keep.push_back(staging);
  pending_.keep.push_back(texture_in);
}

// Returns an unmapped buffer holding a copy of the data, or null if it could not be created or
// mapped. The range check guards the memcpy against a mapping shorter than the data.
std::shared_ptr<Buffer> VkDeviceObj::staging_buffer(std::span<const std::uint8_t> data) {
  auto staging = create_buffer({"staging", data.size(), 0, true});
  auto range = staging->mapped_range();
  if (!staging->valid() || range.size() < data.size()) return nullptr;
  std::memcpy(range.data(), data.data(), data.size());
  staging->unmap();
  return staging;
}

// Notes the latest submission at the time of the request. The mapping waits for it, since earlier
// work may still be writing the buffer.
void VkDeviceObj::queue_map(VkBufferObj& buffer) {
  buffer.map_serial = submitted_serial_;
  pending_maps_.push_back(buffer.weak_from_this());
}

// Finishes the mappings whose submissions are done and keeps the others for the next call. A
// buffer queued at serial 7 stays in the list while the completed serial is 5 and is mapped once
// it reaches 7.
void VkDeviceObj::run_maps() {
  // The list is taken out first because a callback may queue another mapping, which would
  // otherwise change the vector during the loop.
  auto maps = std::move(pending_maps_);
  pending_maps_.clear();
  for (auto& entry : maps) {
    // A buffer destroyed in the meantime is skipped without calling back. The strong reference
    // keeps a live one in existence while its callback runs, even if the callback drops the last
    // outside reference.
    auto held = entry.lock();
    if (!held) continue;
    VkBufferObj& buffer = *held;
    if (buffer.map_serial > completed_serial_) {
      pending_maps_.push_back(entry);
      continue;
    }
    // The pending state is cleared and the callback moved out before it is called, so the callback
    // finds a settled buffer and may ask for a new mapping after a failure.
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

}  // namespace pembraui::gpu::vk
