#include "kelmora/agent/pipeline/events.hpp"

#include <array>
#include <limits>

#include <nlohmann/json.hpp>

#include "kelmora_common/strict_json.hpp"

namespace kelmora::agent::pipeline {

namespace {

constexpr std::array<std::string_view, 7> kWireNames{"agent.thinking",   "agent.tool_call_started",
                                                     "agent.tool_call",  "agent.tool_end",
                                                     "agent.text_delta", "agent.done",
                                                     "agent.error"};

using Json = nlohmann::json;
using Fail = std::unexpected<std::string>;

std::string wrong_type(std::string_view member, std::string_view expected, const Json& value) {
  return "invalid type for `" + std::string(member) + "`: " + value.type_name() + ", expected " +
         std::string(expected);
}

std::expected<void, std::string> read_string(std::string_view member, const Json& value,
                                             std::optional<std::string>& out) {
  if (value.is_null()) return {};
  if (!value.is_string()) return Fail(wrong_type(member, "a string", value));
  out = value.get<std::string>();
  return {};
}

std::expected<void, std::string> read_bool(std::string_view member, const Json& value,
                                           std::optional<bool>& out) {
  if (value.is_null()) return {};
  if (!value.is_boolean()) return Fail(wrong_type(member, "a boolean", value));
  out = value.get<bool>();
  return {};
}

template <typename Int>
std::expected<void, std::string> read_int(std::string_view member, const Json& value,
                                          std::optional<Int>& out) {
  if (value.is_null()) return {};
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
      return Fail("invalid value for `" + std::string(member) + "`: out of range");
    }
    out = static_cast<Int>(v);
    return {};
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v < std::numeric_limits<Int>::min() || v > std::numeric_limits<Int>::max()) {
      return Fail("invalid value for `" + std::string(member) + "`: out of range");
    }
    out = static_cast<Int>(v);
    return {};
  }
  return Fail(wrong_type(member, "an integer", value));
}

std::expected<PipelineEventKind, std::string> read_kind(const Json& value) {
  const Json* name = &value;
  // The one-member object form of an enumerated value: {"agent.done": null}.
  if (value.is_object() && value.size() == 1) name = nullptr;
  std::string text;
  if (name && name->is_string()) {
    text = name->get<std::string>();
  } else if (!name) {
    // A kind carries no data, so its one member holds null.
    if (!value.begin().value().is_null()) {
      return Fail("invalid type for `kind`: " + std::string(value.begin().value().type_name()) +
                  ", expected unit");
    }
    text = value.begin().key();
  } else {
    return Fail(wrong_type("kind", "a string", value));
  }
  if (auto kind = kind_from_wire(text)) return *kind;
  return Fail("unknown variant `" + text + "`, expected one of `agent.thinking`, " +
              "`agent.tool_call_started`, `agent.tool_call`, `agent.tool_end`, " +
              "`agent.text_delta`, `agent.done`, `agent.error`");
}

}  // namespace

std::optional<PipelineEventKind> kind_from_wire(std::string_view name) {
  for (std::size_t i = 0; i < kWireNames.size(); ++i) {
    if (kWireNames[i] == name) return static_cast<PipelineEventKind>(i);
  }
  return std::nullopt;
}

std::expected<PipelineEvent, std::string> parse_pipeline_event(std::string_view line) {
  auto parsed = kelmora_common::parse_strict_json(line);
  if (!parsed) return Fail(parsed.error().message());
  const Json& object = *parsed;
  if (!object.is_object()) return Fail(wrong_type("event", "an object", object));

  PipelineEvent event;
  bool has_kind = false;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& key = it.key();
    const Json& v = it.value();
    std::expected<void, std::string> ok;
    if (key == "kind") {
      auto kind = read_kind(v);
      if (!kind) return Fail(kind.error());
      event.kind = *kind;
      has_kind = true;
    } else if (key == "text") {
      ok = read_string(key, v, event.text);
    } else if (key == "tool_id") {
      ok = read_string(key, v, event.tool_id);
    } else if (key == "tool_name") {
      ok = read_string(key, v, event.tool_name);
    } else if (key == "tool_icon") {
      ok = read_string(key, v, event.tool_icon);
    } else if (key == "args_summary") {
      ok = read_string(key, v, event.args_summary);
    } else if (key == "tool_args") {
      ok = read_string(key, v, event.tool_args);
    } else if (key == "requires_approval") {
      ok = read_bool(key, v, event.requires_approval);
    } else if (key == "server_executed") {
      ok = read_bool(key, v, event.server_executed);
    } else if (key == "result_summary") {
      ok = read_string(key, v, event.result_summary);
    } else if (key == "duration_ms") {
      ok = read_int(key, v, event.duration_ms);
    } else if (key == "total_input_tokens") {
      ok = read_int(key, v, event.total_input_tokens);
    } else if (key == "total_cached_input_tokens") {
      ok = read_int(key, v, event.total_cached_input_tokens);
    } else if (key == "total_output_tokens") {
      ok = read_int(key, v, event.total_output_tokens);
    } else if (key == "rounds") {
      ok = read_int(key, v, event.rounds);
    } else if (key == "context_tokens") {
      ok = read_int(key, v, event.context_tokens);
    } else if (key == "error") {
      ok = read_string(key, v, event.error);
    }
    if (!ok) return Fail(ok.error());
  }
  if (!has_kind) return Fail("missing field `kind`");
  return event;
}

PipelineEvent task_id_marker(std::string_view task_id) {
  PipelineEvent event;
  event.error = std::string(kTaskIdMarker) + std::string(task_id);
  return event;
}

PipelineEvent ping_marker() {
  PipelineEvent event;
  event.error = std::string(kPingMarker);
  return event;
}

std::optional<std::string_view> marker_task_id(const PipelineEvent& event) {
  if (event.kind != PipelineEventKind::TextDelta || !event.error) return std::nullopt;
  std::string_view text = *event.error;
  if (!text.starts_with(kTaskIdMarker)) return std::nullopt;
  return text.substr(kTaskIdMarker.size());
}

bool is_ping_marker(const PipelineEvent& event) {
  return event.kind == PipelineEventKind::TextDelta && event.error == kPingMarker;
}

std::string PipelineError::message() const {
  switch (kind) {
    case Kind::SignInRequired:
      return "sign in required: " + detail;
    case Kind::Network:
      return "network error: " + detail;
    case Kind::TimedOut:
      return "timed out: " + detail;
    case Kind::Parse:
      return "parse error: " + detail;
    case Kind::InsufficientCredits:
    case Kind::UsageLimit:
    case Kind::Configuration:
      break;
  }
  return detail;
}

}  // namespace kelmora::agent::pipeline
