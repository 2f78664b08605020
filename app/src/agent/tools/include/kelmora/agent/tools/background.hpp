#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelmora/agent/tools/dispatcher.hpp"
#include "kelmora_common/channel.hpp"

namespace kelmora::agent::tools {

// The end of a backgrounded command or worker, for the conversation that started it.
struct BackgroundCompletion {
  std::string task_id;
  std::string label;
  std::string output;
  std::optional<std::int32_t> exit_code;
  friend bool operator==(const BackgroundCompletion&, const BackgroundCompletion&) = default;
};

// One row of the terminal view's list of running background work.
struct BackgroundItem {
  std::string id;
  std::string label;
  std::optional<std::string> last_line;
  std::uint64_t elapsed_secs = 0;
  bool backgrounded = false;
};

// A controller registers its channel (32 items) when it is created; listeners whose
// receiver is gone are dropped then.
kelmora_common::Receiver<BackgroundCompletion> register_completion_listener(
    const AgentSessionId& session);
void rekey_completion_listener(const AgentSessionId& old_id, const AgentSessionId& new_id);
void deliver_completion(const AgentSessionId& session, const BackgroundCompletion& completion);

enum class KillResult { Killed, NotFound, Failed };
// Cancels a worker or stops a running task's whole process group.
KillResult kill_task(const std::string& id);

// Running tasks and workers, optionally of one session only, the longest-running first.
std::vector<BackgroundItem> background_items(const std::optional<AgentSessionId>& session);

}  // namespace kelmora::agent::tools
