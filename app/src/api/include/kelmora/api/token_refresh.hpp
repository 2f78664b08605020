#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

// The exchange of the long-lived refresh token for a short-lived access token: one
// GraphQL mutation on "/query", sent without a bearer token.
namespace kelmora::api {

inline constexpr std::chrono::seconds kExchangeTimeout{8};

extern const std::string_view kRefreshTokenMutation;

struct GqlUser {
  std::string id;
  std::optional<std::string> first_name;
  std::optional<std::string> last_name;
  std::optional<std::string> avatar_url;
};

struct Payload {
  std::string access_token;
  std::string refresh_token;
  std::uint32_t expires_in = 0;
  GqlUser user;
};

// The payload, or an error text ("network error: …", "HTTP <status>", "parse error: …",
// "GraphQL errors: …", "empty data"). Neither retries nor logs.
std::expected<Payload, std::string> refresh_access_token(std::string_view backend_origin,
                                                         std::string_view refresh_token);

// Decodes a reply body of the mutation (errors as for refresh_access_token after
// "parse error: ").
std::expected<Payload, std::string> decode_refresh_reply(std::string_view body);

}  // namespace kelmora::api
