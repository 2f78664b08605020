/*
 * Checks the small texts of the git changes panel as plain functions, with no window or
 * repository: a file's badge, the wording of counts and the spinner's step for a given time.
 */
#include "kelmora/terminal/view/git/git_changes_panel.hpp"

#include <gtest/gtest.h>

namespace kelmora::terminal::view {
namespace {

TEST(GitChangesPanelTexts, BadgesFollowTheExactExtension) {
  struct Case {
    std::string name;
    std::string letter;
    std::optional<theme::Rgba> color;  // none: the dimmed foreground
  };
  // The text after the last dot decides, case included: "archive.tar.rs" counts as "rs", "lib.RS"
  // is unknown. A leading dot starts no extension and a trailing one leaves it empty, so both get
  // "·". "main.go" shows that a known letter can come without a colour of its own.
  const std::vector<Case> cases = {
      {"main.rs", "R", theme::Rgba{222, 110, 38, 255}},
      {"app.tsx", "T", theme::Rgba{49, 120, 198, 255}},
      {"x.ts", "T", theme::Rgba{49, 120, 198, 255}},
      {"index.jsx", "J", theme::Rgba{247, 223, 30, 255}},
      {"tool.py", "P", theme::Rgba{55, 118, 171, 255}},
      {"main.go", "G", std::nullopt},
      {"Makefile", "·", std::nullopt},
      {".gitignore", "·", std::nullopt},
      {"name.", "·", std::nullopt},
      {"lib.RS", "·", std::nullopt},
      {"archive.tar.rs", "R", theme::Rgba{222, 110, 38, 255}},
      {"bad.\xff\xfe", "·", std::nullopt},
  };
  for (const Case& c : cases) {
    const FileBadge badge = file_badge(c.name);
    EXPECT_EQ(badge.letter, c.letter) << c.name;
    EXPECT_EQ(badge.color, c.color) << c.name;
  }
}

TEST(GitChangesPanelTexts, CountsReadInTheirNumber) {
  EXPECT_EQ(changed_files_summary(1), "1 file changed");
  EXPECT_EQ(changed_files_summary(2), "2 files changed");
  // With nothing to commit the label drops the count instead of saying "0 files".
  EXPECT_EQ(commit_button_label(GitOpState::None, 0), "Commit");
  EXPECT_EQ(commit_button_label(GitOpState::None, 1), "Commit 1 file");
  EXPECT_EQ(commit_button_label(GitOpState::None, 4), "Commit 4 files");
  EXPECT_EQ(commit_button_label(GitOpState::Committing, 4), "Committing…");
  // A push or pull keeps the label; only the button's colour says it waits.
  EXPECT_EQ(commit_button_label(GitOpState::Pushing, 2), "Commit 2 files");
}

TEST(GitChangesPanelTexts, TheSpinnerMovesEveryTenthOfASecondAndRestsBefore1970) {
  using std::chrono::milliseconds;
  const auto at = [](std::int64_t ms) {
    return std::chrono::system_clock::time_point(milliseconds(ms));
  };
  // The index is the tenth within the second: 250 ms gives 2, 999 ms gives 9, and the next full
  // second starts again at 0.
  EXPECT_EQ(commit_spinner_index(at(1'700'000'000'250)), 2u);
  EXPECT_EQ(commit_spinner_index(at(1'700'000'000'350)), 3u);
  EXPECT_EQ(commit_spinner_index(at(1'700'000'000'999)), 9u);
  EXPECT_EQ(commit_spinner_index(at(1'700'000'001'000)), 0u);
  // Plain division would give -52 tenths here and a negative remainder, which is no valid index;
  // times before the epoch give 0 instead.
  EXPECT_EQ(commit_spinner_index(at(-5'250)), 0u);
}

}  // namespace
}  // namespace kelmora::terminal::view
