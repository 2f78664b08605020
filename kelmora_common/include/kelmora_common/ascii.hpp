#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace kelmora_common {

// Case folding of the ASCII letters only. Every other byte passes unchanged, so UTF-8 text
// stays well formed and no locale decides what a keyword, header name or file name matches.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

constexpr bool ascii_istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

// ASCII white space (space, tab, line feed, vertical tab, form feed, carriage return) as
// the C locale's isspace sees it.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";

// The text without leading and trailing ASCII white space.
constexpr std::string_view ascii_trim(std::string_view text) {
  const auto begin = text.find_first_not_of(kAsciiSpace);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(kAsciiSpace) - begin + 1);
}

// Appends the backslash escape that C-like string syntaxes share for `c` (\\, \n, \t,
// \r); answers false, appending nothing, for every other character.
inline bool append_backslash_escape(std::string& out, char c) {
  switch (c) {
    case '\\':
      out += "\\\\";
      return true;
    case '\n':
      out += "\\n";
      return true;
    case '\t':
      out += "\\t";
      return true;
    case '\r':
      out += "\\r";
      return true;
    default:
      return false;
  }
}

}  // namespace kelmora_common
