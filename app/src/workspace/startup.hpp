#pragma once

#include <functional>
#include <string>

#include "kelmora_index/settings.hpp"
#include "settings/app_settings.hpp"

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
  std::function<void()> register_uri_scheme;
  std::function<void()> init_persistence;
  std::function<void()> start_correction_bridge;
  std::function<void()> connect_mcp_servers;  // blocking, run through `spawn`
  std::function<void()> apply_typography;
  std::function<void()> apply_index_settings;
  std::function<void()> check_for_update;  // blocking, run through `spawn`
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

// Before the process ends: no learner left waiting, MCP servers ended, queued session
// writes flushed.
void shut_down_services();

}  // namespace kelmora::workspace
