#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace kelmora::agent::context {

enum class CommandCheckOutcome { NotACheck = 0, CheckPassed = 1, CheckFailed = 2 };

// A build, test, lint or type-check, recognised by a known check command anywhere in
// the lower-cased text (so "npx vitest" and "python -m pytest" count). An install never
// counts, even chained with a check. Passed only with exit status 0.
CommandCheckOutcome check_command_outcome(std::string_view command, std::optional<int> exit_status);

}  // namespace kelmora::agent::context
