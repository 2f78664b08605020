#pragma once

// The integration-test driver: once the application has launched it plays a test's steps
// against the live window, serves the screenshots steps ask for, writes the run's
// recordings and ends the process with a status an outside harness reads.

#include "pembraui_core/core/app.hpp"
#include "pembraui_core/integration/test_definition.hpp"

namespace pembraui_core::integration {

// Exit statuses of a run that does not pass (a passing run quits the application).
inline constexpr int kExitFailed = 1;
inline constexpr int kExitTimedOut = 2;
inline constexpr int kExitRerun = 127;
// Ctrl+C: the run did not finish, which a harness must not take for a pass.
inline constexpr int kExitInterrupted = 130;

// Starts the driver on the UI thread; call it from the launch hook after the normal
// launch.
void spawn_integration_test(core::AppContext& cx, IntegrationTest test);

// The folders the clean-up never removes: none, empty, "/", the home folder and the
// folders that hold it.
bool removable_test_folder(const std::optional<std::filesystem::path>& dir);

}  // namespace pembraui_core::integration
