/*
 * Decodes UTF-8 one code point at a time and sorts code points into letters, digits and white
 * space. The letter test asks utf8proc for the category first and falls back to a range table; the
 * alphanumeric test builds on it. Leading trimming steps through the decoder, and a text is blank
 * when trimming leaves nothing.
 */
#include "text.hpp"

#include <algorithm>
#include <iterator>

#include <utf8proc.h>
#include "kelmora_common/utf8.hpp"

namespace kelmora_index {

char32_t next_code_point(std::string_view text, std::size_t& pos) {
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                            static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
  // A bad or cut-off sequence still moves pos by one byte, so a loop that runs to the end of the
  // text finishes.
  if (n <= 0) {
    ++pos;
    return 0xFFFD;
  }
  pos += static_cast<std::size_t>(n);
  return static_cast<char32_t>(cp);
}

namespace {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

// Alphabetic code points outside the letter categories: the vowel signs of Devanagari
// and its kin, Hebrew points, and so on, which names in those scripts are made of.
constexpr CodePointRange kOtherAlphabetic[] = {
#include "other_alphabetic.inc"
};

bool is_other_alphabetic(char32_t cp) {
  // Finds the first range that starts after cp, so the one before it is the only candidate. This
  // needs the table sorted by first, without overlaps.
  auto it = std::upper_bound(std::begin(kOtherAlphabetic), std::end(kOtherAlphabetic), cp,
                             [](char32_t c, const CodePointRange& r) { return c < r.first; });
  return it != std::begin(kOtherAlphabetic) && cp <= std::prev(it)->last;
}

}  // namespace

bool is_alphabetic(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_NL:
      return true;
    default:
      return is_other_alphabetic(cp);
  }
}

bool is_alphanumeric(char32_t cp) {
  if (cp < 0x80) return is_alphabetic(cp) || (cp >= '0' && cp <= '9');
  if (is_alphabetic(cp)) return true;
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  return cat == UTF8PROC_CATEGORY_ND || cat == UTF8PROC_CATEGORY_NO;
}

std::string_view trim_leading_white_space(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    // Decodes into next, so pos still stands at the first character to keep when the loop breaks.
    if (!kelmora_common::is_unicode_white_space(next_code_point(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

bool is_blank(std::string_view text) {
  return trim_leading_white_space(text).empty();
}

}  // namespace kelmora_index
