#pragma once

// Full Unicode case mapping (the special multi-character forms included), shared by the
// theme lists, the workspace's side panels and the agent's error and query matching.

#include <string>
#include <string_view>

namespace kelmora::theme {

// Full Unicode lower-casing of UTF-8 text, with the final-sigma rule; ill-formed bytes
// become U+FFFD.
std::string to_lower(std::string_view text);

// `piece` with its first character in full upper case ("ß" -> "SS"); the rest unchanged.
std::string upper_first(std::string_view piece);

}  // namespace kelmora::theme
