#pragma once

// The process-wide GPU instance and the adapter policy every new window uses:
// adapters are ranked (never filtered) by four stable sorts, driver work-arounds
// moving known-bad adapters to the back, then kept only when they can present.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kelmora_common/error.hpp"
#include "pembraui/gpu/gpu.hpp"

namespace pembraui::rendering {

enum class AdapterPriority : std::uint8_t { Normal = 0, Low = 1, Lowest = 2 };

enum class DisplayPlatform : std::uint8_t {
  X11 = 0,
  X11WithWayland = 1,
  Wayland = 2,
  MacOs = 3,
  Windows = 4,
  Other = 5
};

enum class GpuPowerPreference : std::uint8_t { LowPower = 0, HighPerformance = 1 };

// A lenient version: runs of digits are numeric parts, other runs text parts,
// split at dots and similar separators.
struct Version {
  std::vector<std::variant<std::uint64_t, std::string>> parts;
  // None for a text without parts. Only the first `max_parts` parts are kept.
  static std::optional<Version> parse(std::string_view text, std::size_t max_parts = SIZE_MAX);
};

enum class VersionOrder : std::uint8_t { Less, Equal, Greater, Incomparable };
// A missing trailing numeric part counts as 0; a trailing text part makes its
// version the smaller; a number against a text cannot be compared.
VersionOrder compare_versions(const Version& a, const Version& b);

bool is_old_intel_gpu(const gpu::AdapterInfo& info);
// Whether `driver_info` reads "Mesa X.Y.Z ..." with X.Y.Z below `threshold`.
bool mesa_version_below(std::string_view driver_info, std::string_view threshold);
AdapterPriority rank_adapter(DisplayPlatform platform, bool prime_profile_hint,
                             const gpu::AdapterInfo& info);

// Indices into `adapters`, best first.
std::vector<std::size_t> order_adapters(const std::vector<gpu::AdapterInfo>& adapters,
                                        std::optional<gpu::Backend> backend_preference,
                                        GpuPowerPreference power_preference,
                                        DisplayPlatform platform, bool prime_profile_hint);

// The process-wide instance. `init_gpu_instance` creates it on an initialiser
// thread and returns once that thread holds the instance lock, so the first
// `gpu_instance` call waits for it; a second init while one exists does nothing.
void init_gpu_instance(gpu::InstanceDescriptor descriptor = {});
kelmora_common::Result<std::shared_ptr<gpu::Instance>> gpu_instance();
// Throws the instance away and starts creating a new one; holders of the old one
// keep it alive until they let go.
void reset_gpu_instance(gpu::InstanceDescriptor descriptor = {});

}  // namespace pembraui::rendering
