// Adapter ranking over fake adapter lists, the driver work-arounds and the lenient
// version comparison they rely on.

#include "pembraui/rendering/adapter_selection.hpp"

#include <gtest/gtest.h>

#include "kelmora_common/testing/log_capture.hpp"

namespace pembraui::rendering {
namespace {

using gpu::AdapterInfo;
using gpu::Backend;
using gpu::DeviceType;
using kelmora_common::testing::LogCapture;

// Exercises adapter selection with hand-built AdapterInfo values, at three levels. Whole lists go
// through names_in_order, which turns the indices from order_adapters into names that read well in
// a failure. Single adapters go through rank_adapter in a parameterised suite that checks both the
// priority and the message logged with it. The last tests call the Mesa check and the version
// parser and comparison directly. Where messages matter, a LogCapture is created ahead of the call
// under test.
AdapterInfo adapter(std::string name, Backend backend, DeviceType type, std::string driver = "",
                    std::string driver_info = "") {
  // The braces fill AdapterInfo by position, so type precedes backend here although the parameters
  // take them the other way round.
  return {std::move(name), std::move(driver), std::move(driver_info), type, backend};
}

// Platform and PRIME have defaults so that ordering tests spell out only the backend and power
// preferences.
std::vector<std::string> names_in_order(const std::vector<AdapterInfo>& adapters,
                                        std::optional<Backend> preference, GpuPowerPreference power,
                                        DisplayPlatform platform = DisplayPlatform::X11,
                                        bool prime = false) {
  std::vector<std::string> names;
  // order_adapters yields positions in the input, not adapters, so each index must be looked up in
  // the very list that was passed.
  for (std::size_t i : order_adapters(adapters, preference, power, platform, prime)) {
    names.push_back(adapters[i].name);
  }
  return names;
}

TEST(AdapterOrder, DeviceTypeOutranksBackendAndPreferenceOutranksTable) {
  const std::vector<AdapterInfo> adapters = {
      adapter("integrated-dx12", Backend::Dx12, DeviceType::IntegratedGpu),
      adapter("discrete-vulkan", Backend::Vulkan, DeviceType::DiscreteGpu),
  };
  // Only the power preference differs between this check and the next, and it reverses the result.
  // The Vulkan adapter leads here even though Dx12 beats Vulkan between adapters of one type, as
  // the second list shows.
  EXPECT_EQ(names_in_order(adapters, std::nullopt, GpuPowerPreference::HighPerformance),
            (std::vector<std::string>{"discrete-vulkan", "integrated-dx12"}));
  EXPECT_EQ(names_in_order(adapters, std::nullopt, GpuPowerPreference::LowPower),
            (std::vector<std::string>{"integrated-dx12", "discrete-vulkan"}));

  // With equal device types the backend decides. Vulkan is listed first on purpose: dx12 coming
  // out ahead cannot be mere input order.
  const std::vector<AdapterInfo> same_gpu = {
      adapter("vulkan", Backend::Vulkan, DeviceType::DiscreteGpu),
      adapter("dx12", Backend::Dx12, DeviceType::DiscreteGpu),
  };
  EXPECT_EQ(names_in_order(same_gpu, std::nullopt, GpuPowerPreference::LowPower),
            (std::vector<std::string>{"dx12", "vulkan"}));
  // The explicit preference has to overturn the dx12-first result of the check above.
  EXPECT_EQ(names_in_order(same_gpu, Backend::Vulkan, GpuPowerPreference::LowPower),
            (std::vector<std::string>{"vulkan", "dx12"}));
}

TEST(AdapterOrder, EqualKeysKeepEnumerationOrderAndPriorityComesFirst) {
  // "first" and "second" tie on type and backend, so they must keep their input order. The two
  // llvmpipe entries differ in Mesa version, which sends 23.3.0 from the head of the list to its
  // end, behind 24.1.0. The Intel adapter, demoted among integrated adapters in the next test,
  // still precedes both Cpu entries.
  const std::vector<AdapterInfo> adapters = {
      adapter("old-llvmpipe", Backend::Vulkan, DeviceType::Cpu, "llvmpipe", "Mesa 23.3.0"),
      adapter("first", Backend::Vulkan, DeviceType::DiscreteGpu),
      adapter("second", Backend::Vulkan, DeviceType::DiscreteGpu),
      adapter("Intel(R) HD Graphics 4600", Backend::Gl, DeviceType::IntegratedGpu),
      adapter("cpu", Backend::Vulkan, DeviceType::Cpu, "llvmpipe", "Mesa 24.1.0"),
  };
  EXPECT_EQ(names_in_order(adapters, std::nullopt, GpuPowerPreference::HighPerformance),
            (std::vector<std::string>{"first", "second", "Intel(R) HD Graphics 4600", "cpu",
                                      "old-llvmpipe"}));
}

TEST(AdapterOrder, OldIntelMovesBehindOthersOfItsDeviceType) {
  LogCapture logs;
  const std::vector<AdapterInfo> adapters = {
      adapter("Intel(R) HD Graphics 4600", Backend::Gl, DeviceType::IntegratedGpu),
      adapter("other-integrated", Backend::Gl, DeviceType::IntegratedGpu),
  };
  // Both adapters share type and backend, so without the demotion the Intel one would stay first,
  // as listed.
  EXPECT_EQ(names_in_order(adapters, std::nullopt, GpuPowerPreference::LowPower),
            (std::vector<std::string>{"other-integrated", "Intel(R) HD Graphics 4600"}));
  EXPECT_TRUE(logs.contains("Deprioritizing OpenGL-backed Intel UHD adapter"));
}

// One row of the rule table, filled by position; `what` labels the row in failure output.
struct RankCase {
  const char* what;
  AdapterInfo info;
  DisplayPlatform platform;
  bool prime;
  AdapterPriority expected;
  const char* logged;  // a record that must appear, or empty
};

class RankAdapter : public ::testing::TestWithParam<RankCase> {};

TEST_P(RankAdapter, GivesThePriorityOfTheFirstRuleThatApplies) {
  const auto& c = GetParam();
  LogCapture logs;
  EXPECT_EQ(rank_adapter(c.platform, c.prime, c.info), c.expected) << c.what;
  // A row without a message skips this check; it does not assert that nothing was logged. The
  // first character is read directly, so `logged` must never be null.
  if (c.logged[0] != '\0') {
    EXPECT_TRUE(logs.contains(c.logged)) << c.what;
  }
}

// Several rows sit on either side of a limit. Mesa 24.0.2 stays Normal while 23.3.0 drops to
// Lowest. NVIDIA 535.10 is Lowest on Wayland but Normal on Windows. 572.0 equals 572 and stays
// Normal, while 572.16 exceeds it and becomes Low. A bare "23.3.0" lacks the leading name, so it
// is reported as malformed and not treated as an old Mesa.
INSTANTIATE_TEST_SUITE_P(
    Rules, RankAdapter,
    ::testing::Values(
        RankCase{"prime hint, non-NVIDIA Vulkan",
                 adapter("amd", Backend::Vulkan, DeviceType::DiscreteGpu, "radv", "Mesa 24.2.0"),
                 DisplayPlatform::X11, true, AdapterPriority::Lowest,
                 "Deprioritizing non-NVIDIA Vulkan adapter (the PRIME performance profile is "
                 "likely enabled)"},
        RankCase{"UHD 620 on Vulkan",
                 adapter("Intel(R) UHD Graphics 620", Backend::Vulkan, DeviceType::IntegratedGpu),
                 DisplayPlatform::X11, false, AdapterPriority::Low,
                 "Deprioritizing Vulkan-backed Intel UHD 620 adapter"},
        RankCase{"UHD 620 on Direct3D 12",
                 adapter("Intel(R) UHD Graphics 620", Backend::Dx12, DeviceType::IntegratedGpu),
                 DisplayPlatform::Windows, false, AdapterPriority::Normal, ""},
        RankCase{"llvmpipe on Mesa 24.0.2",
                 adapter("llvmpipe", Backend::Vulkan, DeviceType::Cpu, "llvmpipe", "Mesa 24.0.2"),
                 DisplayPlatform::X11, false, AdapterPriority::Normal, ""},
        RankCase{"llvmpipe on Mesa 23.3.0",
                 adapter("llvmpipe", Backend::Vulkan, DeviceType::Cpu, "llvmpipe",
                         "Mesa 23.3.0 (LLVM 15.0.6)"),
                 DisplayPlatform::X11, false, AdapterPriority::Lowest,
                 "Deprioritizing Vulkan-backed llvmpipe adapter due to Mesa < 24.0.2 "
                 "(unsupported)"},
        RankCase{"llvmpipe whose driver info has one piece",
                 adapter("llvmpipe", Backend::Vulkan, DeviceType::Cpu, "llvmpipe", "23.3.0"),
                 DisplayPlatform::X11, false, AdapterPriority::Normal,
                 "Encountered Mesa driver info 23.3.0 with an unexpected format! (too few parts)"},
        RankCase{"NVIDIA Vulkan 535 on Wayland",
                 adapter("rtx", Backend::Vulkan, DeviceType::DiscreteGpu, "NVIDIA", "535.10"),
                 DisplayPlatform::Wayland, false, AdapterPriority::Lowest,
                 "Deprioritizing Vulkan-backed Nvidia adapter due to version < 545 (unsupported)."},
        RankCase{"NVIDIA Vulkan with an unreadable version on Wayland",
                 adapter("rtx", Backend::Vulkan, DeviceType::DiscreteGpu, "NVIDIA", ""),
                 DisplayPlatform::X11WithWayland, false, AdapterPriority::Lowest,
                 "Unable to parse Vulkan-backed Nvidia adapter version ; de-prioritizing out of an "
                 "abundance of caution."},
        RankCase{"NVIDIA Vulkan 535 without Wayland",
                 adapter("rtx", Backend::Vulkan, DeviceType::DiscreteGpu, "NVIDIA", "535.10"),
                 DisplayPlatform::Windows, false, AdapterPriority::Normal, ""},
        RankCase{"NVIDIA Vulkan 572.0",
                 adapter("rtx", Backend::Vulkan, DeviceType::DiscreteGpu, "NVIDIA", "572.0"),
                 DisplayPlatform::X11, false, AdapterPriority::Normal, ""},
        RankCase{"NVIDIA Vulkan 572.16",
                 adapter("rtx", Backend::Vulkan, DeviceType::DiscreteGpu, "NVIDIA", "572.16"),
                 DisplayPlatform::X11, false, AdapterPriority::Low,
                 "Deprioritizing non DX12 Nvidia adapter due to version > 572 (unsupported)."},
        RankCase{"NVIDIA Direct3D 12 580",
                 adapter("rtx", Backend::Dx12, DeviceType::DiscreteGpu, "NVIDIA", "580.1"),
                 DisplayPlatform::Windows, false, AdapterPriority::Normal, ""},
        RankCase{"Parallels on OpenGL over Metal",
                 adapter("Parallels Display Adapter", Backend::Gl, DeviceType::IntegratedGpu, "",
                         "4.1 Metal - 83"),
                 DisplayPlatform::Windows, false, AdapterPriority::Low,
                 "Deprioritizing integrated OpenGL Windows Parallels adapter."}));

TEST(MesaVersion, ComparesOnlyMesaDriverInfo) {
  LogCapture logs;
  EXPECT_TRUE(mesa_version_below("Mesa 23.2.1", "24.0.2"));
  EXPECT_FALSE(mesa_version_below("Mesa 24.0.2", "24.0.2"));
  // Only the first three parts of the Mesa version count.
  EXPECT_TRUE(mesa_version_below("Mesa 24.0.3.9", "24.0.3.5"));
  // 23.2.1 is older than 24.0.2, yet the answer is false because the text starts with "OpenGL" and
  // not "Mesa".
  EXPECT_FALSE(mesa_version_below("OpenGL 4.6 Mesa 23.2.1", "24.0.2"));
  EXPECT_TRUE(logs.contains("with an unexpected format! (name != Mesa)"));
}

struct VersionCase {
  const char* a;
  const char* b;
  // The position of `a` relative to `b`: Less means `a` is the older.
  VersionOrder expected;
};

TEST(Version, ComparesPartByPart) {
  // Parts compare as numbers, so 1.10 is above 1.9, and the first differing part decides, so
  // 535.10 is below 545. A missing part equals zero, a release candidate comes before its release,
  // and letter case is ignored. A letter against a number, as in 1.a and 1.2, has no order.
  const VersionCase cases[] = {
      {"545", "545.0", VersionOrder::Equal},      {"572.16", "572", VersionOrder::Greater},
      {"535.10", "545", VersionOrder::Less},      {"1.10", "1.9", VersionOrder::Greater},
      {"1.0rc1", "1.0", VersionOrder::Less},      {"1.0-RC", "1.0-rc", VersionOrder::Equal},
      {"1.a", "1.2", VersionOrder::Incomparable},
  };
  for (const auto& c : cases) {
    auto a = Version::parse(c.a);
    auto b = Version::parse(c.b);
    // ASSERT leaves the test before the dereferences below could touch a failed parse; a wrong
    // order only fails its own row and lets the rest run.
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(compare_versions(*a, *b), c.expected) << c.a << " vs " << c.b;
  }
  EXPECT_FALSE(Version::parse(""));
  // Separators alone contain no part, so there is no version to return.
  EXPECT_FALSE(Version::parse(". -"));
}

}  // namespace
}  // namespace pembraui::rendering
