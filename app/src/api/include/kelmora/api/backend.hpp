#pragma once

#include <optional>
#include <string>
#include <string_view>

// The two origins of the hosted service: the backend (REST, GraphQL, task streams) and
// the web origin (browser sign-in page, desktop sign-in poll).
namespace kelmora::api {

inline constexpr const char* kWebOriginVariable = "KELMORA_WEB_ORIGIN";
inline constexpr const char* kBackendUrlVariable = "KELMORA_BACKEND_URL";
inline constexpr std::string_view kLocalWebOrigin = "http://127.0.0.1:3000";
inline constexpr std::string_view kLocalBackendUrl = "http://127.0.0.1:8080";
inline constexpr std::string_view kUrlScheme = "kelmora";

// Resolved once per process, on first use.
std::string web_origin();
std::string backend_url();

// The first usable candidate of the environment variable and the build-time value,
// else the local default; trailing "/" removed.
std::string resolve_origin(const char* env_var, std::optional<std::string_view> build_value,
                           std::string_view local_default);

// The origin of the pages the settings window opens (the account dashboard, the privacy
// policy, the documentation): the `web_origin` setting when it is dialable, else the
// build-time value, else the local default, as `resolve_origin` cleans them. No
// environment variable takes part, so nothing outside the settings sends those pages
// elsewhere.
std::string settings_web_origin(std::optional<std::string_view> setting);

// "http(s)://" followed by a non-empty ASCII authority without blanks or controls.
bool is_dialable_http_url(std::string_view text);

// The browser sign-in page for `state` (a UUID, inserted as it is).
std::string login_url(std::string_view web_origin, std::string_view state);

// Tokens travel only over https, or plain http to this machine.
bool may_send_credentials(std::string_view url);

}  // namespace kelmora::api
