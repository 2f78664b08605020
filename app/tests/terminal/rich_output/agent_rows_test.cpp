// The agent conversation's folding rows and small pieces: the reasoning preview, a folded
// group's summary, the question block's options and answers, a plan's buttons, the
// decision badges and the running line of a tool step's command.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "diagram_probe.hpp"
#include "kelmora/terminal/rich_output/agent_cards.hpp"
#include "kelmora/terminal/rich_output/agent_rows.hpp"
#include "kelmora/terminal/rich_output/tool_step_row.hpp"
#include "row_scene.hpp"

namespace kelmora::terminal::rich_output {
namespace {

namespace sc = pembraui_core::scene;
using pembraui_core::core::Vector2F;

TEST(ThinkingSummaryTest, TheFirstMeaningfulLineWithoutMarkersAtMost72Characters) {
  // 72 characters but 74 bytes, as each é takes two bytes in UTF-8: a limit counted in bytes would
  // cut this text, which must come back whole.
  const std::string a72 = std::string(70, 'a') + "\u00e9\u00e9";
  // Blank lines and lines made of markers alone are skipped, and an ellipsis stands in when
  // nothing is left. Several leading markers in a row all go, as the quote, dash and star before
  // "look" do, and a run of blanks, tabs or no-break spaces becomes one space. A text of 73
  // characters keeps its first 72 and gains the ellipsis.
  const struct {
    std::string text;
    std::string preview;
  } cases[] = {
      {"\n  \n## Plan\nthen more", "Plan"},
      {"---\n\n  \n", "\u2026"},
      {"", "\u2026"},
      {"> - *  look\tat   the\u00a0file  ", "look at the file"},
      {a72, a72},
      {a72 + "z", a72 + "\u2026"},
      {"first\nsecond", "first"},
      // A line of no-break and ideographic spaces is as empty as a blank one.
      {"\u00a0\u3000\nnext", "next"},
  };
  for (const auto& c : cases) EXPECT_EQ(thinking_summary_line(c.text), c.preview) << c.text;

  // The third field says whether the reasoning is complete and picks Thinking or Thought; the
  // fourth says whether it is unfolded and turns the triangle from right to down.
  EXPECT_EQ(thinking_title({1, "", false, false}), "\u25b8 \u2733 Thinking");
  EXPECT_EQ(thinking_title({1, "", true, true}), "\u25be \u2733 Thought");
}

TEST(ActivityGroupTextTest, SummariesCountFilesSearchesAndToolsInThatOrder) {
  // The counts are files, searches, tools and a fourth that does not show as a number: {2, 0, 0,
  // 3} gives "2 files". Zero counts are left out and the plural starts at 2. With the first three
  // at zero, a fourth above zero gives "Thinking..." and a set of zeros the general title.
  const struct {
    ActivityCounts counts;
    const char* summary;
  } cases[] = {
      {{1, 1, 0, 0}, "1 file, 1 search"},   {{2, 0, 0, 3}, "2 files"},
      {{0, 2, 1, 0}, "2 searches, 1 tool"}, {{3, 1, 2, 0}, "3 files, 1 search, 2 tools"},
      {{0, 0, 0, 2}, "Thinking..."},        {{0, 0, 0, 0}, "Agent Activity"},
  };
  for (const auto& c : cases) EXPECT_EQ(activity_group_summary(c.counts), c.summary);
  // The second field is the fold state, shown by the triangle; the third chooses Exploring when
  // true and Explored when false, and the summary of the counts follows.
  EXPECT_EQ(activity_group_title({1, false, true, {1, 0, 0, 0}}), "\u25b8 Exploring 1 file");
  EXPECT_EQ(activity_group_title({1, true, false, {0, 1, 0, 0}}), "\u25be Explored 1 search");
}

TEST(QuestionTextTest, ProgressAndSummaryAnswers) {
  // The index counts from zero and the text from one: index 1 of 3 reads "Question 2 of 3". A lone
  // question gets an empty text.
  EXPECT_EQ(question_progress_text(0, 1), "");
  EXPECT_EQ(question_progress_text(1, 3), "Question 2 of 3");
  QuestionBlock block;
  // Three questions but two entries of answers: the list of answers may be the shorter one, and an
  // index beyond it must read as unanswered, just like the empty entry at 1.
  block.questions.resize(3);
  block.answers = {{"Red", "Blue"}, {}};
  EXPECT_EQ(question_answer_text(block, 0), "Red, Blue");
  EXPECT_EQ(question_answer_text(block, 1), "\u2014");
  EXPECT_EQ(question_answer_text(block, 2), "\u2014") << "past the answers given";
}

TEST(AgentNoteTextTest, LongNotesAndQueuedMessagesAreShortened) {
  // Each line ends in a carriage return and a line feed, so both kinds of shortening and counting
  // are tried on that ending.
  const auto numbered = [](int n) {
    std::string text;
    for (int i = 1; i <= n; ++i) {
      text += 'l';
      text += std::to_string(i);
      text += "\r\n";
    }
    return text;
  };
  // The final line ending does not count as a ninth line, and a note shown whole keeps its
  // carriage returns. Of nine lines the first 4 and the last 3 stay, and 9 - 7 = 2 are reported in
  // the gap; the shortened text uses plain line feeds and has none at its end.
  EXPECT_EQ(system_note_text(numbered(8)), numbered(8)) << "8 lines are shown whole";
  EXPECT_EQ(system_note_text(numbered(9)),
            "l1\nl2\nl3\nl4\n\u2026 (2 more lines) \u2026\nl7\nl8\nl9");

  // 138 letters, one é and a line feed make 140 characters in 141 bytes, just at the limit, so
  // nothing is cut. With one more character the first 140 stay, the last of them the blank made
  // from the line feed, and the ellipsis follows.
  const std::string chars140 = std::string(138, 'a') + "\u00e9\n";
  EXPECT_EQ(queued_message_text(chars140), std::string(138, 'a') + "\u00e9 ");
  EXPECT_EQ(queued_message_text(chars140 + "b"), std::string(138, 'a') + "\u00e9 \u2026")
      << "counted after the line feed became a blank";
}

TEST(RunningTaskTextTest, TheSpinnerAdvancesOnceASecondAndBackgroundIsNamed) {
  // The elapsed seconds pick the spinner's glyph as well as the number shown. The glyphs repeat
  // after 8, so second 10 shows the one of second 2.
  EXPECT_EQ(running_task_text({0, false}), "\u280b running \u2014 0s");
  EXPECT_EQ(running_task_text({2, true}), "\u2839 running \u2014 2s \u00b7 background");
  EXPECT_EQ(running_task_text({10, false}), "\u2839 running \u2014 10s") << "frame 10 mod 8";
}

// A point inside the glyphs drawn from the baseline origin `at`.
Vector2F into(Vector2F at) {
  // y grows downwards, so taking 4 off moves the point up from the baseline into the first letter,
  // where a click lands on the text and not on its lower edge.
  return {at.x + 4, at.y - 4};
}

class AgentRowsSceneTest : public testing::RowSceneTest {
 protected:
  // Looks through all layers of the current frame. The match is exact and includes alpha, so
  // dimmed text counts apart from the same colour at full strength.
  std::size_t glyphs_of_color(sc::ColorU color) {
    std::size_t n = 0;
    for (const sc::Layer* layer : host_->frame()->layers()) {
      for (const sc::Glyph& g : layer->glyphs) n += g.color == color;
    }
    return n;
  }
};

TEST_F(AgentRowsSceneTest, OptionsAnswerWithTheirLabelsAndDoneWaitsForAnAnswer) {
  QuestionBlock block;
  block.block_id = 3;
  // The flag at the end of each question allows several answers: set for the first, clear for the
  // second. An option is a label and a description, which may be empty.
  block.questions = {
      {"Scope", "Which parts?", {{"Parser", "the lexer too"}, {"Index", ""}}, true},
      {"", "Which build?", {{"Release", ""}}, false},
  };
  block.current = 1;
  block.answers = {{"Parser"}, {}};
  std::vector<std::string> picks;
  int confirms = 0;
  // The lambdas read `block` by reference, so the test changes the block and calls show() again to
  // see the next state. The callbacks only record clicks and leave the block as it is.
  const auto show = [&] {
    host_->show([&] {
      RichContext context(look_, state_, {});
      return render_question_block(
          block, context, [&](auto&, const std::string& label) { picks.push_back(label); },
          [&](auto&) { ++confirms; });
    });
  };
  // Drawn texts are told apart by font size: 11.5 is the progress line, 13.5 an option row, 12 the
  // small text of a row, 14 the header and 12.5 the questions and answers once answered. Changing
  // a size in the renderer breaks these lookups.
  show();
  // Two questions: the progress line and three dots, the current one in the accent.
  ASSERT_EQ(lines_of_size(11.5f).size(), 1u);
  ASSERT_EQ(lines_of_size(13.5f).size(), 1u) << "one option row";
  click(into(lines_of_size(13.5f)[0]));
  EXPECT_EQ(picks, std::vector<std::string>{"Release"});

  // The first question, several answers allowed: a typed answer is a row of its own, and
  // Continue (another question follows) waits for an answer.
  block.current = 0;
  block.answers = {{}, {}};
  show();
  // The button's text is the last line drawn at size 13, hence back() here and in the later click.
  const auto done = lines_of_size(13);
  ASSERT_FALSE(done.empty());
  click(into(done.back()));
  EXPECT_EQ(confirms, 0) << "no answer chosen yet";
  EXPECT_GT(glyphs_of_color(text_colour(look_.colors, 102)), 0u) << "dimmed button";

  // The second answer matches no option's label, so it becomes a third row after Parser and Index.
  // Clicking that row reports its text as an option reports its label.
  block.answers = {{"Parser", "only the tests"}, {}};
  show();
  const auto rows = lines_of_size(13.5f);
  ASSERT_EQ(rows.size(), 3u) << "two options and the typed answer";
  // Index has an empty description and draws no small line, which leaves one description and the
  // mark of the typed answer.
  EXPECT_EQ(lines_of_size(12).size(), 2u) << "the lexer too, Your answer";
  click(into(lines_of_size(13).back()));
  EXPECT_EQ(confirms, 1);
  click(into(rows[2]));
  EXPECT_EQ(picks.back(), "only the tests");

  // A single question has no progress line; past the last question only the header stays.
  block.questions.resize(1);
  show();
  EXPECT_TRUE(lines_of_size(11.5f).empty());
  // The index now equals the number of questions, one past the last, and the block must be drawn
  // without reading a question there.
  block.current = 1;
  show();
  EXPECT_TRUE(lines_of_size(14.5f).empty());
  EXPECT_FALSE(lines_of_size(14).empty()) << "the header";

  // Answered: the badge and each question with its answers, "—" for none.
  block.current = 0;
  // The answers are still those set above: two for the first question, joined on one line, and an
  // empty entry for the question added here. That makes two question lines and two answer lines.
  block.questions.push_back({"", "Which build?", {}, false});
  block.state = QuestionBlock::State::Answered;
  show();
  EXPECT_EQ(lines_of_size(12.5f).size(), 4u) << "two questions, two answers";
  EXPECT_TRUE(lines_of_size(13.5f).empty()) << "no options";
}

TEST_F(AgentRowsSceneTest, APendingPlansButtonsImplementAndRefineADecidedOneShowsItsBadge) {
  PlanReviewCard card{5, "1. Split the parser\n2. Test it", PlanReviewCard::State::Pending};
  std::vector<std::string> clicks;
  const auto show = [&] {
    host_->show([&] {
      RichContext context(look_, state_, {});
      return render_plan_review(
          card, context, [&](auto&) { clicks.push_back("implement"); },
          [&](auto&) { clicks.push_back("refine"); });
    });
  };
  show();
  std::vector<sc::Rect> buttons = framed_buttons();
  ASSERT_EQ(buttons.size(), 2u);
  // Ordered by left edge, so the clicks go from left to right whatever order the buttons were
  // painted in; this also fixes Implement to the left of Refine.
  std::ranges::sort(buttons, {}, [](const sc::Rect& r) { return r.bounds.min.x; });
  for (const sc::Rect& b : buttons) {
    click({(b.bounds.min.x + b.bounds.max.x) / 2, (b.bounds.min.y + b.bounds.max.y) / 2});
  }
  EXPECT_EQ(clicks, (std::vector<std::string>{"implement", "refine"}));

  // Each decided state comes with its badge colour. The loop looks for a background of just that
  // colour at alpha 30, so the colour itself is checked and not merely that some badge is there.
  const struct {
    PlanReviewCard::State state;
    theme::Rgba color;
  } decided[] = {{PlanReviewCard::State::Implementing, look_.colors.normal[2]},
                 {PlanReviewCard::State::Refining, look_.colors.accent}};
  for (const auto& d : decided) {
    card.state = d.state;
    show();
    bool tag = false;
    for (const sc::Layer* layer : host_->frame()->layers()) {
      for (const sc::Rect& r : layer->rects) {
        tag |= r.background.start_color == with_alpha(d.color, 30);
      }
    }
    EXPECT_TRUE(tag) << "the badge in its colour";
    EXPECT_EQ(lines_of_size(12).size(), 1u) << "the badge";
    EXPECT_TRUE(lines_of_size(13.5f).empty()) << "no buttons";
  }
}

TEST_F(AgentRowsSceneTest, ABadgeKeepsItsTextsAlphaWhileItsTagUses30And60) {
  // The half-strength alpha of 128 tells replacing from scaling: the tag must have alpha 30
  // itself, while scaling 30 by the text's alpha would give about 15 (30 * 128 / 255).
  const theme::Rgba color{200, 40, 40, 128};
  host_->show([&] { return agent_status_badge("Rejected", color, look_); });
  const auto scene = host_->frame();
  bool tag = false;
  for (const sc::Layer* layer : scene->layers()) {
    for (const sc::Rect& r : layer->rects) {
      tag |= r.background.start_color == sc::ColorU{200, 40, 40, 30} &&
             r.border.fill.start_color == sc::ColorU{200, 40, 40, 60};
    }
  }
  EXPECT_TRUE(tag);
  // One glyph for each of the 8 letters of "Rejected", still at alpha 128.
  EXPECT_EQ(glyphs_of_color({200, 40, 40, 128}), 8u);
}

TEST_F(AgentRowsSceneTest, AThinkingStepPreviewsFoldedShowsItsTextUnfoldedAndItsTitleFoldsIt) {
  ThinkingRow row{9, "## Plan\nRead the parser first.", true, false};
  int toggles = 0;
  const auto show = [&] {
    host_->show([&] {
      RichContext context(look_, state_, {});
      return render_thinking_step(row, context, [&](auto&) { ++toggles; });
    });
  };
  show();
  ASSERT_EQ(lines_of_size(12.5f).size(), 1u) << "the preview";
  // The click only calls the callback; the row does not unfold by itself, so the test sets
  // `expanded` below.
  click(into(lines_of_size(13)[0]));
  EXPECT_EQ(toggles, 1);

  row.expanded = true;
  show();
  EXPECT_TRUE(lines_of_size(12.5f).empty()) << "no preview once unfolded";
  EXPECT_GE(lines_of_size(look_.scaled(14)).size(), 1u) << "the text as markdown";
}

// Unfolded reasoning draws its diagram's source while it streams and asks for the picture
// only once the reasoning is complete.
TEST_F(AgentRowsSceneTest, UnfoldedReasoningRendersItsDiagramOnlyOnceComplete) {
  testing::DiagramProbe probe;
  const auto show = [&](const std::string& source, bool complete) {
    const ThinkingRow row{11, "Sketch:\n\n```mermaid\n" + source + "\n```\n", complete, true};
    host_->show([&] {
      RichContext context(look_, state_, {}, &probe.renderer(), 500);
      return render_thinking_step(row, context, {});
    });
    // The frame is drawn first and the probe settles after it, so a request made while drawing is
    // in before was_asked() looks. Without the drawing the first check would pass for the wrong
    // reason.
    host_->frame();
    probe.settle();
  };
  // The two sources differ in their last letter, so a request for the complete one cannot be
  // mistaken for one made while streaming.
  show("graph TD\n  A --> B", false);
  EXPECT_FALSE(probe.was_asked("graph TD\n  A --> B")) << "a streaming source is not rendered";
  show("graph TD\n  A --> C", true);
  EXPECT_TRUE(probe.was_asked("graph TD\n  A --> C"));
}

TEST_F(AgentRowsSceneTest, AnActivityGroupListsItsMembersOnlyUnfolded) {
  ActivityGroupHeader header{4, false, false, {2, 0, 0, 0}};
  int toggles = 0;
  const auto show = [&] {
    host_->show([&] {
      RichContext context(look_, state_, {});
      std::vector<pembraui_core::elements::ElementPtr> members;
      // The list of members is moved into the group, so it is built anew at each show(). It is
      // handed over folded or not, and the group decides whether the members are drawn.
      members.push_back(activity_approval_row("rm a", "Pending", look_.colors.normal[2], look_));
      return render_activity_group(header, std::move(members), context, [&](auto&) { ++toggles; });
    });
  };
  show();
  EXPECT_TRUE(lines_of_size(13).empty());
  click(into(lines_of_size(13.5f)[0]));
  EXPECT_EQ(toggles, 1);
  header.expanded = true;
  show();
  EXPECT_EQ(lines_of_size(13).size(), 1u) << "Action: rm a";
}

// An approval of an edit carries its diff: inside the unfolded group its lines stay lines,
// a long one wraps, and the badge stays inside the band beside them.
TEST_F(AgentRowsSceneTest, AnApprovalOfSeveralLinesKeepsItsLinesAndItsBadgeInTheBand) {
  // Four lines, the last with a run of 120 letters that has no blank to break at and has to wrap
  // inside the word, so at least five drawn lines are expected.
  const std::string diff = "edit notes.md\n- old line\n+ new line\n+ " + std::string(120, 'w');
  host_->show([&] {
    RichContext context(look_, state_, {});
    std::vector<pembraui_core::elements::ElementPtr> members;
    members.push_back(activity_approval_row(diff, "Approved", look_.colors.normal[2], look_));
    return render_activity_group({4, true, false, {0, 0, 0, 0}}, std::move(members), context,
                                 [](auto&) {});
  });
  const auto lines = lines_of_size(13);
  ASSERT_GE(lines.size(), 5u) << "four lines of the diff, the long one wrapped";
  // Strictly growing y shows that the lines stand below one another and that none were joined into
  // one.
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_GT(lines[i].y, lines[i - 1].y);
  const auto badge = lines_of_size(12);
  ASSERT_EQ(badge.size(), 1u) << "the badge's one line";
  // The largest x at which a glyph of the badge starts. Its glyphs are found by their size of 12,
  // compared with a small tolerance because sizes are floats.
  float right = 0;
  for (const sc::Layer* layer : host_->frame()->layers()) {
    for (const sc::Glyph& g : layer->glyphs) {
      if (std::abs(g.glyph_key.font_size - 12) < 0.01f) right = std::max(right, g.position.x);
    }
  }
  EXPECT_LT(right, 520.0f) << "the badge is drawn inside the row's width";
  EXPECT_GT(badge[0].x, lines[0].x) << "beside the command";
}

// A streaming reply's cursor is a line of its own below the text; the finished reply has
// none. Header "Agent", the text and the cursor are all at 14 (the cursor at a fixed 14).
TEST_F(AgentRowsSceneTest, AStreamingReplyShowsItsCursorBelowTheTextUntilItFinishes) {
  for (const bool streaming : {true, false}) {
    host_->show([&] {
      RichContext context(look_, state_, {});
      return render_agent_message(4, "The build uses CMake.", streaming, context);
    });
    const auto lines = lines_of_size(14);
    // The lines come as header, text, cursor. The count is asserted before the indexes 1 and 2 are
    // used below.
    ASSERT_EQ(lines.size(), streaming ? 3u : 2u) << "header, text" << (streaming ? ", cursor" : "");
    if (streaming) {
      EXPECT_GT(lines[2].y, lines[1].y);
    }
  }
  // The cursor's size stays 14 when the font size setting changes; the text follows it.
  look_.typography_font_size = 20;
  host_->show([&] {
    RichContext context(look_, state_, {});
    return render_agent_message(4, "The build uses CMake.", true, context);
  });
  // At a setting of 20 the header and the text have left size 14, so a cursor that followed the
  // setting would bring this count to zero.
  EXPECT_EQ(lines_of_size(14).size(), 1u) << "only the cursor";
}

// Failures that may pass on their own offer "Continue", in red, which asks the agent to go
// on; a sign-in or credits failure offers nothing.
TEST_F(AgentRowsSceneTest, ARetryableErrorOffersContinueAndTheOthersDoNot) {
  const sc::ColorU red = to_color(look_.colors.normal[1]);
  for (const bool retryable : {true, false}) {
    int continues = 0;
    host_->show([&] {
      RichContext context(look_, state_, {});
      return render_error_card({9, "Agent \u00b7 Network Error", "Connection error.", retryable},
                               context, [&](auto&) { ++continues; });
    });
    std::optional<sc::Rect> button;
    for (const sc::Layer* layer : host_->frame()->layers()) {
      for (const sc::Rect& r : layer->rects) {
        // A border 1 wide in the error's red over the tinted background marks the button. The same
        // mark must be absent for the error that cannot be retried, so a change of the button's
        // look has to be made here too, or that case passes without testing anything.
        if (r.border.width == 1 && r.border.fill.start_color == red &&
            r.background.start_color == tint(look_.colors, 15)) {
          button = r;
        }
      }
    }
    ASSERT_EQ(button.has_value(), retryable);
    EXPECT_GT(glyphs_of_color(red), 0u) << "the title in red";
    // Having no button is the expected result of the second case, and the click below needs the
    // rectangle.
    if (!button) continue;
    click({(button->bounds.min.x + button->bounds.max.x) / 2,
           (button->bounds.min.y + button->bounds.max.y) / 2});
    EXPECT_EQ(continues, 1);
    EXPECT_EQ(lines_of_size(13).size(), 1u) << "Continue";
  }
}

}  // namespace
}  // namespace kelmora::terminal::rich_output
