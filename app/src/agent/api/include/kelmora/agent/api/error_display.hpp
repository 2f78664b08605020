#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

// The short sentences users see for backend and model failures, and the error of
// one-shot model calls.
namespace kelmora::agent::api {

struct LlmCallError {
  enum class Kind : std::uint8_t {
    NotApplicable,
    InvalidRequest,
    BackendUnavailable,
    RateLimited,
    Internal
  };
  Kind kind = Kind::Internal;
  std::string text;  // InvalidRequest, BackendUnavailable and Internal only

  static LlmCallError not_applicable() { return {Kind::NotApplicable, {}}; }
  static LlmCallError backend_unavailable(std::string t) {
    return {Kind::BackendUnavailable, std::move(t)};
  }
  static LlmCallError internal(std::string t) { return {Kind::Internal, std::move(t)}; }

  // "not applicable", "invalid request: …", "backend unavailable: …", "rate limited",
  // "internal error: …".
  std::string message() const;
  friend bool operator==(const LlmCallError&, const LlmCallError&) = default;
};

// One of the fixed user sentences for a raw error text (with a date where one is given).
std::string humanize_agent_error(std::string_view raw);

// What follows the first `marker`, trimmed and without final full stops; nullopt when
// the marker is missing or nothing is left.
std::optional<std::string> text_after_marker(std::string_view text, std::string_view marker);

// Full Unicode lower case of UTF-8 text (ill-formed bytes become U+FFFD).
std::string lower_unicode(std::string_view text);

}  // namespace kelmora::agent::api
