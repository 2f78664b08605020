/*
 * Breaks UTF-8 text into characters and words, and scores how much a line reads like English. The
 * walks over UTF-8 go through next_char, which advances at least one byte per call, so they end on
 * ill-formed input too. trim and split_words return views into the caller's text, which must
 * outlive them; the functions returning strings build new ones. natural_language_score combines
 * these with the word lists and the caller's command lookups.
 */
#include "heuristic.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cmath>

#include "kelmora_common/utf8.hpp"
#include "word_lists.hpp"

namespace kelmora::agent::input_classifier::heuristic {
namespace {

// Decodes one character at `at`, advancing it; an ill-formed byte reads as U+FFFD.
char32_t next_char(std::string_view text, std::size_t& at) {
  utf8proc_int32_t c = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                  static_cast<utf8proc_ssize_t>(text.size() - at), &c);
  // Stepping over a single byte lets decoding pick up again at the next one.
  if (n <= 0) {
    ++at;
    return 0xFFFD;
  }
  at += static_cast<std::size_t>(n);
  return static_cast<char32_t>(c);
}

void append_char(std::string& out, char32_t c) {
  utf8proc_uint8_t buf[4];
  const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

}  // namespace

std::u32string decode(std::string_view text) {
  std::u32string out;
  for (std::size_t at = 0; at < text.size();) out.push_back(next_char(text, at));
  return out;
}

std::string encode(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) append_char(out, c);
  return out;
}

bool is_alnum_char(char32_t c) {
  if (c < 0x80) return std::isalnum(static_cast<int>(c)) != 0;
  // Both range tests lean on the order of utf8proc's category enum: LU to LO are the letters, ND
  // to NO the numbers. Combining marks lie between them and are refused.
  const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return (category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_LO) ||
         (category >= UTF8PROC_CATEGORY_ND && category <= UTF8PROC_CATEGORY_NO);
}

std::string lower(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    append_char(out, static_cast<char32_t>(
                         utf8proc_tolower(static_cast<utf8proc_int32_t>(next_char(text, at)))));
  }
  return out;
}

std::string_view trim(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t at = start;
    if (!kelmora_common::is_unicode_white_space(next_char(text, at))) break;
    start = at;
  }
  // UTF-8 is decoded forwards, so the end is found by moving it past each character that is not
  // white space. Blank text leaves end equal to start and gives an empty view.
  std::size_t end = start;
  for (std::size_t at = start; at < text.size();) {
    if (!kelmora_common::is_unicode_white_space(next_char(text, at))) end = at;
  }
  return text.substr(start, end - start);
}

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t word_start = std::string_view::npos;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t here = at;
    const bool space = kelmora_common::is_unicode_white_space(next_char(text, at));
    if (space && word_start != std::string_view::npos) {
      words.push_back(text.substr(word_start, here - word_start));
      word_start = std::string_view::npos;
    } else if (!space && word_start == std::string_view::npos) {
      word_start = here;
    }
  }
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

std::string strip_and_lower(std::string_view word, bool keep_apostrophe) {
  auto kept = [&](char32_t c) { return is_alnum_char(c) || (keep_apostrophe && c == '\''); };
  std::size_t start = 0;
  std::size_t end = 0;
  bool seen = false;
  for (std::size_t at = 0; at < word.size();) {
    const std::size_t here = at;
    if (kept(next_char(word, at))) {
      // start takes the offset before the character and end the one after it, so multi-byte
      // letters stay whole. Inner characters survive: "(Don't," becomes "don't" with either
      // setting of keep_apostrophe.
      if (!seen) start = here;
      seen = true;
      end = at;
    }
  }
  return seen ? lower(word.substr(start, end - start)) : std::string();
}

bool is_known_command_word(std::string_view first, const ClassifierContext& context) {
  // Each table has its own case rule: full lower case here, ASCII lower case for the built-ins,
  // the exact spelling for the catalogue. The lookups are tested before use because calling an
  // unset std::function throws.
  if (contains(kKnownCommandNames, lower(first))) return true;
  if (context.is_builtin_command && context.is_builtin_command(ascii_lower(first))) return true;
  return context.is_known_command && context.is_known_command(first);
}

int natural_language_score(const std::vector<std::string_view>& words,
                           const ClassifierContext& context) {
  if (words.size() < 2) return 3;
  const std::size_t skip = is_known_command_word(words.front(), context) ? 1 : 0;
  std::size_t hits = 0;
  const std::size_t n = words.size() - skip;
  for (std::size_t i = skip; i < words.size(); ++i) {
    if (contains(kCommonEnglishWords, strip_and_lower(words[i], false))) ++hits;
  }
  if (n == 0) return 3;
  const double r = static_cast<double>(hits) / static_cast<double>(n);
  // Short texts need a higher share: both of 2 words, 3 of 4, or 3 of 5 (0.6). Of these, 3 of 4
  // scores 1, as 0.75 is below 0.85 and n is below 5; the others score 2.
  const double needed = n < 3 ? 1.0 : n <= 4 ? 0.75 : 0.55;
  if (r < needed) return 3;
  return (r >= 0.85 || n >= 5) ? 2 : 1;
}

}  // namespace kelmora::agent::input_classifier::heuristic
