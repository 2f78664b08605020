/*
 * Checks the text formats of the updater: version numbers, the release manifest and the pending
 * marker. Version parsing forgives a v in front and a suffix behind, while the plain check takes
 * only digits separated by single dots. Neither implies the other: v0.1.6 parses but is not plain,
 * and 1 is plain but does not parse. The JSON tests cover which oddities are skipped and which are
 * refused.
 */
#include "kelmora/autoupdate/records.hpp"

#include <gtest/gtest.h>

#include "kelmora/autoupdate/version.hpp"

namespace kelmora::autoupdate {
namespace {

TEST(ParseVersion, ReadsThreeNumbersAndIgnoresSuffixes) {
  // Two numbers are enough and a missing third counts as 0, so 0.2 becomes 0.2.0, but 0.1. fails
  // because its third part is there and empty. 18446744073709551616 is one more than an unsigned
  // 64-bit number can hold.
  struct Case {
    const char* text;
    std::optional<Version> version;
  } cases[] = {
      {"0.1.6", Version{0, 1, 6}},
      {"v0.1.6", Version{0, 1, 6}},
      {"vv0.1.6", Version{0, 1, 6}},
      {" 0.1.5\n", Version{0, 1, 5}},
      {"\u00a00.1.5\u3000", Version{0, 1, 5}},
      {"0.1.5-beta", Version{0, 1, 5}},
      {"0.2", Version{0, 2, 0}},
      {"+1.+2.3", Version{1, 2, 3}},
      {"1.2.3.4", Version{1, 2, 3}},
      {"1", std::nullopt},
      {"0.1.x", std::nullopt},
      {"0.1.", std::nullopt},
      {"V1.2.3", std::nullopt},
      {".1.2", std::nullopt},
      {"18446744073709551616.0.0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.version) << c.text;
  EXPECT_GT(*parse_version("v0.1.6"), *parse_version("0.1.5"));
  // The suffix plays no part in comparing, so a beta ranks equal to its release, not below it.
  EXPECT_EQ(*parse_version("0.1.5-beta"), *parse_version("0.1.5"));
  // Numbers are compared from the left: 2 beats 1 in second place, so the 99 does not matter.
  EXPECT_GT(*parse_version("0.2"), *parse_version("0.1.99"));
}

TEST(IsPlainVersion, DigitsAndDotsOnly) {
  for (auto ok : {"0.1.6", "10.20.30", "1"}) EXPECT_TRUE(is_plain_version(ok)) << ok;
  for (auto bad :
       {"", "v0.1.6", "0.1.6-beta", "../0.1.6", "0.1.6/../../x", "..", ".1", "1.", "1..2"}) {
    EXPECT_FALSE(is_plain_version(bad)) << bad;
  }
}

TEST(ParseManifest, ReadsTheStableReleaseAndItsAssets) {
  auto m = parse_manifest(R"({
    "stable": {
      "version": "0.1.6",
      "notes": {"a": 1, "a": 2},
      "platforms": {
        "linux-x86_64": {"url": "https://h/old", "size": 3},
        "windows-x86_64": {"url": "https://h/setup.exe"},
        "linux-x86_64": {"url": "https://h/new"}
      }
    },
    "beta": [1, 2]
  })");
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->stable.version, "0.1.6");
  EXPECT_FALSE(m->stable.pub_date);
  // The linux-x86_64 key appears twice and the last one wins, which is why two entries remain of
  // three. The repeated key inside the unknown notes field does no harm either.
  EXPECT_EQ(m->stable.platforms.at("linux-x86_64").url, "https://h/new");
  EXPECT_EQ(m->stable.platforms.size(), 2u);

  auto dated =
      parse_manifest(R"({"stable":{"version":"1.0.0","pub_date":"2026-12-01","platforms":{}}})");
  ASSERT_TRUE(dated);
  EXPECT_EQ(dated->stable.pub_date, "2026-12-01");
  EXPECT_TRUE(parse_manifest(R"({"stable":{"version":"1.0.0","pub_date":null,"platforms":{}}})"));
}

TEST(ParseManifest, RefusesMalformedDocuments) {
  // A repeated version or url field is an error, though a repeated platform name is not. Text
  // after the closing brace is refused too.
  struct Case {
    const char* text;
    const char* message_part;
  } cases[] = {
      {R"({"stable":{"version":"1.0.0"}})", "missing field `platforms`"},
      {R"({"stable":{"version":1,"platforms":{}}})", "invalid type for `version`"},
      {R"({"stable":{"version":"1","version":"2","platforms":{}}})", "duplicate field `version`"},
      {R"({"stable":{"version":"1","platforms":{"x":{"url":"a","url":"b"}}}})",
       "duplicate field `url`"},
      {R"({"stable":{"version":"1","platforms":{"x":{}}}})", "missing field `url`"},
      {R"({"stable":{"version":"1","pub_date":5,"platforms":{}}})", "`pub_date`"},
      {R"({"stable":{"version":"1","platforms":{}}} x)", "parse error"},
      {R"([])", "expected an object"},
      {R"({})", "missing field `stable`"},
  };
  for (const auto& c : cases) {
    auto m = parse_manifest(c.text);
    ASSERT_FALSE(m) << c.text;
    EXPECT_NE(m.error().message().find(c.message_part), std::string::npos)
        << c.text << " -> " << m.error().message();
  }
}

TEST(ParseManifest, ADeeplyNestedDocumentIsRefusedWithoutWalkingIt) {
  // The nesting sits in a field the reader does not use, so the limit must hold for skipped values
  // too. A parser that recursed through 200,000 levels could run out of stack.
  const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
  auto m = parse_manifest(R"({"stable":{"version":"1","platforms":{},"x":)" + deep + "}}");
  ASSERT_FALSE(m);
  EXPECT_NE(m.error().message().find("nested deeper than 256 levels"), std::string::npos)
      << m.error().message();
}

TEST(PendingMarker, IsOneCompactLineWithVersionFirst) {
  auto text = serialize_pending({"0.1.7", "C:\\Users\\u\\setup.exe"});
  ASSERT_TRUE(text);
  // The raw string shows the marker's own bytes: JSON doubles each backslash, and parse_pending
  // below turns the pairs back into single ones.
  EXPECT_EQ(*text, R"({"version":"0.1.7","installer":"C:\\Users\\u\\setup.exe"})");
  auto back = parse_pending(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->installer, "C:\\Users\\u\\setup.exe");

  EXPECT_TRUE(parse_pending(R"({"installer":"/a","extra":[1],"version":"1.0.0"} )"));
  EXPECT_FALSE(parse_pending(R"({"version":"1.0.0"})"));
  EXPECT_FALSE(parse_pending(R"({"version":"1.0.0","installer":"/a"}{})"));
  // The byte 0xFF never occurs in UTF-8, so this path has no valid JSON form and serializing it
  // has to fail.
  EXPECT_FALSE(serialize_pending({"0.1.7", "/bad/\xFF"}));
}

}  // namespace
}  // namespace kelmora::autoupdate
