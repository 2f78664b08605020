/*
 * Counts and cuts UTF-8 text by code point, with one shared walk that decodes the text and stops
 * as soon as the visitor answers false.
 */
#include "workspace/panel_text.hpp"

#include <utf8proc.h>

#include "kelmora_common/utf8.hpp"

namespace kelmora::workspace {

namespace {

// Visits each code point with its byte offset; an ill-formed byte is one U+FFFD.
template <typename F>
void each_code_point(std::string_view text, F&& visit) {
  std::size_t at = 0;
  while (at < text.size()) {
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                              static_cast<utf8proc_ssize_t>(text.size() - at), &cp);
    // Stepping one byte keeps the loop moving past bytes that do not decode.
    if (n <= 0) {
      cp = 0xFFFD;
      n = 1;
    }
    if (!visit(cp, at)) return;
    at += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  each_code_point(text, [&](utf8proc_int32_t, std::size_t) {
    ++count;
    return true;
  });
  return count;
}

std::string truncate_with_ellipsis(std::string_view text, std::size_t n) {
  if (char_count(text) <= n) return std::string(text);
  std::size_t cut = 0;
  std::size_t seen = 0;
  each_code_point(text, [&](utf8proc_int32_t, std::size_t at) {
    // The ellipsis takes the n-th place: "abcdef" with n = 4 is cut at offset 3 and gives "abc"
    // plus the ellipsis. n = 0 gives the ellipsis alone.
    if (seen + 1 == n) {
      cut = at;
      return false;
    }
    ++seen;
    return true;
  });
  return std::string(text.substr(0, n == 0 ? 0 : cut)) + "\u2026";
}

}  // namespace kelmora::workspace
