#include "automation/peer_check.hpp"

#include <arpa/inet.h>

#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "kelmora_common/ascii.hpp"

namespace kelmora::automation {

namespace {

// The tables print each 32-bit word of an address as the number its bytes make in the
// kernel's (here little-endian) memory order, and the port as a plain number.
std::string ipv4_text(TcpEnd end) {
  return fmt::format("{:08X}:{:04X}", ::htonl(end.ipv4), end.port);
}
// The same address as an IPv4-mapped IPv6 one (::ffff:a.b.c.d).
std::string mapped_ipv6_text(TcpEnd end) {
  return fmt::format("0000000000000000{:08X}{:08X}:{:04X}", ::htonl(0x0000ffffu), ::htonl(end.ipv4),
                     end.port);
}

std::optional<uid_t> find_in_table(const std::filesystem::path& table, const std::string& local,
                                   const std::string& remote) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local_field, remote_field, state, queues, timer, retransmits;
    std::uint64_t uid = 0;
    if (!(fields >> slot >> local_field >> remote_field >> state >> queues >> timer >>
          retransmits >> uid)) {
      continue;
    }
    if (kelmora_common::ascii_iequals(local_field, local) &&
        kelmora_common::ascii_iequals(remote_field, remote)) {
      return static_cast<uid_t>(uid);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<uid_t> loopback_peer_uid(TcpEnd client, TcpEnd server,
                                       const std::filesystem::path& proc_net) {
  if (auto uid = find_in_table(proc_net / "tcp", ipv4_text(client), ipv4_text(server))) return uid;
  return find_in_table(proc_net / "tcp6", mapped_ipv6_text(client), mapped_ipv6_text(server));
}

}  // namespace kelmora::automation
