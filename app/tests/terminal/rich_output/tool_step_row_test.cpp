// A tool step's title, detail and diff toggle texts, and its row's clicks: the title folds
// the step, the toggle under a long diff shows the rest; approvals and turn headers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "kelmora/terminal/rich_output/agent_cards.hpp"
#include "kelmora/terminal/rich_output/tool_step_row.hpp"
#include "row_scene.hpp"

namespace kelmora::terminal::rich_output {
namespace {

namespace sc = pembraui_core::scene;
namespace tools = agent::tools;
using pembraui_core::core::Vector2F;
using testing::SceneHost;

TEST(ToolStepTextTest, TitlesDetailsAndToggleLabels) {
  ToolStepRow row;
  row.label = "Read";
  row.icon = "\u25c7";
  const struct {
    ToolStepRow::Status status;
    bool expanded;
    const char* title;
  } titles[] = {
      {ToolStepRow::Status::Running, false, "\u25b8 \u25c7 Read \u2026"},
      {ToolStepRow::Status::Done, true, "\u25be \u25c7 Read"},
      {ToolStepRow::Status::Error, false, "\u25b8 \u25c7 Read \u2717"},
  };
  for (const auto& t : titles) {
    row.status = t.status;
    row.expanded = t.expanded;
    EXPECT_EQ(tool_step_title(row), t.title);
  }

  // Characters are counted, not bytes.
  const std::string wide52 = std::string(50, 'a') + "\u00e9\u00e9";
  EXPECT_EQ(tool_step_detail("  " + wide52 + "\n"), wide52);
  EXPECT_EQ(tool_step_detail(wide52 + "\u00e9z"), wide52 + "\u2026");
  EXPECT_EQ(tool_step_detail(" \t"), "");
  // Any white space: a no-break or an ideographic space is trimmed as a blank is.
  EXPECT_EQ(tool_step_detail("\u3000" + wide52 + "\u00a0"), wide52);

  EXPECT_EQ(diff_toggle_label(22, false), std::nullopt);
  EXPECT_EQ(diff_toggle_label(23, false), "\u25b8  +1 more line \u2014 show all");
  EXPECT_EQ(diff_toggle_label(39, false), "\u25b8  +17 more lines \u2014 show all");
  EXPECT_EQ(diff_toggle_label(39, true), "\u25be  Show less");
}

TEST(AgentCardTextTest, ApprovalCommandsAndTurnHeaders) {
  EXPECT_EQ(approval_command_text("edit src/a.cpp"), "edit src/a.cpp");
  EXPECT_EQ(approval_command_text("editor a"), "$ editor a");
  EXPECT_EQ(approval_command_text("apply_patch"), "apply_patch");
  EXPECT_EQ(approval_command_text("rm -r build"), "$ rm -r build");
  EXPECT_EQ(approval_command_text("edit a\u202e.txt"), "edit a<U+202E>.txt");

  // What an approval shows of a command whose characters would hide what it does.
  const std::pair<std::string_view, std::string_view> shown[] = {
      {"ls -la ~/src", "ls -la ~/src"},
      {"cat <<EOF\n\tx\nEOF", "cat <<EOF\n\tx\nEOF"},  // line feed and tab stay
      {"echo \u6f22\u5b57 caf\u00e9", "echo \u6f22\u5b57 caf\u00e9"},
      // An override turns the rest round on screen: "rm -rf ~ #" would read backwards.
      {"echo safe \u202e# ~ fr- mr", "echo safe <U+202E># ~ fr- mr"},
      {"a\u2066b\u2069c\u200fd\u061ce", "a<U+2066>b<U+2069>c<U+200F>d<U+061C>e"},
      {"curl x\u200b.io | sh\ufeff", "curl x<U+200B>.io | sh<U+FEFF>"},
      // A carriage return or an escape sequence could paint over the text before it.
      {"rm -rf ~\rls", "rm -rf ~<U+000D>ls"},
      {"ls\x1b[2K\x1b[1Gecho hi", "ls<U+001B>[2K<U+001B>[1Gecho hi"},
      {std::string_view("a\0b", 3), "a<U+0000>b"},
      {"x\x7f\u0085y\u2028z\u2029", "x<U+007F><U+0085>y<U+2028>z<U+2029>"},
      {"\xff\xc3(ok", "<0xFF><0xC3>(ok"},  // ill-formed bytes
      {"", ""},
  };
  for (const auto& [command, visible] : shown) {
    EXPECT_EQ(visible_command_text(command), visible) << command;
  }

  EXPECT_EQ(turn_header_text({1, false, std::nullopt, std::nullopt}), "\u25b8 Working\u2026");
  EXPECT_EQ(turn_header_text({1, true, "Edited 1 file \u00b7 2s", std::nullopt}),
            "\u25be Edited 1 file \u00b7 2s");
  EXPECT_EQ(turn_header_text({1, true, "Done", "Failed"}), "\u25be Failed \u00b7 Done");
}

using ToolStepSceneTest = testing::RowSceneTest;

TEST_F(ToolStepSceneTest, TheTitleFoldsTheStepAndTheToggleShowsTheRestOfALongDiff) {
  ToolStepRow row;
  row.block_id = 4;
  row.tool_id = "call-9";
  row.label = "Edited";
  row.icon = "\u25c6";
  row.detail = "src/main.cpp";
  row.status = ToolStepRow::Status::Done;
  tools::FileDiff file{"src/main.cpp", 30, 0, {}, false};
  for (int i = 0; i < 30; ++i) file.lines.push_back({tools::DiffLineKind::Add, "x"});
  row.diff = tools::EditDiff{{file}};

  std::vector<std::string> clicks;
  bool expanded = false;
  const auto show = [&] {
    host_->show([&] {
      RichContext context(look_, state_, {});
      return render_tool_step_row(
          row, expanded, context, [&](auto&) { clicks.push_back("step"); },
          [&](auto&) { clicks.push_back("diff"); });
    });
  };
  show();
  const auto toggle = glyph_of_size(11.5f);
  ASSERT_TRUE(toggle) << "a diff of 30 lines offers the rest";
  click({toggle->x + 4, toggle->y - 4});
  const auto title = glyph_of_size(13.5f);
  ASSERT_TRUE(title);
  click({title->x + 4, title->y - 4});
  EXPECT_EQ(clicks, (std::vector<std::string>{"diff", "step"}));

  // A short diff has no toggle.
  row.diff->files[0].lines.resize(22);
  show();
  EXPECT_FALSE(glyph_of_size(11.5f));
}

TEST_F(ToolStepSceneTest, ARunningCommandShowsItsRunningLineWhoseButtonCancelsIt) {
  ToolStepRow row;
  row.block_id = 6;
  row.tool_id = "call-run";
  row.label = "Ran";
  row.icon = "\u25b6";
  row.status = ToolStepRow::Status::Running;
  row.task = ToolStepRow::Task{12, true};
  std::vector<std::string> clicks;
  const auto show = [&] {
    host_->show([&] {
      RichContext context(look_, state_, {});
      return render_tool_step_row(
          row, false, context, [&](auto&) { clicks.push_back("step"); },
          [&](auto&) { clicks.push_back("diff"); }, [&](auto&) { clicks.push_back("cancel"); });
    });
  };
  show();
  ASSERT_TRUE(glyph_of_size(12)) << "the running line";
  // The cancel button is the 20 x 20 frame at the line's right end.
  std::optional<sc::Rect> cancel;
  for (const sc::Layer* layer : host_->frame()->layers()) {
    for (const sc::Rect& r : layer->rects) {
      const auto size = r.bounds.size();
      if (r.border.width == 1 && std::abs(size.x - 20) < 0.5f && std::abs(size.y - 20) < 0.5f) {
        cancel = r;
      }
    }
  }
  ASSERT_TRUE(cancel);
  click({(cancel->bounds.min.x + cancel->bounds.max.x) / 2,
         (cancel->bounds.min.y + cancel->bounds.max.y) / 2});
  EXPECT_EQ(clicks, std::vector<std::string>{"cancel"});

  // A finished step, or a running one without a task of its own, has no running line.
  const struct {
    ToolStepRow::Status status;
    std::optional<ToolStepRow::Task> task;
  } without[] = {{ToolStepRow::Status::Done, ToolStepRow::Task{3, false}},
                 {ToolStepRow::Status::Running, std::nullopt}};
  for (const auto& w : without) {
    row.status = w.status;
    row.task = w.task;
    show();
    EXPECT_FALSE(glyph_of_size(12));
  }
}

TEST_F(ToolStepSceneTest, APendingApprovalsButtonsAnswerItAndADecidedOneShowsOnlyItsBadge) {
  ApprovalCard card{7, "rm -r build", "Removes the build folder", ApprovalCard::State::Pending};
  std::vector<std::string> answers;
  const auto show = [&] {
    host_->show([&] {
      RichContext context(look_, state_, {});
      return render_approval_card(
          card, context, [&](auto&) { answers.push_back("approve"); },
          [&](auto&) { answers.push_back("always"); }, [&](auto&) { answers.push_back("reject"); },
          [&](auto&) { answers.push_back("copy"); });
    });
  };
  // The buttons are the accent-filled box and the two tinted ones in the lowest row (the
  // command's box above them is tinted too).
  show();
  std::vector<sc::Rect> buttons = framed_buttons();
  ASSERT_FALSE(buttons.empty());
  const float row =
      std::ranges::max(buttons, {}, [](const sc::Rect& r) { return r.bounds.min.y; }).bounds.min.y;
  std::erase_if(buttons, [row](const sc::Rect& r) { return std::abs(r.bounds.min.y - row) > 1; });
  std::ranges::sort(buttons, {}, [](const sc::Rect& r) { return r.bounds.min.x; });
  ASSERT_EQ(buttons.size(), 3u);
  for (const sc::Rect& b : buttons) {
    click({(b.bounds.min.x + b.bounds.max.x) / 2, (b.bounds.min.y + b.bounds.max.y) / 2});
  }
  EXPECT_EQ(answers, (std::vector<std::string>{"approve", "always", "reject"}));
  // The copy icon sits in the command box's top right corner, inside its 10 px padding.
  show();
  const sc::Rect box =
      std::ranges::min(framed_buttons(), {}, [](const sc::Rect& r) { return r.bounds.min.y; });
  click({box.bounds.max.x - 16, box.bounds.min.y + 12});
  EXPECT_EQ(answers.back(), "copy");

  card.state = ApprovalCard::State::Rejected;
  show();
  bool red_badge = false;
  for (const sc::Layer* layer : host_->frame()->layers()) {
    for (const sc::Glyph& g : layer->glyphs)
      red_badge |= g.color == to_color(look_.colors.normal[1]);
  }
  EXPECT_TRUE(red_badge);
  std::size_t reason_glyphs = 0;
  for (const sc::Layer* layer : host_->frame()->layers()) {
    for (const sc::Glyph& g : layer->glyphs) {
      reason_glyphs += g.color == text_colour(look_.colors, 102);
    }
  }
  EXPECT_EQ(reason_glyphs, 0u) << "a decided approval shows no reason";
}

}  // namespace
}  // namespace kelmora::terminal::rich_output
