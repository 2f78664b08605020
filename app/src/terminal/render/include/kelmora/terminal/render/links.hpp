#pragma once

// Web links in output lines: bare URLs and markdown links, found at display columns of the
// logical line so that painting can underline them and place a tooltip over them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kelmora/terminal/model/output_style.hpp"

namespace kelmora::terminal::render {

// The longest prefix that does not end in one of " ' ) , . ; > ] } (empty when every
// character is one of them).
std::string_view trim_url_trailing_punctuation(std::string_view text);

// The links of a line are its markdown links, each from its '[' through its ')' with the
// address inside the parentheses as URL, and the bare URLs outside them, each without its
// trailing punctuation. Painting and the pointer read the same links, so a link is hit
// exactly where it is underlined.

// The display columns [start, end) of the leftmost link of the line whose URL is `url`.
std::optional<std::pair<std::size_t, std::size_t>> find_link_columns(const model::OutputLine& line,
                                                                     std::string_view url);

// The link covering a display column, with the key of its line.
struct LinkHit {
  std::string url;
  std::int64_t key = 0;
  std::size_t start = 0;  // display columns, end exclusive
  std::size_t end = 0;
  friend bool operator==(const LinkHit&, const LinkHit&) = default;
};

// The link whose columns hold `column`.
std::optional<LinkHit> link_at_column(const model::OutputLine& line, std::int64_t key,
                                      std::size_t column);

}  // namespace kelmora::terminal::render
