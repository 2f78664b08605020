#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kelmora/agent/pipeline/events.hpp"
#include "kelmora/agent/pipeline/tasks.hpp"
#include "kelmora/agent/pipeline/turn.hpp"
#include "kelmora/agent/tools/dispatcher.hpp"
#include "kelmora/agent/tools/services.hpp"
#include "kelmora_common/channel.hpp"
#include "kelmora_common/clock.hpp"
#include "settings/app_settings.hpp"

// What the agent controller needs of the backend, the tool dispatcher and the settings,
// behind one interface: the program wires the real ones, tests script a fake.
namespace kelmora::agent::controller {

class AgentServices {
 public:
  virtual ~AgentServices() = default;

  // Starts a turn's pipeline thread; its messages arrive on the receiver, and dropping
  // the receiver ends the thread at its next send.
  virtual kelmora_common::Receiver<pipeline::PipelineMsg> start_turn(
      pipeline::TurnRequest request) = 0;
  // Answers one tool call of a task. Blocking; called on the controller's own threads.
  virtual std::expected<void, pipeline::PipelineError> post_tool_result(const std::string& task_id,
                                                                        const std::string& call_id,
                                                                        const std::string& output,
                                                                        bool is_error) = 0;
  // Runs one tool call; blocking, on a thread whose current tool-call id and cancel
  // token are set (tools::ScopedToolCall), so edit diffs and cancels reach the tool.
  virtual tools::ToolOutcome execute_tool(const std::string& name, const std::string& arguments,
                                          const tools::AgentSessionId& session) = 0;
  // The agent settings in force, read at every tool call.
  virtual settings::AgentAutonomySettings autonomy() = 0;
  // Whether a command the command rule lets run unasked can run confined (the sandbox
  // execute_tool starts it in under tools::ScopedUnaskedCall); when not, it asks.
  virtual bool confines_commands() = 0;
  // Each starts a detached thread of its own and reports nothing back.
  virtual void consolidate_memories(std::string model, std::filesystem::path project_dir) = 0;
  virtual void extract_memories(std::string model, std::vector<pipeline::ChatMessage> history,
                                std::filesystem::path project_dir) = 0;
  // The clock of tool time-outs (tool threads wait on it).
  virtual kelmora_common::Clock& clock() = 0;
};

// The program's own: the pipeline over `backend`, the built-in tool dispatcher with the
// tools' services `tools`, the application settings snapshot and the memory endpoints of
// the backend client.
std::shared_ptr<AgentServices> make_default_services(pipeline::Services backend,
                                                     tools::ToolServices tools);

}  // namespace kelmora::agent::controller
