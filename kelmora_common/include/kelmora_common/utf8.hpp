#pragma once

#include <string>
#include <string_view>

namespace kelmora_common {

// Whether `cp` has the Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);

// Whether `bytes` is well-formed UTF-8 (no overlongs, surrogates or values past
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8 text, each ill-formed sequence replaced by one U+FFFD (the
// "maximal subpart" rule, as most decoders do), so output of outside programs can
// be shown and stored as text.
std::string utf8_lossy(std::string_view bytes);

}  // namespace kelmora_common
