#include "pembraui/platform/network_status.hpp"

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "kelmora_common/log.hpp"
#include "kelmora_common/process.hpp"
#include "kelmora_common/thread.hpp"

namespace pembraui::platform {

namespace common = kelmora_common;

std::uint32_t connectivity_flags(std::span<const InterfaceAddress> addresses) {
  std::uint32_t flags = kConnectivityDisconnected;
  for (const auto& a : addresses) {
    if (!a.up || !a.running || a.loopback) continue;
    if (a.ip_version == 4) {
      flags |= a.link_local ? kConnectivityIpv4Local : kConnectivityIpv4Internet;
    } else if (a.ip_version == 6) {
      flags |= a.link_local ? kConnectivityIpv6Local : kConnectivityIpv6Internet;
    }
  }
  return flags;
}

std::optional<bool> reachability_of(std::uint32_t flags) {
  if (flags & (kConnectivityIpv4Internet | kConnectivityIpv6Internet)) return true;
  if (flags == kConnectivityDisconnected) return false;
  return std::nullopt;
}

std::vector<InterfaceAddress> interface_addresses() {
  std::vector<InterfaceAddress> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (auto* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr) continue;
    InterfaceAddress address;
    address.up = entry->ifa_flags & IFF_UP;
    address.running = entry->ifa_flags & IFF_RUNNING;
    address.loopback = entry->ifa_flags & IFF_LOOPBACK;
    if (entry->ifa_addr->sa_family == AF_INET) {
      auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      std::uint32_t host = ntohl(in->sin_addr.s_addr);
      address.link_local = (host >> 16) == 0xA9FE;
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
      address.ip_version = 6;
      address.link_local =
          in6->sin6_addr.s6_addr[0] == 0xFE && (in6->sin6_addr.s6_addr[1] & 0xC0) == 0x80;
    } else {
      continue;
    }
    out.push_back(address);
  }
  ::freeifaddrs(list);
  return out;
}

struct NetworkStatusMonitor::Impl {
  common::UniqueFd socket;
  common::UniqueFd wake;
  std::function<void(bool)> changed;
  std::optional<bool> online;
  std::atomic<bool> stopping{false};
  std::thread thread;

  void judge() {
    auto addresses = interface_addresses();
    auto now = reachability_of(connectivity_flags(addresses));
    // A local network only changes nothing.
    if (!now || now == online) return;
    online = now;
    changed(*now);
  }

  void run() {
    std::array<char, 8192> buffer;
    while (!stopping) {
      std::array<pollfd, 2> fds{pollfd{socket.get(), POLLIN, 0}, pollfd{wake.get(), POLLIN, 0}};
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
      if (stopping) return;
      if (!(fds[0].revents & POLLIN)) continue;
      // Any number of messages describe one change; they are drained and then judged.
      while (::recv(socket.get(), buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) {
      }
      judge();
    }
  }
};

common::Result<std::unique_ptr<NetworkStatusMonitor>> NetworkStatusMonitor::start(
    std::function<void(bool)> changed) {
  auto impl = std::make_unique<Impl>();
  impl->changed = std::move(changed);
  impl->socket.reset(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!impl->socket) return common::fail_errno("open a netlink socket", errno);
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups =
      RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  if (::bind(impl->socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
      0) {
    return common::fail_errno("listen for network changes", errno);
  }
  impl->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!impl->wake) return common::fail_errno("listen for network changes", errno);
  // Online until a change says otherwise.
  impl->online = true;
  auto* raw = impl.get();
  impl->thread = common::spawn_thread("network-status", [raw] { raw->run(); });
  return std::unique_ptr<NetworkStatusMonitor>(new NetworkStatusMonitor(std::move(impl)));
}

NetworkStatusMonitor::NetworkStatusMonitor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

NetworkStatusMonitor::~NetworkStatusMonitor() {
  impl_->stopping = true;
  std::uint64_t one = 1;
  (void)!::write(impl_->wake.get(), &one, sizeof one);
  impl_->thread.join();
}

}  // namespace pembraui::platform
