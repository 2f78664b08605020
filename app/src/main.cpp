#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "automation/first_pane.hpp"
#include "automation/server.hpp"
#include "kelmora/api/client.hpp"
#include "kelmora/auth/manager.hpp"
#include "kelmora_assets/assets.hpp"
#include "kelmora_common/channel.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/process.hpp"
#include "kelmora_persistence/persistence.hpp"
#include "pembraui/app/windowed_app.hpp"
#include "pembraui/platform/desktop_bell.hpp"
#include "workspace/app_windows.hpp"
#include "workspace/big_alloc_trace.hpp"
#include "workspace/close_guards.hpp"
#include "workspace/single_instance.hpp"
#include "workspace/startup.hpp"
#include "workspace/text_cursor.hpp"

namespace {

namespace core = pembraui_core::core;

// The input editors' copy and paste through the platform's clipboard.
class PlatformTextClipboard final : public kelmora::console::input_editor::Clipboard {
 public:
  explicit PlatformTextClipboard(core::SystemClipboard& clipboard) : clipboard_(clipboard) {}
  // Text derived from HTML when the owner offers no text of its own.
  std::string read_text() override { return clipboard_.read().plain_text; }
  // A failed write is logged by the clipboard.
  void write_text(std::string text) override { clipboard_.write({.plain_text = std::move(text)}); }
  std::string read_selection_text() override { return clipboard_.read_alternate().plain_text; }
  void write_selection_text(std::string text) override {
    clipboard_.write_alternate({.plain_text = std::move(text)});
  }

 private:
  core::SystemClipboard& clipboard_;
};

// The hooks the windowed application calls: opened URLs, new windows, closing a window or
// quitting while commands run, and the end after the last window.
pembraui::app::PlatformHooks platform_hooks() {
  using namespace kelmora;
  pembraui::app::PlatformHooks hooks;
  hooks.on_open_urls = [](std::vector<std::string> urls, core::AppContext& cx) {
    workspace::route_opened_urls(cx, std::move(urls));
  };
  hooks.on_new_window_requested = [](core::AppContext& cx) {
    workspace::open_workspace_window(cx);
  };
  hooks.on_window_should_close = [](core::WindowId window, core::AppContext& cx) {
    return workspace::guard_window_close(window, cx);
  };
  hooks.on_should_terminate = [](core::AppContext& cx) { return workspace::guard_app_quit(cx); };
  hooks.on_window_closed = [](std::optional<core::ClosedWindow>, core::AppContext& cx) {
    workspace::on_last_window_closed(cx, [] { kelmora_persistence::persistence_writer().flush(); });
  };
  return hooks;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kelmora;
  // Before any thread runs: no child of ours inherits the automation port or its token.
  const auto automation_environment = automation::take_automation_environment();
  // Where the frames are drawn by lavapipe, the CPU Vulkan driver, it starts a rasteriser
  // thread per core and wakes each of them for every frame, a caret's blink included. Four
  // draw a full grid within a frame and let an idle window sleep; the user's setting wins,
  // and the shells and programs we start keep theirs.
  kelmora_common::set_own_environment_default("LP_NUM_THREADS", "4");
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);

  // Nothing another process can observe happens before we know we are the first.
  auto [instance_tx, instance_rx] = kelmora_common::make_channel<std::string>();
  bool started_with_deep_link = false;
  workspace::BecamePrimary primary;
  {
    auto own_tx = instance_tx;
    auto role = workspace::acquire_single_instance(workspace::instance_socket_path(),
                                                   workspace::instance_message(args),
                                                   std::move(instance_tx));
    if (!role) {
      std::fprintf(stderr, "kelmora: %s\n", role.error().message().c_str());
      return 1;
    }
    if (std::holds_alternative<workspace::HandedOver>(*role)) return 0;
    primary = std::get<workspace::BecamePrimary>(*role);
    // A link this start was given waits in the channel for the sign-in manager.
    if (!args.empty() && workspace::is_deep_link(args.front())) {
      own_tx.send(args.front());
      started_with_deep_link = true;
    }
  }
  auto& profile = workspace::startup_profile();
  profile.mark("single instance");

  workspace::init_big_alloc_trace();

  if (kelmora_common::init_logging()) {
    kelmora_common::log_info("kelmora",
                             "[kelmora] logging initialised (set {} for more, e.g. kelmora=debug)",
                             kelmora_common::kLogFilterVariable);
  }
  profile.mark("logging");

  const auto services = workspace::StartupServices::standard();
  const auto outcome = workspace::start_background_services(started_with_deep_link, services);

  // The one backend client of the sign-in, the account and the agents. Each job that calls
  // the backend holds a share of it; this one lasts until the process ends.
  const auto backend_client = api::make_backend_client();

  std::unique_ptr<automation::AutomationServer> automation_server;
  // Windows, panes and the loop are gone when it returns, before the services they use. No
  // display is an error it returns, never a crash.
  auto windowed =
      pembraui::app::build_windowed_app(platform_hooks(), kelmora_assets::load_embedded_asset);
  windowed.icon = "icons/kelmora-icon.png";
  const auto ran = pembraui::app::run_windowed_app(
      std::move(windowed),
      [dev_terminal = outcome.dev_terminal, &services, &automation_server, &automation_environment,
       &backend_client, &instance_rx](pembraui::app::WindowedApp& app, core::AppContext& cx) {
        auto& startup = workspace::startup_profile();
        startup.mark("fonts, event loop and GPU instance");
        workspace::place_input_method_at_caret(app.loop());
        cx.set_window_hook_once([&services](core::AppContext&) {
          workspace::startup_profile().finish("first frame drawn");
          workspace::start_after_first_frame(services);
        });
        workspace::LaunchOptions options;
        options.dev_terminal = dev_terminal;
        // Lines of later starts and this start's own link, for the sign-in manager.
        options.instance_lines = std::move(instance_rx);
        options.clipboard = std::make_shared<PlatformTextClipboard>(cx.clipboard());
        // Links handed over by later starts reach the sign-in through the platform's hook.
        options.routes.open_urls = [&app](std::vector<std::string> urls) {
          app.open_urls(std::move(urls));
        };
        options.api_client = backend_client;
        auto agents = workspace::program_agent_services(backend_client);
        options.agent_backend = std::move(agents.backend);
        options.agent_api = std::move(agents.api);
        options.agent_sources = std::move(agents.sources);
        options.settings_services = workspace::program_settings_services();
        options.ring_bell = [bell = std::make_shared<pembraui::platform::DesktopBell>()] {
          bell->ring();
        };
        workspace::on_app_launched(cx, std::move(options));
        startup.mark("first window opened");
        automation_server = automation::start_automation_server(cx, automation::first_built_pane(),
                                                                automation_environment);
      });

  automation_server.reset();
  workspace::release_single_instance(primary);
  workspace::shut_down_services();
  // A start that could not make its window says why, whatever the log filter lets through,
  // and its status says it failed.
  if (!ran) std::fprintf(stderr, "kelmora: cannot start: %s\n", ran.error().message().c_str());
  // Detached service threads may still run; end without running static destructors
  // under them.
  std::fflush(nullptr);
  std::_Exit(ran ? 0 : 1);
}
