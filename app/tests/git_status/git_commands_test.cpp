/*
 * Runs the git helpers against real repositories made below the fixture's root, which is not a
 * repository itself and so serves as the failing case. Failure shows in two ways: repo_root,
 * run_git and switch_branch give a result that tests false, while current_branch and the listing
 * functions fall back to "HEAD" or an empty list. The branch name rules need no repository and are
 * tested on plain strings.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "git_fixture.hpp"
#include "kelmora/git_status/git.hpp"

namespace kelmora::git_status {
namespace {

using testing::GitFixture;
using Git = GitFixture;

TEST_F(Git, RepoRootOfASubdirectoryIsTheTopLevel) {
  auto repo = make_repo("r");
  std::filesystem::create_directories(repo / "a" / "b");
  auto top = repo_root(repo / "a" / "b");
  ASSERT_TRUE(top);
  // Both sides are made canonical because git may report a path with symbolic links resolved,
  // which would differ as text when the temporary directory is reached through one.
  EXPECT_EQ(std::filesystem::canonical(*top), std::filesystem::canonical(repo));
  EXPECT_FALSE(repo_root(root()));
}

TEST_F(Git, RunGitReportsStandardErrorOrTheCommandLine) {
  auto err = run_git(root(), {"add", "."});
  ASSERT_FALSE(err);
  EXPECT_TRUE(err.error().message().starts_with("fatal: not a git repository"))
      << err.error().message();
  // The line break that ends git's error output is stripped, so the message can be shown as it is.
  EXPECT_FALSE(err.error().message().ends_with("\n"));

  // "diff --quiet" fails silently when there are changes.
  auto repo = make_repo("r");
  write(repo / "f", "1\n");
  commit_all(repo, "c");
  write(repo / "f", "2\n");
  auto quiet = run_git(repo, {"diff", "--quiet"});
  ASSERT_FALSE(quiet);
  EXPECT_EQ(quiet.error().message(), "git diff --quiet failed");
  EXPECT_TRUE(run_git(repo, {"add", "--", "f"}));
}

TEST_F(Git, CurrentBranchFallsBackToHead) {
  auto repo = make_repo("r");
  write(repo / "f", "1\n");
  commit_all(repo, "c");
  EXPECT_EQ(current_branch(repo), "main");
  git(repo, {"checkout", "-q", "--detach"});
  EXPECT_EQ(current_branch(repo), "HEAD");
  // Outside a repository the answer is the same as for a detached head, so "HEAD" does not tell a
  // caller which of the two it met.
  EXPECT_EQ(current_branch(root()), "HEAD");
}

TEST_F(Git, LocalBranchesComeMostRecentlyCommittedFirst) {
  auto repo = make_repo("r");
  // The committer date is set by hand because commits made within the same second would tie and
  // leave the order open. The tips lie one day apart, main oldest and b newest.
  auto commit_at = [&](const std::string& file, const std::string& date) {
    write(repo / file, file);
    git(repo, {"add", "-A"});
    git(repo, {"commit", "-q", "-m", file}, {{"GIT_COMMITTER_DATE", date}});
  };
  commit_at("m", "2026-01-01T10:00:00Z");
  git(repo, {"checkout", "-q", "-b", "a"});
  commit_at("a", "2026-01-02T10:00:00Z");
  git(repo, {"checkout", "-q", "-b", "b", "main"});
  commit_at("b", "2026-01-03T10:00:00Z");
  EXPECT_EQ(list_local_branches(repo), (std::vector<std::string>{"b", "a", "main"}));
  EXPECT_TRUE(list_local_branches(root()).empty());
}

TEST_F(Git, SubdirectoriesSkipFilesHiddenFoldersAndLinks) {
  auto dir = root() / "list";
  for (auto name : {"src", ".git", "Docs"}) std::filesystem::create_directories(dir / name);
  write(dir / "build.log", "x");
  // The link leads to a real directory, so a check that follows links would list it beside src.
  std::filesystem::create_directory_symlink(dir / "src", dir / "link");
  EXPECT_EQ(list_subdirectories(dir), (std::vector<std::string>{"Docs", "src"}));

  auto cased = root() / "cased";
  for (auto name : {"b", "A", "a"}) std::filesystem::create_directories(cased / name);
  auto names = list_subdirectories(cased);
  // All three folders exist only on a file system that tells A from a.
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[2], "b");
  // A and a are equal once lower-cased, so their order is left open and just their place before b
  // is checked.
  EXPECT_TRUE(std::is_permutation(names.begin(), names.begin() + 2,
                                  std::vector<std::string>{"A", "a"}.begin()));
  // Lower-cased in full: İ becomes i and a combining dot, which sorts after "ib".
  auto dotted = root() / "dotted";
  for (auto name : {"\u0130", "ib"}) std::filesystem::create_directories(dotted / name);
  EXPECT_EQ(list_subdirectories(dotted), (std::vector<std::string>{"ib", "\u0130"}));
  // A capital sigma that ends a word lower-cases to the final form: ΑΣ is "ας", a prefix of
  // "ας0", where a plain σ would sort after the final ς.
  auto greek = root() / "greek";
  for (auto name : {"\u03b1\u03c20", "\u0391\u03a3"}) {
    std::filesystem::create_directories(greek / name);
  }
  EXPECT_EQ(list_subdirectories(greek),
            (std::vector<std::string>{"\u0391\u03a3", "\u03b1\u03c20"}));
  EXPECT_TRUE(list_subdirectories(root() / "missing").empty());
}

TEST_F(Git, SwitchBranchReportsGitsErrorsAndRefusesUnsafeNames) {
  auto repo = make_repo("r");
  write(repo / "f", "1\n");
  commit_all(repo, "c");

  auto missing = switch_branch(repo, "nope", false);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("nope"), std::string::npos);

  // With create set the branch is made and checked out in one call; the same flag on the existing
  // main is an error, not a plain switch.
  ASSERT_TRUE(switch_branch(repo, "feature/x", true));
  EXPECT_EQ(current_branch(repo), "feature/x");
  auto exists = switch_branch(repo, "main", true);
  ASSERT_FALSE(exists);
  EXPECT_NE(exists.error().message().find("already exists"), std::string::npos);
  // Returns to main so that the check after the loop can show that no refused name moved the
  // branch.
  ASSERT_TRUE(switch_branch(repo, "main", false));

  // Neither reaches git switch: one would be read as an option, the other is no ref.
  struct Case {
    const char* name;
    const char* message_part;
  } refused[] = {{"-f", "cannot start with '-'"}, {"a..b", "not a valid branch name"}};
  for (const auto& c : refused) {
    // The name is checked in both modes, so a bad one is refused with the same message whether or
    // not the branch is to be created.
    for (const bool create : {true, false}) {
      auto r = switch_branch(repo, c.name, create);
      ASSERT_FALSE(r) << c.name;
      EXPECT_NE(r.error().message().find(c.message_part), std::string::npos) << r.error().message();
    }
  }
  EXPECT_EQ(current_branch(repo), "main");
  // These are main and feature/x; the refused names created nothing.
  EXPECT_EQ(list_local_branches(repo).size(), 2u);
}

TEST(ValidateBranchName, FirstBrokenRuleGivesTheMessage) {
  const std::string dash = "A branch name cannot start with '-'.";
  const std::string slash = "A branch name cannot start or end with '/'.";
  const std::string lock = "A branch name cannot end with '.lock'.";
  const std::string seq = "A branch name cannot contain '..', '@{' or '//'.";
  // Where a name breaks several rules the first one decides: "-x.lock" reports the dash, and
  // "a:b*c" reports the colon, its first forbidden character. A no-break space is refused and
  // quoted as a whole two-byte character, yet other non-ASCII letters such as é pass. Its literal
  // is split in two because the b of "break" would otherwise be read as a further hex digit.
  struct Case {
    std::string name;
    std::optional<std::string> message;
  } cases[] = {
      {"-x", dash},
      {"-x.lock", dash},
      {"/x", slash},
      {"x/", slash},
      {"x.lock", lock},
      {"a..b", seq},
      {"a@{b", seq},
      {"a//b", seq},
      {"feature x", "A branch name cannot contain ' '."},
      {"a~1", "A branch name cannot contain '~'."},
      {"a:b*c", "A branch name cannot contain ':'."},
      {"no\xC2\xA0"
       "break",
       "A branch name cannot contain '\xC2\xA0'."},
      {"back\\slash", "A branch name cannot contain '\\'."},
      {"release/1.0", std::nullopt},
      {"feature-x", std::nullopt},
      {"caf\xC3\xA9", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_branch_name(c.name), c.message) << c.name;
}

}  // namespace
}  // namespace kelmora::git_status
