#pragma once

#include <string>
#include <string_view>

namespace kelmora_common {

// Percent-encodes every byte except the unreserved ones (letters, digits, "-", ".", "_",
// "~"), with upper-case hex digits: safe in a query value, a form body and a path segment.
std::string percent_encode(std::string_view text);

enum class PlusMeans : bool { Plus, Space };

// Decodes "%XY" escapes; a "%" not followed by two hex digits stays as it is. Form bodies
// and query strings pass PlusMeans::Space. The result is bytes: callers that need text
// decide how ill-formed UTF-8 is repaired.
std::string percent_decode(std::string_view text, PlusMeans plus = PlusMeans::Plus);

}  // namespace kelmora_common
