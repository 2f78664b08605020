#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kelmora/agent/input_classifier/input_classifier.hpp"
#include "kelmora_common/ascii.hpp"

namespace kelmora::agent::input_classifier::heuristic {

std::string lower(std::string_view text);  // Unicode lower case
using kelmora_common::ascii_lower;
std::string_view trim(std::string_view text);  // Unicode white space
std::vector<std::string_view> split_words(std::string_view text);
// `word` without leading and trailing characters that are not letters or digits
// (and, when `keep_apostrophe`, not U+0027), lower-cased.
std::string strip_and_lower(std::string_view word, bool keep_apostrophe);
bool is_alnum_char(char32_t c);
// The characters of `text`; an ill-formed byte reads as U+FFFD.
std::u32string decode(std::string_view text);
std::string encode(std::u32string_view text);
bool is_known_command_word(std::string_view first, const ClassifierContext& context);
// 1 or 2 for plain English, 3 undecided.
int natural_language_score(const std::vector<std::string_view>& words,
                           const ClassifierContext& context);

}  // namespace kelmora::agent::input_classifier::heuristic
