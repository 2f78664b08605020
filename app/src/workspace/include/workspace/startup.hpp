#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelmora_index/settings.hpp"
#include "settings/app_settings.hpp"
#include "settings_window/settings_services.hpp"

namespace kelmora::agent::pipeline {
struct BackendServices;
}
namespace kelmora::api {
class ApiClient;
}
namespace kelmora::agent::api {
class AgentApiBackend;
}
namespace kelmora::terminal::view {
struct PaneAgentSources;
}

// The background services the program starts before its first window, in their
// fixed order, and their orderly end.
namespace kelmora::workspace {

// The development terminal is asked for with KELMORA_DEV_TERMINAL "1" or "true" in any
// ASCII case; `value` is the variable's value, null when absent.
inline constexpr const char* kDevTerminalVariable = "KELMORA_DEV_TERMINAL";
bool dev_terminal_requested(const char* value);

kelmora_index::IndexSettings index_settings_of(const settings::IndexSettings& settings);

// Each step of the start-up; an empty step is skipped. `spawn` runs a blocking body
// off the main thread (a detached named thread in the program).
struct StartupServices {
  std::function<void()> apply_pending_update;
  // Returns at once: the stored sign-in token is read on its own thread while the window
  // is made, and the sign-in manager takes that answer.
  std::function<void()> prefetch_sign_in_token;
  // Blocking, run through `spawn`: parses the compiled-in workflows, which every pane's
  // list starts with, while the window is made, so the first pane does not wait for it.
  std::function<void()> read_builtin_workflows;
  // The same for the theme table (every theme file parsed), which the first frame needs.
  std::function<void()> read_theme_list;
  std::function<void()> register_uri_scheme;  // after the first frame, through `spawn`
  std::function<void()> init_persistence;
  std::function<void()> start_correction_bridge;  // after the first frame
  std::function<void()> init_mcp_credentials;     // before anything reads or writes MCP secrets
  std::function<void()> migrate_mcp_servers;      // after the credentials, before the connect
  std::function<void()> connect_mcp_servers;      // blocking, run through `spawn`
  std::function<void()> apply_typography;
  std::function<void()> apply_index_settings;
  std::function<void()> check_for_update;           // blocking, run through `spawn`
  std::function<void()> remove_stale_hook_folders;  // run through `spawn`
  std::function<void(std::string name, std::function<void()> body)> spawn;

  // The program's services.
  static StartupServices standard();
};

struct StartupOutcome {
  bool dev_terminal = false;
};

// Runs the steps in order. A start with a deep link skips the hand-off to a staged
// update, so the link is not lost to the installer.
StartupOutcome start_background_services(bool started_with_deep_link,
                                         const StartupServices& services);

// What the program's panes run their agents with: the backend of their turns with the
// tool catalogue of the connected MCP servers and the local tools, the prompt's code index
// and MCP sources, the session database for their blocks, and their tools' services (MCP
// client, skills, sub-agent workers, code index, browser). Empty where the program is
// built without the agent stack. Their calls to the backend go through `client`, the one the
// sign-in uses.
struct ProgramAgentServices {
  std::shared_ptr<const agent::pipeline::BackendServices> backend;
  std::shared_ptr<agent::api::AgentApiBackend> api;  // the one-shot calls' backend
  std::shared_ptr<const terminal::view::PaneAgentSources> sources;
};
ProgramAgentServices program_agent_services(std::shared_ptr<api::ApiClient> client);

// What the settings window reaches: the settings files, the MCP client and the code index
// of this process (sign-in and the desktop are added where the windows are made).
settings_window::SettingsServices program_settings_services();

// Once the first frame is on screen: the services that would only slow it down.
void start_after_first_frame(const StartupServices& services);

// Before the process ends: no learner left waiting, MCP servers ended, queued session
// writes flushed.
void shut_down_services();

// Where the start-up's time goes: each step's end, timed from the start of the process
// (the kernel's record of it, so loading the program counts too), logged at debug once
// the first frame is on screen.
class StartupProfile {
 public:
  StartupProfile();
  // The step that ends now.
  void mark(std::string step);
  // Marks `step` and logs the profile, once; later calls do nothing.
  void finish(std::string step);
  // The steps so far, each with its end since the process started.
  std::vector<std::pair<std::string, std::chrono::milliseconds>> steps() const;

 private:
  mutable std::mutex mutex_;
  std::chrono::steady_clock::time_point process_start_;
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> marks_;
  bool finished_ = false;
};

// The program's start-up profile.
StartupProfile& startup_profile();

}  // namespace kelmora::workspace
