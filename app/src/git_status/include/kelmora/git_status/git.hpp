#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kelmora_common/error.hpp"
#include "kelmora_common/git_command.hpp"
#include "kelmora_common/process.hpp"

namespace kelmora::git_status {

// One finished run of git; both streams are the raw bytes it printed.
struct GitOutput {
  kelmora_common::ExitStatus status;
  std::string out;
  std::string err;
  bool success() const { return status.success(); }
};

// Starts git for `command`, as kelmora_common::git_spawn_options says, and waits for it
// without a time-out. Fails only when git could not be started.
kelmora_common::Result<GitOutput> run_git_command(const kelmora_common::GitCommand& command);

// Starts `git` on `dir` (the process's own directory when empty) with `args`, the
// subcommand first (never through a shell), as kelmora_common::git_spawn_options says for
// `use`, and waits for it without a time-out. Fails only when git could not be started.
kelmora_common::Result<GitOutput> run_git_process(
    const std::filesystem::path& dir, std::vector<std::string> args,
    kelmora_common::GitUse use = kelmora_common::GitUse::Look);

// The top-level directory of the work tree holding `dir`, or nothing outside one.
std::optional<std::filesystem::path> repo_root(const std::filesystem::path& dir);

// Runs an action the user chose (stage, discard) with git in `dir`; the error is git's
// trimmed standard error, or "git <args> failed" when it printed none.
kelmora_common::Result<void> run_git(const std::filesystem::path& dir,
                                     const std::vector<std::string>& args);

// The checked-out branch, "HEAD" when detached or when it cannot be told.
std::string current_branch(const std::filesystem::path& dir);

// Local branches, most recently committed first; empty when git fails.
std::vector<std::string> list_local_branches(const std::filesystem::path& dir);

// Names of the real (not linked) sub-directories of `dir` that do not begin with
// ".", ordered by their lower-cased names.
std::vector<std::string> list_subdirectories(const std::filesystem::path& dir);

// Switches to `name`, creating it first when `create` is set. Names git would read
// as an option or as an invalid ref are refused before git switch runs.
kelmora_common::Result<void> switch_branch(const std::filesystem::path& dir,
                                           const std::string& name, bool create);

// The message of the first rule a new (non-empty) branch name breaks, or nothing.
std::optional<std::string> validate_branch_name(std::string_view name);

}  // namespace kelmora::git_status
