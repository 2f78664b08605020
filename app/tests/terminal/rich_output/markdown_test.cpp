// Markdown drawn into a headless window's scene: block layouts as snapshots, and the link
// chips and diagram fences of agent messages.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <span>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "diagram_probe.hpp"
#include "kelmora/terminal/rich_output/diagrams.hpp"
#include "kelmora/terminal/rich_output/markdown.hpp"
#include "kelmora/terminal/rich_output/rich_context.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "pembraui_core/ui_components/style.hpp"
#include "scene_host.hpp"

namespace kelmora::terminal::rich_output {
namespace {

namespace sc = pembraui_core::scene;
using testing::SceneHost;

// Tests call `show` with new content, and the helpers then take a frame of their own and search
// it. They read whatever was shown last, so a test has to show something before it asks.
class MarkdownSceneTest : public ::testing::Test {
 protected:
  // A skip raised here returns at once and keeps the test's body from running, so no test meets a
  // null `host_`.
  void SetUp() override {
    if (!SceneHost::font()) GTEST_SKIP() << "JetBrains Mono is not installed";
    look_.font = *SceneHost::font();
    host_ = std::make_unique<SceneHost>(pembraui_core::core::Vector2F{520, 400});
  }

  std::string draw_plain(const std::string& markdown) {
    const RichLook look = look_;
    host_->show([markdown, look] { return render_markdown_plain(markdown, look); });
    auto scene = host_->frame();
    // With no scene the result is a text that matches no snapshot, so the comparison fails with a
    // readable reason.
    return scene ? testing::scene_text(*scene) : std::string("no scene");
  }

  // The chip's underline: the one rect with only a bottom border in the accent.
  std::optional<sc::RectF> chip_bounds() {
    // Gives the first match in layer order, so with several chips it is the first one drawn. Tests
    // also use an empty result as the sign that a link was drawn as plain text, or that a hovered
    // chip has lost its underline.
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
        // The colour must match exactly, alpha included, and gradients don't count. The answer
        // covers the whole scene, so it only means something for a colour that the rest of the
        // content does not use.
        if (r.background.kind == sc::Fill::Kind::Solid && r.background.start_color == color) {
          return true;
        }
      }
    }
    return false;
  }

  // Where `text` is drawn at `size` in `color`, read through the font's own map from
  // characters to glyphs (blanks left out on both sides); none when it is not drawn.
  std::optional<pembraui_core::core::Vector2F> drawn(std::u32string_view text, float size,
                                                     sc::ColorU color) {
    auto scene = host_->frame();
    // Glyphs are grouped by the exact y of their baseline. A text that wraps onto a second line
    // falls into two groups and is not found.
    std::map<float, std::vector<const sc::Glyph*>> rows;
    for (const sc::Layer* layer : scene->layers()) {
      for (const sc::Glyph& g : layer->glyphs) {
        // The size gets a small tolerance because scaled sizes are rounded floats; the colour has
        // to be equal.
        if (std::abs(g.glyph_key.font_size - size) < 0.01f && g.color == color) {
          rows[g.position.y].push_back(&g);
        }
      }
    }
    const auto store = SceneHost::store();
    for (auto& [y, row] : rows) {
      // The whole row is read through its first glyph's font, so the text sought must be drawn in
      // that font too. A row is created together with its first glyph, which makes `front` valid.
      const auto font = row.front()->glyph_key.font_id;
      const auto blank = store->glyph_for_char(font, U' ');
      std::erase_if(row, [&](const sc::Glyph* g) { return g->glyph_key.glyph_id == blank; });
      // The order of glyphs in the scene need not be reading order, and the search below compares
      // neighbours.
      std::ranges::sort(row, {}, [](const sc::Glyph* g) { return g->position.x; });
      std::vector<std::uint32_t> wanted;
      for (char32_t c : text) {
        // A character the font lacks counts as glyph 0, the missing-glyph entry in OpenType fonts.
        if (c != U' ') wanted.push_back(store->glyph_for_char(font, c).value_or(0));
      }
      // The sum stays on the left because the sizes are unsigned: for a row of 3 glyphs and a text
      // of 5, `3 - 5` would wrap to a huge bound.
      for (std::size_t i = 0; i + wanted.size() <= row.size(); ++i) {
        if (std::ranges::equal(wanted, std::span(row).subspan(i, wanted.size()), {}, {},
                               [](const sc::Glyph* g) { return g->glyph_key.glyph_id; })) {
          // This is the first glyph's position on the baseline, so a point inside the character
          // lies to the right of it and above it.
          return row[i]->position;
        }
      }
    }
    return std::nullopt;
  }

  RichLook look_;
  std::unique_ptr<SceneHost> host_;
};

TEST_F(MarkdownSceneTest, BlockLayoutsMatchTheirSnapshots) {
  struct Case {
    const char* name;
    const char* markdown;
  };
  // The table has rows that don't fit their head: `bob` has two cells and `cy` four under three
  // columns. The code block ends in blank lines inside its fence, and its long line is wider than
  // the window.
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
  // U+3000, U+2003, U+00A0 and U+2028 take several bytes each in UTF-8, so trimming only ASCII
  // blanks would leave them and draw extra lines. The `sh` case also shows that the language word
  // leaves this drawing unchanged.
  for (const char* markdown :
       {"```\nx = 1\n\u3000\n\u2003\n```", "```sh\nx = 1\u00a0\n\u2028\n```"}) {
    EXPECT_EQ(draw_plain(markdown), bare) << markdown;
  }
}

TEST_F(MarkdownSceneTest, EmptyOrUndrawableTextDrawsNothing) {
  // The window's background alone.
  const std::string nothing = "rect 0.0,0.0 520.0x400.0 bg=#000000ff\n";
  // The expected line carries the fixture's window size of 520 × 400, so the two have to change
  // together. The three inputs are no text, blanks alone, and HTML, which the parser passes on but
  // nothing draws.
  for (const char* markdown : {"", "\n\n   \n", "<!-- only html -->"}) {
    EXPECT_EQ(draw_plain(markdown), nothing) << markdown;
  }
}

TEST_F(MarkdownSceneTest, ALinkChipSelectsOnPressOpensWithCtrlAndClearsOnRelease) {
  RichRenderState state;
  std::vector<LinkAction> actions;
  RichHooks hooks;
  // Records the actions in the order they come, so the test can check which of press and release
  // caused which.
  hooks.on_link = [&](pembraui_core::core::EventContext&, pembraui_core::core::AppContext&,
                      const LinkAction& a) { actions.push_back(a); };
  const RichLook look = look_;
  host_->show([&, look] {
    RichContext context(look, state, hooks);
    return render_markdown_message("see [the docs](https://example.org/docs) now", 42, context,
                                   true);
  });
  // Found through its underline before the pointer moves over it, because hovering takes the
  // underline away.
  const auto chip = chip_bounds();
  ASSERT_TRUE(chip) << "no link chip drawn:\n" << testing::scene_text(*host_->frame());
  const pembraui_core::core::Vector2F inside{(chip->min.x + chip->max.x) / 2,
                                             (chip->min.y + chip->max.y) / 2};
  host_->press(inside);
  host_->release(inside);
  host_->press(inside, /*ctrl=*/true);
  host_->release(inside);
  // A press and a release give one action each, so two clicks make four. The assertion also guards
  // the indexing below. Ctrl changes only the press, from Select to Open; both releases clear the
  // hints.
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
  // The tool tip and the selected chip are recognised by their fills alone, so these two must
  // follow the colours the chips are drawn with.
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
  // Drawn once without a selection to show that the tip's colour does not occur in this message by
  // itself.
  draw();
  EXPECT_FALSE(scene_has_fill(tip_fill));
  // A selection names both an address and a block, and the two must match: block 7 is the message
  // drawn above, and the same address under block 8 leaves it unmarked.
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
  // The first link has an empty destination; the other three have a real one but stand in a list,
  // a heading and a quote. They keep their text and only lose the chip.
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

// The pane keeps each message's parse between its redraws: a reply that grows, goes back
// to an earlier text, or comes again after many other texts pushed its parse out draws
// exactly what a first drawing of that text draws.
TEST_F(MarkdownSceneTest, AKeptParseDrawsWhatAFreshParseDraws) {
  RichRenderState kept;
  const RichLook look = look_;
  const auto draw = [&](const std::string& markdown, RichRenderState& state) {
    host_->show([&, markdown, look] {
      RichContext context(look, state, {});
      return render_markdown_message(markdown, 1, context, true);
    });
    return testing::scene_text(*host_->frame());
  };
  // Covers a bold span that is first unfinished and then closed, a step back to a shorter text,
  // and a change from a paragraph to a table. A kept parse reused for the wrong text would show in
  // one of them.
  std::vector<std::string> texts{"Hello", "Hello **wor", "Hello **world**", "Hello",
                                 "| a | b |\n|---|---|\n| 1 | 2 |"};
  for (int i = 0; i < 40; ++i) texts.push_back("reply " + std::to_string(i));
  texts.emplace_back("Hello **world**");
  for (const std::string& text : texts) {
    RichRenderState fresh;
    // The reference is drawn with a state that has seen no other text. The same text is then drawn
    // with the state that has gone through the whole sequence so far.
    const std::string first = draw(text, fresh);
    EXPECT_EQ(draw(text, kept), first) << text;
  }
}

TEST_F(MarkdownSceneTest, OnlyFinishedMermaidFencesAskForARender) {
  testing::DiagramProbe probe;
  DiagramRenderer& renderer = probe.renderer();
  RichRenderState state;
  const RichLook look = look_;
  // The order matters: a request is made only when the content is built for a frame, so the probe
  // is settled after the frame, and tests ask it after that.
  const auto draw = [&](const std::string& markdown, bool finished) {
    host_->show([&, markdown, finished, look] {
      RichContext context(look, state, {}, &renderer, 500);
      return render_markdown_message(markdown, 3, context, finished);
    });
    host_->frame();
    probe.settle();
  };
  const auto was_asked = [&](const std::string& source) { return probe.was_asked(source); };
  // The info string matches in either case, and the source asked for is the fence's text without
  // its last newline.
  draw("```Mermaid\ngraph A\n```", true);
  EXPECT_TRUE(was_asked("graph A"));
  draw("```  mermaid  \ngraph B\n```", false);  // still streaming
  EXPECT_FALSE(was_asked("graph B"));
  // The language has to be the whole word `mermaid`: a longer name, a short form and an indented
  // block without any info string ask for nothing.
  for (const char* other : {"```mermaid-js\ngraph C\n```", "```mmd\ngraph C\n```", "    graph C"}) {
    draw(other, true);
  }
  EXPECT_FALSE(was_asked("graph C"));
  draw("", true);
  // Plain rendering is given no renderer, so even a finished mermaid fence stays a code block.
  host_->show([look] { return render_markdown_plain("```mermaid\ngraph D\n```", look); });
  host_->frame();
  EXPECT_FALSE(was_asked("graph D"));
  // The request itself was recorded, but there is no program behind this renderer, so the source
  // ends as failed with a reason to show.
  const auto failed = renderer.state("graph A");
  ASSERT_TRUE(std::holds_alternative<DiagramFailed>(failed));
  EXPECT_EQ(std::get<DiagramFailed>(failed).message, "diagram renderer not installed");
}

TEST_F(MarkdownSceneTest, ADiagramCardShowsItsWaitItsFailureOverTheSourceAndItsZoom) {
  kelmora_common::testing::TempHome home;
  // The script waits until this file exists, so the card can be examined while the render is
  // certainly still running, however fast the machine is.
  const auto gate = home.root() / "gate";
  const auto script = home.root() / "renderer.sh";
  // Fails with its reason, once the test lets it finish.
  std::ofstream(script) << "#!/bin/sh\ncat >/dev/null; while [ ! -e '" << gate.string()
                        << "' ]; do sleep 0.02; done; echo 'Parse error on line 1' >&2; exit 1\n";
  // The stream above was a temporary and is closed by now, so the script is complete on disk.
  // Without the execute permission it could not be started as a program.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  DiagramRendererOptions options;
  options.program = script;
  DiagramRenderer renderer(options);
  RichRenderState state;
  RichHooks hooks;
  // The zoom step does not call `draw` itself; notifying the view is what lets its click show in
  // the next frame.
  hooks.redraw = [](pembraui_core::core::EventContext& ecx) { ecx.notify_current_view(); };
  const RichLook look = look_;
  const std::string source = "graph TD; Start; Stop";
  const auto draw = [&] {
    host_->show([&, look] {
      RichContext context(look, state, hooks, &renderer, 500);
      return render_markdown_message("```mermaid\n" + source + "\n```", 9, context, true);
    });
  };
  draw();

  const sc::ColorU dim = with_alpha(look_.colors.foreground, 153);
  const sc::ColorU percent = text_colour(look_.colors, 102);
  const sc::ColorU red = to_color(look_.colors.normal[1]);
  const sc::ColorU code = with_alpha(look_.colors.foreground, 229);
  // A text is expected together with its size and colour, because the same diagram source appears
  // at 12.5 before the zoom and at 15 after it.
  struct Text {
    std::u32string_view text;
    float size;
    sc::ColorU color;
  };
  const Text waiting{U"rendering diagram\u2026", 12, dim};
  const Text failure{U"diagram render failed: Parse error on line 1", 10.5f, red};
  const Text source_text{U"graph TD; Start; Stop", 12.5f, code};
  // One zoom step is 120%, and 12.5 × 1.2 = 15.
  const Text zoomed_source{U"graph TD; Start; Stop", 15, code};
  // The steps share one card and build on each other: the failure needs the wait before it, and
  // the zoom needs the failed card. They can't be reordered or run alone.
  struct Step {
    const char* name;
    std::function<void()> act;
    std::vector<Text> shown;
    std::vector<Text> not_shown;
  };
  const Step steps[] = {
      {"rendering", [] {}, {waiting, {U"100%", 9.5f, percent}}, {failure, source_text}},
      {"failed",
       [&] {
         // Creating the file is what counts, not its content; the script then prints its reason
         // and exits with 1.
         std::ofstream(gate) << "";
         // Waits at most 1000 × 10 ms, about ten seconds, so a stuck renderer fails the checks
         // instead of hanging the test.
         for (int i = 0; i < 1000 && renderer.in_flight() > 0; ++i) {
           std::this_thread::sleep_for(std::chrono::milliseconds(10));
         }
         draw();
       },
       {failure, source_text},
       {waiting}},
      {"zoomed in",
       [&] {
         const auto plus = drawn(U"+", 11, dim);
         // Inside a lambda this only leaves the lambda, so the step's checks below still run and
         // report what is missing.
         ASSERT_TRUE(plus) << "no zoom-in button";
         // The glyph's position is its left end on the baseline, so 3 px right and 3 px up lands
         // within the button.
         const pembraui_core::core::Vector2F at{plus->x + 3, plus->y - 3};
         host_->move_to(at);
         host_->press(at);
         host_->release(at);
       },
       {failure, zoomed_source, {U"120%", 9.5f, percent}},
       {source_text, {U"100%", 9.5f, percent}}},
  };
  for (const Step& step : steps) {
    step.act();
    for (const Text& t : step.shown) {
      EXPECT_TRUE(drawn(t.text, t.size, t.color)) << step.name << ": size " << t.size;
    }
    for (const Text& t : step.not_shown) {
      EXPECT_FALSE(drawn(t.text, t.size, t.color)) << step.name << ": size " << t.size;
    }
  }

  // Below the toolbar: padding 8, the red line, the 6 px gap, the source, padding 8.
  std::optional<sc::RectF> frame;
  std::optional<sc::RectF> toolbar;
  // The card's frame is known by its 1.5 px border and the toolbar by its fill and 1 px border.
  // With several matches the last one drawn is kept.
  for (const sc::Layer* layer : host_->frame()->layers()) {
    for (const sc::Rect& r : layer->rects) {
      if (r.border.width == 1.5f) frame = r.bounds;
      if (r.background.start_color == tint(look_.colors, 15) && r.border.width == 1) {
        toolbar = r.bounds;
      }
    }
  }
  ASSERT_TRUE(frame && toolbar) << testing::scene_text(*host_->frame());
  const float ratio = pembraui_core::ui_components::line_height_ratio();
  const float content = frame->max.y - 1.5f - toolbar->max.y;
  // The zoom enlarges the source to 15 but leaves the error line at 10.5. With a line ratio of 1.2
  // the content would be 8 + 12.6 + 6 + 18 + 8 = 52.6, and taking away all but the gap leaves 6.
  EXPECT_NEAR(content - 8 - 10.5f * ratio - 15 * ratio - 8, 6, 0.05f);
}

// A reply can nest lists and quotes as deep as its length allows ("- - - x" is three levels
// in six bytes): drawing 100,000 levels must neither exhaust the stack nor lose the text.
TEST_F(MarkdownSceneTest, HundredThousandNestedLevelsDrawTheirInnermostText) {
  host_ = std::make_unique<SceneHost>(pembraui_core::core::Vector2F{520, 1200});
  // `repeated("- ", 3)` gives `- - - deepest`: the markers stand on one line, and the word sits in
  // the innermost level.
  const auto repeated = [](std::string_view unit, std::size_t n) {
    std::string out;
    out.reserve(unit.size() * n + 8);
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out + "deepest";
  };
  const RichLook look = look_;
  const sc::ColorU body = with_alpha(look_.colors.foreground, 229);
  const sc::ColorU quoted = text_colour(look_.colors, 102);
  struct Case {
    const char* name;
    std::string markdown;
    sc::ColorU color;
  };
  // The mixed cases repeat a unit of two markers 50,000 times, so they reach 100,000 levels as
  // well. The outermost block decides the colour expected: quoted when a quote is outside, the
  // body's when a list is.
  const Case cases[] = {
      {"list", repeated("- ", 100'000), body},
      {"ordered list", repeated("1. ", 100'000), body},
      {"block quote", repeated("> ", 100'000), quoted},
      {"quote holding a list", repeated("> - ", 50'000), quoted},
      {"list holding a quote", repeated("- > ", 50'000), body},
  };
  for (const Case& c : cases) {
    // The closure owns a copy of the text, made by the capture, and so does the one below.
    host_->show([markdown = c.markdown, look] { return render_markdown_plain(markdown, look); });
    EXPECT_TRUE(drawn(U"deepest", look_.scaled(14), c.color)) << c.name;
    RichRenderState state;
    host_->show([&state, markdown = c.markdown, look] {
      // No diagram renderer is given here. The message path is checked separately because it
      // builds its blocks through the context, where links and diagrams get their own treatment.
      RichContext context(look, state, {}, nullptr, 500);
      return render_markdown_message(markdown, 9, context, true);
    });
    EXPECT_TRUE(drawn(U"deepest", look_.scaled(14), c.color)) << c.name << " as a message";
  }
}

// Each level indents its items up to a limit; past it every item keeps its own line and
// marker at the last indentation.
TEST_F(MarkdownSceneTest, ListsDeeperThanTheLimitAreDrawnFlat) {
  // Forty items need forty lines, and the default window is too low and too narrow for them.
  host_ = std::make_unique<SceneHost>(pembraui_core::core::Vector2F{900, 1600});
  constexpr int kLevels = 40;
  std::string markdown;
  for (int level = 0; level < kLevels; ++level) {
    // Each level adds two blanks, just enough to nest in the item above. The labels differ so that
    // `drawn` can't find another level's line: level 0 is `itemAa`, 25 is `itemZa`, 26 is `itemAb`
    // and 39 is `itemNb`.
    markdown += std::string(static_cast<std::size_t>(level) * 2, ' ') + "- item" +
                std::string(1, static_cast<char>('A' + level % 26)) +
                std::string(1, static_cast<char>('a' + level / 26)) + "\n";
  }
  const RichLook look = look_;
  host_->show([markdown, look] { return render_markdown_plain(markdown, look); });
  const sc::ColorU body = with_alpha(look_.colors.foreground, 229);
  std::vector<float> x;
  for (int level = 0; level < kLevels; ++level) {
    std::u32string label = U"item";
    label += static_cast<char32_t>(U'A' + level % 26);
    label += static_cast<char32_t>(U'a' + level / 26);
    const auto at = drawn(label, look_.scaled(14), body);
    ASSERT_TRUE(at) << "level " << level << " is not drawn";
    x.push_back(at->x);
  }
  // Where the indentation stops growing, and that it stays there to the last level.
  std::size_t last_indented = 0;
  for (std::size_t i = 1; i < x.size(); ++i) {
    // Keeps the last level that starts more than 1 px to the right of the one before; smaller
    // differences count as rounding.
    if (x[i] > x[i - 1] + 1) last_indented = i;
  }
  // The limit itself is not fixed here, only its range: at least eight levels must indent, and the
  // last level, 39, must already be flat.
  EXPECT_GE(last_indented, 8u);
  EXPECT_LT(last_indented, 39u);
  // Guards against a later level drifting back to the left, which the search above would not
  // notice because it looks only for growth.
  for (std::size_t i = last_indented; i < x.size(); ++i) {
    EXPECT_NEAR(x[i], x[last_indented], 0.5f) << "level " << i;
  }
}

}  // namespace
}  // namespace kelmora::terminal::rich_output
