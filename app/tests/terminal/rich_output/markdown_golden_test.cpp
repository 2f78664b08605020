// Markdown, a mermaid diagram card, a request's card with its checkpoint preview and the
// self-heal card's forms drawn by the real GPU renderer (lavapipe offscreen) and compared
// with golden images.
// PEMBRAUI_UPDATE_GOLDEN=1 writes new images.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <variant>

#include "golden_scene.hpp"
#include "kelmora/terminal/rich_output/agent_cards.hpp"
#include "kelmora/terminal/rich_output/agent_rows.hpp"
#include "kelmora/terminal/rich_output/checkpoint_preview.hpp"
#include "kelmora/terminal/rich_output/diagrams.hpp"
#include "kelmora/terminal/rich_output/fix_card.hpp"
#include "kelmora/terminal/rich_output/markdown.hpp"
#include "kelmora/terminal/rich_output/rich_context.hpp"
#include "kelmora_common/process.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "pembraui/rendering/glyph_rasterizer.hpp"
#include "pembraui/rendering/window_renderer.hpp"
#include "pembraui_core/elements/flex.hpp"

namespace kelmora::terminal::rich_output {
namespace {

using testing::golden_folder;
using testing::kGoldenHeight;
using testing::kGoldenWidth;
namespace sc = pembraui_core::scene;

using MarkdownGoldenTest = testing::GoldenSceneTest;

TEST_F(MarkdownGoldenTest, MarkdownBlocksMatchTheirImages) {
  struct Case {
    const char* name;
    const char* markdown;
  };
  // The table covers what changes a row's layout: styled runs inside cells, a right-aligned
  // column, and a last row with two cells under three heads.
  const Case cases[] = {
      {"markdown_table",
       "## Services\n\n| Name | Port | Notes |\n|------|-----:|-------|\n| **api** | 8080 | "
       "serves `/v1` and [docs](https://example.org) |\n| worker | - | ~~retired~~ queue |\n"
       "| cache | 6379 |\n"},
      {"markdown_nested_lists",
       "1. Install\n   - run `make`\n   - then *test*\n     1. unit\n     2. program\n2. Ship\n\n"
       "- one\n- two"},
      {"markdown_code_long_line",
       "Run this:\n\n```bash\nfor f in src/*.cpp; do clang-format -i \"$f\" && echo "
       "\"formatted $f with the repository style\"; done\n```\n\n> Quoted note with **bold**."},
      {"markdown_inline_runs",
       "# Heading\n\nPlain, **bold**, *italic*, ***both***, ~~struck~~, `inline code` and a "
       "[link](https://example.org) that wraps onto the next line.\n\n---\n\nAfter the rule."},
  };
  for (const Case& c : cases) {
    // Copied so that the closure below owns both its look and its text and does not depend on this
    // iteration's variables.
    const RichLook look = look_;
    const std::string markdown = c.markdown;
    host_->show([markdown, look] { return render_markdown_plain(markdown, look); });
    // The case's name is also the golden image's name, so renaming a case calls for a new image.
    expect_golden(c.name);
  }
}

// The second of three questions, one option picked and one answer typed, with its
// progress dots and Continue; below it a finished thinking step, folded to its preview.
TEST_F(MarkdownGoldenTest, AQuestionBlockAndAFoldedThinkingStep) {
  // Lives outside the closure because the context is built anew whenever the content is. The
  // closure holds it by reference, so it has to outlive the draw at the end of the test.
  RichRenderState state;
  const RichLook look = look_;
  QuestionBlock block;
  block.block_id = 2;
  block.questions = {
      {"", "Which parts?", {}, false},
      {"Scope", "What should the agent touch?", {{"Parser", "the lexer too"}, {"Index", ""}}, true},
      {"", "Which build?", {}, false}};
  // Counted from zero: 1 is the second of the three questions.
  block.current = 1;
  // Runs parallel to `questions`, one list of answers for each. In the second list `Parser` is the
  // label of an option, while `only the tests` matches none and so stands for the typed answer.
  block.answers = {{"all"}, {"Parser", "only the tests"}, {}};
  host_->show([&, look] {
    RichContext context(look, state, {});
    auto column = pembraui_core::elements::Flex::column().with_cross_axis_alignment(
        pembraui_core::elements::CrossAxisAlignment::Stretch);
    column.add_child(render_question_block(block, context, {}, {}));
    column.add_child(
        render_thinking_step({4, "## Plan\nRead the parser first.", true, false}, context, {}));
    return pembraui_core::elements::boxed(std::move(column));
  });
  expect_golden("agent_question_rows");
}

// More rows than the list's 160 px: the list scrolls inside the panel, the header and the
// buttons stay.
TEST_F(MarkdownGoldenTest, ARequestsCardOverItsCheckpointPreview) {
  RichRenderState state;
  const RichLook look = look_;
  // Made once, outside the closure, so that a rebuilt panel gets the same handle.
  const pembraui_core::elements::ScrollStateHandle scroll;
  CheckpointPreview preview;
  // Windows, absolute and relative paths are mixed on purpose of layout: the raw string keeps its
  // backslashes, and one name has no folder at all. The counts include a zero on either side.
  preview.files = {{R"(C:\repo\src\ui\app.tsx)", 12, 3},
                   {"/home/me/proj/src/lib.rs", 40, 0},
                   {"tools/gen.py", 1, 1},
                   {"cmd/main.go", 0, 9},
                   {"Makefile", 2, 2},
                   {"web/index.js", 5, 0}};
  // These lines are handed in as finished text and nothing here counts the files, so the 6 must be
  // kept in step with the six entries above by hand.
  preview.confirm_lines = {"Revert 6 files to their state before this message",
                           "Remove 1 later message and everything the agent did after it"};
  host_->show([&, look] {
    RichContext context(look, state, {});
    // Start lets the card and the panel keep their own widths, where Stretch would pull both to
    // the column's.
    auto column = pembraui_core::elements::Flex::column().with_spacing(4).with_cross_axis_alignment(
        pembraui_core::elements::CrossAxisAlignment::Start);
    const UserMessageCard card{
        3, "Speed up the build", {{"notes.txt", false, std::nullopt}}, {}, true};
    column.add_child(render_user_message_card(card, context, {}, {}));
    column.add_child(render_checkpoint_preview(preview, context, scroll, {}));
    return pembraui_core::elements::boxed(std::move(column));
  });
  expect_golden("checkpoint_preview");
}

// The full card with its command (blanks around it dropped), the collapsed bar and the
// error card, one under the other as three blocks would show them.
TEST_F(MarkdownGoldenTest, TheSelfHealCardsThreeForms) {
  RichRenderState state;
  const RichLook look = look_;
  host_->show([&, look] {
    RichContext context(look, state, {});
    auto column =
        pembraui_core::elements::Flex::column().with_spacing(12).with_cross_axis_alignment(
            pembraui_core::elements::CrossAxisAlignment::Stretch);
    // A form sets only the fields it needs and leaves the others at their defaults. The block ids
    // differ because the three cards share one context and one state.
    column.add_child(render_fix_card({.form = FixCard::Form::Full,
                                      .block_id = 1,
                                      .explanation = "The folder `out` does not exist yet.",
                                      .suggested_command = "  mkdir -p out  "},
                                     context));
    column.add_child(render_fix_card({.form = FixCard::Form::Collapsed, .block_id = 2}, context));
    column.add_child(render_fix_card(
        {.form = FixCard::Form::Error, .block_id = 3, .error = "rate limited"}, context));
    return pembraui_core::elements::boxed(std::move(column));
  });
  expect_golden("fix_card_forms");
}

TEST_F(MarkdownGoldenTest, AMessageWithALinkChipAndARenderedDiagram) {
  const char* launcher = std::getenv("KELMORA_TEST_MERMAID");
  // The null test has to come first: `exists` would otherwise build a path from a null pointer.
  if (!launcher || !std::filesystem::exists(launcher)) GTEST_SKIP() << "no renderer launcher";
  if (!kelmora_common::find_program_on_path("chromium")) GTEST_SKIP() << "chromium not installed";
  // Declared before the renderer, so it is destroyed after it and the temporary home is still
  // there while the renderer shuts down.
  kelmora_common::testing::TempHome home;
  DiagramRendererOptions options;
  options.program = launcher;
  DiagramRenderer renderer(options);
  RichRenderState state;
  const RichLook look = look_;
  const std::string message =
      "The flow, see [the guide](https://example.org/guide):\n\n```mermaid\ngraph LR\n  A[Edit] "
      "--> B{Tests pass?}\n  B -->|yes| C[Commit]\n  B -->|no| A\n```";
  host_->show([&, look] {
    // The width offered is 560 − 16 = 544 px. The `true` in the next call marks the message as
    // finished; a diagram in a message that is still streaming is not rendered.
    RichContext context(look, state, {}, &renderer, kGoldenWidth - 16);
    return render_markdown_message(message, 5, context, true);
  });
  // The render runs in chromium; then the picture is decoded off the main thread.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  bool shown = false;
  while (!shown && std::chrono::steady_clock::now() < until) {
    // The content is built again on each turn because the diagram's state is read while the
    // message is being built; another frame of the old content could go on showing the wait.
    host_->show([&, look] {
      RichContext context(look, state, {}, &renderer, kGoldenWidth - 16);
      return render_markdown_message(message, 5, context, true);
    });
    auto scene = host_->frame();
    // A missing scene gives an empty list of layers, so that turn simply counts as not shown yet.
    // An image in a layer is the sign that the picture has been decoded and drawn, which comes
    // later than the renderer being ready.
    for (const auto* layer : scene ? scene->layers() : std::vector<const sc::Layer*>{}) {
      shown = shown || !layer->images.empty();
    }
    if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(shown) << "the diagram never showed";
  // The renderer's state is looked up by the diagram's source alone: no fence lines and no newline
  // at the end.
  ASSERT_TRUE(std::holds_alternative<DiagramReady>(renderer.state(
      "graph LR\n  A[Edit] --> B{Tests pass?}\n  B -->|yes| C[Commit]\n  B -->|no| A")));
  // Chromium's text metrics may move a label by a pixel between versions.
  auto scene = host_->frame();
  auto captured = renderer_->draw(*scene, kGoldenWidth, kGoldenHeight);
  ASSERT_TRUE(captured) << captured.error();
  // Compared directly because expect_golden fixes the tolerance at 8; this image is allowed a
  // tolerance of 24 and 400 outlying pixels.
  EXPECT_EQ(pembraui::rendering::testing::compare_with_golden(*captured, golden_folder(),
                                                              "markdown_mermaid_message", 24, 400),
            "");
}

}  // namespace
}  // namespace kelmora::terminal::rich_output
