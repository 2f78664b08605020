// Markdown drawn into a headless window's scene: block layouts as snapshots, and the link
// chips and diagram fences of agent messages.

#include <gtest/gtest.h>

#include <variant>
#include <vector>

#include "diagram_probe.hpp"
#include "kelmora/terminal/rich_output/diagrams.hpp"
#include "kelmora/terminal/rich_output/markdown.hpp"
#include "kelmora/terminal/rich_output/rich_context.hpp"
#include "scene_host.hpp"

namespace kelmora::terminal::rich_output {
namespace {

namespace sc = pembraui_core::scene;
using testing::SceneHost;

class MarkdownSceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SceneHost::font()) GTEST_SKIP() << "JetBrains Mono is not installed";
    look_.font = *SceneHost::font();
    host_ = std::make_unique<SceneHost>(pembraui_core::core::Vector2F{520, 400});
  }

  std::string draw_plain(const std::string& markdown) {
    const RichLook look = look_;
    host_->show([markdown, look] { return render_markdown_plain(markdown, look); });
    auto scene = host_->frame();
    return scene ? testing::scene_text(*scene) : std::string("no scene");
  }

  // The chip's underline: the one rect with only a bottom border in the accent.
  std::optional<sc::RectF> chip_bounds() {
    auto scene = host_->frame();
    for (const sc::Layer* layer : scene->layers()) {
      for (const sc::Rect& r : layer->rects) {
        if (r.border.width == 1 && r.border.sides == sc::BorderSides{false, false, true, false} &&
            r.border.fill.start_color == to_color(look_.colors.accent)) {
          return r.bounds;
        }
      }
    }
    return std::nullopt;
  }

  bool scene_has_fill(sc::ColorU color) {
    auto scene = host_->frame();
    for (const sc::Layer* layer : scene->layers()) {
      for (const sc::Rect& r : layer->rects) {
        if (r.background.kind == sc::Fill::Kind::Solid && r.background.start_color == color) {
          return true;
        }
      }
    }
    return false;
  }

  RichLook look_;
  std::unique_ptr<SceneHost> host_;
};

TEST_F(MarkdownSceneTest, BlockLayoutsMatchTheirSnapshots) {
  struct Case {
    const char* name;
    const char* markdown;
  };
  const Case cases[] = {
      {"table",
       "| Name | Role | Notes |\n|:-----|:----:|------:|\n| ada | **lead** | "
       "wrote `the` [first](https://x.y) program |\n| bob | ops |\n| cy | qa | extra | "
       "more |\n"},
      {"nested_lists",
       "1. first\n   - inner a\n   - inner *b*\n     1. deep\n2. second\n\n"
       "- bullet\n- other"},
      {"code_long_line",
       "```cpp\nint main() { return some_function_with_a_very_long_name(argument_one, "
       "argument_two, argument_three); }\n\n\n```"},
      {"inline_runs",
       "Plain, **bold**, *italic*, ***both***, ~~struck~~, `code` and "
       "[a link](https://example.org) in one paragraph that wraps across lines."},
      {"headings_quote_rule",
       "# One\n## Two\n### Three\n###### Six\n\n> quoted *text*\n> "
       "second\n\n---\n\nafter"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::compare_snapshot(draw_plain(c.markdown), c.name), "") << c.name;
  }
}

// Trailing white space of any Unicode kind ends a code block's text: no blank last lines.
TEST_F(MarkdownSceneTest, ACodeBlockDropsTrailingUnicodeWhiteSpace) {
  const std::string bare = draw_plain("```\nx = 1\n```");
  for (const char* markdown :
       {"```\nx = 1\n\u3000\n\u2003\n```", "```sh\nx = 1\u00a0\n\u2028\n```"}) {
    EXPECT_EQ(draw_plain(markdown), bare) << markdown;
  }
}

TEST_F(MarkdownSceneTest, EmptyOrUndrawableTextDrawsNothing) {
  // The window's background alone.
  const std::string nothing = "rect 0.0,0.0 520.0x400.0 bg=#000000ff\n";
  for (const char* markdown : {"", "\n\n   \n", "<!-- only html -->"}) {
    EXPECT_EQ(draw_plain(markdown), nothing) << markdown;
  }
}

TEST_F(MarkdownSceneTest, ALinkChipSelectsOnPressOpensWithCtrlAndClearsOnRelease) {
  RichRenderState state;
  std::vector<LinkAction> actions;
  RichHooks hooks;
  hooks.on_link = [&](pembraui_core::core::EventContext&, pembraui_core::core::AppContext&,
                      const LinkAction& a) { actions.push_back(a); };
  const RichLook look = look_;
  host_->show([&, look] {
    RichContext context(look, state, hooks);
    return render_markdown_message("see [the docs](https://example.org/docs) now", 42, context,
                                   true);
  });
  const auto chip = chip_bounds();
  ASSERT_TRUE(chip) << "no link chip drawn:\n" << testing::scene_text(*host_->frame());
  const pembraui_core::core::Vector2F inside{(chip->min.x + chip->max.x) / 2,
                                             (chip->min.y + chip->max.y) / 2};
  host_->press(inside);
  host_->release(inside);
  host_->press(inside, /*ctrl=*/true);
  host_->release(inside);
  ASSERT_EQ(actions.size(), 4u);
  EXPECT_EQ(actions[0].kind, LinkAction::Kind::Select);
  EXPECT_EQ(actions[0].block_id, 42u);
  EXPECT_EQ(actions[0].url, "https://example.org/docs");
  EXPECT_EQ(actions[1].kind, LinkAction::Kind::ClearHints);
  EXPECT_EQ(actions[2].kind, LinkAction::Kind::Open);
  EXPECT_EQ(actions[3].kind, LinkAction::Kind::ClearHints);

  // Hovered: the underline gives way to a faint fill.
  host_->move_to(inside);
  EXPECT_FALSE(chip_bounds());
  EXPECT_TRUE(scene_has_fill(tint(look_.colors, 5)));
}

TEST_F(MarkdownSceneTest, TheSelectedLinkShowsItsToolTipOnEveryChipOfItsUrlOnly) {
  RichRenderState state;
  const RichLook look = look_;
  const auto tip_fill = tint(look_.colors, 10);
  const auto selected_fill = with_alpha(look_.colors.bright[4], 45);
  const auto draw = [&] {
    host_->show([&, look] {
      RichContext context(look, state, {});
      return render_markdown_message("[a](https://a.test) and [b](https://b.test)", 7, context,
                                     true);
    });
    host_->frame();
  };
  draw();
  EXPECT_FALSE(scene_has_fill(tip_fill));
  state.selected_link = SelectedLink{"https://b.test", 7};
  draw();
  EXPECT_TRUE(scene_has_fill(tip_fill));
  EXPECT_TRUE(scene_has_fill(selected_fill));
  // Another block's selection is not this message's.
  state.selected_link = SelectedLink{"https://b.test", 8};
  draw();
  EXPECT_FALSE(scene_has_fill(tip_fill));
}

TEST_F(MarkdownSceneTest, LinksWithoutADestinationOrOutsideParagraphsAreNoChips) {
  RichRenderState state;
  const RichLook look = look_;
  for (const char* markdown : {"[empty]()", "- [in a list](https://x.test)",
                               "# [heading](https://x.test)", "> [quote](https://x.test)"}) {
    host_->show([&, look] {
      RichContext context(look, state, {});
      return render_markdown_message(markdown, 1, context, true);
    });
    EXPECT_FALSE(chip_bounds()) << markdown;
  }
  // Plain rendering never makes chips.
  host_->show([look] { return render_markdown_plain("[go](https://x.test)", look); });
  EXPECT_FALSE(chip_bounds());
}

TEST_F(MarkdownSceneTest, OnlyFinishedMermaidFencesAskForARender) {
  testing::DiagramProbe probe;
  DiagramRenderer& renderer = probe.renderer();
  RichRenderState state;
  const RichLook look = look_;
  const auto draw = [&](const std::string& markdown, bool finished) {
    host_->show([&, markdown, finished, look] {
      RichContext context(look, state, {}, &renderer, 500);
      return render_markdown_message(markdown, 3, context, finished);
    });
    host_->frame();
    probe.settle();
  };
  const auto was_asked = [&](const std::string& source) { return probe.was_asked(source); };
  draw("```Mermaid\ngraph A\n```", true);
  EXPECT_TRUE(was_asked("graph A"));
  draw("```  mermaid  \ngraph B\n```", false);  // still streaming
  EXPECT_FALSE(was_asked("graph B"));
  for (const char* other : {"```mermaid-js\ngraph C\n```", "```mmd\ngraph C\n```", "    graph C"}) {
    draw(other, true);
  }
  EXPECT_FALSE(was_asked("graph C"));
  draw("", true);
  host_->show([look] { return render_markdown_plain("```mermaid\ngraph D\n```", look); });
  host_->frame();
  EXPECT_FALSE(was_asked("graph D"));
  const auto failed = renderer.state("graph A");
  ASSERT_TRUE(std::holds_alternative<DiagramFailed>(failed));
  EXPECT_EQ(std::get<DiagramFailed>(failed).message, "diagram renderer not installed");
}

}  // namespace
}  // namespace kelmora::terminal::rich_output
