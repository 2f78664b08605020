// Network reachability judged from the interfaces that are up.

#include "pembraui/platform/network_status.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace pembraui::platform {
namespace {

InterfaceAddress address(int version, bool link_local = false, bool up = true,
                         bool loopback = false) {
  return {up, up, loopback, version, link_local};
}

TEST(NetworkStatusTest, InterfacesGiveConnectivity) {
  struct Case {
    std::vector<InterfaceAddress> addresses;
    std::uint32_t flags;
    std::optional<bool> reachable;
  };
  const Case cases[] = {
      {{}, kConnectivityDisconnected, false},
      // Loopback and interfaces that are down do not count.
      {{address(4, false, true, true), address(4, false, false)}, kConnectivityDisconnected, false},
      {{address(4)}, kConnectivityIpv4Internet, true},
      // A local network only posts nothing.
      {{address(4, true), address(6, true)},
       kConnectivityIpv4Local | kConnectivityIpv6Local,
       std::nullopt},
      {{address(4, true), address(6)}, kConnectivityIpv4Local | kConnectivityIpv6Internet, true},
  };
  for (const auto& c : cases) {
    auto flags = connectivity_flags(c.addresses);
    EXPECT_EQ(flags, c.flags);
    EXPECT_EQ(reachability_of(flags), c.reachable);
  }
}

TEST(NetworkStatusTest, MonitorStartsAndStops) {
  // Containers may refuse netlink; then the loop runs without connectivity events.
  auto monitor = NetworkStatusMonitor::start([](bool) {});
  if (!monitor) GTEST_SKIP() << monitor.error().message();
  // This machine has its loopback interface at least.
  auto addresses = interface_addresses();
  EXPECT_TRUE(std::any_of(addresses.begin(), addresses.end(),
                          [](const InterfaceAddress& a) { return a.loopback; }));
}

}  // namespace
}  // namespace pembraui::platform
