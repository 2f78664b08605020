/*
 * Ranks the graphics adapters a machine reports and holds the one GPU instance the process shares.
 * Ordering runs four stable sorts over adapter indices, from the weakest criterion to the
 * strongest, so a later sort overrides an earlier one and ties keep their previous order. The
 * strongest criterion compares driver names and version texts with fixed limits, through a small
 * parser that accepts loosely formatted versions. The instance lives in a slot guarded by a mutex
 * and is created on a detached thread. Initialization must come before the first request for the
 * instance, and a request made during creation waits for it to finish.
 */
#include "pembraui/rendering/adapter_selection.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <future>
#include <mutex>

#include "kelmora_common/log.hpp"
#include "kelmora_common/thread.hpp"

namespace pembraui::rendering {

namespace {

constexpr const char* kAdapterSelectionLog = "pembraui::rendering::adapter_selection";

// The documentation host of the known-issues link is a build setting.
#ifndef PEMBRAUI_DOCS_HOST
#define PEMBRAUI_DOCS_HOST "https://docs.kelmora.dev"
#endif

constexpr std::string_view kMesaMinimumForLlvmpipe = "24.0.2";
constexpr std::string_view kNvidiaWaylandMinimum = "545";
// An inclusive upper limit: 572 and 572.0 pass, while 572.16 counts as newer because its extra
// part is not zero.
constexpr std::string_view kNvidiaNonDx12Maximum = "572";

// Matched as substrings of the adapter name, so text around a model does not matter. The P4600
// needs its own entry, since the P breaks the match with the plain 4600.
constexpr std::array<std::string_view, 8> kOldIntelGpus = {
    "Intel(R) HD Graphics 2500",           "Intel(R) HD Graphics 4000",
    "Intel(R) HD Graphics 4400",           "Intel(R) HD Graphics 4600",
    "Intel(R) HD Graphics 5500",           "Intel(R) HD Graphics P4600",
    "Intel(R) Iris(TM) Pro Graphics 5200", "Intel(R) Iris(TM) Graphics 6100"};

const Version& threshold(std::string_view text) {
  // The few thresholds above, parsed once.
  static std::mutex mutex;
  static std::vector<std::pair<std::string, Version>> parsed;
  std::lock_guard lock(mutex);
  for (const auto& [key, version] : parsed) {
    if (key == text) return version;
  }
  auto version = Version::parse(text);
  // Driver text is not parsed here, only limits, so a failure means a bad limit in the code and is
  // fatal. Bad driver text is logged by the callers and ranking goes on.
  if (!version) kelmora_common::fatal("should not fail to parse version");
  parsed.emplace_back(std::string(text), std::move(*version));
  return parsed.back().second;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is required: std::tolower has undefined behavior for negative
  // values, which a plain char can hold for non-ASCII bytes.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// Smaller keys sort first. The preferred backend takes 0, a key no other backend has, and the rest
// keep their relative order: preferring Gl gives Gl, Dx12, Vulkan, Metal.
int backend_order_key(gpu::Backend backend, std::optional<gpu::Backend> preference) {
  if (preference && *preference == backend) return 0;
  switch (backend) {
    case gpu::Backend::Dx12:
      return 1;
    case gpu::Backend::Vulkan:
      return 2;
    case gpu::Backend::Gl:
      return 3;
    case gpu::Backend::Metal:
      return 4;
    case gpu::Backend::BrowserWebGpu:
      return 5;
    case gpu::Backend::Noop:
      return 6;
  }
  return 6;
}

// The power preference only swaps the first two places: high performance puts discrete before
// integrated, and anything else the reverse. Software (Cpu) adapters come last either way.
int device_type_key(gpu::DeviceType type, GpuPowerPreference preference) {
  const bool high = preference == GpuPowerPreference::HighPerformance;
  switch (type) {
    case gpu::DeviceType::IntegratedGpu:
      return high ? 1 : 0;
    case gpu::DeviceType::DiscreteGpu:
      return high ? 0 : 1;
    case gpu::DeviceType::Other:
      return 2;
    case gpu::DeviceType::VirtualGpu:
      return 3;
    case gpu::DeviceType::Cpu:
      return 4;
  }
  return 4;
}

// One stable sort of `order` by a key computed once per adapter.
template <typename Key>
void stable_sort_by(std::vector<std::size_t>& order, const Key& key) {
  // Keys are computed up front because some key functions write to the log; calling them from the
  // comparator would repeat their messages. The comparator looks at the key alone, so equal keys
  // keep the order left by the previous sort.
  std::vector<std::pair<int, std::size_t>> keyed;
  keyed.reserve(order.size());
  for (std::size_t index : order) keyed.emplace_back(key(index), index);
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = keyed[i].second;
}

// The flag separates text with no version parts from a version that parsed but cannot be ordered
// against the limit, since both return Incomparable.
VersionOrder compare_to(std::string_view text, std::string_view limit, bool* parsed) {
  auto version = Version::parse(text);
  *parsed = version.has_value();
  if (!version) return VersionOrder::Incomparable;
  return compare_versions(*version, threshold(limit));
}

}  // namespace

// Splits at separators and also wherever digits meet other characters, so 24.0.2-rc1 becomes 24,
// 0, 2, rc, 1. Numbers drop leading zeros (06 becomes 6) and text is lowercased, which makes later
// comparison ignore case. Parsing stops quietly at max_parts, and empty or separator-only text
// yields nullopt.
std::optional<Version> Version::parse(std::string_view text, std::size_t max_parts) {
  Version version;
  std::size_t i = 0;
  auto is_separator = [](char c) {
    return c == '.' || c == '-' || c == '_' || c == '+' || c == ' ' || c == ',';
  };
  while (i < text.size() && version.parts.size() < max_parts) {
    if (is_separator(text[i])) {
      ++i;
      continue;
    }
    const bool digits = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    std::size_t end = i;
    while (end < text.size() && !is_separator(text[end]) &&
           (std::isdigit(static_cast<unsigned char>(text[end])) != 0) == digits) {
      ++end;
    }
    const std::string_view run = text.substr(i, end - i);
    if (digits) {
      std::uint64_t value = 0;
      for (char c : run) value = value * 10 + static_cast<std::uint64_t>(c - '0');
      version.parts.emplace_back(value);
    } else {
      version.parts.emplace_back(lower(run));
    }
    i = end;
  }
  if (version.parts.empty()) return std::nullopt;
  return version;
}

VersionOrder compare_versions(const Version& a, const Version& b) {
  const std::size_t n = std::max(a.parts.size(), b.parts.size());
  for (std::size_t i = 0; i < n; ++i) {
    const bool has_a = i < a.parts.size();
    const bool has_b = i < b.parts.size();
    if (has_a && has_b) {
      const auto& pa = a.parts[i];
      const auto& pb = b.parts[i];
      // A number against a word has no meaningful order, and comparing the variants directly would
      // rank them by which alternative they hold.
      if (pa.index() != pb.index()) return VersionOrder::Incomparable;
      if (pa != pb) return pa < pb ? VersionOrder::Less : VersionOrder::Greater;
      continue;
    }
    const auto& present = has_a ? a.parts[i] : b.parts[i];
    if (const auto* number = std::get_if<std::uint64_t>(&present)) {
      if (*number == 0) continue;
      return has_a ? VersionOrder::Greater : VersionOrder::Less;
    }
    // A trailing text part (a pre-release tag) makes its version the smaller.
    return has_a ? VersionOrder::Less : VersionOrder::Greater;
  }
  return VersionOrder::Equal;
}

bool is_old_intel_gpu(const gpu::AdapterInfo& info) {
  if (info.backend != gpu::Backend::Gl || info.device_type != gpu::DeviceType::IntegratedGpu) {
    return false;
  }
  return std::any_of(kOldIntelGpus.begin(), kOldIntelGpus.end(),
                     [&](std::string_view name) { return contains(info.name, name); });
}

// Expects text such as "Mesa 24.0.1-devel". Every malformed input is logged and answered with
// false, so an adapter is not demoted on a version that could not be read.
bool mesa_version_below(std::string_view driver_info, std::string_view limit) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t space = driver_info.find(' ', start);
    // On the last piece the find result is npos; the subtraction still gives a huge count, which
    // substr cuts to the end of the text.
    pieces.push_back(driver_info.substr(start, space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  if (pieces.size() < 2) {
    kelmora_common::log_error(kAdapterSelectionLog,
                              "Encountered Mesa driver info {} with an unexpected format! (too few "
                              "parts)",
                              driver_info);
    return false;
  }
  std::string_view name = pieces[0];
  while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front())))
    name.remove_prefix(1);
  while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back())))
    name.remove_suffix(1);
  if (name != "Mesa") {
    kelmora_common::log_error(kAdapterSelectionLog,
                              "Encountered Mesa driver info {} with an unexpected format! (name != "
                              "Mesa)",
                              driver_info);
    return false;
  }
  // Three parts keep only the numeric release of a usual Mesa version: 24.0.2-rc1 is read as
  // 24.0.2, so it is not below a limit of 24.0.2.
  auto version = Version::parse(pieces[1], 3);
  if (!version) {
    kelmora_common::log_error(kAdapterSelectionLog, "Unable to parse Mesa version {}", pieces[1]);
    return false;
  }
  return compare_versions(*version, threshold(limit)) == VersionOrder::Less;
}

// The first matching rule decides, so the order of the checks matters. The PRIME rule comes first
// and demotes other vendors' Vulkan adapters whatever their version.
AdapterPriority rank_adapter(DisplayPlatform platform, bool prime_profile_hint,
                             const gpu::AdapterInfo& info) {
  using gpu::Backend;
  const bool vulkan = info.backend == Backend::Vulkan;
  const bool integrated = info.device_type == gpu::DeviceType::IntegratedGpu;
  if (prime_profile_hint && vulkan && info.driver != "NVIDIA") {
    kelmora_common::log_info(
        kAdapterSelectionLog,
        "Deprioritizing non-NVIDIA Vulkan adapter (the PRIME performance profile is likely "
        "enabled)");
    return AdapterPriority::Lowest;
  }
  if (vulkan && integrated &&
      (contains(info.name, "Intel(R) UHD Graphics 620") ||
       contains(info.name, "Intel(R) HD Graphics 620"))) {
    kelmora_common::log_warn(kAdapterSelectionLog,
                             "Deprioritizing Vulkan-backed Intel UHD 620 adapter");
    return AdapterPriority::Low;
  }
  if (vulkan && info.driver == "llvmpipe" &&
      mesa_version_below(info.driver_info, kMesaMinimumForLlvmpipe)) {
    kelmora_common::log_warn(
        kAdapterSelectionLog,
        "Deprioritizing Vulkan-backed llvmpipe adapter due to Mesa < {} (unsupported)",
        kMesaMinimumForLlvmpipe);
    return AdapterPriority::Lowest;
  }
  const bool wayland =
      platform == DisplayPlatform::X11WithWayland || platform == DisplayPlatform::Wayland;
  if (wayland && vulkan && info.driver == "NVIDIA") {
    bool parsed = false;
    const VersionOrder order = compare_to(info.driver_info, kNvidiaWaylandMinimum, &parsed);
    // Text without any version part is treated like a version that is too old. On Wayland, 535.54
    // ends here as Lowest, while 545 itself compares Equal and goes on to the next rule.
    if (!parsed || order == VersionOrder::Less) {
      if (!parsed) {
        kelmora_common::log_error(kAdapterSelectionLog,
                                  "Unable to parse Vulkan-backed Nvidia adapter version {}; "
                                  "de-prioritizing out of an abundance of caution.",
                                  info.driver_info);
      }
      kelmora_common::log_warn(
          kAdapterSelectionLog,
          "Deprioritizing Vulkan-backed Nvidia adapter due to version < {} (unsupported).\nSee "
          "the \"Graphics\" secion of our docs here: {}/help/known-issues#linux-1",
          kNvidiaWaylandMinimum, PEMBRAUI_DOCS_HOST);
      return AdapterPriority::Lowest;
    }
  }
  // This applies on every display platform. An NVIDIA Vulkan driver on Wayland must therefore
  // clear both limits: 550.54 stays Normal, 572.16 becomes Low. Unreadable text is only logged
  // here and causes no demotion.
  if (info.driver == "NVIDIA" && info.backend != Backend::Dx12) {
    bool parsed = false;
    const VersionOrder order = compare_to(info.driver_info, kNvidiaNonDx12Maximum, &parsed);
    if (!parsed) {
      kelmora_common::log_error(
          kAdapterSelectionLog,
          "Unable to parse Nvidia adapter version {} adapter_info.driver_info", info.driver_info);
    } else if (order == VersionOrder::Greater) {
      kelmora_common::log_warn(
          kAdapterSelectionLog,
          "Deprioritizing non DX12 Nvidia adapter due to version > {} (unsupported). Newer NVIDIA "
          "drivers can crash if multiple windows are created if the `Vulkan / OpenGL Present "
          "MethodNVIDIA setting is set to `Auto` or `Prefer layered on DXGI Swapchain`.",
          kNvidiaNonDx12Maximum);
      return AdapterPriority::Low;
    }
  }
  if (info.backend == Backend::Gl && integrated && contains(lower(info.driver_info), "metal") &&
      lower(info.name).starts_with("parallels")) {
    kelmora_common::log_warn(kAdapterSelectionLog,
                             "Deprioritizing integrated OpenGL Windows Parallels adapter.");
    return AdapterPriority::Low;
  }
  return AdapterPriority::Normal;
}

// Returns indices into the given list, best candidate first, and an empty list for no adapters.
// The final precedence is rank, device type, old Intel check, backend, then the original position.
std::vector<std::size_t> order_adapters(const std::vector<gpu::AdapterInfo>& adapters,
                                        std::optional<gpu::Backend> backend_preference,
                                        GpuPowerPreference power_preference,
                                        DisplayPlatform platform, bool prime_profile_hint) {
  std::vector<std::size_t> order(adapters.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  stable_sort_by(order, [&](std::size_t i) {
    return backend_order_key(adapters[i].backend, backend_preference);
  });
  // Being weaker than the device type sort below, this moves an old Intel GPU behind others of its
  // own type only.
  stable_sort_by(order, [&](std::size_t i) {
    const bool old = is_old_intel_gpu(adapters[i]);
    if (old)
      kelmora_common::log_warn(kAdapterSelectionLog,
                               "Deprioritizing OpenGL-backed Intel UHD adapter");
    return old ? 1 : 0;
  });
  stable_sort_by(order, [&](std::size_t i) {
    return device_type_key(adapters[i].device_type, power_preference);
  });
  // Runs last so that a demotion outweighs every preference, even an explicitly chosen backend.
  // The numeric values of AdapterPriority set the order, lowest first.
  stable_sort_by(order, [&](std::size_t i) {
    return static_cast<int>(rank_adapter(platform, prime_profile_hint, adapters[i]));
  });
  return order;
}

namespace {

// The instance slot. Creation failures are kept as values: a machine without a
// usable Vulkan driver gets a clear error when a window asks for the instance.
struct InstanceSlot {
  std::mutex mutex;
  // Empty means not initialized. A stored error counts as initialized, so it is returned to each
  // caller and not retried until a reset.
  std::optional<kelmora_common::Result<std::shared_ptr<gpu::Instance>>> instance;
};

InstanceSlot& slot() {
  static InstanceSlot instance_slot;
  return instance_slot;
}

}  // namespace

void init_gpu_instance(gpu::InstanceDescriptor descriptor) {
  // Direct3D's DirectComposition switch has no counterpart here: X11 surfaces are
  // the only kind, so no variable is read for it.
  std::promise<void> lock_acquired;
  // The future must be taken before the promise moves into the thread's lambda, as a moved-from
  // promise has no shared state left.
  auto acquired = lock_acquired.get_future();
  auto thread = kelmora_common::spawn_thread(
      "gpu-instance-init", [descriptor, signal = std::move(lock_acquired)]() mutable {
        // Held through the whole creation, which is what makes gpu_instance wait for the result.
        std::unique_lock lock(slot().mutex);
        signal.set_value();
        // A repeated initialization keeps the existing instance or error and ignores the new
        // descriptor.
        if (slot().instance) return;
        slot().instance = gpu::create_instance(descriptor);
        if (!*slot().instance) {
          kelmora_common::log_error(kAdapterSelectionLog, "{}", slot().instance->error().message());
        }
      });
  thread.detach();
  // Waits only until the thread holds the mutex, not for creation to end. Without this, a caller
  // asking for the instance right away could lock first, find the slot empty and hit the fatal
  // error.
  acquired.wait();
}

kelmora_common::Result<std::shared_ptr<gpu::Instance>> gpu_instance() {
  std::lock_guard lock(slot().mutex);
  if (!slot().instance) kelmora_common::fatal("the GPU instance should have been initialized");
  // Returns a copy made under the lock, so the caller shares ownership and its instance outlives a
  // later reset.
  return *slot().instance;
}

void reset_gpu_instance(gpu::InstanceDescriptor descriptor) {
  {
    // The inner scope must release the mutex before initialization: the new thread needs it to
    // signal, and holding it here would deadlock the wait.
    std::lock_guard lock(slot().mutex);
    slot().instance.reset();
  }
  init_gpu_instance(descriptor);
}

}  // namespace pembraui::rendering
