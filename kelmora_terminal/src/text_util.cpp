/*
 * Checks and repairs UTF-8, and trims, splits and parses short pieces of text. Validation and
 * lossy conversion step through the bytes with one shared decoder, so they agree on what is
 * malformed. Trimmed and split results are views into the caller's text, which must outlive them.
 */
#include "text_util.hpp"

#include <cstdint>

#include "kelmora_terminal/grid.hpp"

namespace kelmora_terminal {

namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is invalid.
std::size_t valid_sequence_length(std::span<const std::uint8_t> s, char32_t* out) {
  // Needs at least one byte; both callers loop only while bytes remain.
  const std::uint8_t b = s[0];
  std::size_t len = 0;
  char32_t c = 0;
  char32_t min = 0;
  if (b < 0x80) {
    *out = b;
    return 1;
  } else if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
    c = b & 0x1F;
    min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    c = b & 0x0F;
    min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    c = b & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    c = (c << 6) | (s[i] & 0x3F);
  }
  // The minimum rejects overlong forms: E0 80 80 passes the bit checks but decodes to 0, below
  // 0x800.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *out = c;
  return len;
}

}  // namespace

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t c = 0;
    const std::size_t len = valid_sequence_length(bytes.subspan(i), &c);
    if (len == 0) {
      // One replacement covers the whole broken run: E2 82 41 becomes U+FFFD followed by "A".
      append_utf8(out, 0xFFFD);
      // Skip the lead byte and the continuation bytes that belong to the broken sequence.
      ++i;
      while (i < bytes.size() && (bytes[i] & 0xC0) == 0x80) ++i;
      continue;
    }
    out.append(reinterpret_cast<const char*>(bytes.data() + i), len);
    i += len;
  }
  return out;
}

bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t c = 0;
    const std::size_t len = valid_sequence_length(bytes.subspan(i), &c);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

std::pair<std::string_view, std::optional<std::string_view>> split_once(std::string_view text,
                                                                        char sep) {
  const auto pos = text.find(sep);
  if (pos == std::string_view::npos) return {text, std::nullopt};
  // A separator at the very end gives an empty second part, not nullopt: "a=" split at '=' yields
  // "a" and "".
  return {text.substr(0, pos), text.substr(pos + 1)};
}

std::optional<std::int32_t> parse_i32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Checked per digit so that long input cannot overflow the 64-bit value. 2147483648 must pass
    // here because it is valid after a minus sign; the range check below rejects it when positive.
    if (value > std::int64_t{1} << 31) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

}  // namespace kelmora_terminal
