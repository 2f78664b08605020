#pragma once

#include <string>
#include <vector>

#include "kelmora_common/error.hpp"

namespace kelmora::auth {

// Runs `argv` (looked up on PATH, no shell) with its output discarded; waits up to five
// seconds for it to finish with status 0.
kelmora_common::Result<void> run_quietly(const std::vector<std::string>& argv);

// Starts `argv` the same way without waiting; the child is reaped in the background.
kelmora_common::Result<void> spawn_detached(const std::vector<std::string>& argv);

}  // namespace kelmora::auth
