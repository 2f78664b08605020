/*
 * Pins the exact output of the helpers that describe tools, read question records and word the
 * display of tool steps. The tests share no state and need no order; each passes literal input and
 * compares whole strings or records, so a changed word, key order or separator shows up as a
 * failure. The schema test walks the declared tools by position, the record test goes from JSON to
 * records and back to JSON, and the presentation test runs from tool names and raw output to the
 * short texts shown to a user.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kelmora/agent/tools/records.hpp"

namespace kelmora::agent::tools {
namespace {

using nlohmann::json;

TEST(SchemaTest, NineDeclarationsAsExactBytes) {
  auto specs = local_tool_specs();
  struct Expected {
    std::string name;
    // Length in UTF-8 bytes, not characters, so a dash or other non-ASCII sign counts for two or
    // more. Only the length of a description is compared: a rewording of the same size passes.
    std::size_t description_bytes;
  };
  const Expected expected[] = {{"read_multiple_files", 72},
                               {"create_directory", 61},
                               {"list_directory_with_sizes", 64},
                               {"directory_tree", 89},
                               {"move_file", 73},
                               {"search_files", 108},
                               {"get_file_info", 65},
                               {"list_allowed_directories", 62},
                               {"ask_user", 982}};
  // Fatal on purpose: the loop below indexes specs by position up to 8, which a shorter list would
  // not allow.
  ASSERT_EQ(specs.size(), 9u);
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(specs[i].name, expected[i].name);
    EXPECT_EQ(specs[i].description.size(), expected[i].description_bytes) << specs[i].name;
    // With exceptions switched off, the parser returns a discarded value for malformed text, so a
    // broken schema fails here as an expectation instead of throwing out of the test.
    EXPECT_FALSE(json::parse(specs[i].parameters, nullptr, false).is_discarded());
  }
  // The schemas are compared as text, so key order counts: object keys stand in alphabetical order
  // ("properties", "required", "type"), and no spaces are allowed between tokens.
  EXPECT_EQ(
      specs[6].parameters,
      R"({"properties":{"path":{"description":"Path to stat.","type":"string"}},"required":["path"],"type":"object"})");
  EXPECT_EQ(specs[7].parameters, R"({"properties":{},"type":"object"})");
  EXPECT_EQ(
      specs[0].parameters,
      R"({"properties":{"paths":{"description":"Paths to read (relative to the workspace).","items":{"type":"string"},"type":"array"}},"required":["paths"],"type":"object"})");
  EXPECT_EQ(
      specs[8].parameters,
      R"({"properties":{"questions":{"description":"1–4 questions, presented to the user one at a time.","items":{"properties":{"header":{"description":"Very short label shown as a chip, e.g. \"Auth method\" (≤12 chars).","type":"string"},"multiSelect":{"description":"Allow selecting more than one option (default false).","type":"boolean"},"options":{"description":"2–4 distinct choices.","items":{"properties":{"description":{"description":"One line on what this choice means / its trade-off.","type":"string"},"label":{"description":"Short choice text (1–5 words).","type":"string"}},"required":["label"],"type":"object"},"type":"array"},"question":{"description":"The full question to ask.","type":"string"}},"required":["question","options"],"type":"object"},"type":"array"}},"required":["questions"],"type":"object"})");
}

TEST(QuestionRecordTest, ReadsObjectAndArrayForms) {
  // An unknown member such as "extra" is passed over, and a missing description becomes the empty
  // string.
  auto option = question_option_from_json(json{{"label", "A"}, {"extra", 1}});
  ASSERT_TRUE(option);
  EXPECT_EQ(*option, (QuestionOption{"A", ""}));
  // One options list may mix both forms: ["x","d"] is read by position as label and description,
  // {"label":"y"} by key. A missing header becomes "" and a missing multi-select flag false.
  auto item = question_item_from_json(
      json::parse(R"({"question":"Q","options":[["x","d"],{"label":"y"}]})"));
  ASSERT_TRUE(item);
  EXPECT_EQ(*item, (QuestionItem{"", "Q", {{"x", "d"}, {"y", ""}}, false}));
  // In the array form the places are header, question, options. An empty options list is accepted,
  // but leaving the options out fails in both forms, as the next two lines check.
  EXPECT_TRUE(question_item_from_json(json::parse(R"(["h","Q",[]])")));
  EXPECT_FALSE(question_item_from_json(json::parse(R"(["h","Q"])")));
  EXPECT_FALSE(question_item_from_json(json::parse(R"({"question":"Q"})")));
  // Records are written in field order, not alphabetically, and defaults are written out too, so
  // the text differs from the input that was read.
  EXPECT_EQ(
      to_json(*item).dump(),
      R"({"header":"","question":"Q","options":[{"label":"x","description":"d"},{"label":"y","description":""}],"multi_select":false})");
  EXPECT_EQ(question_status_from_json("Answered"), QuestionStatus::Answered);
  EXPECT_FALSE(question_status_from_json("pending"));
}

TEST(PresentationTest, TitlesDetailsAndSummaries) {
  struct Case {
    std::string name, summary, title, detail, icon;
  };
  // Names match whatever their case, and with a space for the underscore. A file summary is cut to
  // what follows its last slash or backslash, so "dir/" leaves nothing. A search shows the value
  // of pattern=, which ends at the first blank even inside quotes: "foo bar" in quotes gives foo.
  // An unknown tool gets its name in title case, less any mcp__server__ prefix, and its summary
  // unchanged.
  const Case cases[] = {
      {"read_file", " src/a/b.rs ", "Read", "b.rs", "◇"},
      {"read file", "a/b\\c.txt", "Read", "c.txt", "◇"},
      {"Read_File", "dir/", "Read", "", "◇"},
      {"GREP", "pattern=\"foo bar\" path=src", "Searched", "foo", "◈"},
      {"grep", "no key", "Searched", "no key", "◈"},
      {"repl", "lang=node code=1", "Ran", "node", "▷"},
      {"mcp__srv__tool", "pattern=x", "Tool", "pattern=x", "◇"},
      {"mcp__tracker__create_issue", "", "Create Issue", "", "◇"},
      {"manage_task", "x", "Manage Task", "x", "◇"},
      {"sleep", "5ms", "Waited", "5ms", "◷"},
      // The summary loses Unicode white space at both ends, not only ASCII blanks.
      {"write_file", "\u00A0src/main.rs\u3000", "Wrote", "main.rs", "◆"},
      {"run_command", "\u2003make test\u00A0", "Ran", "make test", "▷"},
      // Full case mappings: "ß" opens a title word as two letters, and "İ" lower-cases to
      // "i" and a combining dot.
      {"straße_ßig", "x", "Straße SSig", "x", "◇"},
      {"İNFO", "x", "I\u0307nfo", "x", "◇"},
  };
  for (const auto& c : cases) {
    auto p = tool_step_presentation(c.name, c.summary);
    EXPECT_EQ(p.title, c.title) << c.name;
    EXPECT_EQ(p.detail, c.detail) << c.name;
    EXPECT_EQ(p.icon, c.icon) << c.name;
  }
  // With no second separator there is no server part to drop, so what follows "mcp__" is the name.
  EXPECT_EQ(normalize_tool_name("mcp__srv"), "srv");
  // The value is the first run of non-white-space characters after the key, by the
  // Unicode White_Space property: no-break and ideographic spaces, line and
  // paragraph separators and NEL end it; a zero-width space (a format character) and
  // a stray byte do not.
  const std::pair<std::string, std::string> values[] = {
      {"pattern=\u00A0foo\u3000bar", "foo"},         {"pattern=foo\u2028bar", "foo"},
      {"pattern=\u0085\u2029'foo'\u202Fbar", "foo"}, {"pattern=foo\u200Bbar baz", "foo\u200Bbar"},
      {"pattern=fo\xFFo\tbar", "fo\xFFo"},
  };
  // White space directly after the key is skipped, and quotes around the value are removed.
  for (const auto& [text, value] : values) {
    EXPECT_EQ(extract_arg_value(text, "pattern="), value) << text;
  }
  // Blank output means no matches, and a trailing blank line is not counted. Otherwise lines are
  // counted without reading them, which is why "No files matching" gives "1 match". Tools outside
  // the searches and reads get no summary.
  EXPECT_EQ(tool_result_summary("grep", "  \n "), "no matches");
  EXPECT_EQ(tool_result_summary("search_codebase", "\u3000\n\u00A0"), "no matches");
  EXPECT_EQ(tool_result_summary("read_file", "a\nb\n\u2028"), "2 lines");
  EXPECT_EQ(tool_result_summary("search_files", "No files matching"), "1 match");
  EXPECT_EQ(tool_result_summary("grep", "a\nb\n"), "2 matches");
  EXPECT_EQ(tool_result_summary("read_file", "one"), "1 lines");
  EXPECT_EQ(tool_result_summary("run_command", "x"), "");
  // Whole seconds are cut, not rounded (59'999 gives 59s), and minutes do not carry into hours
  // (5'400'000 gives 90m). Anything under 1000, negative values included, stays in milliseconds.
  EXPECT_EQ(format_duration_ms(999), "999ms");
  EXPECT_EQ(format_duration_ms(-5), "-5ms");
  EXPECT_EQ(format_duration_ms(59'999), "59s");
  EXPECT_EQ(format_duration_ms(61'000), "1m 1s");
  EXPECT_EQ(format_duration_ms(5'400'000), "90m 0s");
  // The arguments are files edited, lines added, lines removed, commands run, files explored and
  // an optional duration. Edits push out the explored count, zero counts are dropped, and the
  // duration stands alone only when nothing else is left to tell.
  EXPECT_EQ(turn_summary_text(0, 0, 0, 0, 4, 2500), "Explored 4 files · 2s");
  EXPECT_EQ(turn_summary_text(1, 0, 0, 0, 4, 2500), "Edited 1 file · 2s");
  EXPECT_EQ(turn_summary_text(2, 14, 3, 3, 0, 64'000),
            "Edited 2 files · +14 −3 · ran 3 commands · 1m 4s");
  EXPECT_EQ(turn_summary_text(0, 0, 0, 0, 0, 500), "Worked for 500ms");
  EXPECT_EQ(turn_summary_text(0, 0, 0, 0, 0, std::nullopt), "Done");
}

}  // namespace
}  // namespace kelmora::agent::tools
