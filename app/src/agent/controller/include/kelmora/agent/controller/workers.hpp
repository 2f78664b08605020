#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "kelmora/agent/pipeline/worker.hpp"
#include "kelmora/agent/tools/services.hpp"

// Sub-agent workers that answer their tool calls through the gates of the conversation
// that spawned them: its mode, its permission lists, the step limit and the user's
// approval, which the conversation asks for like any other.
namespace kelmora::agent::controller {

// Workers one conversation may run at once; a further spawn fails at once.
inline constexpr std::size_t kMaxWorkersPerConversation = 4;

// Runs one worker's backend task to its end (the program's runs pipeline::run_worker_task).
using WorkerTaskRunner = std::function<pipeline::WorkerResult(const pipeline::WorkerTask&)>;

// The runner the spawn tool hands its workers to (tools::ToolServices::workers).
std::shared_ptr<tools::WorkerRunner> make_gated_worker_runner(WorkerTaskRunner run_task);

}  // namespace kelmora::agent::controller
