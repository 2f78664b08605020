#include "kelmora/terminal/view/rendering/sliding_header.hpp"

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "pembraui_core/elements/constrained.hpp"
#include "pembraui_core/elements/container.hpp"

namespace kelmora::terminal::view {
namespace {

namespace el = pembraui_core::elements;

// A 40 px header over blocks whose rows leave it `room` px at the list's top: it stays put
// while they fill its height, then slides up with the block's bottom, clipped at the top.
TEST(SlidingHeaderTest, SlidesUpWithTheBottomOfItsBlock) {
  const struct {
    float room;
    float shown;   // the height left in view
    float header;  // where the header's top is drawn
  } cases[] = {{300, 40, 0}, {40, 40, 0}, {39, 39, -1}, {10, 10, -30}, {0.5f, 0.5f, -39.5f}};
  testing::HeadlessApp app;
  for (const auto& c : cases) {
    el::Decoration fill;
    fill.background = pembraui_core::scene::Fill::solid({255, 0, 0, 255});
    SlidingHeader header(c.room,
                         el::ConstrainedBox::exactly({300, 40}, std::make_unique<el::Rect>(fill)));
    const auto scene = app.layout_and_paint(header, {300, 200});
    ASSERT_TRUE(header.size().has_value());
    EXPECT_FLOAT_EQ(header.size()->y, c.shown) << c.room;
    bool clipped = false;
    std::optional<float> drawn;
    for (const auto* layer : scene.layers()) {
      clipped = clipped || (layer->clip_bounds && layer->clip_bounds->min.y == 0 &&
                            layer->clip_bounds->max.y == c.shown);
      for (const auto& rect : layer->rects) drawn = rect.bounds.min.y;
    }
    EXPECT_TRUE(clipped) << c.room;
    ASSERT_TRUE(drawn.has_value()) << c.room;
    EXPECT_FLOAT_EQ(*drawn, c.header) << c.room;
  }
}

}  // namespace
}  // namespace kelmora::terminal::view
