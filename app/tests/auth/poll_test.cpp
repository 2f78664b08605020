/*
 * Checks one poll of the desktop session address against a fake web origin: which replies yield
 * sign-in data, what is logged on failure, how long a silent server is waited for, and which
 * settings switch polling off. The poll returns its answer directly, so a test sets the route or
 * the variable first and then compares the result.
 */
#include "kelmora/auth/poll.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "fake_backend.hpp"
#include "kelmora_common/testing/log_capture.hpp"

namespace kelmora::auth {
namespace {

struct PollCase {
  int status;
  std::string_view body;
  std::optional<CallbackData> expected;
};

TEST(PollDesktopSession, Replies) {
  testing::FakeBackend web;
  ::unsetenv(kAuthPollVariable);
  // The state in each result comes from the argument, as no body holds one. A null or absent
  // user_id means no user, and an array is read by position. An empty, missing, repeated or
  // non-text token gives nothing, as does each status here other than 200.
  const PollCase cases[] = {
      {200, R"({"refresh_token": "rt-1", "user_id": "u1", "other": 1})",
       CallbackData{"rt-1", "state-1", "u1"}},
      {200, R"({"refresh_token": "rt-1", "user_id": null})", CallbackData{"rt-1", "state-1", {}}},
      {200, R"({"refresh_token": "rt-1"})", CallbackData{"rt-1", "state-1", {}}},
      {200, R"({"refresh_token": ""})", std::nullopt},
      {200, R"(["rt-1", "u1"])", CallbackData{"rt-1", "state-1", "u1"}},
      {200, R"("just text")", std::nullopt},
      {200, R"({"user_id": "u1"})", std::nullopt},
      {200, R"({"refresh_token": "a", "refresh_token": "b"})", std::nullopt},
      {200, R"({"refresh_token": 5})", std::nullopt},
      {204, "", std::nullopt},
      {404, "", std::nullopt},
      {302, "", std::nullopt},
      {500, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.body) + " " + std::to_string(c.status));
    // Registering the route again replaces the previous case's reply. Capturing `c` by reference
    // works because the poll finishes within the same pass.
    web.route("GET", "/auth/desktop/session", [&](const testing::Recorded&) {
      return testing::Reply{c.status, std::string(c.body)};
    });
    EXPECT_EQ(poll_desktop_session(web.origin(), "state-1"), c.expected);
  }
  EXPECT_EQ(web.requests("/auth/desktop/session").back().query_state, "state-1");
}

TEST(PollDesktopSession, FailuresAreQuietAndNeverNameTheState) {
  kelmora_common::testing::LogCapture logs;
  EXPECT_EQ(poll_desktop_session(testing::refused_origin(), "secret-state-1"), std::nullopt);
  testing::FakeBackend web;
  web.route("GET", "/auth/desktop/session", [](const testing::Recorded&) {
    return testing::Reply{503, ""};
  });
  EXPECT_EQ(poll_desktop_session(web.origin(), "secret-state-1"), std::nullopt);
  web.route("GET", "/auth/desktop/session", [](const testing::Recorded&) {
    return testing::Reply{200, "{"};
  });
  EXPECT_EQ(poll_desktop_session(web.origin(), "secret-state-1"), std::nullopt);
  // The refused connection and the 503 make the two; the cut-off JSON is counted apart. Polling
  // repeats, so failures stay at debug level.
  EXPECT_EQ(logs.count("auth poll unavailable (", "DEBUG"), 2);
  EXPECT_EQ(logs.count("auth poll JSON parse failed: Failed to read JSON: ", "DEBUG"), 1);
  EXPECT_EQ(logs.warnings(), 0);
  EXPECT_EQ(logs.all().find("secret-state-1"), std::string::npos);
}

TEST(PollDesktopSession, ANeverAnsweringServerIsCutOffByTheTimeOut) {
  testing::RawServer server(testing::RawServer::Mode::NeverAnswer);
  EXPECT_EQ(poll_desktop_session(server.origin(), "s", std::chrono::milliseconds(300)),
            std::nullopt);
  // One connection shows that the server was reached and that the time-out did not lead to a
  // retry.
  EXPECT_EQ(server.connections(), 1);
}

TEST(DesktopPollEnabled, Switch) {
  // Only "0" and "false" in any letter case switch polling off. The value is not trimmed, so " 0"
  // leaves it on, as do an empty value and an unset variable, written here as nullptr.
  const std::pair<const char*, bool> cases[] = {
      {nullptr, true}, {"0", false}, {"false", false}, {"FALSE", false}, {"FaLsE", false},
      {"no", true},    {" 0", true}, {"1", true},      {"", true},
  };
  for (const auto& [value, enabled] : cases) {
    if (value) {
      ::setenv(kAuthPollVariable, value, 1);
    } else {
      ::unsetenv(kAuthPollVariable);
    }
    EXPECT_EQ(desktop_poll_enabled(), enabled) << (value ? value : "(unset)");
  }
  testing::FakeBackend web;
  ::setenv(kAuthPollVariable, "0", 1);
  // The poll checks the switch itself, so a direct call sends no request either.
  EXPECT_EQ(poll_desktop_session(web.origin(), "s"), std::nullopt);
  EXPECT_EQ(web.count("/auth/desktop/session"), 0u);
  ::unsetenv(kAuthPollVariable);
}

}  // namespace
}  // namespace kelmora::auth
