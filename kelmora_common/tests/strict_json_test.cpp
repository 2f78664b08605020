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

TEST(StrictJson, PrettyLayout) {
  nlohmann::ordered_json v;
  v["z"] = true;
  v["a"] = nlohmann::ordered_json::array();
  v["o"] = nlohmann::ordered_json::object();
  v["n"] = nullptr;
  EXPECT_EQ(dump_pretty_json(v), "{\n  \"z\": true,\n  \"a\": [],\n  \"o\": {},\n  \"n\": null\n}");
}

TEST(StrictJson, Float32Text) {
  EXPECT_EQ(format_float32(14.0f), "14.0");
  EXPECT_EQ(format_float32(14.1f), "14.1");
  EXPECT_EQ(format_float32(0.5f), "0.5");
}

}  // namespace
}  // namespace kelmora_common
