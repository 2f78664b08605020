/*
 * Checks the JSON readers and writers, and a nesting check that works on plain text. The strict
 * reader refuses repeated keys, while the limited ones do so only on request; all of them cap the
 * nesting depth. Refusals come back as error values, and some tests pin their exact text.
 */
#include "kelmora_common/strict_json.hpp"

#include <gtest/gtest.h>

namespace kelmora_common {
namespace {

TEST(StrictJson, RejectsWhatALenientReaderWouldAccept) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"a": 1, "b": {"c": [1, 2]}})", true},
      {"  {}  \n", true},
      {R"({"a": 1, "a": 2})", false},
      {R"({"o": {"k": 1, "k": 1}})", false},
      {R"([{"k": 1}, {"k": 2}])", true},  // the same key in sibling objects is fine
      {"\xEF\xBB\xBF{}", false},
      {"{} x", false},
      {"{\"s\": \"\xff\"}", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_strict_json(c.text).has_value(), c.ok) << c.text;
  EXPECT_EQ(parse_strict_json(R"({"a": 1, "a": 2})").error().message(),
            "parse JSON: key \"a\" given twice");
}

TEST(LimitedJson, RefusesNestingPastTheLimitWithoutBuildingIt) {
  // nested(3, '[', ']') gives "[[[]]]".
  auto nested = [](std::size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  EXPECT_TRUE(parse_json_limited(nested(kJsonDepthLimit, '[', ']')).has_value());
  // The last text never closes its brackets, yet the error must be about depth and not about a
  // missing end.
  for (const auto& text : {nested(kJsonDepthLimit + 1, '[', ']'), nested(200'000, '[', ']'),
                           std::string(200'000, '[')}) {
    auto parsed = parse_json_limited(text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message(), "parse JSON: nested deeper than 256 levels");
  }
  std::string objects;
  for (int i = 0; i < 100'000; ++i) objects += "{\"k\":";
  // The text is well formed, so depth is the only ground to refuse it.
  EXPECT_FALSE(parse_ordered_json_limited(objects + "1" + std::string(100'000, '}')));
  EXPECT_FALSE(parse_strict_json(nested(100'000, '[', ']')));
}

TEST(LimitedJson, RepeatedKeysOnlyWhenAsked) {
  auto lenient = parse_ordered_json_limited(R"({"a": 1, "a": 2})");
  ASSERT_TRUE(lenient.has_value());
  // Without unique_keys the later value wins.
  EXPECT_EQ((*lenient)["a"], 2);
  EXPECT_FALSE(parse_json_limited(R"({"a": 1, "a": 2})", {.unique_keys = true}));
  EXPECT_FALSE(parse_json_limited("{} x"));
}

// 256 open brackets pass and 257 do not. An escaped quote does not end a quoted text, so the
// brackets after it still do not count.
TEST(NestingCheck, CountsBracketsOutsideQuotesAndCommentsAndDeepIndentation) {
  struct NestingCase {
    std::string text;
    bool ok;
  } cases[] = {
      {"a: [1, {b: [2]}]\nc: 'x[[[['\n", true},
      {"a: " + std::string(257, '[') + std::string(257, ']'), false},
      {"a: " + std::string(256, '[') + std::string(256, ']'), true},
      {"a: \"" + std::string(1000, '[') + "\"", true},
      {"# " + std::string(1000, '{'), true},
      {"a: \"\\\"" + std::string(1000, '[') + "\"", true},
      {std::string(1025, ' ') + "- x", false},
      {std::string(200'000, '['), false},
  };
  for (const auto& c : cases) {
    // Cut to 40 characters, as one text has 200,000.
    EXPECT_EQ(check_nesting_depth(c.text).has_value(), c.ok) << c.text.substr(0, 40);
  }
}

TEST(StrictJson, PrettyLayout) {
  // ordered_json keeps the order of insertion, so "z" stays ahead of "a".
  nlohmann::ordered_json v;
  v["z"] = true;
  v["a"] = nlohmann::ordered_json::array();
  v["o"] = nlohmann::ordered_json::object();
  v["n"] = nullptr;
  EXPECT_EQ(dump_pretty_json(v), "{\n  \"z\": true,\n  \"a\": [],\n  \"o\": {},\n  \"n\": null\n}");
}

TEST(StrictJson, Float32Text) {
  EXPECT_EQ(format_float32(14.0f), "14.0");
  // Widened to double this value is about 14.10000038, so the text has to be chosen for float
  // precision.
  EXPECT_EQ(format_float32(14.1f), "14.1");
  EXPECT_EQ(format_float32(0.5f), "0.5");
}

}  // namespace
}  // namespace kelmora_common
