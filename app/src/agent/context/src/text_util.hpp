#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora::agent::context {

std::string_view trim(std::string_view text);
// At most `max_bytes` of `text`, never splitting a UTF-8 character.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);
// At most `max_chars` characters of `text`.
std::string_view utf8_chars(std::string_view text, std::size_t max_chars);
void replace_all(std::string& text, std::string_view from, std::string_view to);
// The lines joined by single line feeds, with none after the last.
std::string join_lines(const std::vector<std::string>& lines);

// `path` below `base` when `base` is a component-wise prefix of it (a trailing
// separator of `base` makes no difference), else nullopt.
std::optional<std::filesystem::path> strip_path_prefix(const std::filesystem::path& path,
                                                       const std::filesystem::path& base);

}  // namespace kelmora::agent::context
