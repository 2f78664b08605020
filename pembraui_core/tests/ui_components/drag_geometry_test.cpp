// Where a dragged element goes, the grab offset in a preview's size and the choice
// of drop target.

#include <gtest/gtest.h>

#include "pembraui_core/elements/drag_geometry.hpp"
#include "support.hpp"

namespace pembraui_core::elements {
namespace {

// Checks the arithmetic behind drag and drop: where a dragged element's origin goes, which element
// is drawn as the dragged one, how a grab offset is rescaled and which drop target wins. The
// fixture lays boxes out first, because the placement functions read the size that layout stored
// in the element. A grab offset is the element's origin minus the pointer, so pointer plus offset
// gives the new origin. The tables name their cases, and the name is printed when an expectation
// fails.
class DragGeometryTest : public ui_components::testing::WindowTest {
 protected:
  // A laid-out element of the given size.
  ElementPtr laid_out(Vector2F size) {
    auto element = ui_components::testing::box(size);
    loop->app().update([&](AppContext& app) {
      // The range from 0 to 1000 has room for every size used in these tests, the widest being
      // 400, so the box is not squeezed and expected origins can be worked out from the size asked
      // for.
      LayoutContext cx({1000, 1000});
      element->layout({0, 0}, {1000, 1000}, cx, app);
    });
    return element;
  }
};

TEST_F(DragGeometryTest, AxisLockAndBoundsPlaceTheDraggedElement) {
  struct Case {
    const char* name;
    DragAxis axis;
    std::optional<RectF> bounds;
    Vector2F element_size;
    Vector2F pointer;
    Vector2F expected;
  };
  const RectF wide{{0, 0}, {300, 300}};
  // A locked axis keeps the coordinate of the starting origin. Bounds limit the origin, not the
  // pointer: with the pointer at x = 290 the free origin would be 285, but an element 100 wide may
  // start no later than 300 - 100 = 200. For one 400 wide that limit is -100, and the left edge of
  // the bounds takes precedence, giving 0.
  const Case cases[] = {
      // Origin (50, 60), grab offset (-5, -5), the pointer moved diagonally.
      {"free", DragAxis::Free, std::nullopt, {100, 20}, {150, 170}, {145, 165}},
      {"horizontal only", DragAxis::Horizontal, std::nullopt, {100, 20}, {150, 170}, {145, 60}},
      {"vertical only", DragAxis::Vertical, std::nullopt, {100, 20}, {150, 170}, {50, 165}},
      {"inside bounds", DragAxis::Free, wide, {100, 20}, {150, 170}, {145, 165}},
      {"past the right edge", DragAxis::Free, wide, {100, 20}, {290, 170}, {200, 165}},
      {"past the left edge", DragAxis::Free, wide, {100, 20}, {-40, 170}, {0, 165}},
      {"larger than the bounds", DragAxis::Free, wide, {400, 20}, {150, 170}, {0, 165}},
  };
  for (const auto& c : cases) {
    auto element = laid_out(c.element_size);
    DragPlacement placement{c.bounds, Vector2F{50, 60}, c.axis};
    EXPECT_EQ(dragged_origin(placement, *element, c.pointer, {-5, -5}), c.expected) << c.name;
  }
}

TEST_F(DragGeometryTest, BrokenTreesAreFatal) {
  auto element = laid_out({10, 10});
  // Each call here lacks one thing it needs, so the message shows which check stopped it. A locked
  // axis needs the starting origin, bounds need the element's size, and rescaling needs the
  // preview's size.
  EXPECT_DEATH(dragged_origin({std::nullopt, std::nullopt, DragAxis::Vertical}, *element, {}, {}),
               "origin should exist");
  // Built with a size but never laid out, so it has no stored size to read.
  auto unsized = ui_components::testing::box({10, 10});
  EXPECT_DEATH(
      dragged_origin({RectF{{0, 0}, {5, 5}}, std::nullopt, DragAxis::Free}, *unsized, {}, {}),
      "size should be set");
  EXPECT_DEATH(scale_to_element(unsized.get(), {1, 1}, {1, 1}), "size should exist");
}

TEST_F(DragGeometryTest, ThePreviewIsDraggedWhileDraggingAndTheGrabOffsetScalesToIt) {
  auto child = laid_out({50, 20});
  auto preview = laid_out({100, 40});
  DragSnapshot pressed{DragPhase::Pressed, false, {}, {}};
  DragSnapshot dragging{DragPhase::Dragging, false, {}, {}};
  // Addresses are compared because the function returns a reference to one of the two elements.
  // The preview replaces the child only in the Dragging phase, and only if there is one.
  EXPECT_EQ(&dragged_element(pressed, *child, preview.get()), child.get());
  EXPECT_EQ(&dragged_element(dragging, *child, preview.get()), preview.get());
  EXPECT_EQ(&dragged_element(dragging, *child, nullptr), child.get());

  // A press 10 px right of the child's origin: the preview, twice as big, hangs 20 px
  // left of the pointer.
  const Vector2F grab = scale_to_element(preview.get(), {-10, -4}, *child->size());
  // The factor is the preview's size over the child's: 100 / 50 and 40 / 20 are both 2. Without a
  // preview the offset comes back unchanged, as the last line of this test checks.
  EXPECT_EQ(grab, (Vector2F{-20, -8}));
  EXPECT_EQ(dragged_origin({}, *preview, {200, 100}, grab), (Vector2F{180, 92}));
  EXPECT_EQ(scale_to_element(nullptr, {-10, -4}, {50, 20}), (Vector2F{-10, -4}));
}

TEST_F(DragGeometryTest, DragStateIsSharedBetweenCopies) {
  DragState state;
  DragState copy = state;
  // Written through the copy and read back through the original: separate records would leave the
  // original in its default, not dragging, state.
  copy.set(DragPhase::Dragging, true, {1, 2}, {3, 4});
  const DragSnapshot seen = state.get();
  EXPECT_TRUE(seen.dragging());
  EXPECT_TRUE(seen.over_drop_target);
  EXPECT_EQ(seen.position, (Vector2F{1, 2}));
  EXPECT_EQ(seen.grab_offset, (Vector2F{3, 4}));
  EXPECT_FALSE(DragSnapshot{}.dragging());
}

struct NamedTarget : DropTargetData {
  explicit NamedTarget(std::string n) : name(std::move(n)) {}
  std::string name;
};

RegisteredDropTarget target(const char* name, RectF rect) {
  return {std::make_shared<NamedTarget>(name), rect};
}

TEST_F(DragGeometryTest, DropTargetIsTheSmallestThenTheNearestOverlappingOne) {
  // The dragged element spans (100, 100) to (150, 150); its centre is (125, 125).
  const RectF dragged{{100, 100}, {150, 150}};
  struct Case {
    const char* name;
    std::vector<RegisteredDropTarget> targets;
    const char* expected;  // null: none
  };
  // Where nearness decides, the loser is registered first, so order alone cannot explain the
  // result. The far centre (175, 175) is 50 px from the dragged centre on each axis, the near one
  // (130, 130) only 5.
  const std::vector<Case> cases = {
      {"none registered", {}, nullptr},
      {"smaller wins",
       {target("big", {{0, 0}, {300, 300}}), target("small", {{90, 90}, {160, 160}})},
       "small"},
      // Equal areas (70 x 70): the one whose centre is nearer wins.
      {"nearer wins",
       {target("far", {{140, 140}, {210, 210}}), target("near", {{95, 95}, {165, 165}})},
       "near"},
      // Areas 4899.6 and 4900.4 both round to 4900, so the nearer one wins although
      // it is a little larger.
      {"rounded areas tie",
       {target("far", {{140, 140}, {209.9943f, 210}}),
        target("near", {{95, 95}, {165.0057f, 165}})},
       "near"},
      {"same rectangle: registration order",
       {target("first", {{90, 90}, {160, 160}}), target("second", {{90, 90}, {160, 160}})},
       "first"},
      {"touching edges do not count", {target("edge", {{150, 100}, {200, 150}})}, nullptr},
      {"excluded never chosen",
       {target("excluded", {{110, 110}, {120, 120}}), target("kept", {{0, 0}, {300, 300}})},
       "kept"},
  };
  // The cast holds because target() makes every entry a NamedTarget. The excluded box has area 100
  // against 90000 for the other, so it would win by size if it were not left out.
  const DropTargetExclusion excludes = [](const DropTargetData& data, AppContext&) {
    return static_cast<const NamedTarget&>(data).name == "excluded";
  };
  for (const auto& c : cases) {
    auto chosen = loop->app().update(
        [&](AppContext& app) { return choose_drop_target(dragged, excludes, c.targets, app); });
    if (!c.expected) {
      EXPECT_FALSE(chosen) << c.name;
    } else {
      // An assertion, not an expectation: it ends the test before a null result is dereferenced
      // below.
      ASSERT_TRUE(chosen) << c.name;
      EXPECT_EQ(static_cast<NamedTarget&>(*chosen).name, c.expected) << c.name;
    }
  }
}

}  // namespace
}  // namespace pembraui_core::elements
