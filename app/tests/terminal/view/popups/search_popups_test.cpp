#include "kelmora/terminal/view/popups/search_popups.hpp"

#include <gtest/gtest.h>

namespace kelmora::terminal::view {
namespace {

// The distinct commands of `history` (oldest first), newest first with their use
// counts; with a query only those the history matcher accepts, best first. At most 8.
std::vector<console::HistoryMatch> rank_history_matches(const std::vector<std::string>& history,
                                                        std::string_view query) {
  return HistorySearchIndex(history).rank(query);
}

std::vector<std::string> texts(const std::vector<console::HistoryMatch>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.text);
  return out;
}

TEST(HistorySearchRanking, DistinctCommandsNewestFirstWithTheirUses) {
  const auto rows = rank_history_matches({"ls", "git status", "ls"}, "");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].text, "ls");
  EXPECT_EQ(rows[0].uses, 2u);
  EXPECT_EQ(rows[1].text, "git status");
  EXPECT_TRUE(rank_history_matches({}, "").empty());

  std::vector<std::string> many;
  for (int i = 0; i < 30; ++i) many.push_back("cmd" + std::to_string(i));
  EXPECT_EQ(texts(rank_history_matches(many, "")),
            (std::vector<std::string>{"cmd29", "cmd28", "cmd27", "cmd26", "cmd25", "cmd24", "cmd23",
                                      "cmd22"}));
  // A query keeps the matching commands only, at most eight of them.
  EXPECT_EQ(rank_history_matches(many, "cmd1").size(), 8u);
  EXPECT_EQ(texts(rank_history_matches({"git status", "ls -la", "make"}, "ST")),
            std::vector<std::string>{"git status"});
}

TEST(WorkflowSearchRanking, NameBeatsDescriptionAndTwelveAreKept) {
  std::vector<console::Workflow> flows{
      {"List files", "show the docker images", "ls", {}},
      {"Docker prune", "", "docker system prune", {}},
      {"Run in docker", "", "docker run", {}},
      {"Unrelated", "", "true", {}},
  };
  const auto ranked = rank_workflows(flows, " DOCKER ");
  ASSERT_EQ(ranked.size(), 3u);
  EXPECT_EQ(ranked[0].first.name, "Docker prune");
  EXPECT_EQ(ranked[0].second, 100.0f);
  EXPECT_EQ(ranked[1].first.name, "Run in docker");
  EXPECT_EQ(ranked[1].second, 50.0f);
  EXPECT_EQ(ranked[2].first.name, "List files");
  EXPECT_EQ(ranked[2].second, 20.0f);

  std::vector<console::Workflow> same(30, console::Workflow{"git x", "", "git", {}});
  for (std::size_t i = 0; i < same.size(); ++i) same[i].description = std::to_string(i);
  const auto kept = rank_workflows(same, "git");
  ASSERT_EQ(kept.size(), 12u);
  for (std::size_t i = 0; i < kept.size(); ++i)
    EXPECT_EQ(kept[i].first.description, std::to_string(i));
}

// Words typed in another order or with words left out still find the workflow; the
// typed letters in order in a name come last.
TEST(WorkflowSearchRanking, WordsAndLettersInOrderFindAWorkflow) {
  std::vector<console::Workflow> flows{
      {"Delete local and remote git branch", "", "git push -d", {}},
      {"Delete local git branch", "", "git branch -d {{branch_name}}", {}},
      {"Rename local git branch", "", "git branch -m", {}},
      {"Undo most recent git commit", "", "git reset HEAD~", {}},
  };
  const auto names = [](const auto& ranked) {
    std::vector<std::string> out;
    for (const auto& [flow, score] : ranked) out.push_back(flow.name);
    return out;
  };
  EXPECT_EQ(
      names(rank_workflows(flows, "delete git branch")),
      (std::vector<std::string>{"Delete local and remote git branch", "Delete local git branch"}));
  // Substring matches stay ahead of word matches.
  const auto local = rank_workflows(flows, "local git");
  ASSERT_EQ(local.size(), 3u);
  EXPECT_EQ(local[0].first.name, "Delete local git branch");
  EXPECT_EQ(local[0].second, 50.0f);
  const auto letters = rank_workflows(flows, "undrc");
  ASSERT_EQ(names(letters), std::vector<std::string>{"Undo most recent git commit"});
  EXPECT_GT(letters[0].second, 10.0f);
  EXPECT_LT(letters[0].second, 20.0f);
  EXPECT_TRUE(rank_workflows(flows, "zzz").empty());
}

}  // namespace
}  // namespace kelmora::terminal::view
