#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelmora::agent::tools {

// The 16-byte id (a UUID) of the conversation a tool call belongs to.
struct AgentSessionId {
  std::array<std::uint8_t, 16> bytes{};
  friend bool operator==(const AgentSessionId&, const AgentSessionId&) = default;
  static AgentSessionId random();
};

struct AgentSessionIdHash {
  std::size_t operator()(const AgentSessionId& id) const noexcept;
};

// What every tool answers: a text for the model and whether it is a failure.
struct ToolOutcome {
  std::string output;
  bool is_error = false;
  static ToolOutcome ok(std::string text) { return {std::move(text), false}; }
  static ToolOutcome error(std::string text) { return {std::move(text), true}; }
  friend bool operator==(const ToolOutcome&, const ToolOutcome&) = default;
};

// Cancellation shared between the caller of a tool call and the handler running it.
class CancelToken {
 public:
  CancelToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  explicit CancelToken(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  void cancel() const { flag_->store(true); }
  bool cancelled() const { return flag_->load(); }
  const std::shared_ptr<std::atomic<bool>>& flag() const { return flag_; }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

struct ToolServices;

// Runs one tool call on the calling thread: parses the arguments, logs the call,
// routes it by name and returns the outcome. Never aborts on bad input. The tools that
// reach beyond the machine's files (MCP, sign-in, skills, sub-agents, the code index) use
// what `services` holds and nothing else.
ToolOutcome execute_local_tool(std::string_view name, std::string_view arguments,
                               const AgentSessionId& session, const ToolServices& services);

// The id of the tool call the running thread executes, if any.
std::optional<std::string> current_tool_call_id();
// The session the dispatcher made current on this thread (all zero when none).
AgentSessionId current_session();
// The cancel token of the call running on this thread (never cancelled when none).
CancelToken current_cancel_token();

// Sets the tool-call id and cancel token of the calling thread for its lifetime.
class ScopedToolCall {
 public:
  ScopedToolCall(std::optional<std::string> tool_call_id, CancelToken cancel);
  ~ScopedToolCall();
  ScopedToolCall(const ScopedToolCall&) = delete;
  ScopedToolCall& operator=(const ScopedToolCall&) = delete;

 private:
  std::optional<std::string> saved_id_;
  CancelToken saved_cancel_;
};

// Largest tool output handed to the model; longer texts are cut with a marker.
inline constexpr std::size_t kMaxToolOutputBytes = 262'144;

}  // namespace kelmora::agent::tools
