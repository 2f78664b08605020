#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "kelmora/agent/pipeline/events.hpp"
#include "kelmora/agent/pipeline/tasks.hpp"

// A sub-agent worker of coordinator mode: one subtask as a backend task of its own,
// every tool call run locally, the answer text reported back.
namespace kelmora::agent::pipeline {

inline constexpr std::string_view kWorkerPrompt =
    "You are a Worker agent executing a subtask assigned by a Coordinator. You have full tool "
    "access. Complete the assigned task using available tools, then write a concise summary of "
    "what you did and any outcomes. Do NOT spawn additional sub-agents.";

// A finished subtask: its answer text, or why it failed.
struct WorkerResult {
  std::string text;
  bool is_error = false;
};

struct ToolRun {
  std::string output;
  bool is_error = false;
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

}  // namespace kelmora::agent::pipeline
