// Conversions between the GPU layer's enums and flags and Vulkan's.
//
// Each conversion is one table of pairs read by the same two lookups, so a value that
// converts both ways is written once and the two directions cannot disagree.

#include <array>
#include <utility>

#include "gpu/vulkan_objects.hpp"

namespace pembraui::gpu::vk {

namespace {

template <typename Ours, typename Theirs, std::size_t N>
using Pairs = std::array<std::pair<Ours, Theirs>, N>;

// Vulkan's value for `ours`, or `otherwise` when the table has no row for it.
template <typename Ours, typename Theirs, std::size_t N>
constexpr Theirs theirs_of(const Pairs<Ours, Theirs, N>& pairs, Ours ours, Theirs otherwise) {
  for (const auto& [o, t] : pairs) {
    if (o == ours) return t;
  }
  return otherwise;
}

// Our value for Vulkan's `theirs`, or `otherwise` when the table has no row for it.
template <typename Ours, typename Theirs, std::size_t N>
constexpr Ours ours_of(const Pairs<Ours, Theirs, N>& pairs, Theirs theirs, Ours otherwise) {
  for (const auto& [o, t] : pairs) {
    if (t == theirs) return o;
  }
  return otherwise;
}

// Every bit of `flags` that a row names, turned into the row's bit on the other side.
template <typename To, typename From, typename Ours, typename Theirs, std::size_t N>
constexpr To bits_of(const Pairs<Ours, Theirs, N>& pairs, From flags, bool towards_vulkan) {
  To out = 0;
  for (const auto& [o, t] : pairs) {
    if (towards_vulkan ? (flags & o) : (flags & t)) out |= towards_vulkan ? t : o;
  }
  return out;
}

constexpr Pairs<VkResult, const char*, 8> kResultTexts = {{
    {VK_ERROR_OUT_OF_HOST_MEMORY, "out of host memory"},
    {VK_ERROR_OUT_OF_DEVICE_MEMORY, "out of device memory"},
    {VK_ERROR_DEVICE_LOST, "device lost"},
    {VK_ERROR_INITIALIZATION_FAILED, "initialization failed"},
    {VK_ERROR_FEATURE_NOT_PRESENT, "feature not present"},
    {VK_ERROR_EXTENSION_NOT_PRESENT, "extension not present"},
    {VK_ERROR_SURFACE_LOST_KHR, "surface lost"},
    {VK_ERROR_OUT_OF_DATE_KHR, "surface out of date"},
}};

constexpr Pairs<VkResult, ErrorKind, 3> kResultKinds = {{
    {VK_ERROR_OUT_OF_HOST_MEMORY, ErrorKind::OutOfMemory},
    {VK_ERROR_OUT_OF_DEVICE_MEMORY, ErrorKind::OutOfMemory},
    {VK_ERROR_DEVICE_LOST, ErrorKind::DeviceLost},
}};

constexpr Pairs<TextureFormat, VkFormat, 6> kTextureFormats = {{
    {TextureFormat::Rgba8Unorm, VK_FORMAT_R8G8B8A8_UNORM},
    {TextureFormat::Rgba8UnormSrgb, VK_FORMAT_R8G8B8A8_SRGB},
    {TextureFormat::Bgra8Unorm, VK_FORMAT_B8G8R8A8_UNORM},
    {TextureFormat::Bgra8UnormSrgb, VK_FORMAT_B8G8R8A8_SRGB},
    {TextureFormat::R32Uint, VK_FORMAT_R32_UINT},
    {TextureFormat::Rgba32Uint, VK_FORMAT_R32G32B32A32_UINT},
}};

constexpr Pairs<std::uint32_t, VkImageUsageFlags, 4> kImageUsages = {{
    {texture_usage::kCopySrc, VK_IMAGE_USAGE_TRANSFER_SRC_BIT},
    {texture_usage::kCopyDst, VK_IMAGE_USAGE_TRANSFER_DST_BIT},
    {texture_usage::kTextureBinding, VK_IMAGE_USAGE_SAMPLED_BIT},
    {texture_usage::kRenderAttachment, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT},
}};

constexpr Pairs<std::uint32_t, VkBufferUsageFlags, 6> kBufferUsages = {{
    {buffer_usage::kCopyDst, VK_BUFFER_USAGE_TRANSFER_DST_BIT},
    {buffer_usage::kIndex, VK_BUFFER_USAGE_INDEX_BUFFER_BIT},
    {buffer_usage::kVertex, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT},
    {buffer_usage::kUniform, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT},
    {buffer_usage::kStorage, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT},
    {buffer_usage::kTexel, VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT},
}};

constexpr Pairs<VertexFormat, VkFormat, 6> kVertexFormats = {{
    {VertexFormat::Float32, VK_FORMAT_R32_SFLOAT},
    {VertexFormat::Float32x2, VK_FORMAT_R32G32_SFLOAT},
    {VertexFormat::Float32x3, VK_FORMAT_R32G32B32_SFLOAT},
    {VertexFormat::Float32x4, VK_FORMAT_R32G32B32A32_SFLOAT},
    {VertexFormat::Uint32, VK_FORMAT_R32_UINT},
    {VertexFormat::Sint32, VK_FORMAT_R32_SINT},
}};

constexpr Pairs<DeviceType, VkPhysicalDeviceType, 4> kDeviceTypes = {{
    {DeviceType::IntegratedGpu, VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU},
    {DeviceType::DiscreteGpu, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU},
    {DeviceType::VirtualGpu, VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU},
    {DeviceType::Cpu, VK_PHYSICAL_DEVICE_TYPE_CPU},
}};

}  // namespace

std::string vk_text(VkResult result) {
  if (const char* text = theirs_of(kResultTexts, result, static_cast<const char*>(nullptr))) {
    return text;
  }
  return "Vulkan error " + std::to_string(static_cast<int>(result));
}

ErrorKind kind_of(VkResult result) {
  return theirs_of(kResultKinds, result, ErrorKind::Internal);
}

VkFormat to_vk(TextureFormat format) {
  return theirs_of(kTextureFormats, format, VK_FORMAT_UNDEFINED);
}

TextureFormat from_vk(VkFormat format) {
  return ours_of(kTextureFormats, format, TextureFormat::Undefined);
}

VkImageUsageFlags to_vk_image_usage(std::uint32_t usage) {
  return bits_of<VkImageUsageFlags>(kImageUsages, usage, true);
}

std::uint32_t from_vk_image_usage(VkImageUsageFlags flags) {
  return bits_of<std::uint32_t>(kImageUsages, flags, false);
}

VkBufferUsageFlags to_vk_buffer_usage(std::uint32_t usage) {
  // Staging copies read from every buffer kind we make host-visible.
  return bits_of<VkBufferUsageFlags>(kBufferUsages, usage, true) | VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
}

VkFormat to_vk(VertexFormat format) {
  return theirs_of(kVertexFormats, format, VK_FORMAT_UNDEFINED);
}

DeviceType device_type_of(VkPhysicalDeviceType type) {
  return ours_of(kDeviceTypes, type, DeviceType::Other);
}

}  // namespace pembraui::gpu::vk
