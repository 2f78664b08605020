/*
 * Runs a subtask to its end on the calling thread and returns its answer or a failure text.
 * run_worker_task creates the task with no history, then follow starts a reader thread and takes
 * its messages from a channel, running tool calls and posting their results between waits.
 */
#include "kelmora/agent/pipeline/worker.hpp"

#include <fmt/format.h>

#include "kelmora/agent/pipeline/stream.hpp"
#include "kelmora_common/channel.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/thread.hpp"

namespace kelmora::agent::pipeline {

namespace {

constexpr std::string_view kWorkerLog = "kelmora::agent::pipeline::stream";

// The answer text, or why the subtask failed.
std::expected<std::string, PipelineError> follow(const Services& services, const WorkerTask& job,
                                                 const std::string& task_id) {
  auto [sender, receiver] = kelmora_common::make_channel<PipelineMsg>();
  auto reader = kelmora_common::spawn_thread("agent-wstream",
                                             [services, task_id, s = std::move(sender)]() mutable {
                                               stream_task_events(services, task_id, std::move(s));
                                             });
  // The reader holds its own copies of the services and task id, so follow can return early
  // without waiting for it.
  reader.detach();

  std::string answer;
  for (;;) {
    // The limit covers one wait, not the whole subtask, and the time spent in a tool does not
    // count towards it.
    auto msg = receiver.recv_for(job.silence_limit);
    if (!msg) {
      // An empty result means either a closed channel or a timeout. A closed one ends the subtask
      // with the text gathered so far, even without a Done event.
      if (receiver.is_closed()) return answer;
      return std::unexpected(PipelineError::timed_out(fmt::format(
          "worker stream went silent for {}s (no events or keepalives) — backend connection lost",
          std::chrono::duration_cast<std::chrono::seconds>(job.silence_limit).count())));
    }
    if (auto* failed = std::get_if<PipelineError>(&*msg))
      return std::unexpected(std::move(*failed));
    auto& event = std::get<PipelineEvent>(*msg);
    switch (event.kind) {
      case PipelineEventKind::ToolCall: {
        const std::string call_id = event.tool_id.value_or("");
        // A missing runner still produces an error result, so the backend gets a reply to its
        // call.
        ToolRun run = job.run_tool
                          ? job.run_tool(event)
                          : ToolRun{"no tool runner for " + event.tool_name.value_or(""), true};
        if (auto posted = post_tool_result(*services, task_id, call_id, run.output, run.is_error);
            !posted) {
          kelmora_common::log_warn(kWorkerLog, "[subagent] post_tool_result {}: {}", call_id,
                                   posted.error().message());
        }
        break;
      }
      case PipelineEventKind::TextDelta:
        // A marker carries a task id, which must not end up in the answer.
        if (marker_task_id(event)) break;
        if (event.text) answer += *event.text;
        break;
      case PipelineEventKind::Done:
        return answer;
      case PipelineEventKind::Error:
        return std::unexpected(PipelineError::network(event.error.value_or("subtask error")));
      case PipelineEventKind::Thinking:
      case PipelineEventKind::ToolCallStarted:
      case PipelineEventKind::ToolEnd:
        break;
    }
  }
}

}  // namespace

WorkerResult run_worker_task(const Services& services, const WorkerTask& task) {
  std::expected<std::string, PipelineError> outcome =
      create_task(*services, task.model, kWorkerPrompt, task.task, {}, "worker");
  // On success the task id in outcome is replaced by the answer or by the error from following it.
  if (outcome) outcome = follow(services, task, *outcome);
  if (!outcome) return WorkerResult{"Worker failed: " + outcome.error().message(), true};
  return WorkerResult{std::move(*outcome), false};
}

}  // namespace kelmora::agent::pipeline
