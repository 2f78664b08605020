#pragma once

#include <sys/types.h>

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "kelmora_common/channel.hpp"
#include "kelmora_common/error.hpp"

namespace kelmora::workspace {

// A link of the program's own scheme: at least 10 bytes and beginning with
// "kelmora://" (case-sensitive, nothing else is parsed here).
bool is_deep_link(std::string_view arg);

// The one line a second start hands to the first: its first argument when that is
// a deep link, else "NEWWINDOW"; followed by a line feed. `args` excludes the
// program path.
std::string instance_message(std::span<const std::string> args);

// A received line without its trailing line feeds, then without its trailing
// carriage returns.
std::string clean_instance_line(std::string_view line);

// The socket through which starts of this user's program find each other.
std::filesystem::path instance_socket_path();

// The longest line the listener accepts; anything longer is dropped.
inline constexpr std::size_t kMaxInstanceLine = 64 * 1024;

// The socket file this start bound, told apart from a later start's file of the same
// name by its device and inode.
struct BecamePrimary {
  std::filesystem::path socket_path;
  dev_t device = 0;
  ino_t inode = 0;
};
struct HandedOver {};
using InstanceRole = std::variant<BecamePrimary, HandedOver>;

// Either binds the instance socket and starts the listener thread, which sends each
// received line of a same-user peer into `sink`; or, when another instance of this
// user listens, sends it `message` and returns HandedOver. A socket file nobody
// listens on (left by a start that crashed) is taken over. Starts racing for the
// socket take turns through a lock file beside it, so a socket another start has just
// bound is never mistaken for a stale one. Fails when the socket can neither be bound
// nor reached.
kelmora_common::Result<InstanceRole> acquire_single_instance(
    const std::filesystem::path& socket_path, std::string_view message,
    kelmora_common::Sender<std::string> sink);

// At exit: removes the socket file the primary bound, unless a later start has put its
// own there since.
void release_single_instance(const BecamePrimary& primary);

}  // namespace kelmora::workspace
