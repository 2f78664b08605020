#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kelmora/agent/tools/background.hpp"
#include "kelmora_common/process.hpp"

namespace kelmora::agent::tools::detail {

// The shell for the agent's commands and its arguments before the command text.
struct ShellChoice {
  std::string program;
  std::vector<std::string> flags;
};
ShellChoice choose_shell();
// The environment the agent's children get on top of the program's own.
std::vector<std::pair<std::string, std::optional<std::string>>> agent_command_env();

// Sub-agent workers, kept by the sub-agent tool and cancelled through kill_task.
bool cancel_worker(const std::string& id);
// How long spawn_subagent waits for a worker (10 s; tests shorten it).
void set_worker_wait_for_testing(std::chrono::milliseconds wait);
std::vector<BackgroundItem> worker_items(const std::optional<AgentSessionId>& session);

}  // namespace kelmora::agent::tools::detail
