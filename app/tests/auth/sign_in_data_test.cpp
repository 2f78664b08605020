/*
 * Checks how sign-in data is found and read: picking a link or token out of clipboard text or
 * HTML, splitting a URL, and turning the result into a bare token or callback data. Extraction and
 * parsing are tested apart and differ in strictness: an http link can be extracted, yet an http
 * callback is refused by the parser. Most cases sit in tables, with the input text as the trace
 * that names a failing row.
 */
#include "kelmora/auth/sign_in_data.hpp"

#include <gtest/gtest.h>

#include "kelmora/auth/url.hpp"

namespace kelmora::auth {
namespace {

constexpr std::string_view kToken40 = "abcdefghijabcdefghijabcdefghijabcdefghij";

// A row without an expected value must fail with exactly `error`; for the other rows `error` is
// not looked at.
struct ParseCase {
  std::string_view input;
  std::optional<SignInData> expected;
  std::string_view error;
};

TEST(ParseSignInData, Table) {
  // A bare token is trimmed and needs 16 characters: 15 are refused, and so is text with a space
  // inside. A callback needs both a token and a state. The scheme ignores letter case, but the
  // host of a kelmora link does not. With a repeated parameter the first value counts, even when
  // it is empty. '+' and %20 both decode to a space, and an empty user_id counts as none.
  const ParseCase cases[] = {
      {"   \n\t", std::nullopt, "empty sign-in data"},
      {"abcdefghijklmno", std::nullopt, "paste a refresh token or full callback URL"},
      {"abcdefghijklmnop", RefreshTokenData{"abcdefghijklmnop"}, ""},
      {"  abcdefghijklmnop\n", RefreshTokenData{"abcdefghijklmnop"}, ""},
      {"abcdefghij klmnopqrs", std::nullopt, "paste a refresh token or full callback URL"},
      {"kelmora://auth/callback?refresh_token=r1&state=s1&user_id=u1",
       CallbackData{"r1", "s1", "u1"}, ""},
      {"KELMORA://auth/callback?refresh_token=r1&state=s1", CallbackData{"r1", "s1", {}}, ""},
      {"kelmora://auth/callback?refresh_token=r1&state=s1&user_id=", CallbackData{"r1", "s1", {}},
       ""},
      {"kelmora://auth/callback?state=s1", std::nullopt, "unrecognized sign-in URL"},
      {"kelmora://auth/callback?refresh_token=r1", std::nullopt, "unrecognized sign-in URL"},
      {"kelmora://auth/other?refresh_token=r1&state=s1", std::nullopt, "unrecognized sign-in URL"},
      {"kelmora://elsewhere/auth/callback?refresh_token=r1&state=s1", CallbackData{"r1", "s1", {}},
       ""},
      {"kelmora://AUTH/callback?refresh_token=r1&state=s1", std::nullopt,
       "unrecognized sign-in URL"},
      {"https://app.example.com/desktop/callback?refresh_token=r1&state=s1",
       CallbackData{"r1", "s1", {}}, ""},
      {"https://APP.example.com:443/a/./b/../callback?refresh_token=r1&state=s1#x",
       CallbackData{"r1", "s1", {}}, ""},
      {"http://app.example.com/callback?refresh_token=r1&state=s1", std::nullopt,
       "unrecognized sign-in URL"},
      {"https://app.example.com/callback/more?refresh_token=r1&state=s1", std::nullopt,
       "unrecognized sign-in URL"},
      {"kelmora://auth/callback?refresh_token=first&refresh_token=second&state=s1",
       CallbackData{"first", "s1", {}}, ""},
      {"kelmora://auth/callback?refresh_token=&refresh_token=second&state=s1", std::nullopt,
       "unrecognized sign-in URL"},
      {"kelmora://auth/callback?refresh_token=a+b%20c&state=s%2F1&user_id=x%26y",
       CallbackData{"a b c", "s/1", "x&y"}, ""},
      {"not a url but://something", std::nullopt, "unrecognized sign-in URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    auto r = parse_sign_in_data(c.input);
    if (c.expected) {
      // Asserted before the value is read, since reading a missing one is undefined; the error
      // branch guards error() in the same way. A failed assertion ends the whole table.
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, *c.expected);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(Url, SplitsSpecialAndOtherSchemes) {
  // Scheme and host are lowered, and the user part, default port and fragment dropped. %2e%2E
  // counts as "..", which removes /a, and the backslash acts as a slash, leaving /b/c. The custom
  // scheme below keeps its host's letter case.
  auto https = url::parse("HTTPS://User:pw@Example.COM:443/a/%2e%2E/b\\c?x=1#f");
  ASSERT_TRUE(https);
  EXPECT_EQ(https->scheme, "https");
  EXPECT_EQ(https->host, "example.com");
  EXPECT_EQ(https->port, std::nullopt);
  EXPECT_EQ(https->path, "/b/c");
  EXPECT_EQ(https->query, "x=1");
  auto custom = url::parse("kelmora://Auth/x/../callback");
  ASSERT_TRUE(custom);
  EXPECT_EQ(custom->host, "Auth");
  EXPECT_EQ(custom->path, "/callback");
  // 99999 is above the highest port, 65535; the next two lack a host and a scheme.
  EXPECT_FALSE(url::parse("https://host:99999/"));
  EXPECT_FALSE(url::parse("https:///"));
  EXPECT_FALSE(url::parse("://x"));
}

struct ExtractCase {
  std::string_view text;
  std::optional<std::string_view> expected;
};

TEST(ExtractSignInText, Table) {
  // Both strings are named variables because the table holds views into them, which temporaries
  // would leave dangling.
  const std::string quoted = "\"" + std::string(kToken40) + "\"";
  const std::string lines = "Your token:\n  '" + std::string(kToken40) + "'  \nthanks";
  // A kelmora link wins over an https link that stands before it. Brackets, quotes and a no-break
  // space end a link. A token may stand on a line of its own among others, with its quotes
  // removed.
  const ExtractCase cases[] = {
      {"see <kelmora://auth/callback?refresh_token=r&state=s> now",
       "kelmora://auth/callback?refresh_token=r&state=s"},
      {"https://w.example.com/x then kelmora://auth/callback?a=1", "kelmora://auth/callback?a=1"},
      {"open https://w.example.com/callback?a=1\u00A0please", "https://w.example.com/callback?a=1"},
      {"go to 'http://h.example.com/p'", "http://h.example.com/p"},
      {quoted, kToken40},
      {lines, kToken40},
      {"short", std::nullopt},
      {"   ", std::nullopt},
      {"two words here", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    auto r = extract_sign_in_text(c.text);
    if (c.expected) {
      EXPECT_EQ(r, std::string(*c.expected));
    } else {
      EXPECT_EQ(r, std::nullopt);
    }
  }
}

TEST(ClipboardSignInText, PlainTextFirstThenLinksThenHtmlText) {
  const std::string link = "kelmora://auth/callback?refresh_token=r&state=s";
  // Plain text wins even though the HTML holds a link of its own.
  EXPECT_EQ(clipboard_sign_in_text({"  " + link + "  ", "<a href=\"https://x.example.com\">"}),
            link);
  EXPECT_EQ(clipboard_sign_in_text({"", "<a href=\"" + link + "\">Open Kelmora</a>"}), link);
  EXPECT_EQ(clipboard_sign_in_text({"", "<a href='" + link + "'>Open</a>"}), link);
  // With no link to find, the token shows up once the tags are removed.
  EXPECT_EQ(clipboard_sign_in_text({"", "<p><b>" + std::string(kToken40) + "</b></p>"}),
            std::string(kToken40));
  // An unclosed double-quoted href skips the apostrophe form as well.
  EXPECT_EQ(clipboard_sign_in_text({"", "<b href=\"unclosed> <i href='" + link + "'>"}),
            std::nullopt);
  EXPECT_EQ(clipboard_sign_in_text({"", std::nullopt}), std::nullopt);
  EXPECT_EQ(clipboard_sign_in_text({"", "<p>nothing</p>"}), std::nullopt);
}

TEST(ClipboardHtmlToText, TagsEntitiesAndWhiteSpace) {
  // Tags turn into spaces and runs of white space shrink to one, so the leading <p> leaves a space
  // that is not trimmed. Entities are decoded after tags are removed; otherwise "&lt;c&gt;" would
  // become a tag and vanish.
  EXPECT_EQ(clipboard_html_to_text("<p>a&amp;b</p>\n\n<i>&lt;c&gt;</i>&nbsp;&quot;d&#39;"),
            " a&b <c> \"d'");
  EXPECT_EQ(clipboard_html_to_text("plain   text\n here"), "plain text here");
}

}  // namespace
}  // namespace kelmora::auth
