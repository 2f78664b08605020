#pragma once

#include <string>
#include <string_view>

namespace kelmora_persistence::detail {

// `bytes` with each invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// `text` without Unicode white space at either end.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace kelmora_persistence::detail
