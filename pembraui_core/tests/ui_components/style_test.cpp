// The line-height ratio, theme tints and the tool tip.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pembraui_core/elements/hoverable.hpp"
#include "pembraui_core/elements/positions.hpp"
#include "pembraui_core/elements/stack.hpp"
#include "pembraui_core/elements/text.hpp"
#include "pembraui_core/ui_components/style.hpp"
#include "pembraui_core/ui_components/tool_tip.hpp"
#include "support.hpp"

namespace pembraui_core::ui_components {
namespace {

using core::Vector2F;
using scene::RectF;
using scene::ColorU;

TEST(LineHeightRatio, UnsetUntilTheFirstSetAndNeverBelowTheFloor) {
  // A fresh process: no earlier test of this program has set the ratio yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports through its exit code because its memory is separate from the parent's. The
  // threadsafe style starts the test program anew for it, while the fast style forks the running
  // process and would inherit a ratio that an earlier test had set.
  EXPECT_EXIT(std::exit(line_height_ratio() == 1.2f ? 0 : 1), ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, "fast");

  struct Case {
    float set;
    float stored;
  };
  // 0.8 is the floor and is itself accepted. NaN compares false with every number, so its row pins
  // the result to the floor where a differently ordered comparison could let NaN through.
  const Case cases[] = {{0.5f, 0.8f}, {1.5f, 1.5f}, {0.0f, 0.8f}, {-3.0f, 0.8f},
                        {std::numeric_limits<float>::quiet_NaN(), 0.8f}, {0.8f, 0.8f}};
  for (const auto& c : cases) {
    set_line_height_ratio(c.set);
    EXPECT_EQ(line_height_ratio(), c.stored) << c.set;
  }
  // The ratio is shared by the whole process, so 1.2 is put back for the tests that count on it,
  // such as the 16.8 px line height below.
  set_line_height_ratio(1.2f);
}

TEST(Tints, MixTheBackgroundTowardTheForegroundAndAreOpaque) {
  struct Case {
    ColorU background, foreground;
    ColorU (*tint_fn)(ColorU, ColorU);
    ColorU expected;
  };
  // Each channel moves by the tint's percentage of the distance and is then rounded: 15% of 255 is
  // 38.25, giving 38, and 5% is 12.75, giving 13. In the last row red goes from 200 to 180 and
  // blue from 0 to 20, while green has no distance to cover.
  const Case cases[] = {
      {{0, 0, 0, 255}, {255, 255, 255, 255}, tint_10, {26, 26, 26, 255}},  // 25.5 rounds up
      {{0, 0, 0, 255}, {255, 255, 255, 255}, tint_15, {38, 38, 38, 255}},
      {{0, 0, 0, 255}, {255, 255, 255, 255}, tint_5, {13, 13, 13, 255}},
      {{0, 0, 0, 255}, {255, 255, 255, 255}, tint_16, {41, 41, 41, 255}},
      // Toward a darker foreground, channel by channel; a translucent input comes out opaque.
      {{200, 100, 0, 96}, {0, 100, 200, 10}, tint_10, {180, 100, 20, 255}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.tint_fn(c.background, c.foreground), c.expected);
}

class ToolTipTest : public testing::WindowTest {};

TEST_F(ToolTipTest, TextInsideTheStyledBoxWithPaddingAndMargin) {
  ComponentStyle style;
  style.font_family = family;
  style.font_size = 14;
  style.text_color = ColorU{1, 2, 3, 255};
  style.background = scene::Fill::solid({40, 40, 40, 255});
  style.border = scene::Fill::solid({90, 90, 90, 255});
  style.border_width = 1;
  style.padding = elements::EdgeInsets::uniform(4);
  // The first inset is the top and the second the left, which is why the box is expected at x 3, y
  // 2.
  style.margin = elements::EdgeInsets{2, 3, 2, 3};
  scene::CornerRadii radii;
  radii.fill(scene::CornerRadius{scene::CornerRadius::Kind::Pixels, 6});
  style.corner_radii = radii;
  open([&] { return render_tool_tip(style, "Copy"); });

  const auto& layer = scene()->ordinary_layers()[0];
  ASSERT_EQ(layer.rects.size(), 1u);
  const auto& box = layer.rects[0];
  // The margin lies outside the decorated box; border and padding inside it.
  EXPECT_EQ(box.bounds.min, (Vector2F{3, 2}));
  EXPECT_EQ(box.background, *style.background);
  EXPECT_EQ(box.border.fill, *style.border);
  EXPECT_EQ(box.border.width, 1);
  EXPECT_EQ(box.corner_radius, radii);
  // JetBrains Mono advances 0.6 em; the line is 14 x 1.2 tall.
  EXPECT_NEAR(box.bounds.size().x, 4 * 8.4f + 2 * 5, 0.01f);
  // Border 1 and padding 4 take 5 px on each side, so the box is 26.8 px tall.
  EXPECT_NEAR(box.bounds.size().y, 16.8f + 2 * 5, 0.01f);
  ASSERT_EQ(layer.glyphs.size(), 4u);
  EXPECT_NEAR(layer.glyphs[0].position.x, 3 + 5, 0.01f);
  EXPECT_EQ(layer.glyphs[0].color, (ColorU{1, 2, 3, 255}));
  EXPECT_EQ(layer.glyphs[0].glyph_key.font_size, 14);
}

TEST_F(ToolTipTest, FollowsTheLineHeightRatioAndNeedsAFontFamily) {
  set_line_height_ratio(1.5f);
  ComponentStyle style;
  style.font_family = family;
  style.font_size = 10;
  open([&] { return render_tool_tip(style, "x"); });
  // open() has already laid out and painted the tree, so the ratio can be restored here. Doing it
  // before the assertions matters, because a failing ASSERT leaves the test at once and would pass
  // 1.5 on to later tests.
  set_line_height_ratio(1.2f);
  const auto& layer = scene()->ordinary_layers()[0];
  ASSERT_EQ(layer.rects.size(), 1u);
  // With neither border nor padding the height is the line alone, 10 x 1.5.
  EXPECT_NEAR(layer.rects[0].bounds.size().y, 15, 0.01f);
  // Unset colour: the all-zero value.
  ASSERT_EQ(layer.glyphs.size(), 1u);
  EXPECT_EQ(layer.glyphs[0].color, ColorU{});

  EXPECT_DEATH(render_tool_tip(ComponentStyle{}, "x"), "font family");
}

TEST_F(ToolTipTest, ShownUnderItsAnchorAfterTheHoverDelay) {
  using namespace std::chrono_literals;
  using elements::AnchorPoint;
  using elements::PositionSpec;
  // The handle lives outside the builder, so the hover state survives each rebuild of the tree.
  elements::MouseStateHandle button;
  ComponentStyle style;
  style.font_family = family;
  style.font_size = 10;
  style.background = scene::Fill::solid({30, 30, 30, 255});
  style.padding = elements::EdgeInsets::uniform(3);
  // A button at (40, 50) whose tool tip hangs 4 px under its left edge once it was
  // hovered for half a second.
  open([&] {
    auto stack = std::make_unique<elements::Stack>();
    elements::ChildPositioning at_button{PositionSpec{}, PositionSpec{}};
    at_button.x.offset = 40;
    at_button.y.offset = 50;
    at_button.x.policy = at_button.y.policy = 4;
    at_button.x.scope = at_button.y.scope = elements::PositionScope::Anchor;
    stack->add_child(testing::box({0, 0}));
    stack->add_positioned_child(
        std::make_unique<elements::SavePosition>(
            "copy-button", elements::boxed(elements::Hoverable(button, [](const elements::MouseState&) {
                                             return testing::box({60, 20});
                                           }).with_hover_in_delay(500ms))),
        at_button);
    // The tip is in the tree only if the builder runs again after the hover state has changed.
    if (button.get().is_hovered) {
      // Each spec ties a point of the saved rect, named first, to a point of the tip. The name has
      // to match the one given to SavePosition.
      elements::ChildPositioning under{
          PositionSpec::anchored("copy-button", AnchorPoint::Start, AnchorPoint::Start),
          PositionSpec::anchored("copy-button", AnchorPoint::End, AnchorPoint::Start, 4)};
      under.x.policy = under.y.policy = 4;  // not kept inside the (empty) stack
      stack->add_positioned_child(render_tool_tip(style, "Copy"), under);
    }
    return stack;
  });
  // The tip is recognised by its fill in whichever layer it was painted.
  auto tip_rects = [&] {
    std::vector<RectF> found;
    for (const auto& layer : scene()->ordinary_layers()) {
      for (const auto& rect : layer.rects) {
        if (rect.background == *style.background) found.push_back(rect.bounds);
      }
    }
    return found;
  };
  // The point lies inside the button, which spans 40 to 100 across and 50 to 70 down. It starts
  // the delay but shows nothing yet.
  send(core::MouseMoved{{50, 60}});
  EXPECT_TRUE(tip_rects().empty());
  clock.advance(499ms);
  loop->run_until_idle();
  EXPECT_TRUE(tip_rects().empty());
  // This completes the 500 ms; the step before stopped 1 ms short.
  clock.advance(1ms);
  loop->run_until_idle();
  auto shown = tip_rects();
  ASSERT_EQ(shown.size(), 1u);
  // The left edge is the button's 40, and the top is 50 + 20 + the gap of 4.
  EXPECT_EQ(shown[0].min, (Vector2F{40, 74}));
  EXPECT_NEAR(shown[0].size().x, 4 * 6 + 6, 0.01f);
  // Leaving takes the tip away without the clock moving, as only hovering in was given a delay.
  send(core::MouseMoved{{300, 250}});
  EXPECT_TRUE(tip_rects().empty());
}

}  // namespace
}  // namespace pembraui_core::ui_components
