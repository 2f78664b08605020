/*
 * Small UTF-8 helpers for decoding, trimming, quoting, lowercasing and reading environment
 * variables. Positions and lengths count bytes, and the functions that walk through code points
 * take a decoded length of 0 as the sign of ill-formed input.
 */
#include "kelmora/api/text.hpp"

#include <utf8proc.h>

#include <cstdlib>

#include <fmt/core.h>

#include "kelmora_common/utf8.hpp"

namespace kelmora::api::text {
namespace {

// Decodes the code point at `pos`; returns its length, or 0 for an ill-formed sequence.
std::size_t decode(std::string_view text, std::size_t pos, char32_t& out) {
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                            static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
  // Zero means that no bytes were left and a negative value an ill-formed sequence; `out` is not
  // touched in either case.
  if (n <= 0) return 0;
  out = static_cast<char32_t>(cp);
  return static_cast<std::size_t>(n);
}

// Length of the code point that ends at `end` (exclusive), or 0 when ill-formed.
std::size_t decode_back(std::string_view text, std::size_t end, char32_t& out) {
  std::size_t start = end;
  for (int i = 0; i < 4 && start > 0; ++i) {
    --start;
    // Continuation bytes have the form 10xxxxxx, so the walk back stops at the first other byte,
    // after four bytes at most. For C3 A9 it passes A9 and stops at C3.
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
  }
  char32_t cp = 0;
  std::size_t n = decode(text, start, cp);
  // The sequence must end exactly at `end`. For "a" followed by a stray 80, decoding yields one
  // byte where two were walked, so the result is 0.
  if (n == 0 || start + n != end) return 0;
  out = cp;
  return n;
}

}  // namespace

std::size_t decode_utf8(std::string_view text, std::size_t pos, char32_t& out) {
  return decode(text, pos, out);
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp = 0;
    std::size_t n = decode(text, begin, cp);
    // Ill-formed bytes end the trimming and stay in the result.
    if (n == 0 || !kelmora_common::is_unicode_white_space(cp)) break;
    begin += n;
  }
  std::size_t end = text.size();
  // Stopping at `begin` makes text of nothing but white space come out empty. The result is a view
  // into the caller's text.
  while (end > begin) {
    char32_t cp = 0;
    std::size_t n = decode_back(text, end, cp);
    if (n == 0 || !kelmora_common::is_unicode_white_space(cp)) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

bool is_valid_utf8(std::string_view text) {
  return kelmora_common::is_valid_utf8(text);
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string unicode_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = 0;
    std::size_t n = decode(text, pos, cp);
    if (n == 0) {
      // An ill-formed byte is copied as it is and decoding resumes at the next one, so the loop
      // always moves forward.
      out += text[pos++];
      continue;
    }
    utf8proc_uint8_t buf[4];
    auto len = utf8proc_encode_char(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp)), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
    pos += n;
  }
  return out;
}

std::optional<std::string> env_utf8(const char* name) {
  const char* value = std::getenv(name);
  // Unset and not valid UTF-8 look the same to the caller; a variable set to nothing gives an
  // empty string.
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace kelmora::api::text
