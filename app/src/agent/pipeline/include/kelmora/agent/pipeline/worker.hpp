#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kelmora/agent/pipeline/events.hpp"
#include "kelmora/agent/pipeline/tasks.hpp"
#include "kelmora_common/channel.hpp"

// A sub-agent worker of coordinator mode: one subtask as a backend task of its own,
// every tool call run locally, the answer text reported back.
namespace kelmora::agent::pipeline {

inline constexpr std::string_view kWorkerPrompt =
    "You are a Worker agent executing a subtask assigned by a Coordinator. You have full tool "
    "access. Complete the assigned task using available tools, then write a concise summary of "
    "what you did and any outcomes. Do NOT spawn additional sub-agents.";

struct WorkerResult {
  std::string text;
  bool is_error = false;
};

struct ToolRun {
  std::string output;
  bool is_error = false;
};

// A finished worker's report when nobody waited for it any more.
struct WorkerNotice {
  std::string task_id;  // the worker id
  std::string command;  // "worker: " + task
  std::string output;   // the report
  int exit_code = 0;
};

struct WorkerJob {
  kelmora_common::Sender<WorkerResult> result_sender;
  std::string model;
  std::string task;
  std::string worker_id;
  std::shared_ptr<std::atomic<bool>> finished;
  std::shared_ptr<std::atomic<bool>> cancelled;
  // Runs one tool call for the coordinator's session (name, JSON arguments).
  std::function<ToolRun(const std::string&, const std::string&)> run_tool;
  // Delivers a late report to the coordinator's session.
  std::function<void(WorkerNotice)> send_notice;
  // Removes the worker from the registry of running workers.
  std::function<void(const std::string&)> unregister;
  std::chrono::milliseconds silence_limit{std::chrono::seconds(120)};
};

// One worker's subtask, with whoever answers its tool calls.
struct WorkerTask {
  std::string model;
  std::string task;
  // Answers one agent.tool_call event of the task; may block, for instance while the
  // user decides on the call.
  std::function<ToolRun(const PipelineEvent&)> run_tool;
  std::chrono::milliseconds silence_limit{std::chrono::seconds(120)};
};

// Runs the subtask to its end on the calling thread: the answer text, or
// "Worker failed: " and why with is_error set.
WorkerResult run_worker_task(const Services& services, const WorkerTask& task);

// The thread body; consumes the job.
void run_subagent_worker(const Services& services, WorkerJob job);

}  // namespace kelmora::agent::pipeline
