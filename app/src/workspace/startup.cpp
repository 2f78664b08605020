#include "workspace/startup.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "command_corrections/bridge.hpp"
#include "console/command_specs.hpp"
#include "kelmora/agent/mcp/manager.hpp"
#include "kelmora/auth/deep_link.hpp"
#include "kelmora/autoupdate/handoff.hpp"
#include "kelmora/autoupdate/update_check.hpp"
#include "kelmora/terminal/view/typography.hpp"
#include "kelmora_common/ascii.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/thread.hpp"
#include "kelmora_index/manager.hpp"
#include "kelmora_persistence/persistence.hpp"
#include "settings/editor_settings.hpp"

namespace kelmora::workspace {
namespace {

constexpr std::string_view kLog = "kelmora::startup";

// Set once the program ends its services. The MCP connect thread may still be connecting
// then; the connections it installs afterwards would never be ended.
std::mutex g_shutdown_mutex;
bool g_services_shut_down = false;

bool services_shut_down() {
  std::lock_guard lock(g_shutdown_mutex);
  return g_services_shut_down;
}

void run(const std::function<void()>& step) {
  if (step) step();
}

}  // namespace

bool dev_terminal_requested(const char* value) {
  if (value == nullptr) return false;
  const std::string_view v(value);
  return v == "1" || kelmora_common::ascii_iequals(v, "true");
}

kelmora_index::IndexSettings index_settings_of(const settings::IndexSettings& settings) {
  kelmora_index::IndexSettings out;
  out.enabled = settings.enabled;
  out.auto_index = settings.auto_index;
  out.respect_gitignore = settings.respect_gitignore;
  out.embeddings = settings.embeddings == settings::EmbeddingsBackend::Cloud
                       ? kelmora_index::EmbeddingsBackend::Cloud
                       : kelmora_index::EmbeddingsBackend::Local;
  return out;
}

StartupServices StartupServices::standard() {
  StartupServices s;
  s.apply_pending_update = [] { autoupdate::apply_pending_update(autoupdate::UpdateSettings{}); };
  s.register_uri_scheme = [] { auth::register_uri_scheme(); };
  s.init_persistence = [] { kelmora_persistence::init_persistence(); };
  s.start_correction_bridge = [] { command_corrections::spawn_bridge_warm_up(); };
  s.connect_mcp_servers = [] {
    agent::mcp::connect_servers_at_startup();
    if (services_shut_down()) agent::mcp::shutdown_mcp();
  };
  s.apply_typography = [] {
    // The panes' clamps, which also turn a size that is not a number into the default.
    const auto editor = settings::EditorSettings::current();
    terminal::view::apply_global_typography(terminal::view::clamp_typography(editor->terminal));
  };
  s.apply_index_settings = [] {
    const auto app = settings::AppSettings::current();
    kelmora_index::apply_index_settings(kelmora_index::index_manager(),
                                        index_settings_of(app->index));
  };
  s.check_for_update = [] { autoupdate::check_for_update(); };
  s.spawn = [](std::string name, std::function<void()> body) {
    kelmora_common::spawn_thread(std::move(name), std::move(body)).detach();
  };
  return s;
}

StartupOutcome start_background_services(bool started_with_deep_link,
                                         const StartupServices& services) {
  if (!started_with_deep_link) run(services.apply_pending_update);
  run(services.register_uri_scheme);
  run(services.init_persistence);
  run(services.start_correction_bridge);
  if (services.connect_mcp_servers && services.spawn) {
    services.spawn("kelmora-mcp-connect", services.connect_mcp_servers);
  }
  run(services.apply_typography);
  run(services.apply_index_settings);
  if (services.check_for_update && services.spawn) {
    services.spawn("kelmora-update-check", services.check_for_update);
  }
  StartupOutcome outcome;
  outcome.dev_terminal = dev_terminal_requested(std::getenv(kDevTerminalVariable));
  kelmora_common::log_debug(kLog, "[kelmora] background services started");
  return outcome;
}

void shut_down_services() {
  {
    std::lock_guard lock(g_shutdown_mutex);
    g_services_shut_down = true;
  }
  console::stop_command_learners();
  agent::mcp::shutdown_mcp();
  kelmora_persistence::shutdown_persistence();
}

}  // namespace kelmora::workspace
