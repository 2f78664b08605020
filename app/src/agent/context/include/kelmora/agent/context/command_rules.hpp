#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace kelmora::agent::context {

// Whether a shell command only looks at things, so the agent may run it without
// asking. Anything that chains, redirects, substitutes, runs another program, writes
// a file or reads secrets (the environment, key folders) is refused, and so is a
// program not named bare ("./ls" may be the project's own script) or not on PATH.
bool is_read_only_command(std::string_view command);

// Where a command would run and what it may look at unasked.
struct CommandScope {
  std::vector<std::filesystem::path> roots;
  std::filesystem::path cwd;
  std::function<bool(const std::filesystem::path&)> is_sensitive;
  // The resolved form paths and roots are compared in (links followed).
  std::function<std::filesystem::path(const std::filesystem::path&)> canonical;
};

// Whether an argument of `command`, read as a path ("~" the home folder, relative to
// the working folder), lies outside the roots or in a sensitive place: then even a
// read-only command asks first.
bool command_reaches_outside(std::string_view command, const CommandScope& scope);

enum class CommandCheckOutcome { NotACheck = 0, CheckPassed = 1, CheckFailed = 2 };

// A build, test, lint or type-check, recognised by the programs the command runs
// (not by words anywhere in it: "echo cargo test" checks nothing). An install never
// counts. Passed only with exit status 0.
CommandCheckOutcome check_command_outcome(std::string_view command, std::optional<int> exit_status);

}  // namespace kelmora::agent::context
