#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kelmora::git_status {

// The git work behind the commit, push and pull actions of the git panel. Each
// gives git's own report when it fails (its standard output followed by its
// standard error, or why git could not start) and the empty text on success.
// They block while git runs: operation threads only.

// Stages each of `files` at the repository root of `dir`, then commits them.
std::string commit_files(const std::filesystem::path& dir, const std::vector<std::string>& files,
                         const std::string& message);

// What commit_and_push did. A push that fails after its commit was made leaves the
// commit in place, so the caller must not commit the same files again on a retry.
struct CommitAndPushOutcome {
  bool committed = false;    // this call made a commit
  bool push_failed = false;  // `failure` is the push's, not the commit's
  std::string failure;       // git's report of the step that failed; empty on success
};

// commit_files when `files` is not empty (stopping at its failure), then pushes the
// root's current branch to origin.
CommitAndPushOutcome commit_and_push(const std::filesystem::path& dir,
                                     const std::vector<std::string>& files,
                                     const std::string& message);

// Pushes, or pulls, the current branch of `dir` to or from origin.
std::string push_current_branch(const std::filesystem::path& dir);
std::string pull_current_branch(const std::filesystem::path& dir);

}  // namespace kelmora::git_status
