/*
 * Checks commit, push and pull against real repositories: a bare origin, a clone of it and, where
 * histories must diverge, a second clone. The operations report failure as text, with an empty
 * string for success, and the combined commit and push also says how far it got. Each test then
 * asks git itself what the clone or the origin holds, so a wrong report and a wrong effect are
 * both caught.
 */
#include "kelmora/git_status/operations.hpp"

#include <gtest/gtest.h>

#include "git_fixture.hpp"
#include "kelmora/git_status/git.hpp"

namespace kelmora::git_status {
namespace {

class GitOperations : public testing::GitFixture {
 protected:
  // Someone else's commit "theirs" on origin's main: the clone's next push is rejected.
  void push_from_another_clone(const std::filesystem::path& origin) {
    // The folder name is fixed, and git will not clone into a folder that has content, so a test
    // can call this only once.
    git(root(), {"clone", "-q", origin.string(), "other"});
    write(root() / "other" / "theirs.txt", "t\n");
    commit_all(root() / "other", "theirs");
    git(root() / "other", {"push", "-q", "origin", "main"});
  }
};

TEST_F(GitOperations, CommitStagesTheListedFilesAtTheRoot) {
  auto [origin, clone] = make_origin_and_clone();
  std::filesystem::create_directories(clone / "sub");
  write(clone / "a.txt", "a\n");
  write(clone / "b.txt", "b\n");
  // Paths are relative to the root even when the view sits in a sub-folder.
  EXPECT_EQ(commit_files(clone / "sub", {"a.txt"}, "add a"), "");
  EXPECT_EQ(git(clone, {"log", "-1", "--format=%s"}), "add a\n");
  // b.txt is still untracked, so the commit took the listed file and not the whole work tree.
  EXPECT_EQ(git(clone, {"status", "--porcelain"}), "?? b.txt\n");
}

TEST_F(GitOperations, FailedCommitReportsGitsOutputAndSkipsThePush) {
  auto [origin, clone] = make_origin_and_clone();
  // The hook writes one line to each stream; the expected failure text holds both, standard output
  // first.
  write(clone / ".git" / "hooks" / "commit-msg",
        "#!/bin/sh\necho 'hook says no'\necho 'bad message' >&2\nexit 1\n");
  // Git skips a hook that is not executable, and the commit would then succeed.
  std::filesystem::permissions(clone / ".git" / "hooks" / "commit-msg",
                               std::filesystem::perms::owner_all);
  write(clone / "a.txt", "a\n");
  const auto outcome = commit_and_push(clone, {"a.txt"}, "wip");
  EXPECT_EQ(outcome.failure, "hook says no\nbad message\n");
  EXPECT_FALSE(outcome.committed);
  EXPECT_FALSE(outcome.push_failed);
  // The one commit is "first" from make_origin_and_clone(), so nothing was pushed.
  EXPECT_EQ(git(origin, {"rev-list", "--count", "main"}), "1\n");
}

TEST_F(GitOperations, PushAndPullMoveTheCurrentBranch) {
  auto [origin, clone] = make_origin_and_clone();
  write(clone / "a.txt", "a\n");
  EXPECT_EQ(commit_and_push(clone, {"a.txt"}, "add a").failure, "");
  EXPECT_EQ(git(origin, {"rev-list", "--count", "main"}), "2\n");

  git(root(), {"clone", "-q", origin.string(), "other"});
  write(root() / "other" / "b.txt", "b\n");
  EXPECT_EQ(commit_and_push(root() / "other", {"b.txt"}, "add b").failure, "");
  // The clone has no commits that origin lacks, so this pull is a plain fast-forward to "add b".
  EXPECT_EQ(pull_current_branch(clone), "");
  EXPECT_TRUE(std::filesystem::exists(clone / "b.txt"));

  // Nothing to commit: only the push runs.
  const auto push_only = commit_and_push(clone, {}, "");
  EXPECT_EQ(push_only.failure, "");
  EXPECT_FALSE(push_only.committed);
}

// A rejected push after a made commit says so: the commit stays, and a retry without
// files pushes it without committing again.
TEST_F(GitOperations, APushRejectedAfterTheCommitKeepsTheCommitAndTheRetryOnlyPushes) {
  auto [origin, clone] = make_origin_and_clone();
  push_from_another_clone(origin);

  write(clone / "mine.txt", "m\n");
  const auto first = commit_and_push(clone, {"mine.txt"}, "mine");
  EXPECT_TRUE(first.committed);
  EXPECT_TRUE(first.push_failed);
  EXPECT_NE(first.failure.find("rejected"), std::string::npos) << first.failure;
  // "first" and "mine" make 2. "theirs" is not among them, since the rejected push brings nothing
  // into the clone.
  EXPECT_EQ(git(clone, {"rev-list", "--count", "main"}), "2\n");

  const auto retry = commit_and_push(clone, {}, "");
  EXPECT_FALSE(retry.committed);
  EXPECT_TRUE(retry.push_failed);
  // Still 2, so the retry added no commit; it is rejected again because the clone has not taken in
  // "theirs".
  EXPECT_EQ(git(clone, {"rev-list", "--count", "main"}), "2\n");
  EXPECT_EQ(git(origin, {"log", "-1", "--format=%s", "main"}), "theirs\n");
}

TEST_F(GitOperations, FailedPushIsReported) {
  auto [origin, clone] = make_origin_and_clone();
  push_from_another_clone(origin);

  write(clone / "mine.txt", "m\n");
  commit_all(clone, "mine");
  auto rejected = push_current_branch(clone);
  EXPECT_NE(rejected.find("rejected"), std::string::npos) << rejected;

  git(clone, {"checkout", "-q", "--detach"});
  EXPECT_NE(push_current_branch(clone), "");  // "origin HEAD" is not a branch to push to
  // A folder that does not exist also comes back as failure text.
  EXPECT_NE(push_current_branch(root() / "no-repo"), "");
}

}  // namespace
}  // namespace kelmora::git_status
