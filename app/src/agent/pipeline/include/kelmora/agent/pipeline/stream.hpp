#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "kelmora/agent/pipeline/events.hpp"
#include "kelmora/agent/pipeline/tasks.hpp"
#include "kelmora_common/channel.hpp"

// Reading a task's server-sent event stream, resumed after drops from the last event id.
namespace kelmora::agent::pipeline {

inline constexpr int kMaxFruitlessAttempts = 5;

// The line-by-line state of one stream across its connections.
class StreamReader {
 public:
  enum class Step : std::uint8_t { Continue, Finished };

  explicit StreamReader(kelmora_common::Sender<PipelineMsg>& sender) : sender_(sender) {}

  // A new connection: the event type is forgotten and ids up to the current one are
  // replays of what was already delivered.
  void begin_attempt();
  // One line without its line break.
  Step line(std::string_view line);

  std::uint64_t last_event_id() const { return last_event_id_; }

 private:
  Step data(std::string_view payload);

  kelmora_common::Sender<PipelineMsg>& sender_;
  std::uint64_t last_event_id_ = 0;
  std::uint64_t resumed_from_ = 0;
  std::optional<std::uint64_t> pending_id_;
  std::string event_type_;
  // A tool call delivered again after a resume must not run twice.
  std::set<std::string> seen_tool_calls_;
};

// "+12" and "12" read; anything else (signs, letters, overflow) does not.
std::optional<std::uint64_t> parse_event_id(std::string_view text);

// Blocks until the stream is over: after "[DONE]", a done or error event, a refusal,
// too many fruitless reconnects, or the first send that finds the receiver gone.
void stream_task_events(const Services& services, std::string task_id,
                        kelmora_common::Sender<PipelineMsg> sender);

}  // namespace kelmora::agent::pipeline
