/*
 * Turns raw failure text into one of a fixed set of user sentences. The raw text is lower-cased
 * once and run through an ordered chain of substring tests in which the first hit wins, so narrow
 * cases stand before broad ones. Dates are cut from the untouched raw text and keep their
 * capitals. Text that matches no test gets a general sentence.
 */
#include "kelmora/agent/api/error_display.hpp"

#include <array>
#include <cstdint>
#include <initializer_list>

#include <utf8proc.h>

#include "kelmora/theme/unicode_case.hpp"
#include "kelmora_common/utf8.hpp"

namespace kelmora::agent::api {

namespace {

bool has(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

bool has_any(std::string_view haystack, std::initializer_list<std::string_view> needles) {
  for (auto n : needles) {
    if (has(haystack, n)) return true;
  }
  return false;
}

// Byte length of the white space at the start (forward) of `text`.
std::size_t leading_space(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const std::uint8_t*>(text.data() + at),
                              static_cast<utf8proc_ssize_t>(text.size() - at), &cp);
    // An ill-formed or cut-off sequence makes utf8proc_iterate return a negative length, which
    // ends the scan here. The length test also keeps `at` from moving backwards.
    if (n <= 0 || !kelmora_common::is_unicode_white_space(static_cast<char32_t>(cp))) break;
    at += static_cast<std::size_t>(n);
  }
  return at;
}

// Returns a view into the caller's bytes, so nothing is copied and the source must outlive the
// result.
std::string_view trim_unicode(std::string_view text) {
  text.remove_prefix(leading_space(text));
  for (;;) {
    // Walk back to the start of the last code point.
    std::size_t start = text.size();
    if (start == 0) break;
    // Bytes of the form 10xxxxxx continue a code point. For a no-break space, C2 A0, the walk
    // passes A0 and stops at C2, so the whole character is decoded and removed.
    do {
      --start;
    } while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80);
    std::int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const std::uint8_t*>(text.data() + start),
                              static_cast<utf8proc_ssize_t>(text.size() - start), &cp);
    if (n <= 0 || !kelmora_common::is_unicode_white_space(static_cast<char32_t>(cp))) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

std::string with_date(std::string sentence, std::string_view lead,
                      std::optional<std::string> date) {
  if (date) sentence += std::string(lead) + *date + ".";
  return sentence;
}

}  // namespace

std::string LlmCallError::message() const {
  switch (kind) {
    case Kind::NotApplicable:
      return "not applicable";
    case Kind::InvalidRequest:
      return "invalid request: " + text;
    case Kind::BackendUnavailable:
      return "backend unavailable: " + text;
    case Kind::RateLimited:
      return "rate limited";
    case Kind::Internal:
      // Internal shares the return below the switch, which also gives a value outside the
      // enumerators a text.
      break;
  }
  return "internal error: " + text;
}

std::string lower_unicode(std::string_view text) {
  return kelmora::theme::to_lower(text);
}

std::optional<std::string> text_after_marker(std::string_view text, std::string_view marker) {
  const auto at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  // Trimming comes before the full stops are removed, so "resets on June 1. " yields "June 1".
  // with_date adds its own full stop afterwards.
  std::string_view rest = trim_unicode(text.substr(at + marker.size()));
  while (rest.ends_with('.')) rest.remove_suffix(1);
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

// The needles are compared with lower-cased text and so must be written in lower case themselves.
std::string humanize_agent_error(std::string_view raw) {
  const std::string lower = lower_unicode(raw);
  if (has_any(lower, {"credit usage not enabled", "enable \"use my credits\""})) {
    return "You've hit your plan limit, but you have purchased credits. Turn on \"Use my "
           "credits\" in Settings to keep going.";
  }
  // Must stay ahead of the plain "monthly allowance" test, which the free plan's text would also
  // match.
  if (has(lower, "free monthly allowance") ||
      (has(lower, "free") && has(lower, "allowance") && has(lower, "resets on"))) {
    // The marker search is case-sensitive. Without a date the sentence simply ends after its first
    // part.
    auto date = text_after_marker(raw, "resets on ");
    if (!date) date = text_after_marker(raw, "reset on ");
    return with_date("You've used your free monthly allowance.", " It resets on ", date);
  }
  if (has(lower, "monthly allowance")) {
    return with_date("You've used your monthly allowance.", " It renews on ",
                     text_after_marker(raw, "renews on "));
  }
  if (has(lower, "insufficient") && has(lower, "credit")) {
    return "You're out of credits. Top up your balance to continue using the agent.";
  }
  if (has(lower, "too many requests") || (has(lower, "rate") && has(lower, "limit"))) {
    return "You're going a bit fast — please wait a moment and try again.";
  }
  if (has_any(lower, {"unauthorized", "authentication required", "invalid user"})) {
    return "Your session expired. Please sign in again.";
  }
  if (has_any(lower, {"provider returned", "api.anthropic", "api.openai", "/v1/messages",
                      "/v1/chat", "bad gateway", "502", "503"})) {
    return "The AI service had a temporary problem. Please try again in a moment.";
  }
  if (has_any(lower, {"timed out", "timeout", "deadline"})) {
    return "That took too long and timed out. Please try again.";
  }
  // Comes after the time-out test, so "connection timed out" is reported as a time-out and not as
  // a network failure.
  if (has_any(lower, {"network", "connection", "dial "})) {
    return "Couldn't reach the service. Check your connection and try again.";
  }
  return "Something went wrong. Please try again.";
}

}  // namespace kelmora::agent::api
