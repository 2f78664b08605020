/*
 * Pins down which account replies the decoder accepts, which members it fills with defaults and
 * which faults make it reject the reply. The tests start from one complete reply, change a copy of
 * it and decode the result.
 */
#include "kelmora/api/account_data.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kelmora::api {
namespace {

using nlohmann::json;

// Parses anew on each call, so a test can edit its copy without touching another's. The paid
// amounts agree with each other: 50000 less 1250 used leaves 48750.
json valid() {
  return json::parse(R"({
    "user": {"id": "u1", "email": "ada@example.com", "first_name": "Ada", "last_name": "L",
             "display_name": "Ada L", "avatar_url": "https://a.example.com/p.png",
             "created_at": 1700000000, "tier": "pro"},
    "usage": {"paid": {"is_paid": true, "cap_mc": 50000, "used_mc": 1250, "balance_mc": 48750,
                       "resets_at": 1800000000},
              "free": {"cap_mc": 1000, "used_mc": 10, "resets_at": 0},
              "deposit_balance_mc": 25000, "allow_credit_usage": true},
    "models": [{"id": "m1", "name": "Model One", "provider": "p", "context_window": 128000,
                "is_active": true},
               {"id": "m2", "name": "Two", "provider": "q", "context_window": 8000,
                "is_active": false}]
  })");
}

TEST(AccountData, DecodesEveryMemberInOrder) {
  auto d = decode_account_data(valid());
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->user.email, "ada@example.com");
  EXPECT_EQ(d->user.created_at, 1700000000);
  EXPECT_TRUE(d->usage.paid.is_paid);
  EXPECT_EQ(d->usage.paid.balance_mc, 48750);
  EXPECT_EQ(d->usage.free.used_mc, 10);
  EXPECT_EQ(d->usage.deposit_balance_mc, 25000);
  EXPECT_TRUE(d->usage.allow_credit_usage);
  EXPECT_EQ(d->user.tier, "pro");
  ASSERT_EQ(d->models.size(), 2u);
  EXPECT_EQ(d->models[0].id, "m1");
  EXPECT_EQ(d->models[1].context_window, 8000);
  EXPECT_FALSE(d->models[1].is_active);
}

TEST(AccountData, DefaultsAndIgnoredMembers) {
  auto j = valid();
  // An empty usage object is accepted and its members take defaults, whereas a reply with no usage
  // member at all is rejected further down.
  j["usage"] = json::object();
  j["user"].erase("avatar_url");
  j["models"] = json::array();
  j["models"].push_back(valid()["models"][0]);
  j["models"][0]["new_member"] = "x";
  j["surprise"] = 1;
  // Comes after usage was emptied, so cap_mc is the one member present. The negative cap is passed
  // on as it stands, and is_paid falls back to false.
  j["usage"]["paid"] = {{"cap_mc", -5}};
  auto d = decode_account_data(j);
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->user.avatar_url, "");
  EXPECT_FALSE(d->usage.paid.is_paid);
  EXPECT_EQ(d->usage.paid.cap_mc, -5);
  EXPECT_EQ(d->usage.free, FreeUsage{});
  EXPECT_EQ(d->usage.deposit_balance_mc, 0);
  EXPECT_FALSE(d->usage.allow_credit_usage);
  ASSERT_EQ(d->models.size(), 1u);

  auto empty_models = valid();
  empty_models["models"] = json::array();
  // An empty list of models is a valid reply. A missing list, or an object in its place, is not.
  ASSERT_TRUE(decode_account_data(empty_models));
  EXPECT_TRUE(decode_account_data(empty_models)->models.empty());
}

TEST(AccountData, OneBrokenRuleRejectsTheWholeReply) {
  // Some cases sit close to accepted input. An absent avatar_url is fine but a null one is not.
  // 128000.0 is a whole number, yet JSON holds it as floating point. 9223372036854775808 is one
  // more than a signed 64-bit integer can hold.
  const std::pair<std::string_view, std::function<void(json&)>> cases[] = {
      {"no usage", [](json& j) { j.erase("usage"); }},
      {"no models", [](json& j) { j.erase("models"); }},
      {"no user", [](json& j) { j.erase("user"); }},
      {"null avatar", [](json& j) { j["user"]["avatar_url"] = nullptr; }},
      {"no email", [](json& j) { j["user"].erase("email"); }},
      {"model without is_active", [](json& j) { j["models"][1].erase("is_active"); }},
      {"fractional window", [](json& j) { j["models"][0]["context_window"] = 128000.0; }},
      {"cap of 2^63", [](json& j) { j["usage"]["paid"]["cap_mc"] = 9223372036854775808ull; }},
      {"string amount", [](json& j) { j["usage"]["deposit_balance_mc"] = "5"; }},
      {"paid not an object", [](json& j) { j["usage"]["paid"] = 1; }},
      {"models not a list", [](json& j) { j["models"] = json::object(); }},
      {"not an object", [](json& j) { j = json::array(); }},
      {"created_at as text", [](json& j) { j["user"]["created_at"] = "1"; }},
  };
  for (const auto& [name, mutate] : cases) {
    // Each case edits a new copy, so a rejection comes from that one edit and not from an earlier
    // case.
    auto j = valid();
    mutate(j);
    EXPECT_FALSE(decode_account_data(j)) << name;
  }
  EXPECT_FALSE(decode_account_data(json::object()));
}

}  // namespace
}  // namespace kelmora::api
