#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora::console {

// Full lower-casing, character by character: U+0130 is the one character whose lower case
// is two characters (i and a combining dot above). Each lowered character's origin, the
// index of the character of `text` it came from, goes to `origins` when given.
std::u32string full_lower_chars(std::string_view text, std::vector<std::size_t>* origins = nullptr);

}  // namespace kelmora::console
