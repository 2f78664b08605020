#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Small UTF-8 helpers shared by the assistance pieces of the command input.
namespace kelmora::console {

// Decodes the code point at `pos`; ill-formed bytes decode as U+FFFD of length 1.
char32_t decode_at(std::string_view text, std::size_t pos, std::size_t* length);

// `text` without Unicode white space at either end.
std::string_view trim_unicode(std::string_view text);

// Whether the last character of `text` is Unicode white space.
bool ends_with_unicode_space(std::string_view text);

// Number of characters (scalar values) in `text`.
std::size_t char_count(std::string_view text);

struct WordOffsets {
  std::size_t start = 0;
  std::size_t end = 0;  // exclusive
  std::string word;
  friend bool operator==(const WordOffsets&, const WordOffsets&) = default;
};

// Maximal runs of non-white-space characters with their byte offsets.
std::vector<WordOffsets> split_words_with_offsets(std::string_view text);

}  // namespace kelmora::console
