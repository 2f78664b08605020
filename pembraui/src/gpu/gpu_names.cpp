// The names and texts of the GPU layer's values, whatever the back end.

#include <array>
#include <string>
#include <string_view>

#include "pembraui/gpu/gpu.hpp"

namespace pembraui::gpu {

namespace {

// Names of dense enums, by value.
template <typename Enum, std::size_t N>
std::string_view name_in(const std::array<std::string_view, N>& names, Enum value) {
  // The enum's value is the index itself, and the bound check covers a value past the table: with
  // six backend names, value 6 gives "Unknown" instead of reading outside the array.
  const auto index = static_cast<std::size_t>(value);
  return index < N ? names[index] : "Unknown";
}

}  // namespace

std::string_view name_of(Backend backend) {
  // The order has to follow the values of Backend: value 1 gives "Vulkan", value 3 "Dx12".
  // Reordering the enum without this table would still compile and print wrong names.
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
  static constexpr std::array<std::string_view, 7> kNames = {
      "Undefined",      "Rgba8Unorm", "Rgba8UnormSrgb", "Bgra8Unorm",
      "Bgra8UnormSrgb", "R32Uint",    "Rgba32Uint"};
  return name_in(kNames, format);
}

std::uint32_t texel_bytes(TextureFormat format) {
  // Rgba32Uint has four 32-bit channels, 16 bytes. The other formats named above hold four 8-bit
  // channels or one 32-bit channel, 4 bytes either way; Undefined also answers 4.
  return format == TextureFormat::Rgba32Uint ? 16 : 4;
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
  // Gives the format with the same channel order and size but without the sRGB conversion. Other
  // formats pass through unchanged, so a second call has no further effect.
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
    // The separator goes in front of later names, so two formats print as "A, B" and an empty list
    // as "[]".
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
  // Reached when kind holds a value without a case above; the message then stands without a
  // prefix.
  return message;
}

}  // namespace pembraui::gpu
