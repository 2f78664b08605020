// The Vulkan back end's conversions: every value that converts both ways comes back as
// itself, and values Vulkan has but we do not fall back to the stated defaults.

#include <gtest/gtest.h>

#include "gpu/vulkan_objects.hpp"

namespace pembraui::gpu::vk {
namespace {

// Checks the translation between the library's own enums and bit masks and Vulkan's, using plain
// function calls with no device or window. Where a conversion has an inverse, values are sent
// through both directions, and a few results are also compared with named Vulkan constants,
// because two tables with the same mix-up would still undo each other. One-way conversions are
// compared with expected results directly. The tests share no state and can run in any order.
TEST(VulkanFormats, TextureFormatsRoundTripAndUnknownsFallBack) {
  const TextureFormat formats[] = {TextureFormat::Rgba8Unorm, TextureFormat::Rgba8UnormSrgb,
                                   TextureFormat::Bgra8Unorm, TextureFormat::Bgra8UnormSrgb,
                                   TextureFormat::R32Uint,    TextureFormat::Rgba32Uint};
  for (const auto format : formats) {
    EXPECT_NE(to_vk(format), VK_FORMAT_UNDEFINED) << name_of(format);
    // Coming back unchanged also proves that no two listed formats share a Vulkan format.
    EXPECT_EQ(from_vk(to_vk(format)), format) << name_of(format);
  }
  EXPECT_EQ(to_vk(TextureFormat::Undefined), VK_FORMAT_UNDEFINED);
  EXPECT_EQ(from_vk(VK_FORMAT_UNDEFINED), TextureFormat::Undefined);
  // A real Vulkan format, 32 bits wide like R32Uint, must not be taken for it.
  EXPECT_EQ(from_vk(VK_FORMAT_R32_SFLOAT), TextureFormat::Undefined);
  EXPECT_EQ(to_vk(TextureFormat::Bgra8UnormSrgb), VK_FORMAT_B8G8R8A8_SRGB);
}

TEST(VulkanFormats, ImageUsageBitsRoundTripInEveryCombination) {
  const std::uint32_t all = texture_usage::kCopySrc | texture_usage::kCopyDst |
                            texture_usage::kTextureBinding | texture_usage::kRenderAttachment;
  for (std::uint32_t usage = 0; usage <= all; ++usage) {
    // Skips numbers with a bit outside the four flags: with a mask of binary 10111, for example,
    // 01000 would be passed over.
    if ((usage & ~all) != 0) continue;
    EXPECT_EQ(from_vk_image_usage(to_vk_image_usage(usage)), usage) << usage;
  }
  EXPECT_EQ(
      to_vk_image_usage(texture_usage::kRenderAttachment | texture_usage::kCopySrc),
      VkImageUsageFlags{VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT});
  // Bits we never ask for are not reported back.
  EXPECT_EQ(from_vk_image_usage(VK_IMAGE_USAGE_STORAGE_BIT), 0u);
}

TEST(VulkanFormats, BufferUsageAlwaysAllowsStagingReads) {
  EXPECT_EQ(to_vk_buffer_usage(0), VkBufferUsageFlags{VK_BUFFER_USAGE_TRANSFER_SRC_BIT});
  // Asking for read mapping adds no usage bit, so the result equals that for 0.
  EXPECT_EQ(to_vk_buffer_usage(buffer_usage::kMapRead),
            VkBufferUsageFlags{VK_BUFFER_USAGE_TRANSFER_SRC_BIT});
  EXPECT_EQ(
      to_vk_buffer_usage(buffer_usage::kVertex | buffer_usage::kIndex),
      VkBufferUsageFlags{VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT |
                         VK_BUFFER_USAGE_TRANSFER_SRC_BIT});
}

TEST(VulkanFormats, ResultsHaveTextsAndKinds) {
  struct Case {
    VkResult result;
    const char* text;
    ErrorKind kind;
  };
  // The last row has no wording of its own, so its text is built from the numeric code, -10. It
  // shares its kind with the out-of-date row, so only the text tells them apart.
  const Case cases[] = {
      {VK_ERROR_OUT_OF_HOST_MEMORY, "out of host memory", ErrorKind::OutOfMemory},
      {VK_ERROR_OUT_OF_DEVICE_MEMORY, "out of device memory", ErrorKind::OutOfMemory},
      {VK_ERROR_DEVICE_LOST, "device lost", ErrorKind::DeviceLost},
      {VK_ERROR_OUT_OF_DATE_KHR, "surface out of date", ErrorKind::Internal},
      {VK_ERROR_TOO_MANY_OBJECTS, "Vulkan error -10", ErrorKind::Internal},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vk_text(c.result), c.text);
    EXPECT_EQ(kind_of(c.result), c.kind) << c.text;
  }
}

TEST(VulkanFormats, VertexFormatsAndDeviceTypes) {
  EXPECT_EQ(to_vk(VertexFormat::Float32x2), VK_FORMAT_R32G32_SFLOAT);
  EXPECT_EQ(to_vk(VertexFormat::Sint32), VK_FORMAT_R32_SINT);
  EXPECT_EQ(device_type_of(VK_PHYSICAL_DEVICE_TYPE_CPU), DeviceType::Cpu);
  EXPECT_EQ(device_type_of(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU), DeviceType::DiscreteGpu);
  EXPECT_EQ(device_type_of(VK_PHYSICAL_DEVICE_TYPE_OTHER), DeviceType::Other);
}

}  // namespace
}  // namespace pembraui::gpu::vk
