#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// What a task stream delivers to the agent controller: its events, the in-band markers,
// and why a turn failed.
namespace kelmora::agent::pipeline {

enum class PipelineEventKind : std::uint8_t {
  Thinking,
  ToolCallStarted,
  ToolCall,
  ToolEnd,
  TextDelta,
  Done,
  Error,
};

// The kind a wire name ("agent.thinking", …, "agent.error") names, exactly.
std::optional<PipelineEventKind> kind_from_wire(std::string_view name);

struct PipelineEvent {
  PipelineEventKind kind = PipelineEventKind::TextDelta;
  std::optional<std::string> text;
  std::optional<std::string> tool_id;
  std::optional<std::string> tool_name;
  std::optional<std::string> tool_icon;
  std::optional<std::string> args_summary;
  std::optional<std::string> tool_args;
  std::optional<bool> requires_approval;
  std::optional<bool> server_executed;
  std::optional<std::string> result_summary;
  std::optional<std::int64_t> duration_ms;
  std::optional<std::int64_t> total_input_tokens;
  std::optional<std::int64_t> total_cached_input_tokens;
  std::optional<std::int64_t> total_output_tokens;
  std::optional<std::int32_t> rounds;
  std::optional<std::int64_t> context_tokens;
  std::optional<std::string> error;

  friend bool operator==(const PipelineEvent&, const PipelineEvent&) = default;
};

// One data line of the stream: exactly one JSON object; unknown members skipped,
// duplicates, wrong types and a missing or unknown kind refused.
std::expected<PipelineEvent, std::string> parse_pipeline_event(std::string_view line);

inline constexpr std::string_view kTaskIdMarker = "__task_id__";
inline constexpr std::string_view kPingMarker = "__ping__";

PipelineEvent task_id_marker(std::string_view task_id);
PipelineEvent ping_marker();
// The task id of a task-id marker, else nullopt.
std::optional<std::string_view> marker_task_id(const PipelineEvent& event);
bool is_ping_marker(const PipelineEvent& event);

struct PipelineError {
  enum class Kind : std::uint8_t {
    SignInRequired,
    InsufficientCredits,
    UsageLimit,
    Network,
    TimedOut,
    Parse,
    // No request could be made for how the models are configured (a missing key).
    Configuration,
  };
  Kind kind = Kind::Network;
  std::string detail;

  static PipelineError sign_in_required(std::string d) {
    return {Kind::SignInRequired, std::move(d)};
  }
  static PipelineError network(std::string d) { return {Kind::Network, std::move(d)}; }
  static PipelineError parse(std::string d) { return {Kind::Parse, std::move(d)}; }
  static PipelineError timed_out(std::string d) { return {Kind::TimedOut, std::move(d)}; }

  // "sign in required: …", the detail alone, "network error: …", "timed out: …",
  // "parse error: …".
  std::string message() const;

  friend bool operator==(const PipelineError&, const PipelineError&) = default;
};

// One message of a turn's channel.
using PipelineMsg = std::variant<PipelineEvent, PipelineError>;

}  // namespace kelmora::agent::pipeline
