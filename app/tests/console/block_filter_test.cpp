/*
 * Checks which output lines a filter query keeps and which character ranges it reports as matches.
 * Each table row becomes a filter through make_filter, and both functions are then asked about the
 * same line, so the verdict and the ranges are pinned together.
 */
#include "console/block_filter.hpp"

#include <gtest/gtest.h>

namespace kelmora::console {
namespace {

using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

BlockFilter make_filter(std::string query, bool regex) {
  BlockFilter filter{query, nullptr, regex, false};
  if (regex) filter.pattern = compile_filter_pattern(query);
  // A pattern that does not compile leaves the pointer null, and this flag tells it apart from a
  // plain query; in the table, "[unclosed" keeps its line and yields no ranges.
  filter.pattern_invalid = regex && !filter.pattern;
  return filter;
}

TEST(BlockFilter, PlainAndPatternMatching) {
  // A pattern that backtracking engines take exponential time on.
  const std::string long_line = std::string(2000, 'a') + "b";
  const struct {
    const char* query;
    bool regex;
    const char* line;
    bool kept;
    // Half-open and counted in characters, not bytes: in "äb" the b is {1, 2}, though ä takes two
    // bytes.
    Ranges ranges;
  } cases[] = {
      {"", false, "anything", true, {}},
      {"error", false, "Error: x", true, {{0, 5}}},
      {"error", false, "an ERROR", true, {{3, 8}}},
      {"error", false, "fine", false, {}},
      {"aa", false, "aaaa", true, {{0, 2}, {2, 4}}},
      {"b", false, "äb", true, {{1, 2}}},
      {"Ä", false, "xäÄ", true, {{1, 2}, {2, 3}}},
      // İ lower-cases to two characters, i and a combining dot above.
      {"İ", false, "ai\u0307b", true, {{1, 3}}},
      {"i", false, "İx", true, {{0, 1}}},
      {"i\u0307x", false, "İx", true, {{0, 2}}},
      {"error", true, "error: x", true, {{0, 5}}},
      {"error", true, "ERROR: x", false, {}},
      {"[unclosed", true, "anything", true, {}},
      {"x*", true, "axxbx", true, {{1, 3}, {4, 5}}},
      {"x*", true, "none", true, {}},
      {"é+", true, "aéé b é", true, {{1, 3}, {6, 7}}},
      {"(a+)+$", true, long_line.c_str(), false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto filter = make_filter(c.query, c.regex);
    EXPECT_EQ(block_matches_filter(filter, c.line), c.kept);
    EXPECT_EQ(block_filter_ranges(filter, c.line), c.ranges);
  }
  EXPECT_TRUE(make_filter("[unclosed", true).pattern_invalid);
}

}  // namespace
}  // namespace kelmora::console
