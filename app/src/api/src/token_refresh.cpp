/*
 * Exchanges a refresh token for new tokens by posting a GraphQL mutation, and decodes the reply.
 * refresh_access_token sends the request and checks the status; decode_refresh_reply parses the
 * body and hands it down through decode_envelope, decode_payload and decode_user, each opening a
 * json::Record at its own place in the document. The first error met ends the work and comes back
 * as text that tells the stage it came from.
 */
#include "kelmora/api/token_refresh.hpp"

#include <limits>

#include "kelmora/api/http.hpp"
#include "kelmora/api/json_document.hpp"

namespace kelmora::api {
namespace {

using kelmora_common::Error;
using kelmora_common::Result;

// `pointer` must be the place of `value` within `doc`, since Record::open uses it to find repeated
// fields.
Result<GqlUser> decode_user(const json::Document& doc, const nlohmann::json& value,
                            std::string pointer) {
  auto r = json::Record::open(doc, value, std::move(pointer), "GqlUser",
                              {"id", "firstName", "lastName", "avatarUrl"});
  if (!r) return std::unexpected(r.error());
  GqlUser user;
  auto id = json::required_string(*r, "id");
  if (!id) return std::unexpected(id.error());
  user.id = std::move(*id);
  // The two arrays run in parallel: a name and its slot must keep the same index, or a value lands
  // in the wrong member.
  std::optional<std::string>* slots[] = {&user.first_name, &user.last_name, &user.avatar_url};
  const std::string_view names[] = {"firstName", "lastName", "avatarUrl"};
  for (int i = 0; i < 3; ++i) {
    auto v = json::optional_string(*r, names[i]);
    if (!v) return std::unexpected(v.error());
    *slots[i] = std::move(*v);
  }
  return user;
}

Result<std::uint32_t> decode_u32(const nlohmann::json* v, std::string_view field) {
  if (v == nullptr) return std::unexpected(Error("missing field `" + std::string(field) + "`"));
  // The parser stores non-negative integers as unsigned and negative ones as signed. 4294967295
  // passes here, while 4294967296 falls through to the "invalid value" message.
  if (v->is_number_unsigned() &&
      v->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(v->get<std::uint64_t>());
  }
  // is_number_integer holds for both kinds, hence the extra test. This branch takes non-negative
  // values stored as signed, which JSON text does not produce but a value built in code can.
  if (v->is_number_integer() && !v->is_number_unsigned() && v->get<std::int64_t>() >= 0 &&
      v->get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(v->get<std::int64_t>());
  }
  // Integers out of range are quoted in the message, for example -1. A float such as 3.0 goes on
  // to the type error, even though it is whole.
  if (v->is_number_integer()) {
    return std::unexpected(Error("invalid value: integer `" + v->dump() + "`, expected u32"));
  }
  return std::unexpected(json::invalid_type(*v, "u32"));
}

// Fields are checked in a fixed order, which decides the error reported when several are wrong.
// The result is filled only after each part has been decoded.
Result<Payload> decode_payload(const json::Document& doc, const nlohmann::json& value,
                               std::string pointer) {
  auto r = json::Record::open(doc, value, std::move(pointer), "Payload",
                              {"accessToken", "refreshToken", "expiresIn", "user"});
  if (!r) return std::unexpected(r.error());
  Payload p;
  auto access = json::required_string(*r, "accessToken");
  if (!access) return std::unexpected(access.error());
  auto refresh = json::required_string(*r, "refreshToken");
  if (!refresh) return std::unexpected(refresh.error());
  auto expires = decode_u32(r->get("expiresIn"), "expiresIn");
  if (!expires) return std::unexpected(expires.error());
  const nlohmann::json* user = r->get("user");
  if (user == nullptr) return std::unexpected(Error("missing field `user`"));
  // Passing the nested pointer on, here "/data/refreshToken/user" for a reply given as objects,
  // lets a repeated key inside the user be found.
  auto decoded_user = decode_user(doc, *user, r->pointer_of("user"));
  if (!decoded_user) return std::unexpected(decoded_user.error());
  p.access_token = std::move(*access);
  p.refresh_token = std::move(*refresh);
  p.expires_in = *expires;
  p.user = std::move(*decoded_user);
  return p;
}

// Both members are empty when their field is absent or null. The errors stay raw JSON, as they are
// only printed.
struct Envelope {
  std::optional<Payload> data;
  std::optional<nlohmann::json> errors;
};

Result<Envelope> decode_envelope(const json::Document& doc) {
  auto r = json::Record::open(doc, doc.value, "", "GqlResponse", {"data", "errors"});
  if (!r) return std::unexpected(r.error());
  Envelope env;
  if (const auto* errors = r->get("errors"); errors != nullptr && !errors->is_null()) {
    // A copy, so the envelope does not depend on the document staying alive.
    env.errors = *errors;
  }
  if (const auto* data = r->get("data"); data != nullptr && !data->is_null()) {
    auto d = json::Record::open(doc, *data, r->pointer_of("data"), "GqlData", {"refreshToken"});
    if (!d) return std::unexpected(d.error());
    const auto* payload = d->get("refreshToken");
    if (payload == nullptr) return std::unexpected(Error("missing field `refreshToken`"));
    auto p = decode_payload(doc, *payload, d->pointer_of("refreshToken"));
    if (!p) return std::unexpected(p.error());
    env.data = std::move(*p);
  }
  return env;
}

}  // namespace

const std::string_view kRefreshTokenMutation =
    "\n"
    "        mutation RefreshToken($token: String!) {\n"
    "            refreshToken(refreshToken: $token) {\n"
    "                accessToken\n"
    "                refreshToken\n"
    "                expiresIn\n"
    "                user { id firstName lastName avatarUrl }\n"
    "            }\n"
    "        }\n"
    "    ";

std::expected<Payload, std::string> decode_refresh_reply(std::string_view body) {
  auto doc = json::parse(body);
  // The message from parse already carries kReadPrefix; errors from decode_envelope do not, which
  // is why the prefix is added by hand further down.
  if (!doc) return std::unexpected("parse error: " + doc.error().message());
  auto env = decode_envelope(*doc);
  if (!env) {
    return std::unexpected("parse error: " + std::string(json::kReadPrefix) +
                           env.error().message());
  }
  // Errors are looked at before the data, so a reply with both is a failure.
  if (env->errors) return std::unexpected("GraphQL errors: " + env->errors->dump());
  if (!env->data) return std::unexpected(std::string("empty data"));
  return std::move(*env->data);
}

std::expected<Payload, std::string> refresh_access_token(std::string_view backend_origin,
                                                         std::string_view refresh_token) {
  // The token travels as a GraphQL variable, and dump escapes it, so no character in it can alter
  // the query text.
  const nlohmann::json body = {
      {"query", kRefreshTokenMutation},
      {"variables", {{"token", refresh_token}}},
  };
  http::Request request;
  request.method = "POST";
  while (backend_origin.ends_with('/')) backend_origin.remove_suffix(1);
  // With all trailing slashes stripped, an origin that ends in one or more still gives a single
  // slash before "query".
  request.url = std::string(backend_origin) + "/query";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = body.dump();
  request.timeout = kExchangeTimeout;
  request.carries_credentials = true;
  auto response = http::send(request);
  if (!response) return std::unexpected("network error: " + response.error().message);
  if (response->status >= 400) {
    return std::unexpected("network error: HTTP status " + std::to_string(response->status) +
                           " for url (" + request.url + ")");
  }
  // Other statuses than 200 stop here without their body being decoded: a 204 gives "HTTP 204",
  // while a 503 was already reported above as a network error.
  if (response->status != 200) return std::unexpected("HTTP " + std::to_string(response->status));
  return decode_refresh_reply(response->body);
}

}  // namespace kelmora::api
