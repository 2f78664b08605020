#pragma once

// Text rules the side panels share: trimming, character counts and shortening with an
// ellipsis.

#include <cstddef>
#include <string>
#include <string_view>

namespace kelmora::workspace {

// Unicode scalar values in `text`.
std::size_t char_count(std::string_view text);
// `text` when it has at most `n` characters, else its first n - 1 characters and "…".
std::string truncate_with_ellipsis(std::string_view text, std::size_t n);

}  // namespace kelmora::workspace
