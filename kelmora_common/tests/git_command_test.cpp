/*
 * Runs git with the options `git_spawn_options` builds and checks what each `GitUse` permits. A
 * `Look` must start no program that the hostile repository names and must still report correctly,
 * while a `UserAction` lets the repository's hook run. The tests on the hostile repository read
 * its marker through `ran()` after the call, since git's own output need not show that a script
 * was started.
 */
#include "kelmora_common/git_command.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelmora_common/process.hpp"
#include "kelmora_common/testing/hostile_repository.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_common/testing/text_files.hpp"

namespace kelmora_common {
namespace {

using testing::HostileRepository;

// An error means that the options were refused or the process could not be run. A git that ran and
// failed is still a value, with the failure in `status`, which is why the tests check both.
Result<ProcessOutput> run_git(GitUse use, const std::filesystem::path& dir,
                              std::vector<std::string> args) {
  auto options = git_spawn_options({use, dir, std::move(args)});
  if (!options) return std::unexpected(options.error());
  return run_process(std::move(*options));
}

class GitCommandTest : public ::testing::Test {
 protected:
  // Declared before `repo_`, which is built inside this folder: members are initialised in the
  // order they are declared and destroyed in reverse.
  testing::TempHome home_;
  HostileRepository repo_ = testing::make_hostile_repository(home_.root());
};

// Every kind of look the program takes, each with what it must still tell.
TEST_F(GitCommandTest, LooksStartNothingTheRepositoryNamesAndStillTellTheTruth) {
  // The edit of "two" to "TWO" shows up as one line added and one removed, hence "1\t1". Matching
  // part of the output leaves room for the other changed files.
  const struct {
    std::vector<std::string> args;
    std::string expected;
  } looks[] = {
      {{"status", "--porcelain", "--branch", "-unormal"}, " M tracked.txt"},
      {{"status", "--porcelain"}, " M b.txt"},
      {{"status", "--porcelain"}, "?? new.txt"},
      {{"diff", "--numstat", "HEAD"}, "1\t1\ttracked.txt"},
      {{"diff", "--numstat", "--cached"}, ""},
      {{"diff", "HEAD", "--", "tracked.txt"}, "+TWO"},
      {{"ls-files", "--error-unmatch", "--", "tracked.txt"}, "tracked.txt"},
      {{"rev-parse", "--show-toplevel"}, repo_.root.string()},
      {{"for-each-ref", "--format=%(refname:short)", "refs/heads"}, "main"},
  };
  for (const auto& look : looks) {
    auto run = run_git(GitUse::Look, repo_.root, look.args);
    ASSERT_TRUE(run) << look.args.front() << ": " << run.error().message();
    EXPECT_TRUE(run->status.success()) << look.args.front() << ": " << run->err;
    EXPECT_NE(run->out.find(look.expected), std::string::npos)
        << look.args.front() << " printed: " << run->out;
    // The marker is not cleared between looks, so after one failure the later looks fail as well;
    // the first one reported is the cause.
    EXPECT_EQ(repo_.ran(), "") << "git " << look.args.front() << " started what the repository "
                               << "names; stderr: " << run->err;
  }
}

TEST_F(GitCommandTest, AFetchIsRefusedWhenTheRepositoryNamesAProgramToReachTheRemote) {
  // The refusal comes while the options are built, before any fetch starts. The key is expected in
  // lower case although the fixture writes `sshCommand`, as git ignores case in such names.
  auto options = git_spawn_options({GitUse::Look, repo_.root, {"fetch", "--quiet"}});
  ASSERT_FALSE(options);
  EXPECT_NE(options.error().message().find("core.sshcommand"), std::string::npos)
      << options.error().message();
  EXPECT_EQ(repo_.ran(), "");
}

TEST_F(GitCommandTest, AFetchStartsNoProgramNamedByTheRemotesAddressOrUploadSetting) {
  // Without the settings that refuse the fetch outright, the remote's address (ext::) and
  // upload program remain; a plain folder remote still fetches, through git's own program.
  const auto named = home_.root() / "named-program";
  // These commands run through plain git and must not start the script either, since the marker is
  // checked after them.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"config", "--unset", "core.sshCommand"},
        {"config", "--unset", "credential.helper"},
        {"remote", "add", "plain", (home_.root() / "lib-source").string()},
        {"config", "remote.plain.uploadpack", named.string()}}) {
    SpawnOptions options{.argv = {"git", "-C", repo_.root.string()}};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    auto setup = run_process(std::move(options));
    ASSERT_TRUE(setup && setup->status.success()) << args.front();
  }
  auto ext = run_git(GitUse::Look, repo_.root, {"fetch", "--quiet", "origin"});
  ASSERT_TRUE(ext) << ext.error().message();
  // Here git itself starts and then fails, unlike the refusal in the test before.
  EXPECT_FALSE(ext->status.success());
  EXPECT_EQ(repo_.ran(), "") << ext->err;
  auto plain = run_git(GitUse::Look, repo_.root, {"fetch", "--quiet", "plain"});
  ASSERT_TRUE(plain) << plain.error().message();
  // The script exits 1 and serves nothing, so a fetch that succeeds cannot have used it as the
  // upload program.
  EXPECT_TRUE(plain->status.success()) << plain->err;
  EXPECT_EQ(repo_.ran(), "") << plain->err;
}

TEST(GitCommand, ACommitTheUserChoseRunsTheRepositorysHooks) {
  // A commit the user presses is theirs: a hook may refuse its message, as with their git.
  testing::TempHome home;
  const auto repo = home.root() / "repo";
  std::filesystem::create_directories(repo);
  // The identity is stored in the repository, because HOME points at a fresh folder that holds no
  // git configuration.
  for (std::vector<std::string> argv : {std::vector<std::string>{"git", "init", "-q", "."},
                                        {"git", "config", "user.name", "Kelmora Test"},
                                        {"git", "config", "user.email", "t@kelmora.invalid"}}) {
    auto setup = run_process({.argv = argv, .cwd = repo});
    ASSERT_TRUE(setup && setup->status.success()) << argv[1];
  }
  const auto hook = repo / ".git" / "hooks" / "pre-commit";
  testing::write_text_file(hook, "#!/bin/sh\necho refused by the hook >&2\nexit 1\n");
  // git passes over a hook that is not executable.
  std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
  // `--allow-empty` leaves the hook as the reason for the failure, not the lack of changes.
  auto commit = run_git(GitUse::UserAction, repo, {"commit", "--allow-empty", "-m", "mine"});
  ASSERT_TRUE(commit) << commit.error().message();
  EXPECT_FALSE(commit->status.success());
  EXPECT_NE(commit->err.find("refused by the hook"), std::string::npos) << commit->err;
}

TEST(GitCommand, OutsideARepositoryALookStillRuns) {
  testing::TempHome home;
  auto run = run_git(GitUse::Look, home.root(), {"rev-parse", "--show-toplevel"});
  // Having no repository is no reason to refuse the options; git reports it through its exit
  // status.
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_FALSE(run->status.success());
}

}  // namespace
}  // namespace kelmora_common
