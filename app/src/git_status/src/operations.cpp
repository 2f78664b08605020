/*
 * Runs the user's commit, push and pull through git and reports each result as text, where an
 * empty string means success. Commits run from the top of the work tree, so file names are taken
 * relative to it, whichever subfolder the caller passes.
 */
#include "kelmora/git_status/operations.hpp"

#include "kelmora/git_status/git.hpp"
#include "kelmora/git_status/text.hpp"

namespace kelmora::git_status {
namespace {

// The user's own actions: git runs them as it would for the user, hooks included.
std::string outcome_text(const std::filesystem::path& dir, std::vector<std::string> args) {
  auto run = run_git_process(dir, std::move(args), kelmora_common::GitUse::UserAction);
  if (!run) return run.error().message();
  if (run->success()) return {};
  // Both streams are kept, because git explains some failures, such as having nothing to commit,
  // on standard output.
  return utf8_lossy(run->out) + utf8_lossy(run->err);
}

std::filesystem::path root_of(const std::filesystem::path& dir) {
  return repo_root(dir).value_or(dir);
}

// The "--" keeps a file name that begins with a dash from being read as an option. The commit
// names no files, so it also takes in whatever was staged before.
std::string commit_at_root(const std::filesystem::path& root, const std::vector<std::string>& files,
                           const std::string& message) {
  // A file that fails to stage is left to the commit to report.
  for (const auto& file : files)
    (void)run_git_process(root, {"add", "--", file}, kelmora_common::GitUse::UserAction);
  return outcome_text(root, {"commit", "-m", message});
}

std::string sync_branch(const std::filesystem::path& dir, const char* verb) {
  return outcome_text(dir, {verb, "origin", current_branch(dir)});
}

}  // namespace

std::string commit_files(const std::filesystem::path& dir, const std::vector<std::string>& files,
                         const std::string& message) {
  return commit_at_root(root_of(dir), files, message);
}

// Without files this only pushes. A failed commit returns before the push, so `push_failed`
// together with `committed` means the commit exists locally.
CommitAndPushOutcome commit_and_push(const std::filesystem::path& dir,
                                     const std::vector<std::string>& files,
                                     const std::string& message) {
  const auto root = root_of(dir);
  CommitAndPushOutcome outcome;
  if (!files.empty()) {
    outcome.failure = commit_at_root(root, files, message);
    if (!outcome.failure.empty()) return outcome;
    outcome.committed = true;
  }
  outcome.failure = sync_branch(root, "push");
  outcome.push_failed = !outcome.failure.empty();
  return outcome;
}

std::string push_current_branch(const std::filesystem::path& dir) {
  return sync_branch(dir, "push");
}

std::string pull_current_branch(const std::filesystem::path& dir) {
  return sync_branch(dir, "pull");
}

}  // namespace kelmora::git_status
