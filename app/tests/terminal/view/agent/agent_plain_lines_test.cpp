/*
 * Checks how agent blocks become plain text, in two separate steps. The first test feeds one block
 * of each kind through agent_block_plain_lines and compares the text and shade of the resulting
 * lines. The second gives hand-made lines to agent_text_lines and compares the coloured spans, so
 * a wrong shade and a wrong colour fail in different tests. Neither needs a window or a shell.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kelmora/terminal/view/agent/agent_block_heights.hpp"
#include "kelmora/terminal/view/agent/agent_text_lines.hpp"

namespace kelmora::terminal::view {
namespace {

namespace ctl = agent::controller;
using Shade = AgentBlockText::Shade;
using Plain = std::vector<AgentBlockText::PlainLine>;

// Every block gets the same id, nested ones too: the expected lines hold only text and shade, so
// ids need not differ here.
ctl::AgentBlock plain_block(ctl::AgentBlockKind kind) {
  ctl::AgentBlock b;
  b.id = 4;
  b.kind = std::move(kind);
  return b;
}

// Each line ends in a line feed, the last one too: numbered_lines(2) is "p1\np2\n", which must
// give two plan lines and no empty third.
std::string numbered_lines(int n) {
  std::string text;
  for (int i = 1; i <= n; ++i) text += "p" + std::to_string(i) + "\n";
  return text;
}

TEST(AgentPlainLinesTest, EachKindGivesItsFactsOneALine) {
  ctl::ActionResult failed{{}, "make", -1, "err one\r\nerr two\n"};
  // With no exit code the status line reads "done" instead of "exit N"; the empty output adds no
  // line after it.
  ctl::ActionResult unfinished{{}, "sleep 9", std::nullopt, ""};
  ctl::ToolStep empty_result;
  empty_result.name = "Grep";
  empty_result.args_summary = "TODO in src";
  empty_result.result_summary = "";
  ctl::ToolStep summarised = empty_result;
  summarised.result_summary = "3 matches";
  ctl::ToolStep bare;
  bare.name = "List";
  ctl::UserQuestion questions;
  questions.questions = {
      {"", "First?", {}, false}, {"", "Second?", {}, false}, {"", "Third?", {}, false}};
  // One answer list for three questions: the second and third have no entry at all, and must still
  // be listed without an arrow line.
  questions.answers = {{"yes", "no"}};
  ctl::UserQuestion empty_answer = questions;
  // Here the first list exists but is empty, so "b" must land under the second question and not
  // move up to the first.
  empty_answer.answers = {{}, {"b"}};
  // 119 ASCII bytes and a three-byte character across byte 120: the cut keeps it out.
  const std::string thought = std::string(119, 't') + "\u2026" + "rest";
  // Left as constructed, the group counts as folded, and its "hidden" note must not show.
  ctl::ActivityGroup folded;
  folded.blocks = {plain_block(ctl::SystemNote{"hidden"})};
  ctl::ActivityGroup unfolded = folded;
  unfolded.expanded = true;
  unfolded.blocks = {plain_block(ctl::QueuedMessage{{}, "later"})};
  ctl::TurnGroup turn;
  // Only two of the four children give lines: the query "why?" and, through the unfolded group,
  // "[queued] later". The folded group and the loading block add nothing.
  turn.children = {plain_block(ctl::UserQuery{"why?"}), plain_block(unfolded), plain_block(folded),
                   plain_block(ctl::Loading{"Working"})};
  // A turn starts unfolded, unlike an activity group, so this copy has to be folded explicitly.
  ctl::TurnGroup folded_turn = turn;
  folded_turn.expanded = false;

  // A thought stays a single line even with a line feed inside it, while the other multi-line
  // texts are split. Its cut counts the bytes of the thought alone, not those of the emoji put
  // before it.
  const struct Case {
    const char* name;
    ctl::AgentBlockKind kind;
    Plain lines;
  } cases[] = {
      {"request split, final line feed dropped",
       ctl::UserQuery{"fix it\nplease\n"},
       {{"fix it", Shade::Bright}, {"please", Shade::Bright}}},
      {"reply keeps blank lines and spaces",
       ctl::AgentMessage{"  a\n\nb  ", false},
       {{"  a", Shade::Bright}, {"", Shade::Bright}, {"b  ", Shade::Bright}}},
      {"empty note", ctl::SystemNote{""}, {}},
      {"approval with empty reason",
       ctl::ApprovalRequest{{}, "rm -r build", "", ctl::ApprovalStatus::Pending},
       {{"", Shade::Dim}, {"$ rm -r build", Shade::Bright}}},
      {"answers for the first question only",
       questions,
       {{"First?", Shade::Bright},
        {"\u2192 yes, no", Shade::Muted},
        {"Second?", Shade::Bright},
        {"Third?", Shade::Bright}}},
      {"an empty answer list gives no arrow line",
       empty_answer,
       {{"First?", Shade::Bright},
        {"Second?", Shade::Bright},
        {"\u2192 b", Shade::Muted},
        {"Third?", Shade::Bright}}},
      {"negative exit code, carriage returns dropped",
       failed,
       {{"$ make", Shade::Dim},
        {"exit -1", Shade::Bright},
        {"err one", Shade::Dim},
        {"err two", Shade::Dim}}},
      {"exit code zero",
       ctl::ActionResult{{}, "true", 0, ""},
       {{"$ true", Shade::Dim}, {"exit 0", Shade::Bright}}},
      {"no exit code", unfinished, {{"$ sleep 9", Shade::Dim}, {"done", Shade::Bright}}},
      {"empty result falls back to the arguments",
       empty_result,
       {{"Grep: TODO in src", Shade::Muted}}},
      {"result over arguments", summarised, {{"Grep: 3 matches", Shade::Muted}}},
      {"no detail at all", bare, {{"List", Shade::Muted}}},
      {"short thought whole",
       ctl::ThinkingStep{"hmm\nyes", true, false},
       {{"\U0001F9E0 hmm\nyes", Shade::Dim}}},
      {"long thought cut before a split character",
       ctl::ThinkingStep{thought, true, false},
       {{"\U0001F9E0 " + std::string(119, 't'), Shade::Dim}}},
      {"plan of 25 lines gives 10",
       ctl::PlanReview{{}, numbered_lines(25), ctl::PlanStatus::Pending},
       {{"p1", Shade::Bright},
        {"p2", Shade::Bright},
        {"p3", Shade::Bright},
        {"p4", Shade::Bright},
        {"p5", Shade::Bright},
        {"p6", Shade::Bright},
        {"p7", Shade::Bright},
        {"p8", Shade::Bright},
        {"p9", Shade::Bright},
        {"p10", Shade::Bright}}},
      {"plan ending in a line feed",
       ctl::PlanReview{{}, numbered_lines(2), ctl::PlanStatus::Pending},
       {{"p1", Shade::Bright}, {"p2", Shade::Bright}}},
      {"queued", ctl::QueuedMessage{{}, "next"}, {{"[queued] next", Shade::Muted}}},
      {"error lines in red",
       ctl::ErrorBlock{"Network down.\nRetry.", ctl::ErrorKind::Network},
       {{"Network down.", Shade::Red}, {"Retry.", Shade::Red}}},
      {"loading", ctl::Loading{"Thinking"}, {}},
      {"empty", ctl::Empty{}, {}},
      {"folded group has no title", folded, {}},
      {"unfolded turn gives its members' lines, an unfolded group's inside it",
       turn,
       {{"why?", Shade::Bright}, {"[queued] later", Shade::Muted}}},
      {"folded turn", folded_turn, {}},
  };
  for (const Case& c : cases) {
    // A mismatch doesn't stop the loop, so one run reports every failing case by its name.
    EXPECT_EQ(agent_block_plain_lines(plain_block(c.kind)), c.lines) << c.name;
  }
}

TEST(AgentPlainLinesTest, ShadesAreTheForegroundAtThreeAlphasAndTheRedSlot) {
  theme::ThemeColors colors = theme::kLightThemeColors;
  // The channels all differ, so a swapped one would show. At full alpha the shades come to about
  // 90, 60 and 40 percent of 255: 229, 153 and 102.
  colors.foreground = {10, 20, 30, 255};
  // The red slot's own alpha, 77, must come through unchanged, as Red takes no shade alpha.
  colors.normal[1] = {200, 1, 2, 77};
  const Plain plain = {{"b", Shade::Bright},
                       {"m", Shade::Muted},
                       {"d", Shade::Dim},
                       {"r", Shade::Red},
                       {"", Shade::Dim}};
  const render::Lines lines = agent_text_lines(plain, colors);
  const model::Rgba expected[] = {
      {10, 20, 30, 229}, {10, 20, 30, 153}, {10, 20, 30, 102}, {200, 1, 2, 77}, {10, 20, 30, 102}};
  // Stops the test on a wrong count, since the loop indexes plain and expected by the position in
  // lines.
  ASSERT_EQ(lines.size(), plain.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // One span a line, even an empty one, and never a background.
    ASSERT_EQ(lines[i].spans.size(), 1u) << i;
    EXPECT_EQ(lines[i].spans[0].text, plain[i].text) << i;
    EXPECT_EQ(lines[i].spans[0].fg, expected[i]) << i;
    EXPECT_EQ(lines[i].spans[0].bg, std::nullopt) << i;
  }
}

}  // namespace
}  // namespace kelmora::terminal::view
