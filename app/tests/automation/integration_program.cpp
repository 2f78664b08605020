// The real program with an integration test played by the UI framework's driver: it
// types a command and waits for its block, asks the agent (a loopback stand-in for the
// backend's task API answers) and waits for the reply, with a screenshot, the action log
// and the recorded frames as the run's artifacts. The process's exit status is the
// test's result.
//
// With DRIVER_TEST=released the test only waits for the harness's release file and asks
// for a screenshot, which leaves the harness the window, the automation port (when
// KELMORA_AUTOMATION_PORT is set) and the process's signals; its agent then asks to run
// one command (DRIVER_APPROVAL_FILE is what the command creates) and answers once the
// command's result came back. DRIVER_SHARED_DIR and DRIVER_SHARED_VARIABLE fill the test's
// shared state, which the driver's clean-up empties.

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "automation/first_pane.hpp"
#include "automation/server.hpp"
#include "driver_program.hpp"
#include "kelmora/terminal/view/pane/ports.hpp"
#include "kelmora_common/log.hpp"
#include "pembraui_core/integration/driver.hpp"
#include "task_backend.hpp"
#include "workspace/root_views.hpp"

namespace {

namespace core = pembraui_core::core;
namespace it = pembraui_core::integration;
namespace tasks = kelmora::agent::pipeline::testing;
using kelmora::automation::testing::agent_input_step;
using kelmora::automation::testing::assertion;
using kelmora::automation::testing::key;
using kelmora::automation::testing::with_pane;
using kelmora::terminal::view::TerminalView;
using namespace std::chrono_literals;

// main picks one of two tests and the matching script for the loopback backend from a single look
// at DRIVER_TEST, then hands both to run_driver_program, which ends the process and never returns.
// A test is a list of steps: a step's events go in first, then its checks are asked. A check
// answers with a plain failure while the awaited state may still come, and with ImmediateFailure
// once waiting cannot help. A success that carries kPendingScreenshotKey names the image the
// driver is to save. The constants below are shared by the typed input and the checks, so the two
// cannot drift apart.
constexpr std::string_view kCommand = "echo driver-$((6*7))";
// The shell works out $((6*7)), so the output reads driver-42 while the typed text does not. An
// echo of the typed line can therefore not pass for the output.
constexpr std::string_view kQuestion = "what does the driver answer";
// Must equal the two text deltas that main scripts, joined: "The driver's answer " and "is 42.".
constexpr std::string_view kAnswer = "The driver's answer is 42.";

// Looks at the variable and the disk anew on each call, so a check can ask repeatedly. Only the
// file's existence counts, not its content, and an unset variable means not released.
bool released() {
  const char* file = std::getenv("DRIVER_RELEASE_FILE");
  return file != nullptr && std::filesystem::exists(file);
}

it::IntegrationTest make_released_test() {
  it::IntegrationTest test;
  test.name = "released_run";
  test.timeout = 600s;
  // Each part of the shared state is filled only when its variable is set; otherwise the test
  // keeps the default.
  if (const char* dir = std::getenv("DRIVER_SHARED_DIR")) test.shared_state.dir = dir;
  if (const char* name = std::getenv("DRIVER_SHARED_VARIABLE")) {
    test.shared_state.env_vars.insert(name);
  }
  it::TestStep wait;
  wait.name = "wait for the harness";
  // Shorter than the test's own 600s, so a harness that never releases the run shows up as this
  // step's timeout.
  wait.timeout = 500s;
  // The data travels with the success, so the screenshot is asked for only once the release file
  // exists.
  wait.assertions.push_back(assertion("released", [](core::App&, core::WindowId) {
    return released() ? it::StepOutcome{it::outcome::SuccessWithData{
                            std::string(it::kPendingScreenshotKey), std::string("released.png")}}
                      : it::failure("not released yet");
  }));
  test.steps.push_back(std::move(wait));
  return test;
}

it::IntegrationTest make_test() {
  it::IntegrationTest test;
  test.name = "command_and_agent";
  test.timeout = 600s;

  it::TestStep ready;
  ready.name = "the harness has seen the window";
  ready.timeout = 120s;
  ready.assertions.push_back(assertion("released", [](core::App&, core::WindowId) {
    return released() ? it::StepOutcome{it::outcome::Success{}} : it::failure("not released yet");
  }));
  // Typing has to wait for the shell. Either sign of a prompt is enough, as a shell may report
  // through hooks or through prompt marks.
  ready.assertions.push_back(
      assertion("shell reported its prompt", [](core::App& app, core::WindowId) {
        return with_pane(app, [](const TerminalView& view) -> it::StepOutcome {
          // The lock is held until the check returns, because the state is read through references
          // into the session.
          std::lock_guard lock(view.session()->mutex);
          const auto& state = view.session()->state;
          if (state.hooks_seen || state.prompt_marks_seen) return it::outcome::Success{};
          return it::failure("the shell has not reported a prompt");
        });
      }));
  test.steps.push_back(std::move(ready));

  it::TestStep command;
  command.name = "type a command";
  command.timeout = 90s;
  command.events.push_back(it::step_event::WithEvent{core::TypedCharacters{std::string(kCommand)}});
  // Enter is an event of its own after the text, as the typed characters contain no line end.
  command.events.push_back(it::step_event::WithEvent{key("enter")});
  command.assertions.push_back(
      assertion("its block holds the output", [](core::App& app, core::WindowId) {
        return with_pane(app, [](const TerminalView& view) -> it::StepOutcome {
          std::lock_guard lock(view.session()->mutex);
          for (const auto& block : view.session()->state.blocks) {
            // Blocks of other commands, such as those from the shell's start, are passed over, and
            // so is this one until it has both finished and got its output.
            if (block.command != kCommand || !block.status.is_finished() || !block.output) continue;
            // A finished block with other text will not turn right by waiting, so this ends the
            // run at once and shows what was found.
            if (block.output->text() != "driver-42") {
              return it::outcome::ImmediateFailure{
                  {std::nullopt, "the block shows " + std::string(block.output->text())}};
            }
            return it::outcome::SuccessWithData{std::string(it::kPendingScreenshotKey),
                                                std::string("command_block.png")};
          }
          return it::failure("no finished block of the command");
        });
      }));
  test.steps.push_back(std::move(command));

  it::TestStep second_tab;
  second_tab.name = "open a second tab";
  second_tab.timeout = 60s;
  core::KeyDown new_tab;
  new_tab.keystroke.ctrl = true;
  new_tab.keystroke.key = "t";
  second_tab.events.push_back(it::step_event::WithEvent{new_tab});
  second_tab.assertions.push_back(
      assertion("the window shows two tabs", [](core::App& app, core::WindowId window) {
        // The walk goes from the window record to its root view and on to the workspace. A gap at
        // any point leaves the next pointer null, so the one test of workspace below covers them
        // all.
        return app.update([&](core::AppContext& cx) -> it::StepOutcome {
          const auto* record = cx.window(window);
          auto root = record && record->root_view
                          ? record->root_view->downcast<kelmora::workspace::RootView>()
                          : std::nullopt;
          const auto* view = root ? cx.read_view(*root) : nullptr;
          const auto* workspace = view ? cx.read_view(view->workspace_view()) : nullptr;
          if (workspace == nullptr) return it::outcome::ImmediateFailure{{{}, "no workspace"}};
          // The workspace starts with one tab, and the new one may not be there on the first look,
          // so another count is a failure to retry.
          if (workspace->model().tabs.size() != 2) return it::failure("not two tabs yet");
          return it::outcome::Success{};
        });
      }));
  test.steps.push_back(std::move(second_tab));

  // Has to come before the question is typed, since the same input otherwise takes the text as a
  // shell command.
  test.steps.push_back(agent_input_step(30s));

  it::TestStep agent;
  agent.name = "ask the agent";
  agent.timeout = 90s;
  agent.events.push_back(it::step_event::WithEvent{core::TypedCharacters{std::string(kQuestion)}});
  agent.events.push_back(it::step_event::WithEvent{key("enter")});
  agent.assertions.push_back(assertion("the reply block came", [](core::App& app, core::WindowId) {
    return with_pane(app, [](const TerminalView& view) -> it::StepOutcome {
      if (view.agent_port() == nullptr) return it::outcome::ImmediateFailure{{{}, "no agent"}};
      // Stays set across lines and blocks, so the answer counts only on the question's line or
      // after it. An answer found before any question is ignored.
      bool asked = false;
      for (const auto& block : view.agent_port()->block_texts()) {
        for (const auto& line : block.lines) {
          if (line.text.find(kQuestion) != std::string::npos) asked = true;
          // The search is within one line, so it passes only when both deltas have arrived and
          // were joined into a single line.
          if (asked && line.text.find(kAnswer) != std::string::npos) {
            return it::outcome::SuccessWithData{std::string(it::kPendingScreenshotKey),
                                                std::string("agent_reply.png")};
          }
        }
      }
      return it::failure("no reply block yet");
    });
  }));
  test.steps.push_back(std::move(agent));
  return test;
}

}  // namespace

int main() {
  using namespace kelmora;
  // Taken first and kept for the launch callback, which hands it to the automation server.
  const auto automation_environment = automation::take_automation_environment();
  (void)kelmora_common::init_logging();
  // Lives as long as the process: the agent's turn threads may still use it at the end.
  auto* backend = new tasks::TaskBackend;
  // Whatever task the agent creates gets the same id.
  backend->on_create([](const auto&) { return tasks::created("task-driver"); });
  const char* driver_test = std::getenv("DRIVER_TEST");
  // Only the exact word counts: any other value, or none, plays the full test.
  const bool released_run = driver_test != nullptr && std::string_view(driver_test) == "released";
  if (released_run) {
    const char* made = std::getenv("DRIVER_APPROVAL_FILE");
    const nlohmann::json args = {{"command", "touch " + std::string(made ? made : "approved")}};
    // tool_args is a string that itself holds JSON, so args is dumped here and escaped again when
    // call is dumped, as in "{\"command\":\"touch approved\"}".
    const nlohmann::json call = {{"kind", "agent.tool_call"},
                                 {"tool_id", "call-approve"},
                                 {"tool_name", "run_command"},
                                 {"tool_args", args.dump()},
                                 {"requires_approval", true}};
    // The last list runs parallel to the events: the second event is held back until the result of
    // call-approve has come in, the others wait for nothing. The id must match tool_id above.
    backend->add_connection(
        {200,
         {tasks::sse(1, call.dump()),
          tasks::sse(2, R"({"kind":"agent.text_delta","text":"The command ran."})"),
          tasks::sse(3, R"({"kind":"agent.done"})")},
         {"", "call-approve", ""}});
  } else {
    backend->add_connection(
        {200,
         {tasks::sse(1, R"({"kind":"agent.text_delta","text":"The driver's answer "})"),
          tasks::sse(2, R"({"kind":"agent.text_delta","text":"is 42."})"),
          tasks::sse(3, R"({"kind":"agent.done","total_input_tokens":3,"total_output_tokens":5})")},
         {}});
  }
  // Declared out here so that it outlives the launch callback that fills it. The process ends
  // through _Exit, which runs no destructors, so the closing callback resets it explicitly, before
  // the services shut down.
  std::unique_ptr<automation::AutomationServer> automation_server;
  // The workspace window, with its tabs, whatever the harness asks for.
  automation::testing::run_driver_program(
      *backend, released_run ? make_released_test() : make_test(),
      [&](core::AppContext& cx) {
        automation_server = automation::start_automation_server(cx, automation::first_built_pane(),
                                                                automation_environment);
      },
      [&] { automation_server.reset(); });
}
