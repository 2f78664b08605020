#pragma once

// Network reachability. The program considers itself online; the kernel's routing
// messages (netlink) tell it when interfaces or addresses change, and each change is
// judged from the interfaces that are up.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "kelmora_common/error.hpp"

namespace pembraui::platform {

// Connectivity flags in the classic network-list form.
inline constexpr std::uint32_t kConnectivityDisconnected = 0;
inline constexpr std::uint32_t kConnectivityIpv4Local = 0x20;
inline constexpr std::uint32_t kConnectivityIpv4Internet = 0x40;
inline constexpr std::uint32_t kConnectivityIpv6Local = 0x200;
inline constexpr std::uint32_t kConnectivityIpv6Internet = 0x400;

// One address of one interface, as the system lists them.
struct InterfaceAddress {
  bool up = false;
  bool running = false;
  bool loopback = false;
  // 4 or 6; other families are ignored.
  int ip_version = 4;
  // Link-local addresses (169.254/16, fe80::/10) reach only the local network.
  bool link_local = false;
};

std::uint32_t connectivity_flags(std::span<const InterfaceAddress> addresses);
// True for internet over either protocol, false for no connectivity at all, none for
// a local network only.
std::optional<bool> reachability_of(std::uint32_t flags);
// The addresses of this machine's interfaces now.
std::vector<InterfaceAddress> interface_addresses();

class NetworkStatusMonitor {
 public:
  // `changed` runs on the monitor's thread with true (online) or false (offline),
  // each time the judgement changes.
  static kelmora_common::Result<std::unique_ptr<NetworkStatusMonitor>> start(
      std::function<void(bool online)> changed);
  ~NetworkStatusMonitor();
  NetworkStatusMonitor(const NetworkStatusMonitor&) = delete;
  NetworkStatusMonitor& operator=(const NetworkStatusMonitor&) = delete;

  struct Impl;

 private:
  explicit NetworkStatusMonitor(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace pembraui::platform
