#include "console/history_search.hpp"

#include <gtest/gtest.h>

namespace kelmora::console {
namespace {

using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

TEST(HistorySearch, ScoresRunsBoundariesRecencyAndFrequency) {
  struct Case {
    const char* query;
    HistoryEntryStats entry;
    std::optional<float> score;
    Ranges ranges;
  };
  const Case cases[] = {
      {"git", {"git status", 0, 3}, 96.0f, {{0, 1}, {1, 2}, {2, 3}}},
      // 6 for the run "st", 5 + 4 boundaries, 20 early start, 50 recency, 2 frequency.
      {"gst", {"git status", 0, 1}, 87.0f, {{0, 1}, {4, 5}, {5, 6}}},
      {"sg", {"git status", 0, 1}, std::nullopt, {}},
      {"git", {"GIT LOG", 60, 25}, 15.0f + 5 + 20 + 20, {{0, 1}, {1, 2}, {2, 3}}},
      // An empty query keeps only recency and frequency.
      {"", {"ls", 10, 2}, 44.0f, {}},
      // Ranges are byte ranges of multi-byte characters as stored.
      {"é", {"café", 0, 0}, 20.0f - 3 + 50, {{3, 5}}},
      {"ä", {"xÄ", 0, 0}, 19.0f + 50, {{1, 3}}},
      // A run after a gap starts again; a character only past the text's end fails.
      {"gitst",
       {"git status", 0, 0},
       6.0f + 9 + 5 + 4 + 6 + 20 + 50,
       {{0, 1}, {1, 2}, {2, 3}, {4, 5}, {5, 6}}},
      {"gsx", {"git status", 0, 0}, std::nullopt, {}},
      {"é", {"cafe", 0, 0}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto match = score_history_entry(lower_chars(c.query), c.entry);
    ASSERT_EQ(match.has_value(), c.score.has_value());
    // Ranking scores without building matches, ASCII texts by their own path: the same.
    const auto score =
        history_entry_score(lower_chars(c.query), c.entry.text, c.entry.recency, c.entry.uses);
    ASSERT_EQ(score.has_value(), c.score.has_value());
    if (!match) continue;
    EXPECT_FLOAT_EQ(*score, *c.score);
    EXPECT_FLOAT_EQ(match->score, *c.score);
    EXPECT_EQ(match->ranges, c.ranges);
    EXPECT_EQ(match->text, c.entry.text);
    EXPECT_EQ(match->uses, c.entry.uses);
  }
}

TEST(HistorySearch, BoundaryAfterDashSlashAndUnderscore) {
  for (const char* text : {"a-b", "a/b", "a_b", "a b"}) {
    auto match = score_history_entry(lower_chars("b"), {text, 100, 0});
    ASSERT_TRUE(match);
    EXPECT_FLOAT_EQ(match->score, 4 + 18) << text;
  }
  auto plain = score_history_entry(lower_chars("b"), {"ab", 100, 0});
  EXPECT_FLOAT_EQ(plain->score, 19);
  // Only a space starts a word: after a tab the match gains its early start alone.
  auto after_tab = score_history_entry(lower_chars("b"), {"a\tb", 100, 0});
  ASSERT_TRUE(after_tab);
  EXPECT_FLOAT_EQ(after_tab->score, 18);
}

TEST(PrefixedHistory, MovesToNextNewerEntryWithPrefix) {
  const std::vector<std::string> history = {"make build", "npm test", "make test"};
  auto next = prefixed_history_matches(history, "make", true, 0);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->first, 2u);
  EXPECT_EQ(next->second, "make test");
  EXPECT_FALSE(prefixed_history_matches(history, "make", true, 2));
  EXPECT_FALSE(prefixed_history_matches(history, "make", true, 1));  // not a candidate
  EXPECT_FALSE(prefixed_history_matches(history, "make", false, 0));
  EXPECT_FALSE(prefixed_history_matches(history, "cargo", true, 0));
  EXPECT_EQ(prefixed_history_matches(history, "", true, 0)->first, 1u);
}

TEST(LastArgument, StripsLeadingDashes) {
  EXPECT_EQ(last_argument("git commit -m fix"), "fix");
  EXPECT_EQ(last_argument("ls --all"), "all");
  EXPECT_EQ(last_argument("git diff --  "), "");
  EXPECT_EQ(last_argument("   "), std::nullopt);
}

}  // namespace
}  // namespace kelmora::console
