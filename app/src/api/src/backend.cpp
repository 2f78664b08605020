/*
 * Works out which web and backend origins the application talks to, and judges whether a URL may
 * carry credentials. Resolution runs through an ordered list of candidates, from an override to
 * the build value, and first_dialable takes the first that passes is_dialable_http_url, or else
 * the local default. web_origin and backend_url keep their first answer for the life of the
 * process, while settings_web_origin resolves afresh on each call.
 */
#include "kelmora/api/backend.hpp"

#include <mutex>
#include <span>
#include <utility>

#include "kelmora/api/text.hpp"
#include "kelmora_common/log.hpp"

namespace kelmora::api {
namespace {

constexpr std::string_view kBackendLog = "kelmora::api::backend";

std::optional<std::string_view> build_value(const char* baked) {
  std::string_view value(baked);
  if (value.empty()) return std::nullopt;
  return value;
}

std::string_view strip_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// The authority of an http(s) URL: after the scheme, up to the first "/", "?" or "#".
std::optional<std::string_view> http_authority(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("https://")) {
    rest = url.substr(8);
  } else if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else {
    return std::nullopt;
  }
  return rest.substr(0, rest.find_first_of("/?#"));
}

}  // namespace

// Looks only at the scheme, in lower case, and the authority; the path is not checked. Bytes from
// 0x80 up are refused, so an international host name must come in its ASCII form.
bool is_dialable_http_url(std::string_view text) {
  auto authority = http_authority(text);
  if (!authority || authority->empty()) return false;
  for (unsigned char c : *authority) {
    if (c >= 0x80 || c < 0x20 || c == 0x7F || c == ' ') return false;
  }
  return true;
}

namespace {

using Candidate = std::pair<std::string_view, std::optional<std::string_view>>;

// The first dialable candidate, trimmed and without trailing "/", else the local default;
// each one passed over is logged under its label.
std::string first_dialable(std::span<const Candidate> candidates, std::string_view local_default) {
  for (const auto& [label, value] : candidates) {
    if (!value) continue;
    auto cleaned = strip_trailing_slashes(api::text::trim(*value));
    if (cleaned.empty()) continue;
    if (is_dialable_http_url(cleaned)) return std::string(cleaned);
    kelmora_common::log_error(
        kBackendLog,
        "[config] ignoring {}: {} is not a dialable http(s) URL (mangled paste?). Falling back "
        "to {}.",
        label, api::text::quoted(cleaned), local_default);
  }
  return std::string(strip_trailing_slashes(local_default));
}

}  // namespace

std::string resolve_origin(const char* env_var, std::optional<std::string_view> build_value,
                           std::string_view local_default) {
  // The candidates only view this string, so it has to stay alive until first_dialable has made
  // its copy.
  const auto env = api::text::env_utf8(env_var);
  const Candidate candidates[] = {
      {env_var, env ? std::optional<std::string_view>(*env) : std::nullopt},
      {"the value baked in at build time", build_value},
  };
  return first_dialable(candidates, local_default);
}

std::string settings_web_origin(std::optional<std::string_view> setting) {
  const Candidate candidates[] = {
      {"the web_origin setting", setting},
      {"the value baked in at build time", build_value(KELMORA_BUILD_WEB_ORIGIN)},
  };
  return first_dialable(candidates, kLocalWebOrigin);
}

std::string web_origin() {
  static const std::string origin =
      resolve_origin(kWebOriginVariable, build_value(KELMORA_BUILD_WEB_ORIGIN), kLocalWebOrigin);
  return origin;
}

std::string backend_url() {
  static const std::string origin =
      resolve_origin(kBackendUrlVariable, build_value(KELMORA_BUILD_BACKEND_URL), kLocalBackendUrl);
  return origin;
}

std::string login_url(std::string_view origin, std::string_view state) {
  std::string url(origin);
  url += "/login/desktop?scheme=";
  url += kUrlScheme;
  url += "&state=";
  url += state;
  return url;
}

bool may_send_credentials(std::string_view url) {
  if (url.starts_with("https://")) return true;
  auto authority = http_authority(url);
  if (!authority) return false;
  // User info may itself hold a colon, so it is cut off before the port: "user:pw@localhost:8080"
  // gives "localhost:8080" and then "localhost".
  auto host = authority->substr(
      authority->rfind('@') == std::string_view::npos ? 0 : authority->rfind('@') + 1);
  if (host.starts_with('[')) {
    // The colons of an IPv6 address are not port separators, so the bracketed part is kept whole.
    // With no closing bracket, npos + 1 wraps to 0, which leaves an empty host that is refused.
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  const auto lower = api::text::ascii_lower(host);
  if (lower == "localhost" || lower == "[::1]") return true;
  // 127.0.0.0/8 in dotted-quad form.
  if (!lower.starts_with("127.")) return false;
  int dots = 0;
  for (char c : lower) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

}  // namespace kelmora::api
