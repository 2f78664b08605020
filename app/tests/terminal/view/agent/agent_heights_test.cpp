/*
 * Checks how agent blocks turn into three things: estimated heights, text lines with drawable
 * cards, and the composed system prompt. The first two take the same block values, wrapped with an
 * id by a small helper, so groups can nest blocks to the depth a case needs. Most tests walk a
 * table of cases and compare exact results. One test goes further: it lays out and paints real
 * elements in a headless app, then compares glyph and rect positions. That test needs an installed
 * font and is skipped without it.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app_fixture.hpp"
#include "kelmora/agent/tools/records.hpp"
#include "kelmora/terminal/rich_output/markdown.hpp"
#include "kelmora/terminal/view/agent/agent_block_heights.hpp"
#include "kelmora/terminal/view/agent/agent_system_prompt.hpp"
#include "pembraui_core/fonts/font_store.hpp"
#include "pembraui_core/text_layout/text_layout.hpp"

namespace kelmora::terminal::view {
namespace {

namespace ctl = agent::controller;
namespace tools = agent::tools;

// Wraps one kind into a block. The id defaults to 1, so tests that look blocks up by id, or check
// that ids come through, must pass their own.
ctl::AgentBlock block(ctl::AgentBlockKind kind, std::uint64_t id = 1) {
  ctl::AgentBlock b;
  b.id = id;
  b.kind = std::move(kind);
  return b;
}

// Gives text that counts as exactly n lines, because each line ends in a feed and the last feed
// opens no further line. For n = 0 the text is empty and counts as 0 lines.
std::string lines(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += "line\n";
  return text;
}

// Each of the `count` questions gets three options. `current` is a zero-based index, so current
// equal to count, as in (2, 2), stands past the last question, while (2, 1) stands on the second
// of two.
ctl::UserQuestion question(std::size_t count, std::uint64_t current, ctl::QuestionStatus status) {
  ctl::UserQuestion q;
  q.questions.resize(count);
  for (auto& item : q.questions) item.options.resize(3);
  q.current = current;
  q.status = status;
  return q;
}

// One trailing feed closes the last line instead of starting another, so "a\nb" and "a\nb\n" both
// give 2. Blank lines inside the text do count: "a\n\nb" gives 3. A lone feed is one empty line,
// unlike empty text, which has none. The capped estimates build on these counts.
TEST(AgentBlockHeightsTest, LineCountsIgnoreAFinalLineFeed) {
  EXPECT_EQ(text_line_count(""), 0u);
  EXPECT_EQ(text_line_count("\n"), 1u);
  EXPECT_EQ(text_line_count("a\nb"), 2u);
  EXPECT_EQ(text_line_count("a\nb\n"), 2u);
  EXPECT_EQ(text_line_count("a\n\nb"), 3u);
}

TEST(AgentBlockHeightsTest, EachKindHasItsEstimate) {
  // The three steps separate the two conditions for extra height: a step grows only if it is
  // expanded and also has a summary. Missing either one leaves it at 44.
  ctl::ToolStep expanded_step;
  expanded_step.expanded = true;
  ctl::ToolStep summarised = expanded_step;
  summarised.result_summary = "a\nb\nc";
  ctl::ToolStep collapsed_summary = summarised;
  collapsed_summary.expanded = false;
  ctl::ThinkingStep thinking{lines(30), true, true};
  ctl::UserQuery with_blocks;
  with_blocks.attached_blocks.resize(1);

  struct Case {
    const char* name;
    ctl::AgentBlockKind kind;
    float height;
  };
  // Text kinds grow by a fixed amount per line up to a cap. A message is 56 + 18 per line, so
  // empty text, taken as one line, gives 74, and 25 lines stop at 20: 56 + 360 = 416. A note is 32
  // + 14 per line, at most 6: 32 + 84 = 116. A result is 80 + 16 per line, at most 5: 160.
  // Expanded thinking is 32 + 14 per line, and its 30 lines stop at 20: 312.
  const Case cases[] = {
      {"query", ctl::UserQuery{}, 56},
      {"query with a block", with_blocks, 80},
      {"empty message is one line", ctl::AgentMessage{}, 74},
      {"message capped at 20 lines", ctl::AgentMessage{lines(25), false}, 416},
      {"note", ctl::SystemNote{"a\nb"}, 60},
      {"note capped at 6 lines", ctl::SystemNote{lines(9)}, 116},
      {"approval", ctl::ApprovalRequest{}, 136},
      {"answered question", question(2, 2, ctl::QuestionStatus::Answered), 100},
      {"question in progress", question(2, 1, ctl::QuestionStatus::Pending), 312},
      {"question past its last", question(2, 2, ctl::QuestionStatus::Pending), 174},
      {"result without output", ctl::ActionResult{}, 80},
      {"result capped at 5 lines", ctl::ActionResult{{}, "", 0, lines(8)}, 160},
      {"expanded step without summary", expanded_step, 44},
      {"expanded step with summary", summarised, 86},
      {"collapsed step", collapsed_summary, 44},
      {"expanded thinking", thinking, 312},
      {"collapsed thinking", ctl::ThinkingStep{lines(30), true, false}, 32},
      {"plan", ctl::PlanReview{{}, "one\ntwo"}, 152},
      {"queued", ctl::QueuedMessage{}, 56},
      {"loading", ctl::Loading{}, 32},
      {"error", ctl::ErrorBlock{"Connection error."}, 74},
      {"empty", ctl::Empty{}, 0},
  };
  for (const auto& c : cases) {
    // Exact comparison of floats holds here because the expected heights are small whole numbers,
    // which a float represents exactly.
    EXPECT_EQ(agent_block_height_estimate(block(c.kind)), c.height) << c.name;
  }
}

// A turn starts out expanded, which is why its children count before the flag is touched. The
// expanded inner group is 32 for its header plus 32 for its loading block, so 64, and the turn
// totals 32 + 74 + 64 = 170. Folding drops it to the header's 32, the same as a turn with no
// children.
TEST(AgentBlockHeightsTest, GroupsAddTheirMembersOnlyWhenExpanded) {
  ctl::TurnGroup turn;
  turn.children.push_back(block(ctl::AgentMessage{"hi", false}));  // 74
  ctl::ActivityGroup inner;
  inner.expanded = true;
  inner.blocks.push_back(block(ctl::Loading{}));  // 32
  turn.children.push_back(block(inner));          // 32 + 32
  EXPECT_EQ(agent_block_height_estimate(block(turn)), 32 + 74 + 64);
  turn.expanded = false;
  EXPECT_EQ(agent_block_height_estimate(block(turn)), 32);
  EXPECT_EQ(agent_block_height_estimate(block(ctl::TurnGroup{})), 32);
}

TEST(AgentBlockTextsTest, EachKindGivesItsLinesInItsTone) {
  using Tone = AgentBlockText::Tone;
  using Lines = std::vector<std::pair<std::string, Tone>>;
  // A turn holds its work: a request or an error inside it takes no room, nor does a
  // reply of white space only (a no-break or an ideographic space is white space too).
  ctl::TurnGroup turn;
  turn.children.push_back(block(ctl::UserQuery{"why?"}));
  turn.children.push_back(block(ctl::ErrorBlock{"You're not signed in.", ctl::ErrorKind::Auth}));
  turn.children.push_back(block(ctl::AgentMessage{" \u00a0\n\t\u3000", false}));
  turn.children.push_back(block(ctl::AgentMessage{"Because.", false}));
  turn.children.push_back(block(ctl::Loading{"Reading\u2026"}));
  ctl::TurnGroup folded = turn;
  folded.expanded = false;
  ctl::ApprovalRequest approval;
  approval.command = "rm -r build";
  ctl::UserQuestion question;
  question.questions.push_back({"", "Which build?", {{"Release", ""}}, false});
  // The first step keeps its default status and the second is Done, so the header still says
  // "Exploring". The thinking step adds nothing to the counts, which name one file and one search.
  ctl::ActivityGroup group;
  ctl::ToolStep read;
  read.name = "Read File";
  ctl::ToolStep grep = read;
  grep.name = "Grep";
  grep.status = ctl::ToolStepStatus::Done;
  group.blocks = {block(read), block(grep), block(ctl::ThinkingStep{"x", true, false})};
  const struct Case {
    const char* name;
    ctl::AgentBlockKind kind;
    Lines lines;
  } cases[] = {
      // A request is one card, its text whole.
      {"request", ctl::UserQuery{"fix it\nplease"}, {{"\u203a fix it\nplease", Tone::Request}}},
      // A reply is one markdown text, drawn whole.
      {"reply", ctl::AgentMessage{"Done.\n", false}, {{"Done.\n", Tone::Reply}}},
      // Even before its first words, a reply has its card (with the streaming cursor).
      {"empty reply", ctl::AgentMessage{"", true}, {{"", Tone::Reply}}},
      {"error",
       ctl::ErrorBlock{"Network down.", ctl::ErrorKind::Network},
       {{"Network down.", Tone::Error}}},
      {"waiting", ctl::Loading{"Working\u2026"}, {{"Working\u2026", Tone::Note}}},
      // A turn's header line comes first; a folded turn shows only it.
      {"turn",
       turn,
       {{"\u25be Working\u2026", Tone::Note},
        {"Because.", Tone::Reply},
        {"Reading\u2026", Tone::Note}}},
      {"folded turn", folded, {{"\u25b8 Working\u2026", Tone::Note}}},
      {"approval", approval, {{"$ rm -r build", Tone::Note}}},
      {"thinking",
       ctl::ThinkingStep{"## Plan", false, false},
       {{"\u25b8 \u2733 Thinking", Tone::Note}}},
      {"question", question, {{"Which build?", Tone::Note}}},
      {"plan",
       ctl::PlanReview{{}, "1. Do it", ctl::PlanStatus::Pending},
       {{"Agent \u00b7 Plan", Tone::Note}}},
      // A folded group is its header line alone.
      {"group", group, {{"\u25b8 Exploring 1 file, 1 search", Tone::Note}}},
  };
  for (const Case& c : cases) {
    // The id 7 differs from the helper's default of 1, so the check below shows that the id is
    // carried over from the block.
    const auto texts = agent_block_texts(std::vector<ctl::AgentBlock>{block(c.kind, 7)});
    // An ASSERT ends the whole test at the first wrong size, which keeps the indexing below within
    // bounds; the cases after it then do not run.
    ASSERT_EQ(texts.size(), 1u) << c.name;
    EXPECT_EQ(texts[0].id, 7u) << c.name;
    Lines got;
    for (const auto& line : texts[0].lines) got.emplace_back(line.text, line.tone);
    EXPECT_EQ(got, c.lines) << c.name;
  }
  // Outside a turn, both a streaming reply and a request come with a card. Here `card` is only
  // tested for being set; further down it is called to build the element.
  const auto streaming = agent_block_texts(std::vector<ctl::AgentBlock>{
      block(ctl::AgentMessage{"**so far**", true}, 8), block(ctl::UserQuery{"q"}, 9)});
  ASSERT_EQ(streaming.size(), 2u);
  EXPECT_TRUE(streaming[0].lines.at(0).card) << "a reply is its card \"Agent\"";
  EXPECT_TRUE(streaming[1].lines.at(0).card);
  // A reply inside a turn is a row of the turn, still streaming.
  ctl::TurnGroup turn_with_reply;
  turn_with_reply.children.push_back(block(ctl::AgentMessage{"**so far**", true}, 3));
  const auto rows = agent_block_texts(std::vector<ctl::AgentBlock>{block(turn_with_reply, 2)});
  // Two lines are the turn's header at index 0 and the reply at index 1, so the checks below look
  // at index 1.
  ASSERT_EQ(rows.at(0).lines.size(), 2u);
  EXPECT_TRUE(rows[0].lines[1].card);
  EXPECT_EQ(rows[0].lines[1].tone, Tone::Reply);
  EXPECT_FALSE(rows[0].lines[1].finished);
}

// A reply inside an unfolded turn is drawn as its markdown alone would be drawn in the room
// the turn's frame leaves: 16 px of frame and 16 px of indent on the left, 13 px of frame on
// the right, 2 px from the line above and 4 px of its own above and below. The frame closes
// 8 px under the turn's last line, a folded turn's header included.
TEST(AgentBlockTextsTest, AReplyInATurnIsIndentedAndPaddedLikeTheTurnsRows) {
  auto store = pembraui_core::fonts::FontStore::create();
  ASSERT_TRUE(store.has_value()) << store.error().message();
  const auto family = (*store)->load_system_family("JetBrains Mono");
  // The skip returns from the test here, before anything is shaped, so a machine without the font
  // reports a skip and not a failure.
  if (!family) GTEST_SKIP() << "JetBrains Mono is not installed";
  pembraui_core::text_layout::TextLayout shaping(**store);
  testing::HeadlessApp app;

  const std::string reply = "Done:\n\n```\nmake all\n```\n\nAll **good**.\n";
  ctl::TurnGroup turn;
  turn.expanded = true;
  // The same reply is added twice so that one row stands in the middle of the turn and the other
  // ends it. Any difference in height between them then comes from the closing of the frame alone.
  turn.children.push_back(block(ctl::AgentMessage{reply, false}, 3));
  turn.children.push_back(block(ctl::AgentMessage{reply, false}, 4));
  const auto rows = agent_block_texts(std::vector<ctl::AgentBlock>{block(turn, 2)});
  ASSERT_EQ(rows.at(0).lines.size(), 3u);
  ASSERT_TRUE(rows[0].lines[1].card && rows[0].lines[2].card);
  EXPECT_TRUE(rows[0].lines[1].finished);
  ctl::TurnGroup folded = turn;
  folded.expanded = false;
  const auto folded_rows = agent_block_texts(std::vector<ctl::AgentBlock>{block(folded, 2)});
  ASSERT_EQ(folded_rows.at(0).lines.size(), 1u);
  ASSERT_TRUE(rows[0].lines[0].card && folded_rows[0].lines[0].card);

  rich_output::RichLook look;
  look.font = *family;
  rich_output::RichRenderState state;
  rich_output::RichContext rich(look, state, {});
  const std::set<std::string> diffs;
  const AgentCardHooks hooks;
  AgentCardContext cards{rich, diffs, hooks};
  // Where each glyph and rect lands, and how tall the element is, at `width`.
  struct Drawn {
    std::vector<pembraui_core::core::Vector2F> glyphs;
    std::vector<pembraui_core::core::Vector2F> rects;
    float height = 0;
  };
  // Runs the element through layout, after-layout and paint in that order, since painting relies
  // on the positions that layout settled. The element is placed at the origin, so the recorded
  // positions are offsets from its own top left corner. The minimum size is zero and the room is
  // 2000 high, which lets the element take its natural height, returned by layout.
  const auto draw = [&](pembraui_core::elements::Element& element, float width) {
    Drawn drawn;
    pembraui_core::scene::Scene scene;
    const pembraui_core::core::Vector2F room{width, 2000};
    app.loop().app().borrow_mut([&](pembraui_core::core::AppContext& cx) {
      pembraui_core::elements::LayoutContext layout(room, &shaping);
      drawn.height = element.layout({0, 0}, room, layout, cx).y;
      pembraui_core::elements::AfterLayoutContext after;
      element.after_layout(after, cx);
      pembraui_core::elements::PaintContext paint(scene, room);
      element.paint({0, 0}, paint, cx);
    });
    for (const auto* layer : scene.layers()) {
      for (const auto& glyph : layer->glyphs) drawn.glyphs.push_back(glyph.position);
      // The containers that only place their child paint nothing one could see.
      for (const auto& rect : layer->rects) {
        // A rect is kept if its background is not fully transparent or it has a border. Without
        // this filter the wrappers that the turn adds around a reply would raise the row's rect
        // count, and the pairing by index below would not line up.
        if (rect.background.start_color.a != 0 || rect.border.width > 0)
          drawn.rects.push_back(rect.bounds.min);
      }
    }
    return drawn;
  };
  auto row = rows[0].lines[1].card(cards);
  auto alone = rich_output::render_markdown_message(reply, 3, rich, true);
  const Drawn in_row = draw(*row, 400);
  // The lone markdown gets 400 - 32 - 13 = 355 px, the width left inside the turn's frame. Given
  // the full 400 px, its text could wrap at other places, and the glyphs could not be compared one
  // by one.
  const Drawn by_itself = draw(*alone, 400 - 32 - 13);
  // Empty lists would let the loop below pass without comparing anything, so the lone drawing must
  // have glyphs before the counts are matched.
  ASSERT_FALSE(by_itself.glyphs.empty());
  ASSERT_EQ(in_row.glyphs.size(), by_itself.glyphs.size());
  for (std::size_t i = 0; i < in_row.glyphs.size(); ++i) {
    // The shift of 32 is 16 px of frame plus 16 px of indent; the shift of 6 in the next check is
    // 2 px from the line above plus 4 px of the row's own padding.
    EXPECT_FLOAT_EQ(in_row.glyphs[i].x, by_itself.glyphs[i].x + 32) << i;
    EXPECT_FLOAT_EQ(in_row.glyphs[i].y, by_itself.glyphs[i].y + 6) << i;
  }
  ASSERT_FALSE(by_itself.rects.empty()) << "the code block's background";
  ASSERT_EQ(in_row.rects.size(), by_itself.rects.size());
  for (std::size_t i = 0; i < in_row.rects.size(); ++i) {
    EXPECT_FLOAT_EQ(in_row.rects[i].x, by_itself.rects[i].x + 32) << i;
    EXPECT_FLOAT_EQ(in_row.rects[i].y, by_itself.rects[i].y + 6) << i;
  }
  // The 10 px are 2 above, 4 of top padding and 4 of bottom padding. The last row adds the 8 px
  // under the turn's last line, which makes the 18 checked below.
  EXPECT_FLOAT_EQ(in_row.height, by_itself.height + 10);
  auto last_row = rows[0].lines[2].card(cards);
  EXPECT_FLOAT_EQ(draw(*last_row, 400).height, by_itself.height + 18);
  auto open_header = rows[0].lines[0].card(cards);
  auto folded_header = folded_rows[0].lines[0].card(cards);
  // In the folded turn the header is itself the last line, so it carries the closing 8 px that the
  // open turn's header leaves to its last row.
  EXPECT_FLOAT_EQ(draw(*folded_header, 400).height, draw(*open_header, 400).height + 8);
}

TEST(AgentBlockTextsTest, AnErrorsCardIsTitledByItsKindAndOnlyPassingFailuresContinue) {
  const struct {
    ctl::ErrorKind kind;
    const char* title;
    bool retryable;
  } cases[] = {
      {ctl::ErrorKind::Auth, "Agent \u00b7 Sign in Required", false},
      {ctl::ErrorKind::InsufficientCredits, "Agent \u00b7 Credits Exhausted", false},
      {ctl::ErrorKind::Network, "Agent \u00b7 Network Error", true},
      {ctl::ErrorKind::Busy, "Agent \u00b7 Busy", true},
      {ctl::ErrorKind::Internal, "Agent \u00b7 Error", true},
  };
  // The message and the id 5 pass through unchanged for each kind; only the title and the retry
  // flag depend on the kind.
  for (const auto& c : cases) {
    const rich_output::ErrorCard card = error_card(5, ctl::ErrorBlock{"It failed.", c.kind});
    EXPECT_EQ(card.title, c.title);
    EXPECT_EQ(card.retryable, c.retryable) << c.title;
    EXPECT_EQ(card.message, "It failed.");
    EXPECT_EQ(card.block_id, 5u);
  }
  const auto texts = agent_block_texts(
      std::vector<ctl::AgentBlock>{block(ctl::ErrorBlock{"x", ctl::ErrorKind::Busy}, 4)});
  EXPECT_TRUE(texts.at(0).lines.at(0).card) << "drawn as its card";
}

// A step the user unfolded (flipped from its block's flag) is estimated as drawn, also
// inside a turn.
TEST(AgentBlockHeightsTest, AFlippedStepIsEstimatedAsItIsDrawn) {
  ctl::ToolStep step;
  step.result_summary = lines(3);
  ctl::ThinkingStep thinking{lines(2), true, false};
  ctl::TurnGroup turn;
  turn.children.push_back(block(step, 21));
  turn.children.push_back(block(thinking, 22));
  const std::set<std::uint64_t> none;
  // The set names blocks whose expanded flag is to be inverted, not blocks that are open. Both
  // steps start folded, so being listed unfolds them. The turn's id 20 is not listed, so it stays
  // expanded in both runs.
  const std::set<std::uint64_t> flipped{21, 22};
  const struct {
    ctl::AgentBlockKind kind;
    std::uint64_t id;
    float folded;
    float unfolded;
  } cases[] = {
      {step, 21, 44, 14 * 3 + 44},
      {thinking, 22, 32, 14 * 2 + 32},
      {turn, 20, 32 + 44 + 32, 32 + (14 * 3 + 44) + (14 * 2 + 32)},
  };
  // Worked through for the turn: folded steps give 32 + 44 + 32 = 108, and flipped ones give 32 +
  // 86 + 60 = 178. The ids of the children are therefore looked up inside the turn as well.
  for (const auto& c : cases) {
    EXPECT_EQ(agent_block_height_estimate(block(c.kind, c.id), none), c.folded) << c.id;
    EXPECT_EQ(agent_block_height_estimate(block(c.kind, c.id), flipped), c.unfolded) << c.id;
  }
  // The list takes the same set of flipped ids and must agree with the single estimate, here 42 +
  // 44 = 86.
  const auto entries =
      agent_block_height_list(std::vector<ctl::AgentBlock>{block(step, 21)}, flipped);
  EXPECT_EQ(entries.at(0).height, 14 * 3 + 44);
}

TEST(AgentBlockTextsTest, StepsResultsAndApprovalsAreCardsAndAFinishedTurnSumsItsSteps) {
  ctl::ToolStep edit;
  edit.tool_id = "call-1";
  edit.name = "edit_file";
  edit.args_summary = "src/a.cpp";
  edit.status = ctl::ToolStepStatus::Done;
  tools::FileDiff file{"src/a.cpp", 3, 1, {{tools::DiffLineKind::Add, "x"}}, false};
  // The diff carries the figures 3 and 1, which come back in the turn's summary.
  edit.diff = tools::EditDiff{{file}};
  ctl::ToolStep read;
  read.tool_id = "call-2";
  read.name = "mcp__files__read_file";
  read.status = ctl::ToolStepStatus::Done;
  ctl::ToolStep run = read;
  run.tool_id = "call-3";
  run.name = "run_command";
  // A refused write and a failed command changed and ran nothing the turn can count.
  ctl::ToolStep refused = edit;
  refused.tool_id = "call-4";
  refused.name = "write_file";
  refused.args_summary = "src/b.cpp";
  refused.status = ctl::ToolStepStatus::Error;
  // The copy was taken from the successful edit, so its diff has to be cleared; otherwise the
  // refused write would still carry that edit's figures.
  refused.diff.reset();
  ctl::ToolStep failed = run;
  failed.tool_id = "call-5";
  failed.status = ctl::ToolStepStatus::Error;
  // Steps inside an activity group count as the turn's own.
  ctl::ActivityGroup group;
  group.blocks.push_back(block(read, 11));
  group.blocks.push_back(block(run, 12));
  group.blocks.push_back(block(failed, 15));
  ctl::TurnGroup turn;
  turn.children.push_back(block(edit, 10));
  turn.children.push_back(block(group, 13));
  turn.children.push_back(block(ctl::ActionResult{{}, "make", 2, "boom\n"}, 14));
  turn.children.push_back(block(refused, 16));
  // With a duration and a status note set, the header shows the note followed by the summary, in
  // place of the "Working…" that a turn without them shows.
  turn.duration_ms = 2500;
  turn.status_note = "Failed";

  const auto texts = agent_block_texts(std::vector<ctl::AgentBlock>{block(turn, 9)});
  ASSERT_EQ(texts.size(), 1u);
  const auto& lines = texts[0].lines;
  // The folded group is its header alone; a result is no part of a turn's rows.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].text, "\u25be Failed \u00b7 " + tools::turn_summary_text(1, 3, 1, 1, 1, 2500));
  EXPECT_NE(lines[1].text.find("Edited"), std::string::npos) << lines[1].text;
  // The group's header also counts the failed command, giving 3 with the read and the run,
  // although the turn's summary leaves it out. No step in the group is still under way, hence
  // "Explored" and not "Exploring".
  EXPECT_EQ(lines[2].text, "\u25b8 Explored 3 tools");
  EXPECT_NE(lines[3].text.find("Wrote \u2717"), std::string::npos) << lines[3].text;
  for (const auto& line : lines) EXPECT_TRUE(line.card) << line.text;
}

TEST(AgentBlockHeightsTest, ListKeepsOrderIdsAndInstants) {
  EXPECT_TRUE(agent_block_height_list({}).empty());
  std::vector<ctl::AgentBlock> blocks{block(ctl::Loading{}, 4), block(ctl::UserQuery{}, 9)};
  // Only the second block gets an instant of its own, so the check at the end shows that the time
  // is taken from the matching block.
  blocks[1].created_instant = ctl::Instant{} + std::chrono::seconds(3);
  const auto entries = agent_block_height_list(blocks);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries[0].agent);
  EXPECT_EQ(entries[0].id, 4u);
  EXPECT_EQ(entries[0].height, 32.0f);
  EXPECT_EQ(entries[1].id, 9u);
  EXPECT_EQ(entries[1].created_at, blocks[1].created_instant);
}

TEST(AgentSystemPromptTest, SectionsStandInTheirOrder) {
  // The mode text brings its own two leading line feeds. The response style is empty at first, and
  // then its whole line is left out, label included.
  AgentPromptInputs inputs{"q", "/work/app", "linux", "sh", "", "\n\n## Plan mode\nplan"};
  const PromptSections sections{"MCP", "SKILLS", "MEMORY", "PROJECT"};
  // The date is passed in as text, so the composed prompt does not depend on the clock and can be
  // compared literally.
  const std::string prompt = compose_system_prompt(inputs, sections, "2026-12-16");
  ASSERT_TRUE(prompt.starts_with("## Identity\n"));
  EXPECT_EQ(prompt.find("**Response style:**"), std::string::npos);
  // The expected tail fixes the order after the mode text: MCP, skills, the environment part
  // behind its rule, then memory and project last. The working directory appears three times, once
  // inside the example path.
  const std::string tail =
      "\n\n## Plan mode\nplan\nMCP\nSKILLS\n---\nEnvironment: linux \u00b7 sh\nWorking directory: "
      "/work/app\nDate: 2026-12-16\nIMPORTANT: Always use full absolute paths for all file "
      "operations. The working directory is `/work/app`. Construct every path by appending the "
      "file's location to this directory (e.g. `/work/app/src/main.rs`). Never truncate, guess, "
      "or shorten the working directory prefix.\nMEMORY\nPROJECT";
  EXPECT_TRUE(prompt.ends_with(tail)) << prompt;

  inputs.response_style = "Be brief.";
  const std::string styled = compose_system_prompt(inputs, sections, "2026-12-16");
  // The style line sits directly before the mode text, and the blank line between them comes from
  // the line feeds that the mode text starts with.
  EXPECT_NE(styled.find("\n**Response style:** Be brief.\n\n## Plan mode"), std::string::npos);
}

}  // namespace
}  // namespace kelmora::terminal::view
