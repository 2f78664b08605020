#pragma once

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

struct BecamePrimary {};
struct HandedOver {};
using InstanceRole = std::variant<BecamePrimary, HandedOver>;

// Either binds the instance socket and starts the listener thread, which sends each
// received line of a same-user peer into `sink`; or, when another instance of this
// user listens, sends it `message` and returns HandedOver. Fails when the socket can
// neither be bound nor reached.
kelmora_common::Result<InstanceRole> acquire_single_instance(
    const std::filesystem::path& socket_path, std::string_view message,
    kelmora_common::Sender<std::string> sink);

}  // namespace kelmora::workspace
