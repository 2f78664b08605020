#pragma once

#include <string>
#include <string_view>

namespace kelmora::agent::context {

std::string_view trim(std::string_view text);
// At most `max_bytes` of `text`, never splitting a UTF-8 character.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);
// At most `max_chars` characters of `text`.
std::string_view utf8_chars(std::string_view text, std::size_t max_chars);
void replace_all(std::string& text, std::string_view from, std::string_view to);

}  // namespace kelmora::agent::context
