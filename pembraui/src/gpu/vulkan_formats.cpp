// Conversions between the GPU layer's enums and flags and Vulkan's.

#include "gpu/vulkan_objects.hpp"

namespace pembraui::gpu::vk {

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

std::uint32_t from_vk_image_usage(VkImageUsageFlags flags) {
  std::uint32_t usage = 0;
  if (flags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) usage |= texture_usage::kCopySrc;
  if (flags & VK_IMAGE_USAGE_TRANSFER_DST_BIT) usage |= texture_usage::kCopyDst;
  if (flags & VK_IMAGE_USAGE_SAMPLED_BIT) usage |= texture_usage::kTextureBinding;
  if (flags & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT) usage |= texture_usage::kRenderAttachment;
  return usage;
}

VkBufferUsageFlags to_vk_buffer_usage(std::uint32_t usage) {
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

}  // namespace pembraui::gpu::vk
