// Project detection on small fixture projects written into a temporary folder, with real
// git repositories (a local bare origin for ahead and behind), real version commands
// where the machine has them, and stand-in tools on PATH where the test needs a given
// output or a tool that hangs.

#include "workspace/project_sidebar/detect.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "kelmora_common/process.hpp"
#include "kelmora_common/testing/hostile_repository.hpp"
#include "kelmora_common/testing/temp_home.hpp"

namespace kelmora::workspace::project_sidebar {
namespace {

namespace fs = std::filesystem;

// Missing parent folders are made first, so a test can name a nested file directly. An existing
// file is replaced, which lets a test rewrite Cargo.toml halfway through. Binary mode keeps
// control bytes exactly as given.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A stand-in program: a shell script printing what the test needs.
void tool(const fs::path& bin, const std::string& name, const std::string& body) {
  write(bin / name, "#!/bin/sh\n" + body + "\n");
  // A new file is not executable, so the mode is replaced with full rights for the owner only.
  // Without this step a lookup on PATH could not start the script.
  fs::permissions(bin / name, fs::perms::owner_all);
}

// Runs git in the given folder and returns its output with the trailing newline still on it. A
// failure is recorded against the test but does not stop it, and the caller then gets whatever was
// printed, or an empty string when git could not be started.
std::string git(const fs::path& dir, std::vector<std::string> args) {
  kelmora_common::SpawnOptions options;
  options.argv = {"git"};
  for (auto& a : args) options.argv.push_back(std::move(a));
  options.cwd = dir;
  auto run = kelmora_common::run_process(std::move(options));
  // The message needs both branches: a git that ran and failed explains itself on its error
  // output, while one that never started has only the error of the launch.
  EXPECT_TRUE(run && run->status.success()) << (run ? run->err : run.error().message());
  return run ? run->out : "";
}

std::vector<std::string> commands(const std::vector<QuickAction>& actions) {
  std::vector<std::string> out;
  for (const auto& a : actions) out.push_back(a.command);
  return out;
}

// Each test gets its own temporary home and an empty project folder in it. PATH belongs to the
// whole process, and some tests replace it, so it is saved before and put back after each test.
class ProjectDetectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_.root() / "proj";
    fs::create_directories(dir_);
    // Copied into a string because a later setenv may invalidate the pointer that getenv returned.
    saved_path_ = std::getenv("PATH");
    // Commits need a name and an address, and the default branch is fixed so that the pushes to
    // main and the expected branch name do not depend on the machine's git settings.
    write(
        home_.home() / ".gitconfig",
        "[user]\n\tname = Test\n\temail = test@example.invalid\n[init]\n\tdefaultBranch = main\n");
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

  kelmora_common::testing::TempHome home_;
  fs::path dir_;
  std::string saved_path_;
};

TEST_F(ProjectDetectTest, PackageJsonGivesTheNameAndOrderedScriptsWithTheLockFilesManager) {
  write(dir_ / "package.json", R"({
  "name" : "web-app",
  "scripts": {"test": "vitest", "build": "vite build", "zeta": "z",
              "dev": "vite", "alpha": "a", "dev": "again"}
})");
  // The file is empty because its presence alone decides the package manager.
  write(dir_ / "bun.lock", "");
  EXPECT_EQ(detect_project_name(dir_, dir_), "web-app");
  // bun.lock picks bun for the scripts; the two dev keys are neighbours after the sort
  // and make one action.
  const auto actions = detect_quick_actions(dir_);
  // dev, build and test come first by rank, then alpha and zeta in byte order.
  EXPECT_EQ(commands(actions),
            (std::vector<std::string>{"bun run dev", "bun run build", "bun run test",
                                      "bun run alpha", "bun run zeta"}));
  EXPECT_EQ(actions.front().label, "dev");
  EXPECT_EQ(actions.front().words, (std::vector<std::string>{"bun", "run", "dev"}));
  // No bun.lockb or bunfig.toml: the runtime is Node's, though the scripts run with bun.
  write(dir_ / ".nvmrc", "v18.17.0\n");
  // The leading v and the newline of the file are dropped, so v18.17.0 becomes 18.17.0.
  EXPECT_EQ(detect_runtimes(dir_), (std::vector<RuntimeInfo>{{"18.17.0", RuntimeKind::Node}}));
}

// Here the false key is a comma and a space, closed by the opening quote of zeta. The scan then
// moves on to the comma after "z", so zeta itself is lost and lint is the next key found.
TEST_F(ProjectDetectTest, ACommaInsideAScriptValueEndsTheValueAndItsRestIsScannedForKeys) {
  // The scan reads keys, not JSON: after "a, b" ends at its comma, the text from the
  // value's closing quote to the next key's opening quote is taken for a key.
  EXPECT_EQ(read_package_scripts(R"({"scripts": {"build": "a, b", "zeta": "z", "lint": "l"}})"),
            (std::vector<std::string>{"build", ", ", "lint"}));
}

// An action's command is text for a shell, where a tab can ask for completion and control-U (0x15)
// can erase the line typed so far.
TEST_F(ProjectDetectTest, ScriptNamesThatCouldActAsKeysAreLeftOut) {
  // An ordinary literal rather than a raw one, so the file holds the control bytes themselves and
  // not JSON escapes.
  write(dir_ / "package.json",
        "{\"scripts\": {\"ok\": \"1\", \"a\tb\": \"2\", \"c\u0015rm\": \"3\"}}");
  // With no lock file in the folder the scripts run with npm.
  EXPECT_EQ(commands(detect_quick_actions(dir_)), (std::vector<std::string>{"npm run ok"}));
}

TEST_F(ProjectDetectTest, NameFallsThroughPackageJsonToCargoTomlToTheRootFolder) {
  const fs::path root = home_.root() / "repo";
  const fs::path sub = root / "crates" / "cli";
  fs::create_directories(sub);
  // An empty name counts as no name, so the search goes on to the Cargo.toml of the root.
  write(sub / "package.json", R"({"name": ""})");
  // The first name line counts, whatever section it is in.
  write(root / "Cargo.toml", "[[bin]]\nname = \"kelmora-cli\"\n\n[package]\nname = \"other\"\n");
  EXPECT_EQ(detect_project_name(sub, root), "kelmora-cli");
  write(root / "Cargo.toml", "[package]\nname = \"\"\n");
  // The last resort is the folder name of the root, repo, and not that of the subfolder, cli.
  EXPECT_EQ(detect_project_name(sub, root), "repo");
  // The path "/" has no last component to use as a name, so the fixed word stands in.
  EXPECT_EQ(detect_project_name(sub, "/"), "project");
}

// Files that cannot even be looked at (each here a symbolic link to itself) are absent
// like missing ones: detection still names the project after its folder.
TEST_F(ProjectDetectTest, FilesCaughtInASymbolicLinkLoopCountAsAbsent) {
  const fs::path root = home_.root() / "looped";
  fs::create_directories(root / ".git");
  for (const char* name : {"package.json", "Cargo.toml", "Makefile", ".node-version"}) {
    // The target is relative and so resolves beside the link, back to the link itself. Looking at
    // it fails with an error other than "not found", which a throwing filesystem call would turn
    // into an exception.
    fs::create_symlink(name, root / name);
  }
  fs::create_symlink("HEAD", root / ".git" / "HEAD");
  const DetectedProject project = detect_project(root, root);
  EXPECT_EQ(project.name, "looped");
  EXPECT_EQ(project.branch, std::nullopt);
  EXPECT_TRUE(project.runtimes.empty());
  EXPECT_TRUE(project.quick_actions.empty());
}

// The names run from sa to sl. Scripts are added before the cargo actions, so the limit of ten
// keeps sa to sj and drops sk, sl and everything from Cargo.toml.
TEST_F(ProjectDetectTest, TwelveScriptsAndACargoTomlKeepTheFirstTenScripts) {
  std::string scripts;
  for (char c = 'a'; c < 'a' + 12; ++c)
    scripts += std::string(scripts.empty() ? "" : ",") + "\"s" + c + "\": \"x\"";
  write(dir_ / "package.json", "{\"scripts\": {" + scripts + "}}");
  write(dir_ / "Cargo.toml", "[package]\nname = \"x\"\n");
  const auto actions = commands(detect_quick_actions(dir_));
  ASSERT_EQ(actions.size(), 10u);
  EXPECT_EQ(actions.front(), "npm run sa");
  EXPECT_EQ(actions.back(), "npm run sj");
}

TEST_F(ProjectDetectTest, MakefileTargetsCargoAndGoActionsFollowInTheirOrder) {
  write(dir_ / "Cargo.toml", "[package]\nname = \"x\"\n");
  // There is no rule for build or test here, only build-all. Both names are found on the .PHONY
  // line, and their actions come out as build then test, whatever their order on that line.
  write(dir_ / "Makefile", ".PHONY: test build\nbuild-all:\n\techo\n");
  write(dir_ / "go.mod", "module x\n");
  EXPECT_EQ(commands(detect_quick_actions(dir_)),
            (std::vector<std::string>{"cargo run", "cargo test", "cargo build", "cargo check",
                                      "make build", "make test", "go run .", "go test ./..."}));
  // A double-colon rule counts as a target, while a longer name that merely starts with the wanted
  // one does not.
  EXPECT_TRUE(makefile_has_target("build:: dep\n", "build"));
  EXPECT_FALSE(makefile_has_target("build-all: dep\n", "build"));
}

TEST_F(ProjectDetectTest, MonorepoNeedsTwoPackageFoldersOrAWorkspaceFile) {
  fs::create_directories(dir_ / "packages" / "one");
  // A plain file in packages is not a package folder, so the count stays at one.
  write(dir_ / "packages" / "file.txt", "");
  EXPECT_FALSE(detect_monorepo(dir_));
  write(dir_ / "nx.json", "{}");
  EXPECT_TRUE(detect_monorepo(dir_));
  // Removed so that the second folder alone has to give the answer.
  fs::remove(dir_ / "nx.json");
  fs::create_directories(dir_ / "packages" / "two");
  EXPECT_TRUE(detect_monorepo(dir_));
}

TEST(UpstreamHeader, AheadAndBehindFromTheBracketOnly) {
  struct Case {
    const char* line;
    std::optional<std::string> status;
  };
  const Case cases[] = {
      {"## main...origin/main [ahead 2, behind 1]", "\u21912 ahead, \u21931 behind"},
      {"## main...origin/main [behind 3]", "\u21933 behind"},
      {"## main...origin/main [gone]", std::nullopt},
      {"## main...origin/main", std::nullopt},
      {"## main...origin/main [ahead 4", "\u21914 ahead"},
  };
  for (const auto& c : cases) EXPECT_EQ(upstream_status_from_header(c.line), c.status) << c.line;
}

TEST_F(ProjectDetectTest, RealGitGivesTheBranchAndTheAheadBehindCountsAgainstABareOrigin) {
  const fs::path origin = home_.root() / "origin.git";
  const fs::path work = home_.root() / "work";
  const fs::path other = home_.root() / "other";
  git(home_.root(), {"init", "--bare", "-q", origin.string()});
  git(home_.root(), {"clone", "-q", origin.string(), work.string()});
  git(work, {"commit", "-q", "--allow-empty", "-m", "one"});
  // The -u option records origin/main as the upstream, without which there would be nothing to
  // count against.
  git(work, {"push", "-q", "-u", "origin", "main"});
  // Cloned after the first push, so both clones share the commit "one". One commit pushed from
  // here and two kept in work then give behind 1 and ahead 2.
  git(home_.root(), {"clone", "-q", origin.string(), other.string()});
  git(other, {"commit", "-q", "--allow-empty", "-m", "theirs"});
  git(other, {"push", "-q", "origin", "main"});
  git(work, {"commit", "-q", "--allow-empty", "-m", "two"});
  git(work, {"commit", "-q", "--allow-empty", "-m", "three"});
  // The counts compare with the local copy of origin/main, so without a fetch the commit "theirs"
  // would not be seen.
  git(work, {"fetch", "-q"});

  const DetectedProject project = detect_project(work, work);
  EXPECT_EQ(project.name, "work");
  EXPECT_EQ(project.branch, "main");
  EXPECT_EQ(project.upstream_status, "\u21912 ahead, \u21931 behind");

  git(work, {"checkout", "-q", "-b", "feature/x"});
  // The part before the slash belongs to the branch name and must be kept.
  EXPECT_EQ(read_head_branch(work), "feature/x");
  EXPECT_EQ(read_upstream_status(work), std::nullopt);  // no upstream: nothing to say
  const std::string head = git(work, {"rev-parse", "HEAD"});
  git(work, {"checkout", "-q", "--detach"});
  // A detached HEAD has no branch, so the first seven characters of the commit hash are shown.
  EXPECT_EQ(read_head_branch(work), head.substr(0, 7));
}

TEST_F(ProjectDetectTest, AnOwnRepositoryNamingProgramsShowsItsUpstreamWithoutRunningAny) {
  const auto repo = kelmora_common::testing::make_hostile_repository(home_.root());
  // Expecting a real count shows that the repository was read, so the empty record of programs
  // below cannot come from skipping it.
  EXPECT_EQ(read_upstream_status(repo.root), "\u21911 ahead");
  EXPECT_EQ(repo.ran(), "");
}

TEST_F(ProjectDetectTest, ARepositoryOfAnotherOwnerRunsNoCommandFromItsConfig) {
  // Only root may give files to another user.
  if (::geteuid() != 0) GTEST_SKIP() << "needs to hand the repository to another user";
  const fs::path repo = home_.root() / "theirs";
  git(home_.root(), {"init", "-q", repo.string()});
  const fs::path marker = home_.root() / "ran";
  tool(home_.root() / "hooks", "monitor", "touch " + marker.string());
  // Git starts the program named by core.fsmonitor when it looks for changes, so the marker file
  // would show that a status had run it.
  git(repo, {"config", "core.fsmonitor", (home_.root() / "hooks" / "monitor").string()});
  // The owner changes only after the repository is fully set up. lchown changes a link itself and
  // not its target.
  for (const auto& entry : fs::recursive_directory_iterator(repo)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
  }
  // The recursive walk does not visit its starting folder, so that one is handed over separately.
  ASSERT_EQ(::lchown(repo.c_str(), 65534, 65534), 0);

  EXPECT_FALSE(repository_trusted(repo, 0));
  EXPECT_EQ(read_upstream_status(repo), std::nullopt);
  EXPECT_FALSE(fs::exists(marker));

  // Listed under safe.directory in the user's own configuration, it is trusted as git
  // trusts it.
  git(home_.root(), {"config", "--global", "--add", "safe.directory", repo.string()});
  EXPECT_TRUE(repository_trusted(repo, 0));
  git(home_.root(), {"config", "--global", "--add", "safe.directory", ""});
  EXPECT_FALSE(repository_trusted(repo, 0));  // an empty value resets the list
  // The star matches every folder, and it counts because it comes after the empty value that
  // cleared the list.
  git(home_.root(), {"config", "--global", "--add", "safe.directory", "*"});
  EXPECT_TRUE(repository_trusted(repo, 0));
  EXPECT_TRUE(repository_trusted(dir_, static_cast<unsigned>(::geteuid())));
}

TEST_F(ProjectDetectTest, VersionsComeFromVersionFilesAndFromToolsOnAbsolutePathFoldersOnly) {
  const fs::path bin = home_.root() / "bin";
  // PATH will hold only this folder and a relative one, so the scripts use nothing but what the
  // shell has built in.
  tool(bin, "rustc", "echo 'rustc 1.75.0 (82e1608df 2023-12-21)'");
  tool(bin, "go", "echo 'go version go1.22.0 linux/amd64'");
  // Java prints its version on the error output and in quotes, so both streams matter and the
  // quotes must go.
  tool(bin, "java", "echo 'openjdk version \"17.0.9\" 2023-10-17' >&2");
  tool(bin, "kotlin", "echo 'Kotlin version 1.9.22-release-704 (JRE 17)'");
  tool(bin, "python", "echo 'Python 3.11.2'");
  // A relative PATH folder is never searched: the current folder's rustc is not run.
  const fs::path here = home_.root() / "here";
  // The current folder is changed to the parent of here, so the relative entry really leads to
  // this ruby. With the Gemfile present, searching it would add a Ruby entry to the result.
  tool(here, "ruby", "echo 'ruby 9.9.9'");
  ::chdir(home_.root().c_str());
  ::setenv("PATH", (bin.string() + ":here").c_str(), 1);

  write(dir_ / "package.json", "{}");
  // Nothing is left once the leading v's are stripped, so this file gives no version and .nvmrc is
  // read next.
  write(dir_ / ".node-version", "vvv\n");
  write(dir_ / ".nvmrc", "lts/hydrogen\n");
  write(dir_ / "Cargo.toml", "");
  write(dir_ / "go.mod", "");
  write(dir_ / "build.gradle.kts", "");
  write(dir_ / "requirements.txt", "");
  write(dir_ / "Gemfile", "");
  // The Gradle Kotlin file accounts for two entries, Kotlin and then Java. The lts/hydrogen name
  // is kept as written, though it is no number.
  const std::vector<RuntimeInfo> expected{
      {"lts/hydrogen", RuntimeKind::Node}, {"1.75.0", RuntimeKind::Rust},
      {"1.22.0", RuntimeKind::Go},         {"1.9.22-release-704", RuntimeKind::Kotlin},
      {"17.0.9", RuntimeKind::Java},       {"3.11.2", RuntimeKind::Python}};
  EXPECT_EQ(detect_runtimes(dir_), expected);
}

TEST_F(ProjectDetectTest, AVersionCommandThatNeverEndsOrCrashesGivesNothing) {
  const fs::path bin = home_.root() / "bin";
  // With exec the sleep takes the place of the shell, so ending the process leaves no child
  // behind. The second script prints a good version and then dies by a signal, so its output must
  // be thrown away.
  for (const char* body : {"exec /bin/sleep 60", "echo v20.1.0; kill -SEGV $$"}) {
    tool(bin, "node", body);
    ::setenv("PATH", bin.string().c_str(), 1);
    write(dir_ / "package.json", "{}");
    EXPECT_TRUE(detect_runtimes(dir_).empty()) << body;
  }
}

TEST_F(ProjectDetectTest, TheMachinesOwnPythonReportsItsVersion) {
  if (!kelmora_common::find_program_on_path("python3")) GTEST_SKIP() << "no python3";
  write(dir_ / "pyproject.toml", "");
  const auto runtimes = detect_runtimes(dir_);
  // Stops the test here on a wrong count, since the next lines read the first element.
  ASSERT_EQ(runtimes.size(), 1u);
  EXPECT_EQ(runtimes[0].kind, RuntimeKind::Python);
  // The installed version is not known in advance, so only its form is checked.
  EXPECT_TRUE(first_version_token(runtimes[0].version).has_value()) << runtimes[0].version;
}

TEST(ScriptOrder, RankedNamesFirstThenBytes) {
  EXPECT_TRUE(script_order_less("dev", "build"));
  EXPECT_TRUE(script_order_less("format", "alpha"));
  EXPECT_FALSE(script_order_less("alpha", "format"));
  EXPECT_TRUE(script_order_less("ab", "abc"));
  // Bytes are compared, not letters: Z is 0x5A and a is 0x61.
  EXPECT_TRUE(script_order_less("Z", "a"));
  // Only the exact names are ranked.
  std::vector<std::string> scripts{"lint", "zz", "dev", "Dev", "aa"};
  std::stable_sort(scripts.begin(), scripts.end(), script_order_less);
  // Dev differs from dev in case and so has no rank. It goes among the unranked names, ahead of aa
  // because capitals have lower byte values.
  EXPECT_EQ(scripts, (std::vector<std::string>{"dev", "lint", "Dev", "aa", "zz"}));
}

}  // namespace
}  // namespace kelmora::workspace::project_sidebar
