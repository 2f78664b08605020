#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace re2 {
class RE2;
}

// The output filter of one command block: which lines match and where.
namespace kelmora::console {

struct BlockFilter {
  std::string query;
  // Compiled from the query in regex mode; shared so the filter state stays copyable.
  std::shared_ptr<const re2::RE2> pattern;
  bool regex_mode = false;
  bool pattern_invalid = false;
};

// Compiles `query` with the engine's default options; null when it does not compile.
// The engine runs in linear time, so a typed pattern cannot stall the frame.
std::shared_ptr<const re2::RE2> compile_filter_pattern(std::string_view query);

bool block_matches_filter(const BlockFilter& filter, std::string_view line);

// Character ranges (end exclusive) of the matches in `line`.
std::vector<std::pair<std::size_t, std::size_t>> block_filter_ranges(const BlockFilter& filter,
                                                                     std::string_view line);

}  // namespace kelmora::console
