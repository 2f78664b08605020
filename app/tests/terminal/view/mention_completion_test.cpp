/*
 * Ranks relative paths against the text of a mention, then turns the ranked paths into completions
 * that pair the path under the root with the relative one.
 */
#include "kelmora/terminal/view/mention_completion.hpp"

#include <gtest/gtest.h>

namespace kelmora::terminal::view {
namespace {

using Paths = std::vector<std::filesystem::path>;

TEST(MentionCompletion, BestMatchesFirstAndTiesKeepTheirOrder) {
  const Paths files{"docs/readme.md", "src/main.cpp", "src/menu.cpp", "tests/main_test.cpp",
                    "Makefile"};
  // Adjacent matches at a word start score above scattered ones.
  EXPECT_EQ(rank_mention_candidates(files, "main", 20),
            (Paths{"src/main.cpp", "tests/main_test.cpp"}));
  // Letter case is ignored: "MAKE" still finds "Makefile".
  EXPECT_EQ(rank_mention_candidates(files, "MAKE", 20), (Paths{"Makefile"}));
  // Equal scores keep the index's order.
  EXPECT_EQ(rank_mention_candidates({"b/x.cpp", "a/x.cpp", "c/y.cpp"}, "x", 20),
            (Paths{"b/x.cpp", "a/x.cpp"}));
  EXPECT_TRUE(rank_mention_candidates(files, "zzz", 20).empty());
  // An empty query filters nothing out, so the limit of 2 simply takes the first two paths in
  // index order.
  EXPECT_EQ(rank_mention_candidates(files, "", 2), (Paths{"docs/readme.md", "src/main.cpp"}));
}

TEST(MentionCompletion, AtMostTwentyCompletionsUnderTheRoot) {
  Paths files;
  for (int i = 0; i < 30; ++i) files.emplace_back("src/f" + std::to_string(i) + ".rs");
  const auto completions = mention_completions("/repo", files, "rs");
  // All thirty paths end in ".rs", so the cap alone decides the size.
  ASSERT_EQ(completions.size(), kMaxMentionCandidates);
  EXPECT_EQ(completions[0], (MentionCompletion{"/repo/src/f0.rs", "src/f0.rs"}));
}

}  // namespace
}  // namespace kelmora::terminal::view
