#pragma once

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

}  // namespace kelmora_common
