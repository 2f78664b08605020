/*
 * Changes the case of UTF-8 text by code point, with utf8proc for the plain mappings and separate
 * handling where one code point is not enough. to_lower decodes the whole text first, because the
 * form of a sigma depends on the letters on both sides of it. upper_first changes the first code
 * point alone and copies the remaining bytes untouched.
 */
#include "kelmora/theme/unicode_case.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

namespace kelmora::theme {
namespace {

// The upper case is text rather than a code point because it may be longer than one, which
// utf8proc_toupper cannot return.
struct SpecialUpper {
  std::int32_t code_point;
  std::string_view upper;
};

// Entries must be in ascending order of code_point, since upper_first finds them by binary search.
constexpr SpecialUpper kSpecialUpper[] = {
#include "special_upper_case.inc"
};

constexpr std::int32_t kReplacement = 0xFFFD;

// The code point at `pos` and the bytes it takes.
std::pair<std::int32_t, std::size_t> next_code_point(std::string_view text, std::size_t pos) {
  std::int32_t cp = 0;
  auto len = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                              static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
  // A malformed sequence uses up one byte, so decode always moves forward: the bytes FF 41 give
  // U+FFFD and then "A". An empty remainder would also land here, so callers keep pos inside the
  // text.
  if (len <= 0) return {kReplacement, 1};
  return {cp, static_cast<std::size_t>(len)};
}

std::vector<std::int32_t> decode(std::string_view text) {
  std::vector<std::int32_t> out;
  for (std::size_t pos = 0; pos < text.size();) {
    auto [cp, len] = next_code_point(text, pos);
    out.push_back(cp);
    pos += len;
  }
  return out;
}

void append(std::string& out, std::int32_t cp) {
  // Four bytes hold the longest UTF-8 sequence.
  utf8proc_uint8_t buf[4];
  auto len = utf8proc_encode_char(cp, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
}

bool is_cased(std::int32_t cp) {
  auto cat = utf8proc_category(cp);
  return cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_LL || cat == UTF8PROC_CATEGORY_LT;
}

bool is_case_ignorable(std::int32_t cp) {
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_SK:
      return true;
    default:
      break;
  }
  // Apostrophes, full stops and colons that may sit inside a word.
  constexpr std::int32_t kInWord[] = {0x27,   0x2E,   0x3A,   0xB7,   0x387,  0x55F,
                                      0x5F4,  0x2018, 0x2019, 0x2024, 0x2027, 0xFE13,
                                      0xFE52, 0xFE55, 0xFF07, 0xFF0E, 0xFF1A};
  return std::ranges::find(kInWord, cp) != std::end(kInWord);
}

// Capital sigma at the end of a word lower-cases to the final form.
bool is_final_sigma(const std::vector<std::int32_t>& cps, std::size_t at) {
  // Looks past ignorable characters on both sides. The sigma is final when the nearest other
  // character before it is cased and the nearest one after it is not, or there is none. In "ΟΣ."
  // it is final; in "ΟΣ.Α" the stop is skipped, the alpha is found and it is not. A lone sigma has
  // no cased letter before it and takes the ordinary form.
  std::size_t i = at;
  bool cased_before = false;
  while (i > 0) {
    --i;
    if (is_case_ignorable(cps[i])) continue;
    cased_before = is_cased(cps[i]);
    break;
  }
  if (!cased_before) return false;
  for (std::size_t j = at + 1; j < cps.size(); ++j) {
    if (is_case_ignorable(cps[j])) continue;
    return !is_cased(cps[j]);
  }
  return true;
}

}  // namespace

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Pure ASCII needs no decoding, and neither special case below can occur in it. One byte of 0x80
  // or above sends the whole text down the slower path.
  if (std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::ranges::transform(text, std::back_inserter(out), [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return out;
  }
  auto cps = decode(text);
  for (std::size_t i = 0; i < cps.size(); ++i) {
    std::int32_t cp = cps[i];
    // This can make the text longer than the reserved size: two bytes become three.
    if (cp == 0x130) {  // capital I with dot above: "i" and a combining dot
      append(out, 'i');
      append(out, 0x307);
    } else if (cp == 0x3A3) {
      append(out, is_final_sigma(cps, i) ? 0x3C2 : 0x3C3);
    } else {
      append(out, utf8proc_tolower(cp));
    }
  }
  return out;
}

std::string upper_first(std::string_view piece) {
  std::string out;
  if (piece.empty()) return out;
  auto [cp, len] = next_code_point(piece, 0);
  auto special = std::ranges::lower_bound(kSpecialUpper, cp, {}, &SpecialUpper::code_point);
  // lower_bound gives the first entry not below cp, which may be a different code point or the
  // end, so both are checked before its text is used.
  if (special != std::end(kSpecialUpper) && special->code_point == cp) {
    out.append(special->upper);
  } else {
    append(out, utf8proc_toupper(cp));
  }
  // len counts the bytes read from piece, not those written, so the rest starts in the right place
  // even when the capital has another length.
  out.append(piece.substr(len));
  return out;
}

}  // namespace kelmora::theme
