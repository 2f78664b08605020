#include "console/block_filter.hpp"

#include <algorithm>

#include <re2/re2.h>
#include <utf8proc.h>

#include "console/text_util.hpp"

namespace kelmora::console {
namespace {

// Full lower-casing, character by character. U+0130 is the one character whose lower
// case is two characters (i and a combining dot above); every lowered character keeps the
// index of the character of `text` it came from.
std::u32string lowered_with_origins(std::string_view text, std::vector<std::size_t>* origins) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t index = 0;
  for (std::size_t pos = 0; pos < text.size(); ++index) {
    std::size_t len = 0;
    const char32_t c = decode_at(text, pos, &len);
    pos += std::max<std::size_t>(len, 1);
    if (c == U'\u0130') {
      out.append(U"i\u0307");
      if (origins) origins->insert(origins->end(), 2, index);
      continue;
    }
    out.push_back(static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    if (origins) origins->push_back(index);
  }
  return out;
}

}  // namespace

std::shared_ptr<const re2::RE2> compile_filter_pattern(std::string_view query) {
  re2::RE2::Options options;
  options.set_log_errors(false);
  auto pattern = std::make_shared<re2::RE2>(re2::StringPiece(query.data(), query.size()), options);
  if (!pattern->ok()) return nullptr;
  return pattern;
}

bool block_matches_filter(const BlockFilter& filter, std::string_view line) {
  if (filter.query.empty()) return true;
  if (!filter.regex_mode) {
    return lowered_with_origins(line, nullptr).find(lowered_with_origins(filter.query, nullptr)) !=
           std::u32string::npos;
  }
  if (!filter.pattern) return true;
  return re2::RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), *filter.pattern);
}

std::vector<std::pair<std::size_t, std::size_t>> block_filter_ranges(const BlockFilter& filter,
                                                                     std::string_view line) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  if (filter.query.empty()) return ranges;
  if (!filter.regex_mode) {
    std::vector<std::size_t> origins;
    const std::u32string lowered = lowered_with_origins(line, &origins);
    const std::u32string query = lowered_with_origins(filter.query, nullptr);
    if (query.empty() || query.size() > lowered.size()) return ranges;
    for (std::size_t i = 0; i + query.size() <= lowered.size();) {
      if (lowered.compare(i, query.size(), query) == 0) {
        ranges.emplace_back(origins[i], origins[i + query.size() - 1] + 1);
        i += query.size();
      } else {
        ++i;
      }
    }
    return ranges;
  }
  if (!filter.pattern) return ranges;
  re2::StringPiece input(line.data(), line.size());
  re2::StringPiece match;
  std::size_t pos = 0;
  while (pos <= line.size()) {
    if (!filter.pattern->Match(input, pos, line.size(), re2::RE2::UNANCHORED, &match, 1)) break;
    auto start = static_cast<std::size_t>(match.data() - line.data());
    auto end = start + match.size();
    if (end > start) {
      auto first = char_count(line.substr(0, start));
      auto last = char_count(line.substr(0, end));
      if (first < last) ranges.emplace_back(first, last);
      pos = end;
    } else {
      // Step over one whole character after an empty match.
      if (start >= line.size()) break;
      std::size_t len = 0;
      decode_at(line, start, &len);
      pos = start + len;
    }
  }
  return ranges;
}

}  // namespace kelmora::console
