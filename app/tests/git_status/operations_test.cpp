#include "kelmora/git_status/operations.hpp"

#include <gtest/gtest.h>

#include "git_fixture.hpp"
#include "kelmora/git_status/git.hpp"

namespace kelmora::git_status {
namespace {

using GitOperations = testing::GitFixture;

TEST_F(GitOperations, CommitStagesTheListedFilesAtTheRoot) {
  auto [origin, clone] = make_origin_and_clone();
  std::filesystem::create_directories(clone / "sub");
  write(clone / "a.txt", "a\n");
  write(clone / "b.txt", "b\n");
  // Paths are relative to the root even when the view sits in a sub-folder.
  EXPECT_EQ(commit_files(clone / "sub", {"a.txt"}, "add a"), "");
  EXPECT_EQ(git(clone, {"log", "-1", "--format=%s"}), "add a\n");
  EXPECT_EQ(git(clone, {"status", "--porcelain"}), "?? b.txt\n");
}

TEST_F(GitOperations, FailedCommitReportsGitsOutputAndSkipsThePush) {
  auto [origin, clone] = make_origin_and_clone();
  write(clone / ".git" / "hooks" / "commit-msg",
        "#!/bin/sh\necho 'hook says no'\necho 'bad message' >&2\nexit 1\n");
  std::filesystem::permissions(clone / ".git" / "hooks" / "commit-msg",
                               std::filesystem::perms::owner_all);
  write(clone / "a.txt", "a\n");
  EXPECT_EQ(commit_and_push(clone, {"a.txt"}, "wip"), "hook says no\nbad message\n");
  EXPECT_EQ(git(origin, {"rev-list", "--count", "main"}), "1\n");
}

TEST_F(GitOperations, PushAndPullMoveTheCurrentBranch) {
  auto [origin, clone] = make_origin_and_clone();
  write(clone / "a.txt", "a\n");
  EXPECT_EQ(commit_and_push(clone, {"a.txt"}, "add a"), "");
  EXPECT_EQ(git(origin, {"rev-list", "--count", "main"}), "2\n");

  git(root(), {"clone", "-q", origin.string(), "other"});
  write(root() / "other" / "b.txt", "b\n");
  EXPECT_EQ(commit_and_push(root() / "other", {"b.txt"}, "add b"), "");
  EXPECT_EQ(pull_current_branch(clone), "");
  EXPECT_TRUE(std::filesystem::exists(clone / "b.txt"));

  // Nothing to commit: only the push runs.
  EXPECT_EQ(commit_and_push(clone, {}, ""), "");
}

TEST_F(GitOperations, FailedPushIsReported) {
  auto [origin, clone] = make_origin_and_clone();
  git(root(), {"clone", "-q", origin.string(), "other"});
  write(root() / "other" / "theirs.txt", "t\n");
  commit_all(root() / "other", "theirs");
  git(root() / "other", {"push", "-q", "origin", "main"});

  write(clone / "mine.txt", "m\n");
  commit_all(clone, "mine");
  auto rejected = push_current_branch(clone);
  EXPECT_NE(rejected.find("rejected"), std::string::npos) << rejected;

  git(clone, {"checkout", "-q", "--detach"});
  EXPECT_NE(push_current_branch(clone), "");  // "origin HEAD" is not a branch to push to
  EXPECT_NE(push_current_branch(root() / "no-repo"), "");
}

}  // namespace
}  // namespace kelmora::git_status
