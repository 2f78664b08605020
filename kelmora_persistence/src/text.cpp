/*
 * Reads UTF-8 one code point at a time, to repair invalid text and to trim white space. Both
 * public functions rest on decode(), which looks at the first byte without a size check, so they
 * call it only with a non-empty view. Trimming returns a view into the caller's text, while the
 * repaired text is a new string.
 */
#include "text.hpp"

#include <cstdint>
#include <optional>

#include "kelmora_common/utf8.hpp"

namespace kelmora_persistence::detail {
namespace {

struct Decoded {
  char32_t code_point;
  std::size_t length;
};

// The code point at the start of `s`, or nullopt for an invalid sequence (overlong
// forms, surrogates and values past U+10FFFF included).
std::optional<Decoded> decode(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  std::uint8_t b0 = byte(0);
  if (b0 < 0x80) return Decoded{b0, 1};
  std::size_t length;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (s.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  // The smallest value for the length catches overlong forms: C0 80 yields 0, below the 0x80 that
  // a two-byte form must reach.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Decoded{cp, length};
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    if (auto d = decode(bytes)) {
      out.append(bytes.substr(0, d->length));
      bytes.remove_prefix(d->length);
    } else {
      // One byte goes per replacement, so a cut-off E2 82 gives two U+FFFD.
      out.append("\xEF\xBF\xBD");
      bytes.remove_prefix(1);
    }
  }
  return out;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  while (!text.empty()) {
    auto d = decode(text);
    if (!d || !kelmora_common::is_unicode_white_space(d->code_point)) break;
    text.remove_prefix(d->length);
  }
  while (!text.empty()) {
    // Step back over continuation bytes to the start of the last character.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    auto d = decode(text.substr(start));
    // The character must reach the end of the text: with a space followed by a stray 80, the space
    // has length 1 where 2 bytes remain, and trimming stops.
    if (!d || d->length != text.size() - start ||
        !kelmora_common::is_unicode_white_space(d->code_point))
      break;
    text.remove_suffix(d->length);
  }
  return text;
}

}  // namespace kelmora_persistence::detail
