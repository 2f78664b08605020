#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelmora::agent::mcp {

// The length a UTF-8 lead byte announces; 0 for a byte that cannot start a character.
inline std::size_t utf8_sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return lead >= 0xC2 ? 2 : 0;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 0;
}

// The length of the well-formed character at `i`, or 0.
inline std::size_t utf8_char_at(std::string_view text, std::size_t i) {
  std::size_t len = utf8_sequence_length(static_cast<unsigned char>(text[i]));
  if (len == 0 || i + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  }
  return len;
}

inline bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = utf8_char_at(text, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// Malformed sequences become U+FFFD.
inline std::string repair_utf8(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t len = utf8_char_at(bytes, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace kelmora::agent::mcp
