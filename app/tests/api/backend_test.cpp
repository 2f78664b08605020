/*
 * Checks how the program chooses the servers it talks to and when it may send credentials to them.
 * Origin candidates are tried in order, and the tests look at both the chosen value and the number
 * of error lines logged on the way. Environment variables are shared by the whole process, so the
 * tests set or clear them first and clear them again at the end.
 */
#include "kelmora/api/backend.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "kelmora_common/testing/log_capture.hpp"

namespace kelmora::api {
namespace {

constexpr const char* kVar = "KELMORA_TEST_ORIGIN";
// The trailing slash is deliberate input: the expected results lack it, which shows that the
// default is trimmed like the other candidates.
constexpr std::string_view kDefault = "http://127.0.0.1:9999/";
constexpr std::string_view kBaked = "https://baked.example.com";

struct OriginCase {
  const char* env;  // nullptr: unset
  std::optional<std::string_view> baked;
  std::string_view expected;
  int errors;
};

TEST(ResolveOrigin, PrefersTheFirstDialableCandidate) {
  // Surrounding blanks and trailing slashes are cut off first, so " \t " and "///" end up empty
  // and count as unset, without a log line. Text that remains but cannot be dialled costs one
  // error. Bytes that are not UTF-8 are passed over silently. The host with \xC3\xA4 is split into
  // two literals because the following d would otherwise be read as part of the hex escape.
  const OriginCase cases[] = {
      {"  https://env.example.com/  ", kBaked, "https://env.example.com", 0},
      {"https://env.example.com///", kBaked, "https://env.example.com", 0},
      {"", kBaked, kBaked, 0},
      {" \t ", kBaked, kBaked, 0},
      {"///", kBaked, kBaked, 0},
      {"ftp://files.example.com", kBaked, kBaked, 1},
      {"https://bad host.example.com", kBaked, kBaked, 1},
      {"https://", kBaked, kBaked, 1},
      {"https:///path", kBaked, kBaked, 1},
      {"https://b\xC3\xA4"
       "d.example.com",
       kBaked, kBaked, 1},
      {"HTTPS://upper.example.com", kBaked, kBaked, 1},
      {nullptr, std::nullopt, "http://127.0.0.1:9999", 0},
      {"mangled", std::nullopt, "http://127.0.0.1:9999", 1},
      {"https://user@h.example.com:8443/p?q=1#f", kBaked, "https://user@h.example.com:8443/p?q=1#f",
       0},
      {"\xFF\xFE", kBaked, kBaked, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env ? c.env : "(unset)");
    // The variable keeps its value from one row to the next, so a row that wants it unset has to
    // remove it.
    if (c.env) {
      ::setenv(kVar, c.env, 1);
    } else {
      ::unsetenv(kVar);
    }
    // A new capture for each row, so the count below covers this row's lines alone.
    kelmora_common::testing::LogCapture logs;
    EXPECT_EQ(resolve_origin(kVar, c.baked, kDefault), c.expected);
    EXPECT_EQ(logs.count("[config] ignoring KELMORA_TEST_ORIGIN: ", "ERROR"), c.errors);
    if (c.errors > 0) {
      EXPECT_TRUE(
          logs.contains("is not a dialable http(s) URL (mangled paste?). Falling back to "
                        "http://127.0.0.1:9999/."))
          << logs.all();
    }
  }
  ::unsetenv(kVar);
}

TEST(ResolveOrigin, AnUndialableBakedValueFallsBackToTheDefault) {
  ::unsetenv(kVar);
  kelmora_common::testing::LogCapture logs;
  // The baked value passes through the same check as the variable: it is logged and skipped, and
  // the trimmed default is returned.
  EXPECT_EQ(resolve_origin(kVar, "not a url", kDefault), "http://127.0.0.1:9999");
  EXPECT_EQ(logs.count("[config] ignoring the value baked in at build time: \"not a url\" is not"),
            1);
}

// The settings' origin is the setting when it is dialable, else the build's origin; the
// web origin's environment variable never takes part.
TEST(SettingsWebOrigin, TheSettingOrTheBuildsOriginNeverTheEnvironment) {
  ::setenv(kWebOriginVariable, "https://env.example.com", 1);
  // Taken while the environment variable is set, so the next check can show that the variable had
  // no influence. It is also the expected answer for the rows that fall back.
  const std::string built = settings_web_origin(std::nullopt);
  EXPECT_NE(built, "https://env.example.com");
  EXPECT_TRUE(is_dialable_http_url(built)) << built;
  struct Case {
    std::optional<std::string_view> setting;
    std::string expected;  // empty: the build's origin
    int errors;
  };
  // A missing or empty setting falls back without a log line, while text that is no http(s) URL
  // falls back with one error, a javascript: address included.
  const Case cases[] = {
      {"https://site.example.com/", "https://site.example.com", 0},
      {"  http://127.0.0.1:4000  ", "http://127.0.0.1:4000", 0},
      {std::nullopt, "", 0},
      {"", "", 0},
      {"mangled", "", 1},
      {"javascript:alert(1)", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.setting.value_or("(unset)")));
    kelmora_common::testing::LogCapture logs;
    EXPECT_EQ(settings_web_origin(c.setting), c.expected.empty() ? built : c.expected);
    EXPECT_EQ(logs.count("[config] ignoring the web_origin setting: ", "ERROR"), c.errors);
  }
  ::unsetenv(kWebOriginVariable);
}

TEST(LoginUrl, JoinsOriginPathAndState) {
  EXPECT_EQ(login_url("https://w.example.com", "0b0e1c1e-0000-4000-8000-000000000000"),
            "https://w.example.com/login/desktop?scheme=kelmora&state="
            "0b0e1c1e-0000-4000-8000-000000000000");
}

TEST(MaySendCredentials, OnlyHttpsOrThisMachine) {
  const std::pair<std::string_view, bool> cases[] = {
      {"https://api.example.com/query", true},
      {"http://127.0.0.1:8080/query", true},
      {"http://127.1.2.3/x", true},
      {"http://localhost:3000", true},
      {"http://LOCALHOST/x", true},
      {"http://[::1]:8080/x", true},
      {"http://user@127.0.0.1/x", true},
      {"http://api.example.com/query", false},
      {"http://127.0.0.1.example.com/", false},
      {"http://127.0.0.1@evil.example.com/", false},
      {"ftp://127.0.0.1/", false},
  };
  for (const auto& [url, allowed] : cases) {
    EXPECT_EQ(may_send_credentials(url), allowed) << url;
  }
}

}  // namespace
}  // namespace kelmora::api
