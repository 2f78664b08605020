#pragma once

// Who owns the other end of a loopback TCP connection. The kernel lists every TCP socket
// with its owner in /proc/net/tcp and /proc/net/tcp6; the client's socket is the one whose
// local end is our peer and whose remote end is us.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace kelmora::automation {

struct TcpEnd {
  std::uint32_t ipv4 = 0;  // host byte order (127.0.0.1 is 0x7f000001)
  std::uint16_t port = 0;
};

// The owner of the socket whose local end is `client` and remote end is `server`, looked
// up in the socket tables of `proc_net` (a folder holding "tcp" and "tcp6"); none when no
// table lists it.
std::optional<uid_t> loopback_peer_uid(TcpEnd client, TcpEnd server,
                                       const std::filesystem::path& proc_net = "/proc/net");

}  // namespace kelmora::automation
