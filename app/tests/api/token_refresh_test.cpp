/*
 * Pins down the refresh mutation's text, the decoding of replies and the HTTP request that carries
 * the token. The decoding tests hand bodies straight to the decoder; the request tests mostly go
 * through a fake backend, whose recorded requests they inspect or whose replies they script.
 * Decoder and request both give a payload or an error text, and the start of that text tells which
 * stage failed.
 */
#include "kelmora/api/token_refresh.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_backend.hpp"

namespace kelmora::api {
namespace {

constexpr std::string_view kUser = R"({"id": "u1"})";

// The payload goes in as raw JSON text, so a case can pass a broken or incomplete object.
std::string reply_with(std::string_view payload) {
  return R"({"data": {"refreshToken": )" + std::string(payload) + "}}";
}

TEST(RefreshMutation, IsTheExactDocument) {
  // Whitespace counts too: one space more or less in the indentation changes the size.
  EXPECT_EQ(kRefreshTokenMutation.size(), 267u);
  EXPECT_TRUE(
      kRefreshTokenMutation.starts_with("\n        mutation RefreshToken($token: String!) {"));
  EXPECT_TRUE(kRefreshTokenMutation.ends_with("}\n    "));
}

TEST(DecodeRefreshReply, ReadsThePayload) {
  auto p = decode_refresh_reply(reply_with(
      R"({"accessToken": "a", "refreshToken": "r", "expiresIn": 3600,
          "user": {"id": "u1", "firstName": "Ada", "lastName": null}, "extra": true})"));
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->access_token, "a");
  EXPECT_EQ(p->refresh_token, "r");
  EXPECT_EQ(p->expires_in, 3600u);
  EXPECT_EQ(p->user.id, "u1");
  EXPECT_EQ(p->user.first_name, "Ada");
  // A null field and an absent one (the avatar, next) both come out as nullopt; the unknown
  // "extra" is ignored.
  EXPECT_EQ(p->user.last_name, std::nullopt);
  EXPECT_EQ(p->user.avatar_url, std::nullopt);

  // Objects may also come as arrays with the fields by position: data holds one payload, which
  // holds access token, refresh token, lifetime and user, and the user starts with its id.
  auto arrays = decode_refresh_reply(R"({"data": [["a", "r", 5, ["u1", null, null, null]]]})");
  ASSERT_TRUE(arrays) << arrays.error();
  EXPECT_EQ(arrays->user.id, "u1");
}

TEST(DecodeRefreshReply, FailuresAndTheirTexts) {
  const std::string valid =
      R"({"accessToken": "a", "refreshToken": "r", "expiresIn": 60, "user": {"id": "u"}})";
  // An errors list fails the reply even when it is empty and the data is valid, while a null one
  // counts as absent. The lifetime must be a whole number that fits 32 bits: 3600.0 and -1 are
  // refused, and so is 4294967296, which is 2^32 and one above the largest value.
  const std::pair<std::string, std::string_view> cases[] = {
      {R"({"data": {"refreshToken": )" + valid + R"(}, "errors": []})", "GraphQL errors: []"},
      {R"({"data": null})", "empty data"},
      {"{}", "empty data"},
      {R"({"errors": [{"message": "refresh token revoked"}]})",
       R"(GraphQL errors: [{"message":"refresh token revoked"}])"},
      {R"({"errors": null})", "empty data"},
      {reply_with(R"({"accessToken": "a", "refreshToken": "r", "expiresIn": 60, "user": {}})"),
       "parse error: Failed to read JSON: missing field `id`"},
      {reply_with(R"({"accessToken": "a", "refreshToken": "r", "expiresIn": 3600.0, "user": )" +
                  std::string(kUser) + "}"),
       "parse error: Failed to read JSON: "},
      {reply_with(R"({"accessToken": "a", "refreshToken": "r", "expiresIn": -1, "user": )" +
                  std::string(kUser) + "}"),
       "parse error: Failed to read JSON: "},
      {reply_with(R"({"accessToken": "a", "refreshToken": "r", "expiresIn": 4294967296, "user": )" +
                  std::string(kUser) + "}"),
       "parse error: Failed to read JSON: "},
      {reply_with(R"({"accessToken": null, "refreshToken": "r", "expiresIn": 1, "user": )" +
                  std::string(kUser) + "}"),
       "parse error: Failed to read JSON: "},
      {R"({"data": null, "data": null})",
       "parse error: Failed to read JSON: duplicate field `data`"},
      {"not json", "parse error: Failed to read JSON: "},
      {R"({"data": [[]]})", "parse error: Failed to read JSON: invalid length 0"},
  };
  for (const auto& [body, expected] : cases) {
    auto r = decode_refresh_reply(body);
    ASSERT_FALSE(r) << body;
    EXPECT_TRUE(r.error().starts_with(expected)) << body << " -> " << r.error();
  }
}

TEST(RefreshAccessToken, SendsTheTokenAsAVariableWithoutAuthorisation) {
  testing::FakeBackend backend;
  backend.add_refresh_token("refresh-token-0001");
  auto p = refresh_access_token(backend.origin(), "refresh-token-0001");
  ASSERT_TRUE(p) << p.error();
  auto sent = backend.requests("/query");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].headers.contains("Authorization"));
  EXPECT_EQ(sent[0].headers["Content-Type"], "application/json");
  auto body = nlohmann::json::parse(sent[0].body);
  EXPECT_EQ(body["variables"], nlohmann::json({{"token", "refresh-token-0001"}}));
  EXPECT_EQ(body["query"], kRefreshTokenMutation);
  EXPECT_EQ(body["query"].get<std::string>().find("refresh-token-0001"), std::string::npos);
}

TEST(RefreshAccessToken, StatusesAndTransportFailures) {
  testing::FakeBackend backend;
  backend.route("POST", "/query", [](const testing::Recorded&) {
    return testing::Reply{401, "nope"};
  });
  auto unauthorised = refresh_access_token(backend.origin(), "t");
  ASSERT_FALSE(unauthorised);
  EXPECT_TRUE(unauthorised.error().starts_with("network error: ")) << unauthorised.error();
  EXPECT_NE(unauthorised.error().find("401"), std::string::npos);

  // Setting the route again replaces the 401 handler. A 204 is a success status without a payload,
  // so it is reported by its number and not as a network error.
  backend.route("POST", "/query", [](const testing::Recorded&) { return testing::Reply{204, ""}; });
  EXPECT_EQ(refresh_access_token(backend.origin(), "t").error(), "HTTP 204");

  auto refused = refresh_access_token(testing::refused_origin(), "t");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("network error: ")) << refused.error();
}

TEST(RefreshAccessToken, RefusesPlainHttpToAnotherHost) {
  // A name under .invalid never resolves, so the longer prefix is needed to tell a refusal from a
  // failed lookup, which would also be a network error.
  auto r = refresh_access_token("http://backend.example.invalid", "secret-refresh-token");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("network error: refusing to send credentials")) << r.error();
}

}  // namespace
}  // namespace kelmora::api
