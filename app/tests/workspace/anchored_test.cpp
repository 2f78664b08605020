/*
 * Checks how a child is pinned to a saved element's rectangle and how a colour cover is painted
 * over a child. The position tests build a record with anchored_position and resolve its x and y
 * halves separately through position_on_axis. The cover tests take an OverlayFill around a Leaf
 * through layout, after-layout and paint in a headless app, then read the rectangles back in paint
 * order.
 */
#include "workspace/anchored.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <variant>

#include "kelmora_common/clock.hpp"
#include "pembraui_core/core/app.hpp"
#include "pembraui_core/core/headless.hpp"

namespace kelmora::workspace {
namespace {

namespace el = pembraui_core::elements;
using pembraui_core::core::Vector2F;
using pembraui_core::scene::ColorU;
using pembraui_core::scene::RectF;

// position_on_axis yields a float or an error string. The string is read only when the expectation
// fails, as the streamed message isn't evaluated otherwise, and -1 then stands in for the missing
// coordinate.
float placed(const el::PositionSpec& spec, el::Axis axis, float child_extent,
             const el::SavedPositions& saved) {
  const RectF stack{{0, 0}, {800, 600}};
  auto at = el::position_on_axis(spec, axis, child_extent, stack, 800, saved);
  EXPECT_TRUE(std::holds_alternative<float>(at)) << std::get<std::string>(at);
  return std::holds_alternative<float>(at) ? std::get<float>(at) : -1;
}

TEST(AnchoredPosition, AnchorsSplitIntoHorizontalAndVerticalAlignments) {
  using enum AnchorPoint;
  // The index is the numeric value of Anchor, so reordering that enum breaks the test. Horizontal
  // changes fastest, in the order Start, End, Center, while vertical goes Start, Center, End: 5 is
  // column 2 of row 1, hence {Center, Center}.
  const std::pair<AnchorPoint, AnchorPoint> expected[] = {
      {Start, Start}, {End, Start},  {Center, Start}, {Start, Center}, {End, Center},
      {Center, Center}, {Start, End}, {End, End},      {Center, End}};
  for (std::uint8_t i = 0; i < 9; ++i) {
    EXPECT_EQ(anchor_alignments(static_cast<Anchor>(i)), expected[i]) << int(i);
  }
}

TEST(AnchoredPosition, RecordCarriesIdOffsetModeAndAlignmentsPerAxis) {
  auto p = anchored_position("btn", {3, -4}, 2, Anchor::BottomRight, Anchor::MiddleLeft);
  for (const el::PositionSpec* s : {&p.x, &p.y}) {
    EXPECT_EQ(s->position_id, "btn");
    EXPECT_EQ(s->scope, el::PositionScope::Anchor);
    EXPECT_EQ(s->policy, 2);
    EXPECT_FALSE(s->offset_is_fraction);
  }
  EXPECT_EQ(p.x.offset, 3);
  EXPECT_EQ(p.y.offset, -4);
  EXPECT_EQ(p.x.anchor_alignment, AnchorPoint::End);
  EXPECT_EQ(p.x.child_alignment, AnchorPoint::Start);
  EXPECT_EQ(p.y.anchor_alignment, AnchorPoint::End);
  EXPECT_EQ(p.y.child_alignment, AnchorPoint::Center);
}

TEST(AnchoredPosition, PlacesTheChildAgainstTheSavedElement) {
  // The rectangle is given by two corners, so the button is 60 by 24 with its centre at (130, 52).
  // A 20 by 10 child centred there starts at (120, 47); in the last case 160 - 40 gives 120 and 40
  // - 30 - 1 gives 9.
  const el::SavedPositions saved{{"new_session_btn", RectF{{100, 40}, {160, 64}}}};
  struct Case {
    Vector2F offset;
    Anchor element, child;
    Vector2F child_size, top_left;
  } cases[] = {
      // The new-session picker: its top-left corner 2 px below the button's bottom left.
      {{0, 2}, Anchor::BottomLeft, Anchor::TopLeft, {200, 300}, {100, 66}},
      // Centred on the button.
      {{0, 0}, Anchor::Center, Anchor::Center, {20, 10}, {120, 47}},
      // Right edges aligned, above the button.
      {{0, -1}, Anchor::TopRight, Anchor::BottomRight, {40, 30}, {120, 9}},
  };
  for (const auto& c : cases) {
    auto p = anchored_position("new_session_btn", c.offset, 2, c.element, c.child);
    EXPECT_FLOAT_EQ(placed(p.x, el::Axis::Horizontal, c.child_size.x, saved), c.top_left.x);
    EXPECT_FLOAT_EQ(placed(p.y, el::Axis::Vertical, c.child_size.y, saved), c.top_left.y);
  }
}

// A leaf of a fixed size that paints one rect.
class Leaf : public el::ElementBase {
 public:
  explicit Leaf(Vector2F want) : want_(want) {}
  Vector2F layout(Vector2F, Vector2F, el::LayoutContext&, el::AppContext&) override {
    // Ignores the constraints, so a test gets exactly the size it asked for, zero included.
    size_ = want_;
    return want_;
  }
  void after_layout(el::AfterLayoutContext&, el::AppContext&) override { ++after_layouts; }
  void paint(Vector2F origin, el::PaintContext& ctx, el::AppContext&) override {
    record_origin(origin, ctx);
    ctx.scene().push_rect(RectF::from_origin_size(origin, want_)).background =
        pembraui_core::scene::Fill::solid(kChildColor);
  }
  static constexpr ColorU kChildColor{1, 2, 3, 255};
  int after_layouts = 0;

 private:
  Vector2F want_;
};

class OverlayFillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = pembraui_core::core::HeadlessLoop::create(clock_, 1);
    ASSERT_TRUE(created) << created.error().message();
    loop_ = std::make_unique<pembraui_core::core::HeadlessLoop>(std::move(*created));
  }
  // Runs even when SetUp stopped at its assertion, which leaves loop_ null.
  void TearDown() override {
    if (loop_) loop_->shut_down();
  }
  // Runs the three phases within one app update; origin matters only to paint, and the laid-out
  // size stays in size_ for the test to compare.
  std::unique_ptr<pembraui_core::scene::Scene> frame(el::Element& root, Vector2F origin) {
    auto scene = std::make_unique<pembraui_core::scene::Scene>(1.0f);
    loop_->app().update([&](el::AppContext& app) {
      el::LayoutContext layout_cx({1000, 1000});
      size_ = root.layout({0, 0}, {1000, 1000}, layout_cx, app);
      el::AfterLayoutContext after;
      root.after_layout(after, app);
      el::PaintContext paint_cx(*scene, {1000, 1000});
      root.paint(origin, paint_cx, app);
    });
    return scene;
  }
  Vector2F size_;

 private:
  kelmora_common::ManualClock clock_;
  std::unique_ptr<pembraui_core::core::HeadlessLoop> loop_;
};

TEST_F(OverlayFillTest, CoversTheChildAfterItsOwnPrimitives) {
  auto leaf = std::make_unique<Leaf>(Vector2F{30, 20});
  // Taken before the move, which leaves leaf null; it stays valid while fill holds the element.
  Leaf* child = leaf.get();
  const ColorU dim{0, 0, 0, 128};
  OverlayFill fill(std::move(leaf), dim);
  auto scene = frame(fill, {5, 7});

  EXPECT_EQ(size_, (Vector2F{30, 20}));
  EXPECT_EQ(fill.size(), (Vector2F{30, 20}));
  EXPECT_EQ(child->after_layouts, 1);
  const auto& rects = scene->layers().front()->rects;
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_EQ(rects[0].background.start_color, Leaf::kChildColor);
  EXPECT_EQ(rects[1].bounds, (RectF{{5, 7}, {35, 27}}));
  EXPECT_EQ(rects[1].background, pembraui_core::scene::Fill::solid(dim));
}

TEST_F(OverlayFillTest, EmptyChildGetsNoCover) {
  // The leaf paints its rectangle at any size, so a count of one means the cover was left out. The
  // 0.5 wide case shows that a sliver counts as empty too.
  for (Vector2F size : {Vector2F{0, 20}, Vector2F{30, 0}, Vector2F{0.5f, 9}}) {
    OverlayFill fill(std::make_unique<Leaf>(size), ColorU{9, 9, 9, 255});
    auto scene = frame(fill, {0, 0});
    EXPECT_EQ(scene->layers().front()->rects.size(), 1u) << size.x << "x" << size.y;
  }
}

}  // namespace
}  // namespace kelmora::workspace
