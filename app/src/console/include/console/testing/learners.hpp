#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "console/command_specs.hpp"

// What tests read of the background help-output learners; the program only sees their
// results through the completions.
namespace kelmora::console {

// A copy of the process-wide entry for `name`, if any.
std::optional<LearnedSpec> learned_spec(std::string_view name);

// Waits until the learner for `name` has finished; false when `timeout` passed first.
bool wait_until_learned(std::string_view name, std::chrono::milliseconds timeout);

}  // namespace kelmora::console
