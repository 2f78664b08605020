#include <gtest/gtest.h>

#include "kelmora/agent/api/error_display.hpp"

namespace kelmora::agent::api {
namespace {

constexpr const char* kPurchased =
    "You've hit your plan limit, but you have purchased credits. Turn on \"Use my credits\" in "
    "Settings to keep going.";
constexpr const char* kOutOfCredits =
    "You're out of credits. Top up your balance to continue using the agent.";
constexpr const char* kTooFast = "You're going a bit fast — please wait a moment and try again.";
constexpr const char* kSession = "Your session expired. Please sign in again.";
constexpr const char* kService =
    "The AI service had a temporary problem. Please try again in a moment.";
constexpr const char* kTimeout = "That took too long and timed out. Please try again.";
constexpr const char* kNetwork = "Couldn't reach the service. Check your connection and try again.";
constexpr const char* kGeneric = "Something went wrong. Please try again.";

TEST(HumanizeAgentErrorTest, RulesInOrder) {
  struct Case {
    std::string raw;
    std::string sentence;
  } cases[] = {
      {"CREDIT USAGE NOT ENABLED for org", kPurchased},
      {"please enable \"Use my credits\"", kPurchased},
      {"Your free allowance is used; resets on March 3..",
       "You've used your free monthly allowance. It resets on March 3."},
      {"free monthly allowance used, Resets on May 1", "You've used your free monthly allowance."},
      {"free monthly allowance used, reset on June 2",
       "You've used your free monthly allowance. It resets on June 2."},
      {"monthly allowance reached, renews on April 9. Upgrade now.",
       "You've used your monthly allowance. It renews on April 9. Upgrade now."},
      {"monthly allowance reached, resets on April 9", "You've used your monthly allowance."},
      {"Insufficient balance of credit", kOutOfCredits},
      {"Too Many Requests", kTooFast},
      {"rate limited", kTooFast},
      {"unauthorized and rate limit", kTooFast},
      {"401 Unauthorized", kSession},
      {"invalid user token", kSession},
      {"provider returned error", kService},
      {"POST https://api.anthropic.com/v1/messages failed", kService},
      {"upstream 503", kService},
      {"context deadline exceeded", kTimeout},
      {"request timed out", kTimeout},
      {"dial tcp 1.2.3.4", kNetwork},
      {"network error: refused", kNetwork},
      {"backend unavailable: Sign in required to perform self-healing diagnostics", kGeneric},
      {"", kGeneric},
  };
  for (const auto& c : cases) EXPECT_EQ(humanize_agent_error(c.raw), c.sentence) << c.raw;
}

TEST(TextAfterMarkerTest, TrimsWhiteSpaceAndFinalFullStops) {
  EXPECT_EQ(text_after_marker("resets on \u00a0 May 5 . ..", "resets on "), "May 5 . ");
  EXPECT_EQ(text_after_marker("resets on  ...", "resets on "), std::nullopt);
  EXPECT_EQ(text_after_marker("no marker", "resets on "), std::nullopt);
  EXPECT_EQ(text_after_marker("a: x a: y", "a: "), "x a: y");
}

TEST(LlmCallErrorTest, DisplayTexts) {
  EXPECT_EQ(LlmCallError::not_applicable().message(), "not applicable");
  EXPECT_EQ((LlmCallError{LlmCallError::Kind::InvalidRequest, "x"}).message(),
            "invalid request: x");
  EXPECT_EQ(LlmCallError::backend_unavailable("x").message(), "backend unavailable: x");
  EXPECT_EQ((LlmCallError{LlmCallError::Kind::RateLimited, ""}).message(), "rate limited");
  EXPECT_EQ(LlmCallError::internal("x").message(), "internal error: x");
  EXPECT_EQ(humanize_agent_error(LlmCallError::backend_unavailable("network error: x").message()),
            kNetwork);
}

TEST(LowerUnicodeTest, LowersWithTheFullCaseMapping) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"ÄÖÜ ÉCOLE", "äöü école"},
      // A dotted capital I becomes two characters, so "LİMİT" does not read as "limit".
      {"LİMİT", "li\u0307mi\u0307t"},
      // A capital sigma ends a word as a final sigma, through trailing punctuation too.
      {"ΟΔΟΣ", "οδος"},
      {"ΟΔΟΣ. ΣΑ", "οδος. σα"},
      {"Σ", "σ"},
      {"ΑΣ'Β", "ασ'β"},
      {"ΑΣ'", "ας'"},
  };
  for (const auto& [text, lower] : cases) EXPECT_EQ(lower_unicode(text), lower) << text;
}

}  // namespace
}  // namespace kelmora::agent::api
