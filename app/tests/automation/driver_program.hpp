#pragma once

// What the programs that play an integration test in the real workspace share: the steps
// and checks their tests are made of, and the start of the workspace window with the
// agent answered by a loopback stand-in of the backend's task API.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "automation/first_pane.hpp"
#include "kelmora/agent/pipeline/tasks.hpp"
#include "kelmora/terminal/view/pane/terminal_view.hpp"
#include "kelmora_assets/assets.hpp"
#include "pembraui/app/windowed_app.hpp"
#include "pembraui_core/integration/driver.hpp"
#include "settings/app_settings.hpp"
#include "task_backend.hpp"
#include "workspace/app_windows.hpp"
#include "workspace/startup.hpp"

namespace kelmora::automation::testing {

namespace driver = pembraui_core::integration;

// Reads the first pane inside one update; `f`, given the pane (and the app's context
// first when it takes it), answers the step's outcome.
template <typename F>
driver::StepOutcome with_pane(pembraui_core::core::App& app, F&& f) {
  using terminal::view::TerminalView;
  return app.update([&](pembraui_core::core::AppContext& cx) -> driver::StepOutcome {
    const auto pane = first_pane(cx);
    const TerminalView* view = pane ? cx.read_view(*pane) : nullptr;
    if (view == nullptr) return driver::failure("no pane yet");
    if constexpr (std::is_invocable_v<F&, pembraui_core::core::AppContext&, const TerminalView&>) {
      return f(cx, *view);
    } else {
      return f(*view);
    }
  });
}

inline pembraui_core::core::Event key(std::string name) {
  pembraui_core::core::KeyDown down;
  down.keystroke.key = std::move(name);
  return down;
}

inline driver::StepAssertion assertion(std::string name, driver::PlainCheck check) {
  return {std::move(check), std::move(name)};
}

// Switches the first pane's input to the agent and waits until it asks the agent.
inline driver::TestStep agent_input_step(std::chrono::seconds timeout) {
  using terminal::view::TerminalView;
  driver::TestStep step;
  step.name = "switch the input to the agent";
  step.timeout = timeout;
  step.actions.push_back(
      [](pembraui_core::core::App& app, pembraui_core::core::WindowId, driver::TestStore&) {
        app.update([](pembraui_core::core::AppContext& cx) {
          if (auto pane = first_pane(cx)) {
            cx.update_view(*pane, [](TerminalView& view, TerminalView::Context& vcx) {
              view.switch_to_agent_input(vcx);
            });
          }
        });
      });
  step.assertions.push_back(assertion(
      "the input asks the agent", [](pembraui_core::core::App& app, pembraui_core::core::WindowId) {
        return with_pane(app, [](const TerminalView& view) -> driver::StepOutcome {
          return view.agent_mode ? driver::StepOutcome{driver::outcome::Success{}}
                                 : driver::failure("the input is not in agent mode");
        });
      }));
  return step;
}

// Starts the background services (no update checks), opens the workspace window with its
// agent answered by `backend`, plays `test` in it and ends the process once the window
// closes. `launched` runs once the workspace is up, before the test starts; `closing`
// after the window has closed, before the services shut down.
[[noreturn]] inline void run_driver_program(
    agent::pipeline::testing::TaskBackend& backend, driver::IntegrationTest test,
    const std::function<void(pembraui_core::core::AppContext&)>& launched = {},
    const std::function<void()>& closing = {}) {
  auto client = agent::pipeline::testing::signed_in_client(backend.origin());
  auto agent_backend = std::make_shared<agent::pipeline::BackendServices>();
  agent_backend->client = client;
  agent_backend->load_settings = [] { return settings::AppSettings{}; };

  auto services = workspace::StartupServices::standard();
  services.apply_pending_update = {};
  services.check_for_update = {};
  (void)workspace::start_background_services(false, services);
  auto builder = pembraui::app::build_windowed_app({}, kelmora_assets::load_embedded_asset);
  (void)pembraui::app::run_windowed_app(
      std::move(builder), [&](pembraui::app::WindowedApp&, pembraui_core::core::AppContext& cx) {
        workspace::LaunchOptions options;
        options.agent_backend = agent_backend;
        workspace::on_app_launched(cx, std::move(options));
        if (launched) launched(cx);
        driver::spawn_integration_test(cx, std::move(test));
      });
  if (closing) closing();
  workspace::shut_down_services();
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace kelmora::automation::testing
