#include "kelmora/terminal/render/links.hpp"

#include <re2/re2.h>

#include <algorithm>

#include "kelmora/terminal/render/text_columns.hpp"

namespace kelmora::terminal::render {

namespace {

const re2::RE2& url_pattern() {
  static const re2::RE2 pattern(R"(https?://[^\s]+)");
  return pattern;
}

const re2::RE2& markdown_link_pattern() {
  static const re2::RE2 pattern(R"(\[([^\]]+)\]\((https?://[^\)]+)\))");
  return pattern;
}

bool is_trailing_punctuation(char c) {
  switch (c) {
    case '"':
    case '\'':
    case ')':
    case ',':
    case '.':
    case ';':
    case '>':
    case ']':
    case '}':
      return true;
    default:
      return false;
  }
}

// The columns of `text`'s bytes [0, end).
std::size_t columns_before(std::string_view text, std::size_t end) {
  return display_width(text.substr(0, end));
}

}  // namespace

std::string_view trim_url_trailing_punctuation(std::string_view text) {
  std::size_t end = text.size();
  // Every trimmed character is ASCII, so walking bytes never splits a character.
  while (end > 0 && is_trailing_punctuation(text[end - 1])) --end;
  return text.substr(0, end);
}

std::optional<std::pair<std::size_t, std::size_t>> find_link_columns(const model::OutputLine& line,
                                                                     std::string_view url) {
  const std::string joined = line_plain_text(line);
  if (joined.empty()) return std::nullopt;
  std::size_t from = 0;
  re2::StringPiece match[1];
  while (from <= joined.size() &&
         url_pattern().Match(joined, from, joined.size(), re2::RE2::UNANCHORED, match, 1)) {
    const std::size_t start = static_cast<std::size_t>(match[0].data() - joined.data());
    const std::string_view trimmed =
        trim_url_trailing_punctuation(std::string_view(match[0].data(), match[0].size()));
    if (trimmed == url) {
      return std::pair{columns_before(joined, start),
                       columns_before(joined, start + trimmed.size())};
    }
    from = start + std::max<std::size_t>(match[0].size(), 1);
  }
  from = 0;
  re2::StringPiece groups[3];
  while (from <= joined.size() && markdown_link_pattern().Match(joined, from, joined.size(),
                                                                re2::RE2::UNANCHORED, groups, 3)) {
    const std::size_t start = static_cast<std::size_t>(groups[0].data() - joined.data());
    const std::size_t end = start + groups[0].size();
    if (std::string_view(groups[2].data(), groups[2].size()) == url)
      return std::pair{columns_before(joined, start), columns_before(joined, end)};
    from = end;
  }
  return std::nullopt;
}

std::optional<LinkHit> link_at_column(const model::OutputLine& line, std::int64_t key,
                                      std::size_t column) {
  const std::string joined = line_plain_text(line);
  if (joined.empty()) return std::nullopt;
  re2::StringPiece groups[3];
  for (std::size_t from = 0;
       from <= joined.size() && markdown_link_pattern().Match(joined, from, joined.size(),
                                                              re2::RE2::UNANCHORED, groups, 3);) {
    const std::size_t start = static_cast<std::size_t>(groups[0].data() - joined.data());
    const std::size_t end = start + groups[0].size();
    const std::size_t a = columns_before(joined, start);
    const std::size_t b = columns_before(joined, end);
    if (a <= column && column < b)
      return LinkHit{std::string(groups[2].data(), groups[2].size()), key, a, b};
    from = end;
  }
  re2::StringPiece match[1];
  for (std::size_t from = 0;
       from <= joined.size() &&
       url_pattern().Match(joined, from, joined.size(), re2::RE2::UNANCHORED, match, 1);) {
    const std::size_t start = static_cast<std::size_t>(match[0].data() - joined.data());
    const std::size_t a = columns_before(joined, start);
    const std::size_t b = columns_before(joined, start + match[0].size());
    if (a <= column && column < b) {
      const std::string_view url =
          trim_url_trailing_punctuation(std::string_view(match[0].data(), match[0].size()));
      return LinkHit{std::string(url), key, a, b};
    }
    from = start + std::max<std::size_t>(match[0].size(), 1);
  }
  return std::nullopt;
}

}  // namespace kelmora::terminal::render
