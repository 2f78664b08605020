#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kelmora/agent/pipeline/events.hpp"
#include "kelmora/agent/pipeline/tasks.hpp"
#include "kelmora_common/channel.hpp"
#include "kelmora_common/clock.hpp"

// One agent turn's backend work on a thread of its own: system prompt, compaction of an
// over-long history, task creation, and the task's event stream.
//
// The controller's side of a turn:
//   auto events = start_turn(services, std::move(request));   // the thread starts
//   events.try_recv() …                                       // PipelineMsg values
//   post_tool_result(*services, task_id, call_id, output, is_error);  // any thread
//   events = {};                                              // cancel: drop the receiver
// The thread notices the dropped receiver at its next send and ends.
namespace kelmora::agent::pipeline {

inline constexpr std::uint32_t kCompactionBreaker = 3;

// The system prompt as last built, shared with the controller for follow-up requests.
struct SystemPromptCache {
  std::mutex mutex;
  std::string text;
};

struct TurnRequest {
  std::vector<ChatMessage> history;  // the current user message last
  std::string model;
  std::string query;
  kelmora_common::Clock::Instant submitted_at{};
  std::move_only_function<std::string()> build_system_prompt;
  std::shared_ptr<SystemPromptCache> system_prompt_cache;
  // Failed compactions in a row; the controller keeps it for its conversation.
  std::shared_ptr<std::atomic<std::uint32_t>> compaction_failures;
  bool coordinator = false;
};

struct PipelineJob {
  kelmora_common::Sender<PipelineMsg> sender;
  TurnRequest request;
};

// The sum of content bytes over 3: a rough token count.
std::uint64_t estimate_tokens(const std::vector<ChatMessage>& history);
// 200000 for an empty model or one whose name contains "claude", else 100000.
std::uint64_t context_window(std::string_view model);
std::uint64_t compaction_threshold(std::uint64_t window);

// The thread body: consumes the job and returns when the turn is over.
void run_turn_pipeline(const Services& services, PipelineJob job);

// Starts the pipeline thread (detached) and hands back the turn's receiving end.
kelmora_common::Receiver<PipelineMsg> start_turn(Services services, TurnRequest request);

}  // namespace kelmora::agent::pipeline
