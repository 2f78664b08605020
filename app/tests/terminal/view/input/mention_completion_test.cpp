#include "kelmora/terminal/view/input/mention_completion.hpp"

#include <gtest/gtest.h>

namespace kelmora::terminal::view {
namespace {

using Paths = std::vector<std::filesystem::path>;
using Texts = std::vector<std::string>;

Texts ranked(const Paths& files, std::string_view query, std::size_t limit = 20) {
  Texts out;
  for (const auto& match : rank_mention_candidates("/repo", files, query, limit)) {
    out.push_back(match.display);
  }
  return out;
}

TEST(MentionCompletion, BestMatchesFirstAndTiesKeepTheirOrder) {
  const Paths files{"docs/readme.md", "src/main.cpp", "src/menu.cpp", "tests/main_test.cpp",
                    "Makefile"};
  // Adjacent matches score above scattered ones, an earlier start above a later one.
  EXPECT_EQ(ranked(files, "main"), (Texts{"src/main.cpp", "tests/main_test.cpp"}));
  EXPECT_EQ(ranked(files, "MAKE"), (Texts{"Makefile"}));
  // Equal scores keep the index's order.
  EXPECT_EQ(ranked({"b/x.cpp", "a/x.cpp", "c/y.cpp"}, "x"), (Texts{"b/x.cpp", "a/x.cpp"}));
  EXPECT_TRUE(ranked(files, "zzz").empty());
  EXPECT_EQ(ranked(files, "", 2), (Texts{"docs/readme.md", "src/main.cpp"}));
}

// The file list as the code index keeps it for a small project: a path typed from its
// start, then one so typed in another case, beat one the query only runs through.
TEST(MentionCompletion, WholeAndLeadingMatchesOfTheIndexedFilesComeFirst) {
  const Paths indexed{"docs/readme.md", "src/main.rs", "main.rs", "README.md", "Main.rs"};
  struct Case {
    std::string_view query;
    Texts expected;
  } cases[] = {
      {"ma", {"main.rs", "Main.rs", "src/main.rs"}},    // 80, 70, then a run through
      {"READ", {"README.md", "docs/readme.md"}},        // 80 before a run through
      {"src/m", {"src/main.rs"}},                       // a prefix across the folder
      {"Main", {"Main.rs", "main.rs", "src/main.rs"}},  // 80, 70 in another case, 43
  };
  for (const auto& c : cases) EXPECT_EQ(ranked(indexed, c.query), c.expected) << c.query;
}

TEST(MentionCompletion, AtMostTwentyCompletionsUnderTheRoot) {
  Paths files;
  for (int i = 0; i < 30; ++i) files.emplace_back("src/f" + std::to_string(i) + ".rs");
  const auto completions = mention_completions("/repo", files, "rs");
  ASSERT_EQ(completions.size(), kMaxMentionCandidates);
  EXPECT_EQ(completions[0], (MentionCompletion{"/repo/src/f0.rs", "src/f0.rs"}));
}

}  // namespace
}  // namespace kelmora::terminal::view
