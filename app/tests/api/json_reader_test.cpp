/*
 * Checks the JSON reader in two layers: parse() turns text into a document or an error, and Record
 * then opens a value of that document against a list of field names. The record tests read fields
 * through required_string and optional_string, whose results can themselves be errors.
 */
#include "kelmora/api/json_reader.hpp"

#include <gtest/gtest.h>

#include "kelmora/api/json_document.hpp"

namespace kelmora::api::json {
namespace {

// Builds arrays nested to the given depth: nested(3) is "[[[]]]".
std::string nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

TEST(JsonParse, OneValueWithOnlyWhiteSpaceAfterIt) {
  EXPECT_TRUE(parse(" {\"a\": 1} \n"));
  const std::string_view bad[] = {"", "{\"a\": 1} x", "{\"a\": 1}{}", "{\"a\":", "nul"};
  for (auto text : bad) {
    auto r = parse(text);
    ASSERT_FALSE(r) << text;
    EXPECT_TRUE(r.error().message().starts_with("Failed to read JSON: ")) << r.error().message();
  }
}

TEST(JsonParse, ErrorsNameThePlaceButNotTheText) {
  // The string is never closed, so parsing fails while inside the secret, where quoting the input
  // would leak it.
  auto r = parse(R"({"refresh_token": "secret-token-value)");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("line 1, column"), std::string::npos) << r.error().message();
  EXPECT_EQ(r.error().message().find("secret-token-value"), std::string::npos)
      << r.error().message();
}

TEST(JsonParse, NestsAtMost128Levels) {
  EXPECT_TRUE(parse(nested(128)));
  auto deep = parse(nested(129));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message(), "Failed to read JSON: recursion limit exceeded");
}

TEST(JsonParse, DuplicateKeysKeepTheLastValueAndAreNoted) {
  auto doc = parse(R"({"a": 1, "o": {"k": 1, "k": 2}, "a": 3})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->value["a"], 3);
  EXPECT_EQ(doc->value["o"]["k"], 2);
  // The first argument is the path of the object holding the key: empty for the root, "/o" for the
  // nested object.
  EXPECT_TRUE(doc->has_duplicate("", "a"));
  EXPECT_TRUE(doc->has_duplicate("/o", "k"));
  EXPECT_FALSE(doc->has_duplicate("", "o"));
}

TEST(JsonRecord, RefusesADuplicatedListedKeyOnly) {
  auto doc = parse(R"({"id": "x", "extra": 1, "extra": 2})");
  ASSERT_TRUE(doc);
  // "extra" appears twice but is not in the list, so the record still opens.
  EXPECT_TRUE(Record::open(*doc, doc->value, "", "R", {"id"}));
  auto dup = parse(R"({"id": "x", "id": "y"})");
  auto r = Record::open(*dup, dup->value, "", "R", {"id"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "duplicate field `id`");
}

TEST(JsonRecord, AcceptsTheArrayFormWithExactlyOneValuePerField) {
  auto doc = parse(R"(["a", null])");
  // Array values are matched to the listed names by position: "a" goes to x and null to y.
  auto r = Record::open(*doc, doc->value, "", "R", {"x", "y"});
  ASSERT_TRUE(r);
  EXPECT_EQ(*required_string(*r, "x"), "a");
  // Null is a successful read with no value, not an error.
  EXPECT_EQ(*optional_string(*r, "y"), std::nullopt);
  auto short_doc = parse(R"(["a"])");
  EXPECT_FALSE(Record::open(*short_doc, short_doc->value, "", "R", {"x", "y"}));
  auto long_doc = parse(R"(["a", "b", "c"])");
  EXPECT_FALSE(Record::open(*long_doc, long_doc->value, "", "R", {"x", "y"}));
}

TEST(JsonRecord, RequiredStringsRefuseNullAndOtherTypes) {
  auto doc = parse(R"({"n": null, "i": 1})");
  auto r = Record::open(*doc, doc->value, "", "R", {"n", "i", "m"});
  ASSERT_TRUE(r);
  EXPECT_FALSE(required_string(*r, "n"));
  EXPECT_FALSE(required_string(*r, "i"));
  // A listed field may be absent when the record is opened; the error comes only when it is read
  // as required.
  EXPECT_EQ(required_string(*r, "m").error().message(), "missing field `m`");
  // Being optional does not excuse a wrong type: the number 1 is still refused.
  EXPECT_FALSE(optional_string(*r, "i"));
}

}  // namespace
}  // namespace kelmora::api::json
