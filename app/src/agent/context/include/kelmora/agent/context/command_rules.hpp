#pragma once

#include <optional>
#include <string_view>

namespace kelmora::agent::context {

// Whether a shell command only looks at things, so the agent may run it without
// asking. Anything that chains, redirects, substitutes, runs another program, writes
// a file or reads secrets (the environment, key folders) is refused.
bool is_read_only_command(std::string_view command);

enum class CommandCheckOutcome { NotACheck = 0, CheckPassed = 1, CheckFailed = 2 };

// A build, test, lint or type-check, recognised by the programs the command runs
// (not by words anywhere in it: "echo cargo test" checks nothing). An install never
// counts. Passed only with exit status 0.
CommandCheckOutcome check_command_outcome(std::string_view command, std::optional<int> exit_status);

}  // namespace kelmora::agent::context
