#include "workspace/startup.hpp"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string_view>

#include "command_corrections/bridge.hpp"
#include "console/command_specs.hpp"
#include "console/workflows.hpp"
#include "kelmora/agent/mcp/config.hpp"
#include "kelmora/agent/mcp/manager.hpp"
#include "kelmora/agent/mcp/token_store.hpp"
#include "kelmora/api/backend.hpp"
#include "kelmora/api/session_store.hpp"
#include "kelmora/auth/deep_link.hpp"
#include "kelmora/autoupdate/handoff.hpp"
#include "kelmora/autoupdate/update_check.hpp"
#include "kelmora/terminal/view/rendering/typography.hpp"
#include "kelmora/theme/catalogue.hpp"
#include "kelmora_common/ascii.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/thread.hpp"
#include "kelmora_index/manager.hpp"
#include "kelmora_persistence/persistence.hpp"
#include "kelmora_pty/shell_env.hpp"
#include "kelmora_shell_hooks/shell_hooks.hpp"
#include "settings/app_settings.hpp"
#include "settings/editor_settings.hpp"
#include "settings_window/mcp_config.hpp"
#if KELMORA_PANE_AGENTS
#include "kelmora/agent/api/backend.hpp"
#include "kelmora/agent/controller/workers.hpp"
#include "kelmora/agent/wiring/agent_wiring.hpp"
#include "kelmora/terminal/view/agent/agent_controller_port.hpp"
#include "platform/command_sandbox.hpp"
#endif

namespace kelmora::workspace {
namespace {

constexpr std::string_view kStartupLog = "kelmora::startup";

// Set once the program ends its services. The MCP connect thread may still be connecting
// then; the connections it installs afterwards would never be ended.
std::mutex g_shutdown_mutex;
bool g_services_shut_down = false;

bool services_shut_down() {
  std::lock_guard lock(g_shutdown_mutex);
  return g_services_shut_down;
}

void run(std::string_view name, const std::function<void()>& step) {
  if (!step) return;
  step();
  startup_profile().mark(std::string(name));
}

// How long ago the kernel started this process; zero when /proc cannot tell.
std::chrono::steady_clock::duration process_age() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name may hold spaces: the fields are counted after its ')'.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  // Field 22 (starttime) is the 20th after the name: 19 to skip.
  for (int i = 0; i < 19 && fields >> field; ++i) {
  }
  unsigned long long ticks = 0;
  if (!(fields >> ticks)) return {};
  const long per_second = ::sysconf(_SC_CLK_TCK);
  timespec boot{};
  if (per_second <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0) return {};
  const auto since_boot =
      std::chrono::seconds(boot.tv_sec) + std::chrono::nanoseconds(boot.tv_nsec);
  const auto started = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(static_cast<double>(ticks) / static_cast<double>(per_second)));
  return started < since_boot ? since_boot - started : std::chrono::steady_clock::duration{};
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
  s.prefetch_sign_in_token = [] { api::prefetch_refresh_token(); };
  s.read_builtin_workflows = [] { (void)console::builtin_workflows(); };
  s.read_theme_list = [] { (void)theme::theme_list(); };
  s.register_uri_scheme = [] { auth::register_uri_scheme(); };
  s.init_persistence = [] { kelmora_persistence::init_persistence(); };
  s.start_correction_bridge = [] { command_corrections::spawn_bridge_warm_up(); };
  // The MCP client keeps its tokens and the secrets of mcp.json in the desktop's
  // credential store, or in a private secrets file where no session bus offers one.
  s.init_mcp_credentials = [] {
    agent::mcp::set_mcp_credential_store(agent::mcp::program_credential_store());
  };
  // Servers an older version listed in app_settings.json move to mcp.json once, before
  // the connect and the settings window read that file.
  s.migrate_mcp_servers = [] {
    if (auto text = kelmora_common::read_file(settings::app_settings_path())) {
      agent::mcp::migrate_legacy_mcp_servers(*text);
    }
  };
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
  s.remove_stale_hook_folders = [] { (void)kelmora_shell_hooks::remove_stale_hook_folders(); };
  s.spawn = [](std::string name, std::function<void()> body) {
    kelmora_common::spawn_thread(std::move(name), std::move(body)).detach();
  };
  return s;
}

settings_window::SettingsServices program_settings_services() {
  settings_window::SettingsServices s;
  s.files = settings_window::program_settings_files();
  auto& mcp = s.mcp;
  mcp.load_servers = [] { return agent::mcp::load_mcp_servers_file(); };
  mcp.save_servers = [](const std::vector<agent::mcp::McpServerEntry>& entries) {
    return agent::mcp::save_mcp_servers_file(entries);
  };
  mcp.reinit_server = [](const std::string& name,
                         settings_window::McpServices::ReconnectDone done) {
    agent::mcp::reinit_server(name, std::move(done));
  };
  mcp.disconnect_server = [](const std::string& name) { agent::mcp::disconnect_server(name); };
  mcp.has_token = [](const std::string& name) { return agent::mcp::has_mcp_token(name); };
  mcp.delete_token = [](const std::string& name) { agent::mcp::delete_mcp_token(name); };
  mcp.facts = [](const std::string& name) {
    settings_window::McpServerFacts facts;
    if (auto status = agent::mcp::mcp_server_status(name)) {
      facts.tools = std::move(status->tools);
      facts.prompts = std::move(status->prompts);
      facts.resources = std::move(status->resources);
    }
    return facts;
  };
  mcp.connect_failure = [](const std::string& name) {
    return agent::mcp::mcp_connect_failure(name);
  };
  mcp.set_refresh_listener = [](kelmora_common::Sender<std::string> sender) {
    agent::mcp::set_mcp_settings_notifier(std::move(sender));
  };
  mcp.claude_desktop_config = settings_window::claude_desktop_config_path;
  s.index = settings_window::index_services_of(kelmora_index::index_manager());
  // The dashboard and the other pages the window links to are on the site the settings
  // name; an environment variable does not move them.
  s.desktop.web_base_url = api::settings_web_origin(settings::AppSettings::current()->web_origin);
  s.desktop.terminal_font_size = [] { return terminal::view::terminal_font_size(); };
  s.desktop.shells = [] {
    std::vector<settings_window::ShellChoice> out;
    for (const auto& shell : kelmora_pty::available_shells())
      out.push_back({shell.name, shell.path});
    return out;
  };
  return s;
}

StartupOutcome start_background_services(bool started_with_deep_link,
                                         const StartupServices& services) {
  if (!started_with_deep_link) run("pending update", services.apply_pending_update);
  run("sign-in token prefetch", services.prefetch_sign_in_token);
  if (services.read_builtin_workflows && services.spawn) {
    services.spawn("workflow-warmup", services.read_builtin_workflows);
  }
  if (services.read_theme_list && services.spawn) {
    services.spawn("theme-warmup", services.read_theme_list);
  }
  run("persistence", services.init_persistence);
  run("mcp credentials", services.init_mcp_credentials);
  run("mcp migration", services.migrate_mcp_servers);
  if (services.connect_mcp_servers && services.spawn) {
    services.spawn("kelmora-mcp-connect", services.connect_mcp_servers);
  }
  run("typography", services.apply_typography);
  run("index settings", services.apply_index_settings);
  if (services.check_for_update && services.spawn) {
    services.spawn("kelmora-update-check", services.check_for_update);
  }
  if (services.remove_stale_hook_folders && services.spawn) {
    services.spawn("hook-sweeper", services.remove_stale_hook_folders);
  }
  StartupOutcome outcome;
  outcome.dev_terminal = dev_terminal_requested(std::getenv(kDevTerminalVariable));
  kelmora_common::log_debug(kStartupLog, "[kelmora] background services started");
  return outcome;
}

ProgramAgentServices program_agent_services(std::shared_ptr<api::ApiClient> client) {
  ProgramAgentServices out;
#if KELMORA_PANE_AGENTS
  out.backend = agent::wiring::program_backend_services(client);
  out.api = agent::api::create_agent_backend(std::move(client));
  // The panes' tools reach the MCP client, skill discovery, the code index and the
  // browser; the spawn tool hands its workers to the controllers' gate, which runs each on
  // the panes' backend under its conversation.
  auto tools = agent::wiring::program_tool_services();
  // What the kernel offers is looked at once, and said once: every pane's commands that run
  // unasked share this sandbox, or ask when there is none.
  tools.sandbox = platform::CommandSandbox::probe();
  if (tools.sandbox->available()) {
    kelmora_common::log_info(kStartupLog, "[sandbox] {}", tools.sandbox->description());
  } else {
    kelmora_common::log_warn(kStartupLog, "[sandbox] {}", tools.sandbox->description());
  }
  tools.workers = agent::controller::make_gated_worker_runner(
      [backend = out.backend](const agent::pipeline::WorkerTask& task) {
        return agent::pipeline::run_worker_task(backend, task);
      });
  out.sources =
      std::make_shared<const terminal::view::PaneAgentSources>(terminal::view::PaneAgentSources{
          agent::wiring::program_prompt_sources(),
          [] {
            return std::optional<kelmora_persistence::PersistenceWriter>(
                kelmora_persistence::persistence_writer());
          },
          std::move(tools)});
#else
  (void)client;
#endif
  return out;
}

StartupProfile::StartupProfile()
    : process_start_(std::chrono::steady_clock::now() - process_age()) {}

void StartupProfile::mark(std::string step) {
  std::lock_guard lock(mutex_);
  marks_.emplace_back(std::move(step), std::chrono::steady_clock::now());
}

std::vector<std::pair<std::string, std::chrono::milliseconds>> StartupProfile::steps() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, std::chrono::milliseconds>> out;
  for (const auto& [name, at] : marks_) {
    out.emplace_back(name,
                     std::chrono::duration_cast<std::chrono::milliseconds>(at - process_start_));
  }
  return out;
}

void StartupProfile::finish(std::string step) {
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
  }
  mark(std::move(step));
  std::chrono::milliseconds previous{0};
  for (const auto& [name, at] : steps()) {
    kelmora_common::log_debug(kStartupLog, "[startup] {}: {} ms (at {} ms)", name,
                              (at - previous).count(), at.count());
    previous = at;
  }
}

StartupProfile& startup_profile() {
  static StartupProfile profile;
  return profile;
}

void start_after_first_frame(const StartupServices& services) {
  // The bridge's Python start-up takes a CPU for about a second and writing the desktop
  // entry runs xdg-mime's shell scripts: not while the first window is being made.
  if (services.register_uri_scheme && services.spawn) {
    services.spawn("url-scheme-reg", services.register_uri_scheme);
  }
  if (services.start_correction_bridge) services.start_correction_bridge();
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
