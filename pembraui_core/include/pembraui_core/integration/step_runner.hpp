#pragma once

// Running one step of an integration test: attempts with retries; each attempt runs the
// setup callbacks, dispatches the step's input into the window as the platform would
// deliver it (waiting for a frame after each item), runs the actions and polls the
// assertions every frame until they pass or the attempt's deadline comes.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include <expected>
#include "pembraui_core/integration/test_definition.hpp"

namespace pembraui_core::integration {

using Interrupted = std::shared_ptr<std::atomic<bool>>;
using Deadline = std::chrono::steady_clock::time_point;

// How a step ended without a final failure.
enum class StepEnd : std::uint8_t { Passed, RerunRequested, Interrupted };

// A step that failed for good carries the test's failure message.
// The application's main-thread dispatcher, whose clock and deadline queue the steps wait on.
std::shared_ptr<core::Dispatcher> dispatcher_of(core::App& app);

struct TestFailure {
  std::string message;
};

Task<std::expected<StepEnd, TestFailure>> run_test_step(IntegrationTest& test, TestStep& step,
                                                        core::App& app, TestStore& store,
                                                        const Interrupted& interrupted);

// One item after another; the outcome that ends the attempt, none to go on, or the test's
// failure when the window's presenter is gone at a positional item.
Task<std::expected<std::optional<StepOutcome>, TestFailure>> run_step_events(
    TestStep& step, core::App& app, core::WindowId window, TestStore& store,
    const Interrupted& interrupted, Deadline deadline);

// Continues once the window drew a frame, at once when none is pending.
Task<std::optional<StepOutcome>> wait_for_frame(core::App& app, core::WindowId window,
                                                Deadline deadline);

Task<StepOutcome> run_step_assertions(TestStep& step, core::App& app, core::WindowId window,
                                      TestStore& store, const Interrupted& interrupted,
                                      Deadline deadline);

}  // namespace pembraui_core::integration
