#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace kelmora::agent::context {

enum class CommandCheckOutcome { NotACheck = 0, CheckPassed = 1, CheckFailed = 2 };

// A build, test, lint or type-check, recognised by the programs the command runs
// (not by words anywhere in it: "echo cargo test" checks nothing). An install never
// counts. Passed only with exit status 0.
CommandCheckOutcome check_command_outcome(std::string_view command, std::optional<int> exit_status);

}  // namespace kelmora::agent::context
