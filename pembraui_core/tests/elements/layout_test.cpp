/*
 * Lays out, paints and sends events to small trees of flex rows and columns, stacks, overlays,
 * containers, alignments and rects, and checks the sizes, origins and layers that result. A test
 * typically builds a tree around Box leaves, keeps raw pointers to them and reads what they
 * recorded; the tree owns the leaves, so the pointers last as long as it does. Sizes are known
 * after layout(), but origins and z-indexes need frame(), which also paints. The placement helpers
 * are called directly, without a tree.
 */
#include <gtest/gtest.h>

#include <limits>

#include "element_support.hpp"
#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/elements/stack.hpp"

namespace pembraui_core::elements {
namespace {

using testing::Box;
using testing::box;

// Gives these tests a suite name of their own; the clock and the loop are created anew for each
// test by the base.
class LayoutTest : public testing::ElementTest {};

// A selectable leaf holding a fixed text.
class TextLeaf : public Box, public SelectableElement {
 public:
  TextLeaf(std::string text) : Box({10, 10}), text_(std::move(text)) {}
  SelectableElement* as_selectable() override { return this; }
  // The points and the mode are ignored: the whole text is returned as one fragment. The origin is
  // dereferenced unchecked, so the leaf must have been painted before a selection is asked for.
  std::optional<std::vector<SelectionFragment>> get_selection(Vector2F, Vector2F,
                                                              SelectionMode) override {
    return std::vector<SelectionFragment>{{*origin(), text_}};
  }
  // Gives the caller no order to rely on, so the selection test below works without comparing
  // points.
  PointOrder compare_points(Vector2F, Vector2F) override { return PointOrder::Unknown; }
  std::vector<RectF> selection_rects(Vector2F, Vector2F, SelectionMode) override {
    // Needs a laid-out and painted leaf, just as get_selection does.
    return {*bounds()};
  }

 private:
  std::string text_;
};

TEST_F(LayoutTest, FlexibleChildrenShareWhatIsLeft) {
  struct Case {
    const char* name;
    bool first_loose;
    float first_want;
    float expected_first, expected_second;
  };
  // The factors are 1 and 2 in 300 px. Tight children get 100 and 200 even though they want 0. The
  // loose child is offered 100 but takes 50; the 250 left then go to the one remaining factor, so
  // the second child gets 250 rather than 200.
  const Case cases[] = {
      {"tight shares by factor", false, 0, 100, 200},
      {"loose child leaves its rest to the next", true, 50, 50, 250},
  };
  for (const auto& c : cases) {
    Box *first = nullptr, *second = nullptr;
    auto row = Flex::row()
                   .with_child(std::make_unique<Flexible>(1, c.first_loose,
                                                          box({c.first_want, 10}, &first)))
                   .with_child(Flexible::tight(2, box({0, 10}, &second)));
    auto scene = frame(row, {0, 0}, {300, 50});
    EXPECT_FLOAT_EQ(first->size()->x, c.expected_first) << c.name;
    EXPECT_FLOAT_EQ(second->size()->x, c.expected_second) << c.name;
    EXPECT_FLOAT_EQ(second->origin()->position.x, c.expected_first) << c.name;
    // The row fills its width in both cases, because no space is left over after the second child.
    EXPECT_EQ(row.size()->x, 300) << c.name;
  }
}

TEST_F(LayoutTest, FixedChildrenGetUnboundedMainAndSpacingCounts) {
  Box *a = nullptr, *b = nullptr;
  auto row =
      Flex::row().with_spacing(5).with_child(box({30, 10}, &a)).with_child(box({20, 40}, &b));
  auto scene = frame(row, {0, 0}, {500, 100});
  // A child that is not flexible is measured without a limit along the row, so it can report its
  // natural width. The cross limit is passed on unchanged.
  EXPECT_EQ(a->last_max.x, kInf);
  EXPECT_EQ(a->last_max.y, 100);
  // The width is 30 + 5 + 20 = 55, with spacing between the children and none at the ends; the
  // height is that of the tallest child. The second child therefore starts at 30 + 5 = 35.
  EXPECT_EQ(*row.size(), (Vector2F{55, 40}));
  EXPECT_EQ(b->origin()->position.x, 35);
  // The row must pass after-layout on to its children, once for each frame.
  EXPECT_EQ(a->after_layouts, 1);
}

TEST_F(LayoutTest, MainAxisAlignmentNeedsMainAxisSizeMax) {
  struct Case {
    MainAxisAlignment alignment;
    bool size_max;
    std::vector<float> xs;  // three 10 px children in 100 px
  };
  // The children take 30 of 100, so 70 are free. SpaceBetween splits them into two gaps of 35,
  // SpaceEvenly into four of 17.5, counting both ends. In the last case the row shrinks to its 30
  // px of children, so End has nothing to distribute and matches Start.
  const Case cases[] = {
      {MainAxisAlignment::Start, true, {0, 10, 20}},
      {MainAxisAlignment::End, true, {70, 80, 90}},
      {MainAxisAlignment::Center, true, {35, 45, 55}},
      {MainAxisAlignment::SpaceBetween, true, {0, 45, 90}},
      {MainAxisAlignment::SpaceEvenly, true, {17.5f, 45, 72.5f}},
      {MainAxisAlignment::End, false, {0, 10, 20}},
  };
  for (const auto& c : cases) {
    Box* kids[3];
    auto row =
        Flex::row().with_main_axis_alignment(c.alignment).with_main_axis_size_max(c.size_max);
    // The loop variable is a reference to the array slot, so box() writes the leaf's address into
    // kids itself and not into a copy.
    for (auto*& k : kids) row.add_child(box({10, 10}, &k));
    auto scene = frame(row, {0, 0}, {100, 10});
    for (int i = 0; i < 3; ++i) {
      EXPECT_FLOAT_EQ(kids[i]->origin()->position.x, c.xs[i])
          << static_cast<int>(c.alignment) << " child " << i;
    }
  }
  // Three children have four even gaps, so the first is 40 / 4 = 10.
  EXPECT_FLOAT_EQ(place_main_axis(MainAxisAlignment::SpaceEvenly, 40, 3).leading, 10);
  // One child has no gap between children, so the extra must be 0 and not a division by zero.
  EXPECT_FLOAT_EQ(place_main_axis(MainAxisAlignment::SpaceBetween, 40, 1).extra, 0);
}

TEST_F(LayoutTest, CrossAxisAlignmentReverseAndEmpty) {
  Box *a = nullptr, *b = nullptr;
  auto column = Flex::column()
                    .with_cross_axis_alignment(CrossAxisAlignment::Center)
                    .with_child(box({40, 10}, &a))
                    .with_child(box({20, 10}, &b));
  auto scene = frame(column, {0, 0}, {100, 100}, {5, 5});
  EXPECT_EQ(a->origin()->position, (Vector2F{5, 5}));
  // The column is as wide as its widest child, 40, not the 100 offered. The narrower child is
  // moved by (40 - 20) / 2 = 10, and the paint origin adds 5; vertically it follows the first
  // child's 10 px.
  EXPECT_EQ(b->origin()->position, (Vector2F{15, 15}));

  Box *first = nullptr, *second = nullptr;
  auto reversed = Flex::row()
                      .with_reverse(true)
                      .with_child(box({10, 10}, &first))
                      .with_child(box({20, 10}, &second));
  scene = frame(reversed, {0, 0}, {100, 10});
  // Reversing swaps the order but still packs from the start: the second child takes 0 to 20 and
  // the first one follows it.
  EXPECT_EQ(first->origin()->position.x, 20);
  EXPECT_EQ(second->origin()->position.x, 0);

  auto empty = Flex::row();
  // With no children the row falls back to the minimum constraint on both axes.
  EXPECT_EQ(layout(empty, {7, 3}, {100, 100}), (Vector2F{7, 3}));
  auto empty_max = Flex::row().with_main_axis_size_max(true);
  // Taking the maximum applies to the main axis alone; the cross axis stays at its minimum of 0.
  EXPECT_EQ(layout(empty_max, {0, 0}, {100, 100}), (Vector2F{100, 0}));
}

TEST_F(LayoutTest, InfiniteCrossChildIsIgnoredAndClampRow) {
  auto row = Flex::row().with_child(box({10, kInf})).with_child(box({10, 30}));
  // A child of infinite height is left out of the cross size, otherwise the row would become
  // infinitely high too. Its width still counts: 10 + 10 = 20.
  EXPECT_EQ(layout(row, {0, 0}, {100, kInf}), (Vector2F{20, 30}));
  auto clamped =
      Flex::row().with_clamp_row_main_size(true).with_child(box({80, 5})).with_child(box({80, 5}));
  // The children want 160 together, and since they are measured without a limit the sum has to be
  // clamped to the row's maximum.
  EXPECT_EQ(layout(clamped, {0, 0}, {100, 10}).x, 100);
}

TEST_F(LayoutTest, PaintBeforeLayoutIsFatal) {
  auto row = Flex::row();
  scene::Scene scene(1.0f);
  PaintContext cx(scene, {10, 10});
  // The statement runs in a child process that is expected to die with this message, so the scene
  // and the context are unchanged here and can be used again for the rect below.
  EXPECT_DEATH(loop->app().update([&](AppContext& app) {
    row.paint({0, 0}, cx, app);
  }),
               "layout state should exist at paint time");
  Rect rect;
  EXPECT_DEATH(loop->app().update([&](AppContext& app) {
    rect.paint({0, 0}, cx, app);
  }),
               "size should exist at paint time");
}

TEST_F(LayoutTest, SelectionAcrossChildrenUsesAxisSeparator) {
  // A column joins its parts with a line break and a row with a space.
  for (auto [axis, separator] : {std::pair{Axis::Vertical, "\n"}, {Axis::Horizontal, " "}}) {
    Flex flex(axis);
    flex.add_child(std::make_unique<TextLeaf>("one"));
    flex.add_child(box({5, 5}));  // not selectable
    // The leaf sits inside a container, so the container has to pass the selection through to it.
    flex.add_child(std::make_unique<Container>(std::make_unique<TextLeaf>("two")));
    auto scene = frame(flex, {0, 0}, {100, 100});
    // Asked for after the frame, since the leaves read their painted origins.
    auto fragments = flex.get_selection({0, 0}, {100, 100}, SelectionMode::Linear);
    ASSERT_TRUE(fragments);
    // Text, separator, text: the plain box in between adds neither a fragment nor a second
    // separator.
    ASSERT_EQ(fragments->size(), 3u);
    EXPECT_EQ((*fragments)[0].text, "one");
    EXPECT_EQ((*fragments)[1].text, separator);
    // A separator has no place of its own and borrows the origin of the fragment before it.
    EXPECT_EQ((*fragments)[1].origin, (*fragments)[0].origin);
    EXPECT_EQ((*fragments)[2].text, "two");
    // One rect for each text leaf; the separator has none.
    EXPECT_EQ(flex.selection_rects({0, 0}, {1, 1}, SelectionMode::Linear).size(), 2u);
  }
  auto plain = Flex::row().with_child(box({1, 1}));
  // With no selectable child the result is empty, not a list without fragments.
  EXPECT_FALSE(plain.get_selection({0, 0}, {1, 1}, SelectionMode::Linear));
}

TEST_F(LayoutTest, StackSizesToPlainChildrenAndLayersEach) {
  Box *below = nullptr, *above = nullptr;
  auto stack = Stack().with_child(box({100, 40}, &below)).with_child(box({60, 80}, &above));
  auto scene = frame(stack, {0, 0}, {500, 500});
  // Each axis takes its own maximum: the width comes from the first child and the height from the
  // second.
  EXPECT_EQ(*stack.size(), (Vector2F{100, 80}));
  // The root layer plus one for each child.
  ASSERT_EQ(scene->ordinary_layers().size(), 3u);
  EXPECT_EQ(below->z_index(), (ZIndex{scene::LayerList::Ordinary, 1}));
  EXPECT_EQ(above->z_index(), (ZIndex{scene::LayerList::Ordinary, 2}));
  // The later child covers the earlier one where they overlap.
  EXPECT_TRUE(scene->covered_at(*below->z_index(), {50, 20}));
  // The upper child is 60 wide, so x = 90 lies outside it though still inside the lower one.
  EXPECT_FALSE(scene->covered_at(*below->z_index(), {90, 20}));
  // The stack must close the layers it opened, or whatever is painted after it would land in them.
  EXPECT_EQ(scene->current_z_index(), (ZIndex{}));
}

TEST_F(LayoutTest, OverlayEscapesClipsAndCoversEverything) {
  Box *inner = nullptr, *later = nullptr;
  auto row = Flex::row()
                 .with_child(std::make_unique<Overlay>(box({10, 10}, &inner)))
                 .with_child(box({10, 10}, &later));
  scene::Scene scene(1.0f);
  // The frame() helper starts with an empty scene, so this test paints by hand into one that is
  // already clipped to a single pixel.
  scene.push_layer(scene::ClipBounds::exactly(RectF{{0, 0}, {1, 1}}));
  loop->app().update([&](AppContext& app) {
    LayoutContext layout_cx({100, 100});
    row.layout({0, 0}, {100, 100}, layout_cx, app);
    PaintContext paint_cx(scene, {100, 100});
    row.paint({0, 0}, paint_cx, app);
  });
  // Overlay layers form a list of their own, so this index counts from 0 independently of the
  // ordinary layers.
  EXPECT_EQ(inner->z_index(), (ZIndex{scene::LayerList::Overlay, 0}));
  EXPECT_FALSE(scene.overlay_layers()[0].clip_bounds);
  EXPECT_EQ(later->z_index(), (ZIndex{scene::LayerList::Ordinary, 1}));  // back in the clip
  EXPECT_TRUE(scene.covered_at(*later->z_index(), {5, 5}));
  // The root and the clip layer pushed above are still open, and the overlay's own layer has been
  // closed.
  EXPECT_EQ(scene.active_depth(), 2u);
}

TEST_F(LayoutTest, StackDispatchOrder) {
  for (bool top_first : {false, true}) {
    Box *below = nullptr, *above = nullptr;
    auto stack = Stack()
                     .with_dispatch_top_first(top_first)
                     .with_child(box({10, 10}, &below))
                     .with_child(box({10, 10}, &above));
    Event event;
    std::unordered_map<core::EntityId, core::ElementBox> trees;
    EventContext cx(trees);
    // Before paint no child receives events.
    loop->app().update(
        [&](AppContext& app) { EXPECT_FALSE(stack.dispatch_event(event, cx, app)); });
    // The stack skips children that have not been painted, as they have no place on the screen
    // yet.
    EXPECT_EQ(below->events + above->events, 0);

    auto scene = frame(stack, {0, 0}, {10, 10});
    // The upper child alone handles events, so the lower one's count tells which of the two was
    // asked first.
    above->handles = true;
    loop->app().update([&](AppContext& app) { EXPECT_TRUE(stack.dispatch_event(event, cx, app)); });
    EXPECT_EQ(above->events, 1);
    // Bottom first, the lower child sees the event, does not handle it and the upper one gets it
    // next. Top first, the upper child handles it and dispatch stops there.
    EXPECT_EQ(below->events, top_first ? 0 : 1) << top_first;
  }
}

TEST_F(LayoutTest, ContainerInsetsAndDecoration) {
  Box* child = nullptr;
  Decoration deco;
  deco.border_width = 1;
  deco.border_sides = scene::kAllSides;
  deco.background = scene::Fill::solid({1, 2, 3, 255});
  auto container = Container(box({100, 20}, &child))
                       .with_margin(EdgeInsets::uniform(4))
                       .with_padding(EdgeInsets::uniform(8))
                       .with_decoration(deco);
  auto scene = frame(container, {0, 0}, {500, 500}, {10, 10});
  // Each side adds margin 4 + border 1 + padding 8 = 13, so 100 x 20 grows by 26 on both axes. The
  // child starts at 10 + 13 = 23.
  EXPECT_EQ(*container.size(), (Vector2F{126, 46}));
  EXPECT_EQ(child->origin()->position, (Vector2F{23, 23}));
  const auto& rects = scene->active_layer().rects;
  ASSERT_EQ(rects.size(), 2u);  // decoration, then the child's
  // The decoration covers the container without its margin: it starts at 10 + 4 = 14 and measures
  // 126 - 8 by 46 - 8.
  EXPECT_EQ(rects[0].bounds, RectF::from_origin_size({14, 14}, {118, 38}));
  EXPECT_EQ(rects[0].background, deco.background);
  EXPECT_EQ(rects[0].border.width, 1);
}

TEST_F(LayoutTest, ContainerBorderSidesOutsetAndOverlay) {
  struct Case {
    const char* name;
    scene::BorderSides sides;
    EdgeInsets outset;
    Vector2F size, child_at;
    RectF deco;
  };
  // Sides and insets are listed as top, left, bottom, right. A border takes up space just on the
  // sides that are on, so the left one gives 10 + 2 = 12 in width. An outset changes the
  // decoration but not the layout: top and left shift it by (-3, -2) at the same size, bottom and
  // right enlarge it to 13 x 12.
  const Case cases[] = {
      {"left border only",
       {false, true, false, false},
       {},
       {12, 10},
       {2, 0},
       RectF::from_origin_size({0, 0}, {12, 10})},
      {"outset top-left moves",
       {},
       {2, 3, 0, 0},
       {10, 10},
       {0, 0},
       RectF::from_origin_size({-3, -2}, {10, 10})},
      {"outset bottom-right grows",
       {},
       {0, 0, 2, 3},
       {10, 10},
       {0, 0},
       RectF::from_origin_size({0, 0}, {13, 12})},
  };
  for (const auto& c : cases) {
    Box* child = nullptr;
    Decoration deco;
    deco.border_width = 2;
    deco.border_sides = c.sides;
    auto container = Container(box({10, 10}, &child))
                         .with_decoration(deco)
                         .with_decoration_outset(c.outset)
                         .with_overlay(scene::Fill::solid({9, 9, 9, 9}));
    auto scene = frame(container, {0, 0}, {500, 500});
    EXPECT_EQ(*container.size(), c.size) << c.name;
    EXPECT_EQ(child->origin()->position, c.child_at) << c.name;
    EXPECT_EQ(scene->ordinary_layers()[0].rects[0].bounds, c.deco) << c.name;
    // The overlay draws above the child in a click-through layer.
    ASSERT_EQ(scene->ordinary_layers().size(), 2u) << c.name;
    const auto& overlay = scene->ordinary_layers()[1];
    EXPECT_TRUE(overlay.click_through);
    EXPECT_EQ(overlay.rects[0].bounds, c.deco);
    // The overlay follows the decoration's bounds, outset included, but does not repeat its
    // border.
    EXPECT_EQ(overlay.rects[0].border.width, 0);
    // A click-through layer must not count as cover, or the child below would stop receiving the
    // mouse.
    EXPECT_FALSE(scene->covered_at({}, {1, 1}));
  }
  Box* squeezed = nullptr;
  auto tight = Container(box({5, 5}, &squeezed)).with_padding(EdgeInsets::uniform(20));
  layout(tight, {0, 0}, {30, 30});
  // Padding of 40 in all exceeds the 30 offered, so the child's maximum stops at 0 instead of
  // going negative.
  EXPECT_EQ(squeezed->last_max, (Vector2F{0, 0}));
}

TEST_F(LayoutTest, AlignPlacesChildAtFraction) {
  struct Case {
    Vector2F alignment, child, at;
  };
  // The alignment runs from -1 at the start to 1 at the end, and the child gets (alignment + 1) /
  // 2 of the free space. At 0 that is (200 - 50) / 2 = 75. A child that wants 300 leaves nothing
  // free, so it stays at 0 and is not pushed to a negative position.
  const Case cases[] = {
      {{1, 1}, {50, 20}, {150, 80}},
      {{0, 0}, {50, 20}, {75, 40}},
      {{-1, -1}, {50, 20}, {0, 0}},
      {{1, 0}, {300, 20}, {0, 40}},
  };
  for (const auto& c : cases) {
    Box* child = nullptr;
    Align align(c.alignment, box(c.child, &child));
    auto scene = frame(align, {0, 0}, {200, 100});
    EXPECT_EQ(child->origin()->position, c.at);
    EXPECT_EQ(*align.size(), (Vector2F{200, 100}));
    EXPECT_EQ(*align.bounds(), RectF::from_origin_size(c.at, {200, 100}));
  }
  Align unbounded({0, 0}, box({50, 20}));
  // With no upper limit there is nothing to fill, so the element shrinks to its child, but not
  // below the minimum: the width is 60, not 50.
  EXPECT_EQ(layout(unbounded, {60, 0}, {kInf, kInf}), (Vector2F{60, 20}));
}

TEST_F(LayoutTest, RectFillsItsSpaceAndTakesTheMouse) {
  Decoration deco;
  deco.corner_radius[3] = scene::CornerRadius{scene::CornerRadius::Kind::Pixels, 6};
  Rect rect(deco);
  // A rect takes the maximum as it is, even an infinite one, so it needs a parent that limits it.
  EXPECT_EQ(layout(rect, {0, 0}, {kInf, 5}).x, kInf);
  auto scene = frame(rect, {0, 0}, {30, 20}, {1, 1});
  EXPECT_EQ(scene->active_layer().rects[0].corner_radius[3]->value, 6);
  // The rect spans (1, 1) to (31, 21), and its far corner still counts as a hit.
  EXPECT_TRUE(scene->active_layer().hit_regions.contains({31, 21}));
}

}  // namespace
}  // namespace pembraui_core::elements

namespace pembraui_core::elements {
namespace {

TEST(PositionOnAxisTest, AnchorsOffsetsAndBoundsPolicies) {
  // The anchor spans x 100 to 150; the cases below are all placed on the horizontal axis.
  const SavedPositions saved{{"anchor", RectF{{100, 0}, {150, 10}}}};
  struct Case {
    const char* name;
    PositionSpec spec;
    float child;
    RectF stack;
    float window;
    float expected;
  };
  auto anchored_end = PositionSpec::anchored("anchor", AnchorPoint::End, AnchorPoint::End);
  auto in_window = PositionSpec::anchored("anchor", AnchorPoint::Start, AnchorPoint::Start);
  in_window.policy = 2;
  // With no anchor named, the position is worked out from the stack's own bounds.
  PositionSpec centred_in_stack;
  centred_in_stack.anchor_alignment = AnchorPoint::Center;
  centred_in_stack.child_alignment = AnchorPoint::Center;
  PositionSpec fraction;
  fraction.offset_is_fraction = true;
  fraction.offset = 0.5f;
  // Ending at the anchor gives 150 - 30 = 120. In a window of 140 the child would reach 150, so it
  // ends at the stack's end instead: 130 - 30 = 100. A child of 300 would start below 0 even
  // there, so it is centred in the window: (200 - 300) / 2 = -50. Centred in a stack from 10 to
  // 110 it starts at 60 - 10 = 50, and a fraction of 0.5 of 100 also gives 50.
  const Case cases[] = {
      {"ends at the anchor's end", anchored_end, 30, {{0, 0}, {400, 10}}, 400, 120},
      {"past the window: its end at the stack's end",
       anchored_end,
       30,
       {{0, 0}, {130, 10}},
       140,
       100},
      {"still negative: centred in the window", anchored_end, 300, {{0, 0}, {200, 10}}, 200, -50},
      {"inside the window", in_window, 300, {{0, 0}, {200, 10}}, 200, 0},
      {"centred in the stack", centred_in_stack, 20, {{10, 0}, {110, 10}}, 400, 50},
      {"fraction of the stack", fraction, 10, {{0, 0}, {100, 10}}, 400, 50},
  };
  for (const auto& c : cases) {
    auto x = position_on_axis(c.spec, Axis::Horizontal, c.child, c.stack, c.window, saved);
    ASSERT_TRUE(std::holds_alternative<float>(x)) << c.name;
    EXPECT_FLOAT_EQ(std::get<float>(x), c.expected) << c.name;
  }
  auto missing =
      position_on_axis(PositionSpec::anchored("gone", AnchorPoint::Start, AnchorPoint::Start),
                       Axis::Vertical, 1, {}, 100, saved);
  // An unknown anchor is reported as a text in place of the number, so callers must check which of
  // the two they hold.
  EXPECT_EQ(std::get<std::string>(missing), "Position not set for gone");
}

TEST_F(LayoutTest, FlexBuildersLeaveNullChildrenOut) {
  // Filled one by one because the pointers can be moved but not copied, which rules out an
  // initializer list.
  std::vector<ElementPtr> parts;
  parts.push_back(box({10, 10}));
  parts.push_back(nullptr);
  parts.push_back(box({15, 10}));
  Flex row =
      Flex::row().with_children(std::move(parts)).with_child(nullptr).with_child(box({5, 5}));
  // Nulls are dropped by both builders and take no space: 10 + 15 + 5 = 30.
  EXPECT_EQ(layout(row, {0, 0}, {500, 500}), (Vector2F{30, 10}));
}

TEST_F(LayoutTest, PositionedStackChildDoesNotGrowTheStack) {
  Stack stack;
  stack.add_child(box({100, 40}));
  stack.add_positioned_child(box({900, 900}), ChildPositioning{});
  // The 900 x 900 child is left out of the size, which comes from the plain child alone.
  EXPECT_EQ(layout(stack, {0, 0}, {500, 500}), (Vector2F{100, 40}));
}

}  // namespace
}  // namespace pembraui_core::elements
