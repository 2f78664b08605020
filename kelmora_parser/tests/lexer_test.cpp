/*
 * Checks the lexer, the grouping into pipelines and the split of a simple command, mostly through
 * tables of input and expected result. describe and words_of turn the parsed structures into plain
 * strings for comparison, and both also check the byte spans on the way, so a table case fails on
 * a wrong position even when its text looks right. The later tests chain parse_command_spans and
 * parse_simple_command to check name positions in the full line.
 */
#include "kelmora_parser/lexer.hpp"

#include <gtest/gtest.h>

namespace kelmora_parser {
namespace {

using K = TokenKind;

// "kind:text" for each token, which shows both the cut and the kinds at once.
std::vector<std::string> describe(std::string_view text) {
  // Indexed by the numeric value of TokenKind, so the entries must keep the order of the enum, and
  // a new kind needs an entry at the same place.
  static const char* names[] = {"Word", "SQ",  "DQ",     "BT",      "Pipe",  "Or",   "And",
                                "Semi", "NL",  "WS",     "Comment", "Bg",    "Out",  "AppOut",
                                "In",   "Err", "AppErr", "All",     "Subst", "Open", "Close"};
  std::vector<std::string> out;
  std::size_t expected_start = 0;
  for (const Token& t : lex_command_line(text)) {
    // Each token must start where the one before it ended.
    EXPECT_EQ(t.start, expected_start) << "gap or overlap in " << text;
    expected_start = t.end;
    out.push_back(std::string(names[static_cast<int>(t.kind)]) + ":" +
                  std::string(token_text(t, text)));
  }
  // The last token must reach the end of the input; for an empty input both sides are 0.
  EXPECT_EQ(expected_start, text.size()) << text;
  return out;
}

// Many cases differ only in what touches what: `2>>` is one token, while `2 >x` gives the word 2
// and a separate redirect. `<<` and `>&` have no kind of their own and come out as two tokens.
TEST(Lexer, CutsTokensAndKinds) {
  struct Case {
    const char* text;
    std::vector<std::string> tokens;
  } cases[] = {
      {"", {}},
      {"echo a\\ b", {"Word:echo", "WS: ", "Word:a\\ b"}},
      {"echo \"unterminated", {"Word:echo", "WS: ", "DQ:\"unterminated"}},
      {"echo 'it\\'s' `x`", {"Word:echo", "WS: ", "SQ:'it\\'s'", "WS: ", "BT:`x`"}},
      {"cmd 2>>err.log", {"Word:cmd", "WS: ", "AppErr:2>>", "Word:err.log"}},
      {"cmd 2 >x", {"Word:cmd", "WS: ", "Word:2", "WS: ", "Out:>", "Word:x"}},
      {"a2>b", {"Word:a2", "Out:>", "Word:b"}},
      {"a&>b", {"Word:a", "All:&>", "Word:b"}},
      {"a>&b", {"Word:a", "Out:>", "Bg:&", "Word:b"}},
      {"foo#bar", {"Word:foo", "Comment:#bar"}},
      {"echo $(date)", {"Word:echo", "WS: ", "Subst:$(", "Word:date", "Close:)"}},
      {"echo $HOME$(x)", {"Word:echo", "WS: ", "Word:$HOME", "Subst:$(", "Word:x", "Close:)"}},
      {"a\r\nb\rc", {"Word:a", "NL:\r\n", "Word:b", "NL:\r", "Word:c"}},
      {"a \\\nb", {"Word:a", "WS: ", "WS:\\\n", "Word:b"}},
      {"a||b&&c;d|e<<f>>g",
       {"Word:a", "Or:||", "Word:b", "And:&&", "Word:c", "Semi:;", "Word:d", "Pipe:|", "Word:e",
        "In:<", "In:<", "Word:f", "AppOut:>>", "Word:g"}},
      {"(cd x)", {"Open:(", "Word:cd", "WS: ", "Word:x", "Close:)"}},
      {"héllo wörld", {"Word:héllo", "WS: ", "Word:wörld"}},
      {"trail\\", {"Word:trail\\"}},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(c.text), c.tokens) << c.text;
}

// Nested as pipelines, then commands, then words.
std::vector<std::vector<std::vector<std::string>>> words_of(std::string_view text) {
  std::vector<std::vector<std::vector<std::string>>> out;
  for (const auto& p : parse_command_spans(text).pipelines) {
    auto& pipe = out.emplace_back();
    for (const auto& cmd : p) {
      auto& words = pipe.emplace_back();
      for (const auto& w : cmd.words) {
        // Joined words are built by appending pieces or cutting the input again; either way the
        // span must give back the same text.
        EXPECT_EQ(text.substr(w.start, w.end - w.start), w.text);
        words.push_back(w.text);
      }
    }
  }
  return out;
}

// A substitution that doesn't follow an assignment isn't joined: `echo $(date)` gives five words,
// with the opening and closing marks as words of their own.
TEST(Grouping, PipelinesOfCommands) {
  using W = std::vector<std::vector<std::vector<std::string>>>;
  struct Case {
    const char* text;
    W expected;
  } cases[] = {
      {"ls -la | grep foo && echo \"done\"",
       W{{{"ls", "-la"}, {"grep", "foo"}}, {{"echo", "\"done\""}}}},
      {"echo $(date)", W{{{"echo", "$(", "date", ")"}}}},
      {"| ; && ls", W{{{"ls"}}}},  // stray operators are dropped
      {"a # note\nb", W{{{"a"}}, {{"b"}}}},
      {"cat <in >out 2>err", W{{{"cat", "<", "in", ">", "out", "2>", "err"}}}},
      // Pieces with nothing between them are one shell word.
      {"FOO=\"a b\" git status", W{{{"FOO=\"a b\"", "git", "status"}}}},
      {"echo a\"b\"'c' d", W{{{"echo", "a\"b\"'c'", "d"}}}},
      {"", W{}},
  };
  for (const auto& c : cases) EXPECT_EQ(words_of(c.text), c.expected) << c.text;
}

TEST(Grouping, TrailingWhitespaceOnlyAfterTheLastWord) {
  auto spans = parse_command_spans("git checkout ");
  ASSERT_EQ(spans.pipelines.size(), 1u);
  // `git checkout` fills bytes 0 to 11, so the single blank is the span 12 to 13.
  EXPECT_EQ(spans.pipelines[0][0].trailing_whitespace,
            (std::pair<std::size_t, std::size_t>{12, 13}));
  EXPECT_FALSE(parse_command_spans("git checkout").pipelines[0][0].trailing_whitespace);
}

TEST(SimpleCommand, AssignmentsNameAndArguments) {
  // Refuses every word, so Rejected below shows that a command word was found and asked about, as
  // opposed to NoCommand.
  auto none = [](std::string_view) { return false; };
  // `auto` copies the command; a reference would dangle once the temporary parse result is gone.
  auto cmd = parse_command_spans("FOO=1 BAR=2 make -j4 X=y").pipelines[0][0];
  auto s = parse_simple_command(cmd, none);
  ASSERT_EQ(s.assignments.size(), 2u);
  EXPECT_EQ(s.assignments[1].text, "BAR=2");
  EXPECT_EQ(s.name, "make");
  // Two assignments of five bytes, each followed by a blank, put the name at 12.
  EXPECT_EQ(s.name_start, 12u);
  EXPECT_EQ(s.name_end, 16u);
  ASSERT_EQ(s.args.size(), 2u);
  // It has the form of an assignment, but it comes after the name and so counts as an argument.
  EXPECT_EQ(s.args[1].text, "X=y");
  EXPECT_EQ(s.status, CommandStatus::Rejected);

  auto only = parse_simple_command(parse_command_spans("FOO=1").pipelines[0][0], none);
  EXPECT_EQ(only.status, CommandStatus::NoCommand);
  EXPECT_EQ(only.name, "");
  // There is no name to point at, so the span is that of the first assignment.
  EXPECT_EQ(only.name_start, 0u);
  EXPECT_EQ(only.name_end, 5u);

  auto quoted = parse_simple_command(parse_command_spans("FOO=\"a b\" git").pipelines[0][0], none);
  EXPECT_EQ(quoted.name, "git");

  auto known = parse_simple_command(parse_command_spans("git").pipelines[0][0],
                                    [](std::string_view w) { return w == "git"; });
  EXPECT_EQ(known.status, CommandStatus::Accepted);
}

// Positions count bytes from the start of the whole line, not of the command or pipeline. In the
// last case é takes two bytes, so the name runs from 2 to 8. In `(cd x; make)` the parenthesis is
// the name and the semicolon ends the pipeline, which leaves cd and x as its arguments.
TEST(SimpleCommand, CommandWordSpansAcrossLines) {
  struct Case {
    const char* line;
    std::size_t pipeline, command;
    const char* name;
    std::size_t start, end;
    std::size_t assignments, args;
  } cases[] = {
      {"FOO=\"a b\" git status", 0, 0, "git", 10, 13, 1, 1},
      {"A='x y' B=$(pwd) make -C dir", 0, 0, "make", 17, 21, 2, 2},
      {"B=$(dirname $(pwd)) ls", 0, 0, "ls", 20, 22, 1, 0},
      {"B=$(unclosed ls", 0, 0, "", 0, 15, 1, 0},
      {"cd src && ls -la | wc -l", 1, 1, "wc", 19, 21, 0, 1},
      {"(cd x; make)", 0, 0, "(", 0, 1, 0, 2},
      {"echo a\\ b > out.txt", 0, 0, "echo", 0, 4, 0, 3},
      {"x=1; y=2 z", 1, 0, "z", 9, 10, 1, 0},
      {"  héllo wörld", 0, 0, "héllo", 2, 8, 0, 1},
  };
  auto none = [](std::string_view) { return false; };
  for (const auto& c : cases) {
    const auto spans = parse_command_spans(c.line);
    // These two are ASSERTs because the indexing after them would be undefined on a shorter
    // result.
    ASSERT_GT(spans.pipelines.size(), c.pipeline) << c.line;
    ASSERT_GT(spans.pipelines[c.pipeline].size(), c.command) << c.line;
    const auto s = parse_simple_command(spans.pipelines[c.pipeline][c.command], none);
    const std::string_view line = c.line;
    // A line of assignments alone has an empty name with a span that isn't empty, so the two can't
    // be compared.
    if (!s.name.empty()) {
      EXPECT_EQ(line.substr(s.name_start, s.name_end - s.name_start), s.name) << c.line;
    }
    EXPECT_EQ(s.name_start, c.start) << c.line;
    EXPECT_EQ(s.name_end, c.end) << c.line;
    EXPECT_EQ(s.assignments.size(), c.assignments) << c.line;
    EXPECT_EQ(s.args.size(), c.args) << c.line;
  }
}

// The value may be missing, but the name must start with a letter or underscore, and the bytes of
// é count as neither.
TEST(SimpleCommand, WhatCountsAsAnAssignment) {
  struct Case {
    const char* word;
    bool assignment;
  } cases[] = {{"A=1", true},    {"_x9=", true}, {"=x", false}, {"9a=1", false},
               {"a-b=1", false}, {"a", false},   {"é=1", false}};
  for (const auto& c : cases) EXPECT_EQ(is_assignment(c.word), c.assignment) << c.word;
}

}  // namespace
}  // namespace kelmora_parser
