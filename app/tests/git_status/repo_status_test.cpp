/*
 * Tests the reading of a repository's status at two levels. The parser tests feed hand-written git
 * output, including rows that are cut short or overflow, and check the counts, names and folder
 * labels. The fixture tests build real repositories and check that the loaded status combines
 * branch, index, work tree and line counts correctly. Among the cases are a subfolder, a linked
 * worktree, a repository without commits and a folder outside any repository.
 */
#include "kelmora/git_status/repo_status.hpp"

#include <gtest/gtest.h>

#include "git_fixture.hpp"
#include "kelmora/git_status/git.hpp"
#include "kelmora_common/testing/hostile_repository.hpp"

namespace kelmora::git_status {
namespace {

using testing::GitFixture;
using RepoStatus = GitFixture;

// A count that the header does not give is 0. The last row's number is above 4294967295, the
// largest 32-bit value, and gives 0 as well instead of a wrapped or clamped count.
TEST(ParsePorcelain, BranchHeaderGivesAheadAndBehind) {
  struct Case {
    const char* header;
    std::uint32_t ahead, behind;
  } cases[] = {
      {"## main...origin/main [ahead 2, behind 1]", 2, 1},
      {"## main...origin/main [behind 3]", 0, 3},
      {"## main...origin/main [gone]", 0, 0},
      {"## main...origin/main", 0, 0},
      {"## No commits yet on main", 0, 0},
      {"## main...origin/main [ahead 99999999999]", 0, 0},
  };
  for (const auto& c : cases) {
    auto counts = parse_porcelain_status(std::string(c.header) + "\n");
    EXPECT_EQ(counts.ahead, c.ahead) << c.header;
    EXPECT_EQ(counts.behind, c.behind) << c.header;
  }
}

TEST(ParsePorcelain, EntriesCountByColumn) {
  auto counts = parse_porcelain_status(
      "## main\n"
      "R  old.txt -> new.txt\n"
      " M only-worktree.txt\r\n"
      "MM both.txt\n"
      "?? new-file.txt\n"
      "A  \"with space.txt\"\n"
      "R  \"old name\" -> \"new name\"\n"
      "M\n"
      "M x\n");
  // A rename is listed under its new name, and the quotes git puts around names with spaces are
  // removed.
  EXPECT_EQ(counts.staged_paths,
            (std::vector<std::string>{"new.txt", "both.txt", "with space.txt", "new name"}));
  EXPECT_EQ(counts.staged, 4u);
  EXPECT_EQ(counts.changed, 5u);  // "M x" is shorter than four bytes
  EXPECT_EQ(counts.unstaged, 2u);
  EXPECT_EQ(counts.untracked, 1u);
}

// A row counts only if both numbers parse, so a bad one drops the whole row: big.txt adds neither
// its 1 nor its oversized removal count. "+3" is read as 3. A folder label keeps up to three
// components: a/b/c stays whole, while a/b/c/d shortens to its last two behind an ellipsis.
TEST(ParseNumstat, SkipsBinaryAndMalformedRowsAndLabelsFolders) {
  auto r = parse_numstat(
      "3\t1\tsrc/main.rs\n"
      "-\t-\tlogo.png\n"
      "+3\t1\ta/b/c/d/deep.txt\n"
      "1\t0\ta/b/c/three.txt\n"
      "2\t2\ttop.txt\r\n"
      "x\t1\tbad.txt\n"
      "1\t99999999999\tbig.txt\n"
      "only\tone-tab\n"
      "4\t0\twith\ttab.txt\n");
  std::vector<GitFileStat> expected = {
      {"main.rs", "src", "src/main.rs", 3, 1},
      {"deep.txt", "\u2026/c/d", "a/b/c/d/deep.txt", 3, 1},
      {"three.txt", "a/b/c", "a/b/c/three.txt", 1, 0},
      {"top.txt", "", "top.txt", 2, 2},
      {"tab.txt", "", "with\ttab.txt", 4, 0},
  };
  // The third piece keeps its tab: it is one path whose last component has it.
  expected.back().name = "with\ttab.txt";
  EXPECT_EQ(r.files, expected);
  // Sums over the five kept rows: 3+3+1+2+4 added and 1+1+0+2+0 removed.
  EXPECT_EQ(r.added, 13u);
  EXPECT_EQ(r.removed, 4u);
}

TEST_F(RepoStatus, CountsEveryKindOfChangeWithLineCounts) {
  auto repo = make_repo("r");
  write(repo / "modified.txt", "a\nb\n");
  write(repo / "deleted.txt", "x\ny\nz\n");
  write(repo / "old.txt", "keep\n");
  write(repo / "src" / "deep" / "er" / "still" / "file.txt", "1\n");
  commit_all(repo, "base");

  write(repo / "modified.txt", "a\nB\nc\n");      // unstaged: +2 -1
  std::filesystem::remove(repo / "deleted.txt");  // unstaged: -3
  // git mv updates the index itself, so the rename is staged without a git add.
  git(repo, {"mv", "old.txt", "new.txt"});        // staged rename
  write(repo / "added.txt", "n\n");               // staged add: +1
  git(repo, {"add", "added.txt"});
  write(repo / "with space.txt", "s\n");
  git(repo, {"add", "with space.txt"});  // staged, quoted by git
  write(repo / "untracked.txt", "u\n");
  write(repo / "src" / "deep" / "er" / "still" / "file.txt", "1\n2\n");  // +1

  // Loaded from a subfolder, yet changes outside src must be counted and paths must start at the
  // repository's root.
  auto s = load_repo_status(repo / "src");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->branch, "main");
  EXPECT_EQ(s->staged_paths, (std::vector<std::string>{"added.txt", "new.txt", "with space.txt"}));
  EXPECT_EQ(s->staged, 3u);
  EXPECT_EQ(s->unstaged, 3u);
  EXPECT_EQ(s->changed, 6u);
  EXPECT_EQ(s->untracked, 1u);
  // modified.txt gives 2 and added.txt, "with space.txt" and file.txt 1 each, which makes 5. The
  // rename adds no lines, and the line in untracked.txt stays out of the total.
  EXPECT_EQ(s->added, 5u);
  // One line replaced in modified.txt and three lost with deleted.txt.
  EXPECT_EQ(s->removed, 4u);
  std::vector<std::string> paths;
  for (const auto& f : s->files) paths.push_back(f.path);
  // git shows the staged rename as one row of its own.
  EXPECT_EQ(paths, (std::vector<std::string>{"added.txt", "deleted.txt", "modified.txt",
                                             "old.txt => new.txt", "src/deep/er/still/file.txt",
                                             "with space.txt"}));
  // The file sits four folders deep, so the label is shortened to the last two.
  EXPECT_EQ(s->files[4].dir, "\u2026/er/still");
  EXPECT_EQ(s->files[4].name, "file.txt");
  // The new file, which the diff leaves out, is listed apart with its lines, by its path
  // from the repository's root although the status was read in a subfolder.
  ASSERT_EQ(s->new_files.size(), 1u);
  EXPECT_EQ(s->new_files[0].path, "untracked.txt");
  EXPECT_EQ(s->new_files[0].added, 1u);
  EXPECT_EQ(s->new_files[0].removed, 0u);
}

TEST_F(RepoStatus, AheadAndBehindFollowTheUpstream) {
  auto [origin, clone] = make_origin_and_clone();
  git(root(), {"clone", "-q", origin.string(), "other"});
  write(root() / "other" / "theirs", "t\n");
  commit_all(root() / "other", "theirs");
  git(root() / "other", {"push", "-q", "origin", "main"});

  write(clone / "mine", "m\n");
  commit_all(clone, "mine");
  // Ahead and behind compare main with the local copy of origin/main. Without the fetch the clone
  // would not know of "theirs", and behind would be 0.
  git(clone, {"fetch", "-q"});
  auto s = load_repo_status(clone);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->ahead, 1u);
  EXPECT_EQ(s->behind, 1u);
}

// With no commit there is no HEAD to diff against, so the staged file's three lines must come from
// the index. loose.txt counts as untracked and stays out of files.
TEST_F(RepoStatus, RepositoryWithoutCommitsUsesTheIndex) {
  auto repo = make_repo("fresh");
  write(repo / "first.txt", "1\n2\n3\n");
  git(repo, {"add", "first.txt"});
  write(repo / "loose.txt", "x\n");
  auto s = load_repo_status(repo);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->branch, "main");
  EXPECT_EQ(s->staged_paths, (std::vector<std::string>{"first.txt"}));
  EXPECT_EQ(s->untracked, 1u);
  ASSERT_EQ(s->files.size(), 1u);
  EXPECT_EQ(s->files[0], (GitFileStat{"first.txt", "", "first.txt", 3, 0}));
  EXPECT_EQ(s->added, 3u);
}

// In a linked worktree .git is a file pointing to the main repository, not a folder. The edit
// there must not show up in the main checkout, which stays at 0 changes.
TEST_F(RepoStatus, WorktreeReportsItsOwnBranchAndChanges) {
  auto repo = make_repo("r");
  write(repo / "f.txt", "1\n");
  commit_all(repo, "base");
  auto wt = root() / "wt";
  git(repo, {"worktree", "add", "-q", "-b", "feature", wt.string()});
  write(wt / "f.txt", "1\n2\n");
  auto s = load_repo_status(wt);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->branch, "feature");
  EXPECT_EQ(s->unstaged, 1u);
  EXPECT_EQ(s->added, 1u);
  auto main_status = load_repo_status(repo);
  ASSERT_TRUE(main_status);
  EXPECT_EQ(main_status->changed, 0u);
}

// By default git prints such names quoted, with octal escapes for the non-ASCII bytes; the status
// has to hold the plain UTF-8 names instead.
TEST_F(RepoStatus, NonAsciiPathsArePrintedAsTheyAre) {
  auto repo = make_repo("r");
  write(repo / "caf\u00e9" / "r\u00e9sum\u00e9.txt", "1\n");
  git(repo, {"add", "-A"});
  auto s = load_repo_status(repo);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->staged_paths, (std::vector<std::string>{"caf\u00e9/r\u00e9sum\u00e9.txt"}));
  ASSERT_EQ(s->files.size(), 1u);
  EXPECT_EQ(s->files[0].name, "r\u00e9sum\u00e9.txt");
  EXPECT_EQ(s->files[0].dir, "caf\u00e9");
}

TEST_F(RepoStatus, ARepositoryNamingProgramsGetsItsStatusWithoutRunningAny) {
  const auto repo = kelmora_common::testing::make_hostile_repository(root());
  auto s = load_repo_status(repo.root);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->branch, "main");
  EXPECT_EQ(s->ahead, 1u);
  EXPECT_EQ(s->untracked, 1u);
  std::vector<std::string> files;
  for (const auto& f : s->files)
    files.push_back(f.path + " +" + std::to_string(f.added) + " -" + std::to_string(f.removed));
  EXPECT_EQ(files, (std::vector<std::string>{"b.txt +1 -1", "tracked.txt +1 -1"}));
  // lib is a root of its own: the answer is lib itself and not the repository around it.
  EXPECT_EQ(repo_root(repo.root / "lib"), repo.root / "lib");
  EXPECT_EQ(current_branch(repo.root), "main");
  EXPECT_EQ(list_local_branches(repo.root), std::vector<std::string>{"main"});
  // Checked last, so that it covers the status load and the three queries above.
  EXPECT_EQ(repo.ran(), "");
}

// An existing folder without a repository and a missing folder give the same empty result. This
// relies on the temporary root not lying inside a repository.
TEST_F(RepoStatus, OutsideARepositoryThereIsNoStatus) {
  EXPECT_FALSE(load_repo_status(root()));
  EXPECT_FALSE(load_repo_status(root() / "does-not-exist"));
}

}  // namespace
}  // namespace kelmora::git_status
