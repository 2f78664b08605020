#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kelmora/agent/attachments/block_context.hpp"
#include "kelmora/agent/tools/edit_diff.hpp"
#include "kelmora/agent/tools/records.hpp"
#include "kelmora_common/clock.hpp"
#include "kelmora_common/error.hpp"
#include "kelmora_persistence/records.hpp"

// The agent blocks of a conversation and their one JSON form: the form the session
// database keeps in `kind_json` and the form the block list is exported in.
namespace kelmora::agent::controller {

using Uuid = kelmora_persistence::Uuid;
using Instant = kelmora_common::Clock::Instant;
using kelmora_common::Result;
using tools::DiffLine;
using tools::DiffLineKind;
using tools::EditDiff;
using tools::FileDiff;
using tools::QuestionItem;
using tools::QuestionOption;
using tools::QuestionStatus;

enum class ApprovalStatus : std::uint8_t { Pending, Approved, ApprovedAlways, Rejected };
enum class PlanStatus : std::uint8_t { Pending, Approved, Refining };
enum class ToolStepStatus : std::uint8_t { Running, Done, Error };
enum class ErrorKind : std::uint8_t { Auth, InsufficientCredits, Network, Busy, Internal };

// A command block attached to a query, and a file or image attached to it: the same
// records the attachments keep.
using attachments::AttachedBlock;
using attachments::BlockContextSnapshot;
using attachments::UserBlockAttachment;

struct AgentBlock;

struct UserQuery {
  std::string text;
  std::vector<AttachedBlock> attached_blocks;
  std::vector<UserBlockAttachment> attachments;
  std::optional<std::string> checkpoint;  // "msg-<id>" once the turn saved a file
  friend bool operator==(const UserQuery&, const UserQuery&) = default;
};
struct AgentMessage {
  std::string text;
  bool is_streaming = false;
  friend bool operator==(const AgentMessage&, const AgentMessage&) = default;
};
struct SystemNote {
  std::string text;
  friend bool operator==(const SystemNote&, const SystemNote&) = default;
};
struct ApprovalRequest {
  Uuid action_id;
  std::string command;
  std::string reason;
  ApprovalStatus status = ApprovalStatus::Pending;
  friend bool operator==(const ApprovalRequest&, const ApprovalRequest&) = default;
};
struct UserQuestion {
  Uuid action_id;
  std::vector<QuestionItem> questions;
  std::uint64_t current = 0;
  std::vector<std::vector<std::string>> answers;
  QuestionStatus status = QuestionStatus::Pending;
  friend bool operator==(const UserQuestion&, const UserQuestion&) = default;
};
struct ActionResult {
  Uuid action_id;
  std::string command;
  std::optional<std::int32_t> exit_code;
  std::string output_preview;
  friend bool operator==(const ActionResult&, const ActionResult&) = default;
};
struct ToolStep {
  std::string tool_id;
  std::string name;
  std::string icon;
  std::string args_summary;
  ToolStepStatus status = ToolStepStatus::Running;
  std::optional<std::string> result_summary;
  std::optional<std::int64_t> duration_ms;
  bool expanded = false;
  std::optional<EditDiff> diff;
  friend bool operator==(const ToolStep&, const ToolStep&) = default;
};
struct ThinkingStep {
  std::string content;
  bool complete = false;
  bool expanded = false;
  friend bool operator==(const ThinkingStep&, const ThinkingStep&) = default;
};
struct PlanReview {
  Uuid plan_id;
  std::string content;
  PlanStatus status = PlanStatus::Pending;
  friend bool operator==(const PlanReview&, const PlanReview&) = default;
};
struct QueuedMessage {
  Uuid queue_id;
  std::string text;
  friend bool operator==(const QueuedMessage&, const QueuedMessage&) = default;
};
struct Loading {
  std::string message;
  friend bool operator==(const Loading&, const Loading&) = default;
};
// Written as the variant "Error".
struct ErrorBlock {
  std::string message;
  ErrorKind kind = ErrorKind::Internal;
  friend bool operator==(const ErrorBlock&, const ErrorBlock&) = default;
};
struct Empty {
  friend bool operator==(const Empty&, const Empty&) = default;
};
struct ActivityGroup {
  std::vector<AgentBlock> blocks;
  bool expanded = false;
  friend bool operator==(const ActivityGroup&, const ActivityGroup&);
};
struct TurnGroup {
  std::vector<AgentBlock> children;
  bool expanded = true;
  std::int64_t started_at_ms = 0;
  std::optional<std::int64_t> duration_ms;  // absent while the turn runs
  std::optional<std::string> status_note;
  friend bool operator==(const TurnGroup&, const TurnGroup&);
};

using AgentBlockKind =
    std::variant<UserQuery, AgentMessage, SystemNote, ApprovalRequest, UserQuestion, ActionResult,
                 ToolStep, ThinkingStep, PlanReview, QueuedMessage, Loading, ErrorBlock, Empty,
                 ActivityGroup, TurnGroup>;

struct AgentBlock {
  std::uint64_t id = 0;
  Uuid conversation_id;
  std::int64_t created_at_unix_ms = 0;
  AgentBlockKind kind;
  Instant created_instant{};  // never written

  // Equal records; the monotonic reading is not part of the record.
  friend bool operator==(const AgentBlock& a, const AgentBlock& b) {
    return a.id == b.id && a.conversation_id == b.conversation_id &&
           a.created_at_unix_ms == b.created_at_unix_ms && a.kind == b.kind;
  }
};

// Wall-clock milliseconds since 1970, 0 before it.
std::int64_t unix_ms(kelmora_common::Clock::WallTime time);

// The variant name of a kind ("UserQuery", ..., "TurnGroup").
std::string_view kind_name(const AgentBlockKind& kind);

// Compact JSON text with members in declaration order. Fails only for a path that is
// not valid UTF-8.
// Nested blocks are written whole.
Result<std::string> kind_to_json_text(const AgentBlockKind& kind);
// The same members as a value tree (members sorted by name).
Result<nlohmann::json> block_to_json_value(const AgentBlock& block);

// Strict readers: unknown members are skipped, repeated, mistyped or missing required
// members fail; the text reader also refuses trailing text and nesting of 128 levels.
// The block lists inside groups are read leniently (read_nested_blocks). `clock` gives
// the times of blocks read whole and of the stand-ins for unreadable list elements.
Result<AgentBlockKind> kind_from_json_text(
    std::string_view text, const kelmora_common::Clock& clock = kelmora_common::real_clock());
Result<AgentBlockKind> kind_from_json_value(
    const nlohmann::json& value, const kelmora_common::Clock& clock = kelmora_common::real_clock());
Result<AgentBlock> block_from_json_value(
    const nlohmann::json& value, const kelmora_common::Clock& clock = kelmora_common::real_clock());
// One block per element, in order; an unreadable element becomes an Empty block whose
// id is its position. Fails only when `value` is not an array.
Result<std::vector<AgentBlock>> read_nested_blocks(
    const nlohmann::json& value, const kelmora_common::Clock& clock = kelmora_common::real_clock());

// The title a stored conversation is listed under, from the kind text of its first
// block: the request text on one line, at most 60 characters and "…", else
// "Conversation".
std::string conversation_title(const std::optional<std::string_view>& kind_json);

}  // namespace kelmora::agent::controller
