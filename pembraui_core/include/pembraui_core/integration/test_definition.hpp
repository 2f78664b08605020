/*
 * Builds the plain data that the step runner plays. An IntegrationTest owns its steps and one
 * SharedState, which setup callbacks and the final cleanup take by reference. Within an attempt,
 * control passes from setup callbacks through events and actions to assertions, and the values
 * that steps exchange travel in a TestStore. Checks and event handling answer with a StepOutcome,
 * whose alternative decides how the attempt goes on. The runner's coroutines hold the test and
 * step by reference, so both must outlive every suspension.
 */
#pragma once

// How a program describes an integration test: the test with its steps, each step's
// input, actions and polled checks, and the outcome every check and attempt yields.

#include <any>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "pembraui_core/core/app.hpp"
#include "pembraui_core/integration/task.hpp"
#include "pembraui_core/integration/test_store.hpp"

namespace pembraui_core::integration {

struct StepFailure {
  std::optional<std::string> assertion_name;
  std::string message;
};

namespace outcome {
// First alternative of StepOutcome, so a default-constructed outcome counts as success.
struct Success {};
struct SuccessWithData {
  std::string key;
  // Keeps the exact type stored: a string literal goes in as const char*, and reading it as
  // std::string finds nothing.
  std::any value;
};
struct Failure {
  StepFailure failure;
};
struct ImmediateFailure {
  StepFailure failure;
};
struct PreconditionFailed {
  std::string reason;
};
struct Cancelled {};
}  // namespace outcome
using StepOutcome =
    std::variant<outcome::Success, outcome::SuccessWithData, outcome::Failure,
                 outcome::ImmediateFailure, outcome::PreconditionFailed, outcome::Cancelled>;

StepOutcome failure(std::string message);

enum class PositionAction : std::uint8_t { LeftClick = 0, RightClick = 1, Hover = 2 };
// 0 and 1 as named, any other byte hovers.
PositionAction position_action_from_byte(std::uint8_t byte);

using EventFn = std::function<core::Event(core::App&, core::WindowId)>;
using PositionFn = std::function<std::string(core::App&, core::WindowId)>;
namespace step_event {
struct WithEvent {
  core::Event event;
};
// The event is built when the function is called, so it can depend on the app's state at that
// moment.
struct WithEventFn {
  EventFn make;
};
struct AtSavedPosition {
  std::string position_id;
  PositionAction action = PositionAction::LeftClick;
};
// The function returns the id of a position, not coordinates.
struct AtComputedPosition {
  PositionFn position_id;
  PositionAction action = PositionAction::LeftClick;
};
}  // namespace step_event
using StepEvent = std::variant<step_event::WithEvent, step_event::WithEventFn,
                               step_event::AtSavedPosition, step_event::AtComputedPosition>;

using PlainCheck = std::function<StepOutcome(core::App&, core::WindowId)>;
using StoreCheck = std::function<StepOutcome(core::App&, core::WindowId, TestStore&)>;
using AssertionCheck = std::variant<PlainCheck, StoreCheck>;

struct StepAssertion {
  AssertionCheck check;
  std::optional<std::string> name;
};

// Duplicate variable names collapse in the set; an unset dir is one the clean-up never removes.
struct SharedState {
  std::optional<std::filesystem::path> dir;
  std::set<std::string> env_vars;
};

using RuntimeTags = std::map<std::string, std::string>;

struct TestStep {
  std::string name;
  std::vector<std::function<void(SharedState&)>> setup_callbacks;
  std::vector<StepEvent> events;
  std::vector<std::function<void(core::App&, core::WindowId, TestStore&)>> actions;
  std::vector<StepAssertion> assertions;
  std::optional<AssertionCheck> on_assertion_timeout;
  std::optional<std::string> group;
  std::chrono::nanoseconds timeout = std::chrono::seconds(30);
  std::optional<std::chrono::nanoseconds> delay_after;
  std::optional<std::chrono::nanoseconds> pause_on_failure;
  std::uint32_t retries = 0;
};

using FinishHook = std::function<Task<void>(core::App&, core::WindowId, RuntimeTags&)>;

struct IntegrationTest {
  std::string name;
  // Adding a step at either end of a deque leaves references to the others valid, unlike a growing
  // vector.
  std::deque<TestStep> steps;
  SharedState shared_state;
  std::optional<std::chrono::nanoseconds> timeout;
  std::function<bool()> should_run = [] { return true; };
  std::function<void(SharedState&)> cleanup;
  RuntimeTags runtime_tags;
  // Empty by default, and calling an empty hook throws. Tags it adds are included in the output,
  // since writing follows it.
  FinishHook on_finish;
};

// Awaits the test's finish hook, then writes the runtime tags to RUNTIME_TAGS_OUTPUT_FILE
// when it is set (failures are logged).
Task<void> run_on_finish(IntegrationTest& test, core::App& app, core::WindowId window);

inline constexpr const char* kRuntimeTagsVariable = "RUNTIME_TAGS_OUTPUT_FILE";

}  // namespace pembraui_core::integration
