#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kelmora_common/ascii.hpp"

// Small text helpers shared by the sign-in and backend code.
namespace kelmora::api::text {

// Removes Unicode white space (ASCII blanks and the White_Space code points) from both
// ends of UTF-8 text.
std::string_view trim(std::string_view text);

// Decodes the code point at byte `pos`; returns its length, 0 for an ill-formed sequence.
std::size_t decode_utf8(std::string_view text, std::size_t pos, char32_t& out);

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// `text` in double quotes with quotes, backslashes and control characters escaped, the
// way paths and values are shown in log lines.
std::string quoted(std::string_view text);

using kelmora_common::ascii_lower;

// Full Unicode-aware lower-casing of UTF-8 text (invalid bytes kept as they are).
std::string unicode_lower(std::string_view text);

// The environment variable's value when it is set and valid UTF-8.
std::optional<std::string> env_utf8(const char* name);

}  // namespace kelmora::api::text
