/*
 * Tests lines against a filter and finds the stretches that match it. A plain query is compared in
 * lower case on both sides, while regex mode uses the precompiled pattern as written. A pattern
 * that fails to compile comes back null, and a null pattern lets a line pass but yields no ranges.
 * Ranges are half-open and count characters, not bytes.
 */
#include "console/block_filter.hpp"

#include <re2/re2.h>

#include "console/case_fold.hpp"
#include "console/text_util.hpp"

namespace kelmora::console {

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
    return full_lower_chars(line, nullptr).find(full_lower_chars(filter.query, nullptr)) !=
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
    const std::u32string lowered = full_lower_chars(line, &origins);
    const std::u32string query = full_lower_chars(filter.query, nullptr);
    // An empty query would match without moving `i` on, and `query.size() - 1` would wrap below
    // zero.
    if (query.empty() || query.size() > lowered.size()) return ranges;
    for (std::size_t i = 0; i + query.size() <= lowered.size();) {
      if (lowered.compare(i, query.size(), query) == 0) {
        // Lowering can change the number of characters, so `origins` leads back to the line's own:
        // "ab" in "xAB" is found at 1 and gives (1, 3).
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
    // The whole line is passed with a start position, so ^ does not match again at each resume.
    // For x* on "axx", the empty match at 0 steps to 1, then (1, 3) is added, and the empty match
    // at the end stops the loop.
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
