#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "kelmora_common/utf8.hpp"

namespace kelmora_index {

using kelmora_common::is_valid_utf8;

// Decodes the code point at `pos` (valid UTF-8 assumed) and moves `pos` past it.
char32_t next_code_point(std::string_view text, std::size_t& pos);
using kelmora_common::append_utf8;

// Unicode properties as the symbol rules and trimming use them.
bool is_alphabetic(char32_t cp);
bool is_alphanumeric(char32_t cp);

// `text` without Unicode white space at either end.
inline std::string_view trim_white_space(std::string_view text) {
  return kelmora_common::trim_unicode_white_space(text);
}
std::string_view trim_leading_white_space(std::string_view text);
bool is_blank(std::string_view text);

// Bytes that are not valid UTF-8 become U+FFFD.
inline std::string lossy_utf8(std::string_view bytes) {
  return kelmora_common::utf8_lossy(bytes);
}

// A path as stored and hashed: its bytes, made valid UTF-8.
inline std::string path_text(const std::filesystem::path& path) {
  return lossy_utf8(path.native());
}

}  // namespace kelmora_index
