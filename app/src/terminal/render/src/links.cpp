/*
 * Finds web links in a line of terminal output and reports where they lie in display columns. The
 * line's plain text is joined first, then searched twice: once for markdown links and once for
 * bare URLs outside them. Both public lookups run this search afresh on each call, one matching by
 * URL and the other by column.
 */
#include "kelmora/terminal/render/links.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <vector>

#include "kelmora/terminal/render/text_columns.hpp"

namespace kelmora::terminal::render {

namespace {

const re2::RE2& url_pattern() {
  // Compiled on the first call and reused after that. The match runs up to the next whitespace, so
  // it can take in closing punctuation that has to be trimmed.
  static const re2::RE2 pattern(R"(https?://[^\s]+)");
  return pattern;
}

const re2::RE2& markdown_link_pattern() {
  // Group 1 is the label and group 2 the URL, which stops at the first closing parenthesis.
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
  // Bytes and columns differ once the text holds multi-byte or wide characters, so match offsets
  // must pass through here.
  return display_width(text.substr(0, end));
}

}  // namespace

std::string_view trim_url_trailing_punctuation(std::string_view text) {
  std::size_t end = text.size();
  // Every trimmed character is ASCII, so walking bytes never splits a character.
  while (end > 0 && is_trailing_punctuation(text[end - 1])) --end;
  return text.substr(0, end);
}

namespace {

// The view is valid only while the joined string lives. start and end are display columns, with
// end excluded.
struct LineLink {
  std::string_view url;  // into the joined text
  std::size_t start = 0;
  std::size_t end = 0;
};

// The links of `joined` left to right: markdown links, then the bare URLs that lie
// outside every one of them.
std::vector<LineLink> line_links(const std::string& joined) {
  std::vector<LineLink> links;
  std::vector<std::pair<std::size_t, std::size_t>> markdown_bytes;
  re2::StringPiece groups[3];
  for (std::size_t from = 0;
       from <= joined.size() && markdown_link_pattern().Match(joined, from, joined.size(),
                                                              re2::RE2::UNANCHORED, groups, 3);) {
    const std::size_t start = static_cast<std::size_t>(groups[0].data() - joined.data());
    const std::size_t end = start + groups[0].size();
    markdown_bytes.emplace_back(start, end);
    // The columns cover the whole markdown link, label and brackets included, while url holds just
    // the address.
    links.push_back({std::string_view(groups[2].data(), groups[2].size()),
                     columns_before(joined, start), columns_before(joined, end)});
    from = end;
  }
  re2::StringPiece match[1];
  for (std::size_t from = 0;
       from <= joined.size() &&
       url_pattern().Match(joined, from, joined.size(), re2::RE2::UNANCHORED, match, 1);) {
    const std::size_t start = static_cast<std::size_t>(match[0].data() - joined.data());
    const std::size_t end = start + match[0].size();
    // Moves on before the overlap test, so the skip below cannot loop on the same match.
    from = start + std::max<std::size_t>(match[0].size(), 1);
    // The bare pattern also matches the address inside a markdown link, which would otherwise be
    // listed twice.
    const bool inside_markdown = std::ranges::any_of(
        markdown_bytes, [&](const auto& link) { return start < link.second && link.first < end; });
    if (inside_markdown) continue;
    const std::string_view url =
        trim_url_trailing_punctuation(std::string_view(match[0].data(), match[0].size()));
    // The end comes from the trimmed URL, so a full stop after a link is not part of its clickable
    // range.
    links.push_back(
        {url, columns_before(joined, start), columns_before(joined, start + url.size())});
  }
  // The two passes each append in their own order, so sorting restores left to right.
  std::ranges::sort(links, {}, &LineLink::start);
  return links;
}

}  // namespace

// The URL must equal the trimmed form exactly. If it occurs more than once in the line, the
// leftmost place is returned.
std::optional<std::pair<std::size_t, std::size_t>> find_link_columns(const model::OutputLine& line,
                                                                     std::string_view url) {
  const std::string joined = line_plain_text(line);
  for (const LineLink& link : line_links(joined)) {
    if (link.url == url) return std::pair{link.start, link.end};
  }
  return std::nullopt;
}

std::optional<LinkHit> link_at_column(const model::OutputLine& line, std::int64_t key,
                                      std::size_t column) {
  const std::string joined = line_plain_text(line);
  for (const LineLink& link : line_links(joined)) {
    // The URL is copied into the result because the text it points into ends with this call.
    if (link.start <= column && column < link.end)
      return LinkHit{std::string(link.url), key, link.start, link.end};
  }
  return std::nullopt;
}

}  // namespace kelmora::terminal::render
