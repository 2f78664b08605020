/*
 * Pins down the JSON form of block output from both sides. serialize_block_output() has to give
 * exact bytes, while parse_block_output() accepts several looser shapes of the same data. The two
 * meet in the round-trip tests, and the last test lists documents that must fail as a whole
 * instead of yielding part of their lines.
 */
#include <gtest/gtest.h>

#include "kelmora_persistence/session_store.hpp"

namespace kelmora_persistence {
namespace {

using Lines = std::vector<PersistedColoredLine>;

// Nothing is left out for being empty: a missing colour is written as null, and a line without
// spans keeps its empty array.
TEST(BlockOutput, WritesCompactJsonByteForByte) {
  Lines lines{
      PersistedColoredLine{{PersistedTextSpan{"ok", std::array<std::uint8_t, 4>{255, 0, 10, 153}},
                            PersistedTextSpan{"", std::nullopt}}},
      PersistedColoredLine{},
  };
  EXPECT_EQ(serialize_block_output(lines),
            R"([{"spans":[{"text":"ok","color":[255,0,10,153]},{"text":"","color":null}]},)"
            R"({"spans":[]}])");
  EXPECT_EQ(serialize_block_output(Lines{}), "[]");
}

TEST(BlockOutput, EscapesOnlyWhatJsonRequires) {
  Lines lines{PersistedColoredLine{{PersistedTextSpan{
      "q\" b\\ t\t e\x1b nl\n cr\r ff\f bs\b del\x7f /slash \xD0\x96 \xF0\x9F\x98\x80",
      std::nullopt}}}};
  EXPECT_EQ(serialize_block_output(lines),
            "[{\"spans\":[{\"text\":\"q\\\" b\\\\ t\\t e\\u001b nl\\n cr\\r ff\\f bs\\b del\x7f "
            "/slash \xD0\x96 \xF0\x9F\x98\x80\",\"color\":null}]}]");
}

TEST(BlockOutput, InvalidUtf8IsReplacedSoTheDocumentStaysReadable) {
  // The literal is split because a hex escape takes in all hex digits that follow it, and `b` is
  // one.
  Lines lines{
      PersistedColoredLine{{PersistedTextSpan{"a\xFF"
                                              "b",
                                              std::nullopt}}}};
  std::string json = serialize_block_output(lines);
  auto back = parse_block_output(json);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ((*back)[0].spans[0].text,
            "a\xEF\xBF\xBD"
            "b");
}

TEST(BlockOutput, RoundTripsTextAndColours) {
  Lines lines;
  for (int i = 0; i < 50; ++i) {
    lines.push_back(PersistedColoredLine{
        {PersistedTextSpan{"row " + std::to_string(i) + " \"\\\t\x01",
                           std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(i), 2, 3, 4}},
         PersistedTextSpan{"plain", std::nullopt}}});
  }
  auto back = parse_block_output(serialize_block_output(lines));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, lines);
}

// Unknown keys are skipped and an absent colour counts as null. An array may stand for an object,
// its elements taken by position: in the fourth case the nesting is document, line, span list,
// span, and a span is text followed by colour.
TEST(BlockOutput, ReaderAcceptsTheLenientForms) {
  struct Case {
    const char* json;
    Lines expected;
  };
  const PersistedTextSpan red{"x", std::array<std::uint8_t, 4>{1, 2, 3, 4}};
  const PersistedTextSpan plain{"y", std::nullopt};
  const Case cases[] = {
      {" [ ] \n", {}},
      {R"([{"spans":[{"text":"y"}]}])", {PersistedColoredLine{{plain}}}},
      {R"([{"extra":{"deep":[1,2]},"spans":[{"text":"x","color":[1,2,3,4],"bold":true}]}])",
       {PersistedColoredLine{{red}}}},
      {R"([[[["x",[1,2,3,4]],["y",null]]]])", {PersistedColoredLine{{red, plain}}}},
      {R"([{"spans":[]},[[]]])", {PersistedColoredLine{}, PersistedColoredLine{}}},
  };
  for (const Case& c : cases) {
    auto parsed = parse_block_output(c.json);
    ASSERT_TRUE(parsed) << c.json << ": " << parsed.error().message();
    EXPECT_EQ(*parsed, c.expected) << c.json;
  }
}

// Colour parts must be written as integers from 0 to 255, so 256, -1, 1.0 and 1e0 all fail, as do
// three or five parts. A span in array form may not leave out its colour, though one in object
// form may. Repeated known keys, text after the document and a leading byte order mark are refused
// too.
TEST(BlockOutput, RejectsInvalidDocumentsWhole) {
  const char* cases[] = {
      "not json",
      R"([{"spans":[{"text":"x","color":[256,0,0,0]}]}])",
      R"([{"spans":[{"text":"x","color":[-1,0,0,0]}]}])",
      R"([{"spans":[{"text":"x","color":[1,2,3]}]}])",
      R"([{"spans":[{"text":"x","color":[1,2,3,4,5]}]}])",
      R"([{"spans":[{"text":"x","color":[1.0,2,3,4]}]}])",
      R"([{"spans":[{"text":"x","color":[1e0,2,3,4]}]}])",
      R"([{"spans":[{"color":null}]}])",
      R"([{"spans":[{"text":5}]}])",
      R"([{"spans":[{"text":"a","text":"b"}]}])",
      R"([{"spans":[],"spans":[]}])",
      R"([{}])",
      R"([["x"]])",
      R"([[[["x"]]]])",
      R"({"spans":[]})",
      "[]x",
      "[] []",
      "\xEF\xBB\xBF[]",
  };
  for (const char* c : cases) EXPECT_FALSE(parse_block_output(c)) << c;
}

}  // namespace
}  // namespace kelmora_persistence
