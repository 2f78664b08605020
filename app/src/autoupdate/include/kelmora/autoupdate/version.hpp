#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kelmora::autoupdate {

// The running program's version, fixed at build time.
inline constexpr std::string_view kCurrentVersion = "0.1.5";

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  friend auto operator<=>(const Version&, const Version&) = default;
};

// "v1.2.3", "1.2" (patch 0) and "1.2.3-beta" (suffix ignored) parse; "1" does not.
std::optional<Version> parse_version(std::string_view text);

// Digits and dots only: the form a version text must have before it names a folder.
bool is_plain_version(std::string_view text);

}  // namespace kelmora::autoupdate
