#include "kelmora_common/utf8.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

namespace kelmora_common {
namespace {

// Length of the well-formed sequence starting at `i`, or 0 with `bad` set to the
// length of the maximal ill-formed subpart to replace.
std::size_t sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  std::uint8_t b = byte(i);
  bad = 1;
  if (b < 0x80) return 1;
  std::size_t n;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < n; ++k) {
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    std::uint8_t c = byte(i + k);
    if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) {
      bad = k;
      return 0;
    }
  }
  return n;
}

// The code point of the well-formed sequence of `n` bytes at `i`.
char32_t decode(std::string_view s, std::size_t i, std::size_t n) {
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[i + k]); };
  if (n == 1) return byte(0);
  char32_t cp = byte(0) & (0xFF >> (n + 1));
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (byte(k) & 0x3F);
  return cp;
}

}  // namespace

bool is_unicode_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t bad = 0;
  while (!text.empty()) {
    std::size_t n = sequence(text, 0, bad);
    if (n == 0 || !is_unicode_white_space(decode(text, 0, n))) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    // A sequence is at most four bytes: find the one that ends the text.
    std::size_t n = 0;
    for (std::size_t len = 1; len <= 4 && len <= text.size(); ++len) {
      if (sequence(text, text.size() - len, bad) == len) {
        n = len;
        break;
      }
    }
    if (n == 0 || !is_unicode_white_space(decode(text, text.size() - n, n))) break;
    text.remove_suffix(n);
  }
  return text;
}

void lower_utf8(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  auto left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    if (*p < 0x80) {
      // ASCII needs no table.
      const char c = static_cast<char>(*p);
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      ++p;
      --left;
      continue;
    }
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {
      // Not UTF-8: keep the byte as it is.
      out += static_cast<char>(*p);
      ++p;
      --left;
      continue;
    }
    std::array<utf8proc_uint8_t, 4> buf{};
    const utf8proc_ssize_t len = utf8proc_encode_char(utf8proc_tolower(cp), buf.data());
    out.append(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(len));
    p += n;
    left -= n;
  }
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t bad = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = sequence(bytes, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t bad = 0;
  // Well-formed runs are copied whole: a clipboard of many megabytes is copied once.
  std::size_t run = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<std::uint8_t>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = sequence(bytes, i, bad);
    if (n) {
      i += n;
      continue;
    }
    out.append(bytes.substr(run, i - run));
    out.append("\xEF\xBF\xBD");
    i += bad;
    run = i;
  }
  out.append(bytes.substr(run));
  return out;
}

std::optional<char32_t> composed_character(std::u32string_view cluster) {
  std::string text;
  for (const char32_t c : cluster) append_utf8(text, c);
  utf8proc_uint8_t* composed = nullptr;
  const utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                   static_cast<utf8proc_ssize_t>(text.size()), &composed,
                   static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  std::optional<char32_t> out;
  if (n > 0) {
    utf8proc_int32_t cp = 0;
    if (utf8proc_iterate(composed, n, &cp) == n) out = static_cast<char32_t>(cp);
  }
  std::free(composed);
  return out;
}

namespace {

// Cluster breaks depend on what came before (a run of flags pairs from its start), so a
// scan starts where a break is certain: after a line feed. A line of no line feed is
// scanned from at most this far back, which only a run of thousands of flags could tell.
constexpr std::size_t kGraphemeLookBack = 1024;

std::size_t grapheme_scan_start(std::u32string_view chars, std::size_t pos) {
  const std::size_t floor = pos > kGraphemeLookBack ? pos - kGraphemeLookBack : 0;
  std::size_t i = pos;
  while (i > floor && chars[i - 1] != U'\n') --i;
  return i;
}

}  // namespace

bool GraphemeBreaker::breaks(char32_t before, char32_t after) {
  // Below U+0300 nothing joins its neighbour but a carriage return its line feed.
  if (before < 0x300 && after < 0x300) {
    state_ = 0;
    return before != U'\r' || after != U'\n';
  }
  return utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(before),
                                          static_cast<utf8proc_int32_t>(after), &state_);
}

std::size_t next_grapheme_boundary(std::u32string_view chars, std::size_t pos) {
  const std::size_t n = chars.size();
  if (pos >= n) return n;
  GraphemeBreaker breaker;
  for (std::size_t i = grapheme_scan_start(chars, pos) + 1; i < n; ++i) {
    if (breaker.breaks(chars[i - 1], chars[i]) && i > pos) return i;
  }
  return n;
}

std::size_t previous_grapheme_boundary(std::u32string_view chars, std::size_t pos) {
  pos = std::min(pos, chars.size());
  if (pos == 0) return 0;
  const std::size_t start = grapheme_scan_start(chars, pos - 1);
  std::size_t boundary = start;
  GraphemeBreaker breaker;
  for (std::size_t i = start + 1; i < pos; ++i) {
    if (breaker.breaks(chars[i - 1], chars[i])) boundary = i;
  }
  return boundary;
}

}  // namespace kelmora_common
