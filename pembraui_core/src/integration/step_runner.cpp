/*
 * Carries out one test step: setup callbacks, events, actions and then assertions, polled against
 * one deadline for the attempt. run_test_step repeats failed attempts and decides how the step
 * ends, while run_attempt does a single pass. Between these phases control goes back to the
 * application loop through short sleeps, so frames can be drawn and checks can come true. Two
 * kinds of failure travel separately: a StepOutcome can be retried, but a TestFailure ends the
 * whole test at once.
 */
#include "pembraui_core/integration/step_runner.hpp"

#include "kelmora_common/log.hpp"
#include "kelmora_common/overloaded.hpp"
#include "pembraui_core/integration/action_log.hpp"
#include "pembraui_core/integration/driver_input.hpp"
#include "pembraui_core/integration/video_recorder.hpp"

namespace pembraui_core::integration {

std::shared_ptr<core::Dispatcher> dispatcher_of(core::App& app) {
  return app.read([](const core::AppContext& cx) { return cx.shared_dispatcher(); });
}

namespace {

constexpr std::string_view kRunnerLog = "pembraui_core::integration::driver";
constexpr std::string_view kStepLog = "pembraui_core::integration::step";
// Failures carry no stack trace here: the messages name the step and the assertion.
constexpr std::string_view kNoStackTrace = "disabled backtrace";
// A window that went away mid-test cannot be tried again: the test itself fails.
constexpr std::string_view kInvalidWindow = "Invalid window id";

// Deadlines are read from the dispatcher's clock, the same dispatcher that the sleeps go through,
// and must not be mixed with times from another clock.
Deadline now_of(core::App& app) {
  return dispatcher_of(app)->clock().now();
}

Sleep sleep_for(core::App& app, std::chrono::nanoseconds delay) {
  return Sleep(*dispatcher_of(app), delay);
}

// Does nothing when the store holds no action log, so callers can log without asking first.
void push_log(TestStore& store, std::string text) {
  if (auto* log = store.get<ActionLog>(kActionLogKey)) log->push(std::move(text));
}

// A check comes in two forms, with or without access to the store; the visit calls whichever form
// the assertion holds.
StepOutcome call_check(AssertionCheck& check, core::App& app, core::WindowId window,
                       TestStore& store) {
  return std::visit(kelmora_common::Overloaded{
                        [&](PlainCheck& plain) { return plain(app, window); },
                        [&](StoreCheck& with_store) { return with_store(app, window, store); }},
                    check);
}

// Fills in the assertion's name only if the check did not set one itself.
void name_failure(StepFailure& failure, const std::optional<std::string>& name) {
  if (!failure.assertion_name) failure.assertion_name = name;
}

// A closed window and an unknown id both give nullopt, so the caller reports them alike.
std::optional<core::RectF> saved_position(core::App& app, core::WindowId window,
                                          const std::string& id) {
  auto presenter = app.read([&](const core::AppContext& cx) { return cx.presenter(window); });
  if (!presenter) return std::nullopt;
  return presenter->read([&](const core::Presenter& p) { return p.element_position(id); });
}

Task<std::expected<StepOutcome, TestFailure>> run_attempt(IntegrationTest& test, TestStep& step,
                                                          core::App& app, core::WindowId window,
                                                          TestStore& store,
                                                          const Interrupted& interrupted) {
  // One deadline spans the whole attempt, setup included: with a 10 s timeout, events that take 4
  // s leave 6 s for actions and assertions. A retry computes a fresh one.
  const Deadline deadline = now_of(app) + step.timeout;
  // The count also serves as a test that the window still exists. Its absence is a TestFailure,
  // which skips the remaining retries.
  const auto frames = window_frame_count(app, window);
  if (!frames) co_return std::unexpected(TestFailure{std::string(kInvalidWindow)});
  kelmora_common::log_info(kStepLog, "Running test step '{}' at frame {} with {} events", step.name,
                           *frames, step.events.size());
  // Runs again on each attempt, as do the events and actions, so these callbacks must tolerate
  // being repeated.
  for (auto& setup : step.setup_callbacks) {
    if (interrupted->load()) co_return outcome::Cancelled{};
    setup(test.shared_state);
  }
  auto events = co_await run_step_events(step, app, window, store, interrupted, deadline);
  // Three results are told apart here: an error ends the test, a filled optional ends this attempt
  // with that outcome, and an empty one means that all events went through.
  if (!events) co_return std::unexpected(std::move(events.error()));
  if (*events) co_return std::move(**events);
  for (auto& action : step.actions) {
    if (interrupted->load()) co_return outcome::Cancelled{};
    action(app, window, store);
    push_log(store, "Action executed");
    if (auto end = co_await wait_for_frame(app, window, deadline)) co_return std::move(*end);
  }
  auto checked = co_await run_step_assertions(step, app, window, store, interrupted, deadline);
  if (!std::holds_alternative<outcome::Success>(checked) &&
      !std::holds_alternative<outcome::SuccessWithData>(checked)) {
    co_return checked;
  }
  // Reached only after the assertions have passed, and not bounded by the deadline.
  if (step.delay_after) co_await sleep_for(app, *step.delay_after);
  co_return checked;
}

// Hands an assertion's data to the store; the outcome itself is kept as passed.
void keep_data(StepOutcome& outcome, TestStore& store) {
  if (auto* data = std::get_if<outcome::SuccessWithData>(&outcome)) {
    store.insert(data->key, std::move(data->value));
  }
}

}  // namespace

// An empty result means "carry on" and a filled one is the failure to return. A closed window also
// gives an empty result, which leaves it to the caller's next window check to notice.
Task<std::optional<StepOutcome>> wait_for_frame(core::App& app, core::WindowId window,
                                                Deadline deadline) {
  const auto start = window_frame_count(app, window);
  if (!start) co_return std::nullopt;
  const bool pending =
      app.read([&](const core::AppContext& cx) { return cx.window_has_pending_frame(window); });
  // With no frame due, waiting for the count to rise would only run into the deadline.
  if (!pending) {
    kelmora_common::log_debug(kStepLog, "not checking for a frame to pass");
    co_return std::nullopt;
  }
  kelmora_common::log_info(kStepLog, "app needs to render a frame");
  for (;;) {
    if (now_of(app) >= deadline) {
      co_return failure("Test step failed because no frames were rendered");
    }
    co_await sleep_for(app, kFrameTick);
    const auto count = window_frame_count(app, window);
    if (!count) co_return std::nullopt;
    // Compared with the count at entry: if it was 7, the first value of 8 or more ends the wait,
    // even if several frames went by in one tick.
    if (*count > *start) {
      kelmora_common::log_info(kStepLog, "at least one frame has passed, moving on.");
      co_return std::nullopt;
    }
  }
}

// Delivers the step's events in order and lets any pending frame pass after each one, so that the
// next event meets the updated window.
Task<std::expected<std::optional<StepOutcome>, TestFailure>> run_step_events(
    TestStep& step, core::App& app, core::WindowId window, TestStore& store,
    const Interrupted& interrupted, Deadline deadline) {
  for (auto& item : step.events) {
    if (interrupted->load()) co_return outcome::Cancelled{};
    // Looked up again for each event, because an earlier one may have closed the window.
    auto platform = app.platform_window(window);
    if (!platform) co_return outcome::ImmediateFailure{{std::nullopt, std::string(kInvalidWindow)}};
    std::optional<core::Event> event;
    if (auto* with = std::get_if<step_event::WithEvent>(&item)) event = with->event;
    if (auto* with_fn = std::get_if<step_event::WithEventFn>(&item)) {
      event = with_fn->make(app, window);
    }
    if (event) {
      kelmora_common::log_info(kStepLog, "Dispatching event {}", core::event_debug_text(*event));
      push_log(store, "Event: " + event_log_label(*event));
      OverlayLog::record_event(*event, store);
      // The answer decides about the text: an unhandled KeyDown 'a' is followed by TypedCharacters
      // 'a', while a handled key, or one pressed during composition, sends no text.
      const bool handled = app.deliver_window_event(*platform, *event);
      // What the platform does for a key nobody bound: the text it types follows.
      if (const auto* key = std::get_if<core::KeyDown>(&*event);
          key && !handled && !key->is_composing) {
        (void)app.deliver_window_event(*platform, core::TypedCharacters{key->chars});
      }
    } else {
      // No event was built, so the item names an element by its position id, either fixed or
      // computed now from the current state of the app.
      std::string id;
      PositionAction action = PositionAction::LeftClick;
      if (auto* saved = std::get_if<step_event::AtSavedPosition>(&item)) {
        id = saved->position_id;
        action = saved->action;
      } else {
        auto& computed = std::get<step_event::AtComputedPosition>(item);
        id = computed.position_id(app, window);
        action = computed.action;
      }
      if (!window_frame_count(app, window)) {
        co_return std::unexpected(TestFailure{std::string(kInvalidWindow)});
      }
      const auto rect = saved_position(app, window, id);
      if (!rect) {
        if (step.pause_on_failure) {
          kelmora_common::log_error(kStepLog,
                                    "Test step '{}' failed to find saved position {}, pausing...",
                                    step.name, id);
          // Holds the application in its failed state for the given time before the failure is
          // returned.
          co_await sleep_for(app, *step.pause_on_failure);
        }
        co_return failure("No position for " + id);
      }
      // The centre of the element: origin (10, 20) with size (100, 40) gives (60, 40).
      const core::Vector2F p{rect->origin.x + rect->size.x * 0.5f,
                             rect->origin.y + rect->size.y * 0.5f};
      // Clicks leave press and release markers in the overlay log around the delivered events; a
      // hover leaves none.
      if (action == PositionAction::LeftClick) {
        OverlayLog::record(store, overlay_marker::MouseDown{p});
        core::LeftMouseDown down;
        down.position = p;
        down.click_count = 1;
        (void)app.deliver_window_event(*platform, down);
        core::LeftMouseUp up;
        up.position = p;
        (void)app.deliver_window_event(*platform, up);
        OverlayLog::record(store, overlay_marker::MouseUp{p});
      } else if (action == PositionAction::RightClick) {
        OverlayLog::record(store, overlay_marker::MouseDown{p});
        (void)right_click(app, *platform, p);
        OverlayLog::record(store, overlay_marker::MouseUp{p});
      } else {
        (void)hover(app, *platform, p);
      }
    }
    if (auto end = co_await wait_for_frame(app, window, deadline)) co_return std::move(*end);
  }
  co_return std::optional<StepOutcome>();
}

// Polls each assertion in turn until it passes, fails for good or runs out of time. All of them
// share the deadline, so a slow one shortens the time of those after it.
Task<StepOutcome> run_step_assertions(TestStep& step, core::App& app, core::WindowId window,
                                      TestStore& store, const Interrupted& interrupted,
                                      Deadline deadline) {
  for (auto& assertion : step.assertions) {
    const std::string display = assertion.name.value_or("unnamed");
    std::optional<StepFailure> last;
    bool first = true;
    for (;;) {
      if (interrupted->load()) {
        kelmora_common::log_info(kStepLog, "Test interrupted by Ctrl+C during assertion '{}'",
                                 display);
        co_return outcome::Cancelled{};
      }
      // Sleeping before each look gives the application a turn to react and keeps the loop from
      // spinning.
      co_await sleep_for(app, kFrameTick);
      if (first) {
        first = false;
        kelmora_common::log_info(kStepLog, "entering assertion loop for '{}'", display);
        push_log(store, "Assertion started: " + display);
      }
      StepOutcome result = call_check(assertion.check, app, window, store);
      if (std::holds_alternative<outcome::Success>(result) ||
          std::holds_alternative<outcome::SuccessWithData>(result)) {
        push_log(store, "Assertion passed: " + display);
        keep_data(result, store);
        break;
      }
      // An immediate failure ends the polling without waiting for the deadline or calling the
      // recovery hook.
      if (auto* immediate = std::get_if<outcome::ImmediateFailure>(&result)) {
        name_failure(immediate->failure, assertion.name);
        co_return result;
      }
      auto* failed = std::get_if<outcome::Failure>(&result);
      if (failed == nullptr) co_return result;  // precondition failed, or cancelled
      name_failure(failed->failure, assertion.name);
      last = failed->failure;
      // Tested after the check, so each assertion gets at least one look even when the deadline
      // has already passed on entry.
      if (now_of(app) < deadline) continue;

      // Timed out: the step's recovery hook gets one chance, once per step record.
      if (auto hook = std::exchange(step.on_assertion_timeout, std::nullopt)) {
        kelmora_common::log_error(kStepLog, "Assertion '{}' timed out with message: {}", display,
                                  last->message);
        StepOutcome rescued = call_check(*hook, app, window, store);
        if (std::holds_alternative<outcome::Success>(rescued) ||
            std::holds_alternative<outcome::SuccessWithData>(rescued)) {
          keep_data(rescued, store);
          // A successful hook counts as this assertion passing. The deadline stays expired, so the
          // next assertion gets just one look.
          break;
        }
        if (auto* immediate = std::get_if<outcome::ImmediateFailure>(&rescued)) {
          name_failure(immediate->failure, assertion.name);
          co_return rescued;
        }
        auto* hook_failed = std::get_if<outcome::Failure>(&rescued);
        if (hook_failed == nullptr) co_return rescued;
        name_failure(hook_failed->failure, assertion.name);
        // From here on, the hook's failure replaces the assertion's own message in the logs and
        // the result.
        last = hook_failed->failure;
      }
      push_log(store, "Assertion failed: " + display + ": " + last->message);
      if (step.pause_on_failure) {
        kelmora_common::log_error(kStepLog, "Test step '{}' failed with error '{}', pausing...",
                                  step.name, last->message);
        co_await sleep_for(app, *step.pause_on_failure);
      }
      kelmora_common::log_error(kStepLog, "Test step '{}' failed on '{}'", step.name, display);
      co_return outcome::Failure{*last};
    }
  }
  // Plain success is enough, as data from the checks has already gone into the store.
  co_return outcome::Success{};
}

Task<std::expected<StepEnd, TestFailure>> run_test_step(IntegrationTest& test, TestStep& step,
                                                        core::App& app, TestStore& store,
                                                        const Interrupted& interrupted) {
  // Picked once, so all attempts use the same window even if another becomes active meanwhile.
  const auto window = active_window(app).first;
  // retries counts the extra attempts: 2 allows 3 in total, where attempts 1 and 2 may loop and
  // the third reports the failure.
  const std::uint32_t allowed = step.retries + 1;
  for (std::uint32_t attempt = 1;; ++attempt) {
    if (step.retries != 0) {
      kelmora_common::log_info(kRunnerLog, "Running test step '{}' on window id {} (attempt {}/{})",
                               step.name, window, attempt, allowed);
    } else {
      kelmora_common::log_info(kRunnerLog, "Running test step '{}' on window id {}", step.name,
                               window);
    }
    push_log(store, "Step started: " + step.name);
    auto attempted = co_await run_attempt(test, step, app, window, store, interrupted);
    // Returned as it is: no retry, no runtime tags and no run_on_finish call from here.
    if (!attempted) co_return std::unexpected(std::move(attempted.error()));
    StepOutcome result = std::move(*attempted);
    if (std::holds_alternative<outcome::Success>(result) ||
        std::holds_alternative<outcome::SuccessWithData>(result)) {
      if (attempt > 1) {
        kelmora_common::log_info(kRunnerLog, "Test step '{}' succeeded after {} attempts.",
                                 step.name, attempt);
      } else {
        kelmora_common::log_info(kRunnerLog, "Test step '{}' succeeded.", step.name);
      }
      push_log(store, "Step succeeded: " + step.name);
      co_return StepEnd::Passed;
    }
    if (auto* pre = std::get_if<outcome::PreconditionFailed>(&result)) {
      kelmora_common::log_warn(
          kRunnerLog, "Test step '{}' precondition failed because of '{}' - attempting a re-run.",
          step.name, pre->reason);
      // A failed precondition is not retried inside this process; the driver ends with the exit
      // status for a re-run.
      co_return StepEnd::RerunRequested;
    }
    if (std::holds_alternative<outcome::Cancelled>(result)) {
      kelmora_common::log_info(kRunnerLog, "Test step '{}' canceled, running on_finish...",
                               step.name);
      // Awaited before returning, because the driver does not call it for an interrupted run.
      co_await run_on_finish(test, app, window);
      kelmora_common::log_info(kRunnerLog, "on_finish complete, exiting");
      co_return StepEnd::Interrupted;
    }
    // The other outcomes have returned above, so one of these two must be present; std::get would
    // throw for anything else. An immediate failure cuts short the polling only, and is retried
    // like a normal one.
    StepFailure failed = std::holds_alternative<outcome::Failure>(result)
                             ? std::get<outcome::Failure>(result).failure
                             : std::get<outcome::ImmediateFailure>(result).failure;
    if (attempt < allowed) {
      kelmora_common::log_warn(kRunnerLog, "Test step '{}' failed (attempt {}/{}): {}. Retrying...",
                               step.name, attempt, allowed, failed.message);
      continue;
    }
    const std::string group = step.group.value_or("Unspecified");
    // Set before run_on_finish, which receives the test and can thus find the reason for the
    // failure in its tags.
    test.runtime_tags["failed_step_group_name"] = group;
    test.runtime_tags["failed_assertion_name"] = failed.assertion_name.value_or("Unspecified");
    test.runtime_tags["failure_reason"] = failed.message;
    co_await run_on_finish(test, app, window);
    co_return std::unexpected(TestFailure{
        fmt::format("Test step '{}' failed after {} attempts: {}\nFailed in step group: {}\n{}",
                    step.name, allowed, failed.message, group, kNoStackTrace)});
  }
}

}  // namespace pembraui_core::integration
