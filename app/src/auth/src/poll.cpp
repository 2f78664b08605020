#include "kelmora/auth/poll.hpp"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "kelmora/api/backend.hpp"
#include "kelmora/api/http.hpp"
#include "kelmora/api/json_document.hpp"
#include "kelmora/api/text.hpp"
#include "kelmora_common/log.hpp"

namespace kelmora::auth {
namespace {

constexpr std::string_view kPollLog = "kelmora::auth::poll";
constexpr std::string_view kPollPath = "/auth/desktop/session";

struct PollResponse {
  std::string refresh_token;
  std::optional<std::string> user_id;
};

kelmora_common::Result<PollResponse> decode(std::string_view body) {
  auto doc = api::json::parse(body);
  if (!doc) return std::unexpected(doc.error());
  auto fail = [](const kelmora_common::Error& e) {
    return std::unexpected(
        kelmora_common::Error(std::string(api::json::kReadPrefix) + e.message()));
  };
  auto r =
      api::json::Record::open(*doc, doc->value, "", "PollResponse", {"refresh_token", "user_id"});
  if (!r) return fail(r.error());
  auto token = api::json::required_string(*r, "refresh_token");
  if (!token) return fail(token.error());
  auto user = api::json::optional_string(*r, "user_id");
  if (!user) return fail(user.error());
  return PollResponse{std::move(*token), std::move(*user)};
}

}  // namespace

bool desktop_poll_enabled() {
  const char* value = std::getenv(kAuthPollVariable);
  if (value == nullptr) return true;
  const std::string_view v(value);
  return v != "0" && api::text::ascii_lower(v) != "false";
}

std::optional<CallbackData> poll_desktop_session(std::string_view web_origin,
                                                 std::string_view state,
                                                 std::chrono::milliseconds timeout) {
  if (!desktop_poll_enabled()) return std::nullopt;
  const std::string endpoint = std::string(web_origin) + std::string(kPollPath);
  api::http::Request request;
  request.url = endpoint + "?state=" + std::string(state);
  request.timeout = timeout;
  auto response = api::http::send(request);
  // Logs name the endpoint without the state: whoever holds it can collect the session.
  if (!response) {
    kelmora_common::log_debug(kPollLog, "auth poll unavailable ({}): {}", endpoint,
                              response.error().message);
    return std::nullopt;
  }
  const long status = response->status;
  if (status == 200) {
    auto reply = decode(response->body);
    if (!reply) {
      kelmora_common::log_debug(kPollLog, "auth poll JSON parse failed: {}",
                                reply.error().message());
      return std::nullopt;
    }
    if (reply->refresh_token.empty()) return std::nullopt;
    return CallbackData{std::move(reply->refresh_token), std::string(state),
                        std::move(reply->user_id)};
  }
  if (status == 204 || status == 404) return std::nullopt;
  if (status < 400) {
    kelmora_common::log_debug(kPollLog, "auth poll unexpected status {} for {}", status, endpoint);
  } else {
    kelmora_common::log_debug(kPollLog, "auth poll unavailable ({}): HTTP status {}", endpoint,
                              status);
  }
  return std::nullopt;
}

std::optional<CallbackData> poll_desktop_session(std::string_view state) {
  return poll_desktop_session(api::web_origin(), state);
}

}  // namespace kelmora::auth
