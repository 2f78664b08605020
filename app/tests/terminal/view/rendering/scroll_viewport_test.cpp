/*
 * Checks how a scroll offset kept outside the element carries over from one element to the next.
 * The tests build a viewport over a shared position, scroll it, then compare the stored offset
 * with the element's metrics. An empty stored offset means the view follows the end of the
 * content; a value is the distance from the top.
 */
#include "kelmora/terminal/view/rendering/scroll_viewport.hpp"

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "pembraui_core/elements/container.hpp"

namespace kelmora::terminal::view {
namespace {

namespace el = pembraui_core::elements;

std::unique_ptr<TerminalScrollViewport> viewport(std::shared_ptr<ScrollPosition> position,
                                                 float content_height) {
  return std::make_unique<TerminalScrollViewport>(std::make_unique<el::Rect>(), std::move(position),
                                                  content_height, 0.0f);
}

std::optional<float> stored(const ScrollPosition& position) {
  return position.offset;
}

TEST(ScrollViewportTest, ShortContentNeverLeavesTheEnd) {
  testing::HeadlessApp app;
  auto position = std::make_shared<ScrollPosition>();
  auto element = viewport(position, 100);
  app.layout_and_paint(*element, {300, 200});
  // 100 px of content in a 200 px viewport leaves no range, so scrolling stores nothing.
  element->scroll_by(50, nullptr);
  EXPECT_EQ(stored(*position), std::nullopt);
  EXPECT_EQ(element->scroll_metrics()->offset, 0.0f);
}

TEST(ScrollViewportTest, ScrollingBackNearTheEndFollowsTheEndAgain) {
  testing::HeadlessApp app;
  auto position = std::make_shared<ScrollPosition>();
  auto element = viewport(position, 1000);
  app.layout_and_paint(*element, {300, 200});
  EXPECT_EQ(element->scroll_metrics()->offset, 800.0f);
  // A positive delta moves back from the end: 1000 - 200 = 800, less 50 is 750.
  element->scroll_by(50, nullptr);
  EXPECT_EQ(stored(*position), 750.0f);
  // A new frame keeps the user's place although the content grew.
  auto next = viewport(position, 1400);
  app.layout_and_paint(*next, {300, 200});
  EXPECT_EQ(next->scroll_metrics()->offset, 750.0f);
  auto back = viewport(position, 1000);
  app.layout_and_paint(*back, {300, 200});
  // 750 + 49 = 799 is one pixel short of the end at 800, near enough to drop the stored offset.
  back->scroll_by(-49, nullptr);
  EXPECT_EQ(stored(*position), std::nullopt);
}

TEST(ScrollViewportTest, BeforeLayoutScrollingUsesAOnePixelViewport) {
  auto position = std::make_shared<ScrollPosition>();
  auto element = viewport(position, 101);
  EXPECT_EQ(element->scroll_metrics(), std::nullopt);
  // The end is then 101 - 1 = 100, and 40 back from it is 60.
  element->scroll_by(40, nullptr);
  EXPECT_EQ(stored(*position), 60.0f);
}

TEST(ScrollViewportTest, ContentIsClippedToTheViewport) {
  testing::HeadlessApp app;
  auto position = std::make_shared<ScrollPosition>();
  auto element = viewport(position, 1000);
  const auto scene = app.layout_and_paint(*element, {300, 200});
  bool clipped = false;
  for (const auto* layer : scene.layers()) {
    // One layer whose clip ends at the viewport's 200 px is enough.
    if (layer->clip_bounds && layer->clip_bounds->max.y == 200.0f) clipped = true;
  }
  EXPECT_TRUE(clipped);
}

}  // namespace
}  // namespace kelmora::terminal::view
