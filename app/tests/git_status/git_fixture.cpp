/*
 * Drives the real git program for the tests. The constructor puts a fixed identity into the
 * process environment, and one helper runs each command in a given folder and turns a failure into
 * a test failure. The repository builders call that helper in sequence beneath the temporary root,
 * so a test starts from a known history.
 */
#include "git_fixture.hpp"

#include <cstdlib>
#include <fstream>

#include "kelmora_common/process.hpp"

namespace kelmora::git_status::testing {
namespace {

constexpr std::pair<const char*, const char*> kGitEnv[] = {
    {"GIT_AUTHOR_NAME", "Kelmora Test"},    {"GIT_AUTHOR_EMAIL", "test@kelmora.invalid"},
    {"GIT_COMMITTER_NAME", "Kelmora Test"}, {"GIT_COMMITTER_EMAIL", "test@kelmora.invalid"},
    {"GIT_CONFIG_NOSYSTEM", "1"},
};

}  // namespace

GitFixture::GitFixture() {
  // The last argument, 1, overwrites a value that is already set, so the identity does not depend
  // on who runs the tests.
  for (auto [name, value] : kGitEnv) ::setenv(name, value, 1);
}

GitFixture::~GitFixture() {
  for (auto [name, value] : kGitEnv) ::unsetenv(name);
}

std::filesystem::path GitFixture::make_repo(const std::string& name) {
  auto dir = root() / name;
  std::filesystem::create_directories(dir);
  git(dir, {"init", "-q", "-b", "main"});
  return dir;
}

std::pair<std::filesystem::path, std::filesystem::path> GitFixture::make_origin_and_clone() {
  auto origin = root() / "origin.git";
  std::filesystem::create_directories(origin);
  // Bare, because git by default refuses a push to the branch a non-bare repository has checked
  // out.
  git(origin, {"init", "-q", "--bare", "-b", "main"});
  git(root(), {"clone", "-q", origin.string(), "clone"});
  auto clone = root() / "clone";
  write(clone / "README", "one\n");
  commit_all(clone, "first");
  // -u makes origin/main the upstream of main, which ahead and behind counts are measured against.
  git(clone, {"push", "-q", "-u", "origin", "main"});
  return {origin, clone};
}

std::string GitFixture::git(const std::filesystem::path& dir, std::vector<std::string> args,
                            std::vector<std::pair<std::string, std::optional<std::string>>> env) {
  kelmora_common::SpawnOptions options;
  options.argv = {"git"};
  // Copied rather than moved: the failure message below still reads args.front(), so args needs at
  // least one element.
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.cwd = dir;
  options.env = std::move(env);
  auto run = kelmora_common::run_process(std::move(options));
  // Both failures are non-fatal, so the caller carries on: a process that could not run gives an
  // empty string, a non-zero exit still gives what git printed.
  if (!run) {
    ADD_FAILURE() << run.error().message();
    return {};
  }
  EXPECT_TRUE(run->status.success()) << "git " << args.front() << ": " << run->err;
  return run->out;
}

void GitFixture::write(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  // An existing file is replaced. The temporary stream closes at the end of the statement, so a
  // git command that follows reads the full text.
  std::ofstream(file, std::ios::binary) << text;
}

void GitFixture::commit_all(const std::filesystem::path& dir, const std::string& message) {
  git(dir, {"add", "-A"});
  git(dir, {"commit", "-q", "-m", message});
}

}  // namespace kelmora::git_status::testing
