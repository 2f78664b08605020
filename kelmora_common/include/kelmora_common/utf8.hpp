#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelmora_common {

// Whether `cp` has the Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);

// `text` without White_Space characters at either end; ill-formed bytes are kept.
std::string_view trim_unicode_white_space(std::string_view text);

// Whether `bytes` is well-formed UTF-8 (no overlongs, surrogates or values past
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `text` with each code point in its simple lower case (one code point for one, as
// utf8proc maps it); an ill-formed byte is kept as it is. `out` is cleared first, so a
// caller on a hot path can keep one buffer.
void lower_utf8(std::string_view text, std::string& out);

// Appends `cp` encoded as UTF-8; a surrogate or a value past U+10FFFF appends U+FFFD,
// so the result is always well-formed.
void append_utf8(std::string& out, char32_t cp);

// `bytes` as UTF-8 text, each ill-formed sequence replaced by one U+FFFD (the
// "maximal subpart" rule, as most decoders do), so output of outside programs can
// be shown and stored as text.
std::string utf8_lossy(std::string_view bytes);

// The one character a base and the combining marks after it compose to (canonical
// composition: e and U+0301 give U+00E9); none when they stay more than one.
std::optional<char32_t> composed_character(std::u32string_view cluster);

// Grapheme clusters (what a reader takes for one character: an emoji with its skin tone, a
// joined family, a flag, a letter with its marks), by Unicode's extended cluster rules.
// The cluster breaks of one text in order: ask for each pair of neighbours once, from the
// first pair on (a run of flags pairs from its start).
class GraphemeBreaker {
 public:
  bool breaks(char32_t before, char32_t after);

 private:
  std::int32_t state_ = 0;
};

// The end of the cluster that holds `chars[pos]`; the size of `chars` at or past its end.
std::size_t next_grapheme_boundary(std::u32string_view chars, std::size_t pos);
// The start of the cluster that ends at or holds position `pos - 1`; 0 at the start.
std::size_t previous_grapheme_boundary(std::u32string_view chars, std::size_t pos);
// `pos` moved back to the start of the cluster it falls inside; itself on a boundary.
inline std::size_t grapheme_start_at(std::u32string_view chars, std::size_t pos) {
  if (pos >= chars.size()) return chars.size();
  return previous_grapheme_boundary(chars, next_grapheme_boundary(chars, pos));
}

}  // namespace kelmora_common
