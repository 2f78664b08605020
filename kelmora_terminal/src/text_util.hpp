#pragma once

// Small text helpers for the string handlers (OSC, APC) and the line conversion.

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

// Writes the UTF-8 encoding of a scalar value at `out`, which has room for 4 bytes, and
// returns the end of what it wrote.
inline char* encode_utf8(char* out, char32_t c) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// Splits at the first `sep`: the part before and, when `sep` occurs, the part after.
std::pair<std::string_view, std::optional<std::string_view>> split_once(std::string_view text,
                                                                        char sep);

// A signed 32-bit decimal: an optional + or -, then one or more digits, no overflow.
std::optional<std::int32_t> parse_i32(std::string_view text);

}  // namespace kelmora_terminal
