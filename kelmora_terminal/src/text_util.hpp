#pragma once

// Small text helpers for the string handlers (OSC, APC).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace kelmora_terminal {

// The bytes as UTF-8 text, every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);
// True when the bytes are valid UTF-8.
bool is_valid_utf8(std::span<const std::uint8_t> bytes);

std::string_view trim(std::string_view text);

// Splits at the first `sep`: the part before and, when `sep` occurs, the part after.
std::pair<std::string_view, std::optional<std::string_view>> split_once(std::string_view text,
                                                                        char sep);

// A signed 32-bit decimal: an optional + or -, then one or more digits, no overflow.
std::optional<std::int32_t> parse_i32(std::string_view text);

}  // namespace kelmora_terminal
