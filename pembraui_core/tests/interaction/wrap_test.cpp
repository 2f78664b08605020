// Wrapping rows and columns laid out and painted as a table of cases, and the size
// constraints of `ConstrainedBox`.

#include "pembraui_core/elements/wrap.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

#include "element_support.hpp"
#include "pembraui_core/elements/constrained.hpp"

namespace pembraui_core::elements {
namespace {

using testing::Box;
using testing::box;

// Lays out and paints wrapping rows and columns, then compares sizes, child positions, clipping
// and event delivery with expected values. The table test builds a new `Wrap` for each case, fills
// it with `Box` elements that record their layouts and origins, and runs one frame under the given
// maximum. The boxes are owned by the wrap, while the test keeps raw pointers to read them after
// the frame. Further tests cover events for children left out of the runs and the way
// `ConstrainedBox` combines its own limits with those it is given.
class WrapTest : public testing::ElementTest {};

// `want` is the size the box asks for. Without `data` the child is added bare; with it, the child
// goes inside a `WrapItem` that carries the settings.
struct Child {
  Vector2F want;
  std::optional<WrapParentData> data;
};

Child plain(float w, float h) {
  return {{w, h}, std::nullopt};
}
Child breaking(float w, float h) {
  WrapParentData d;
  d.break_before = true;
  return {{w, h}, d};
}
// The box asks for 1000 along the main axis, more than any case offers, so its final width shows
// how much room the wrap gave it. `min_main` is the least it accepts before moving on: after a 60
// px child in 100 px, 40 are left, enough for 30 but not for 50.
Child filling(float min_main, float h) {
  WrapParentData d;
  d.fill = true;
  d.min_main = min_main;
  return {{1000, h}, d};
}

// `children` and `at` run in parallel and must have the same length. `max` is the largest size
// offered, `size` what the wrap should settle on.
struct Case {
  const char* what;
  // A factory rather than a finished wrap, because the table is const and children are added to
  // the wrap later.
  std::function<Wrap()> make;
  std::vector<Child> children;
  Vector2F max;
  Vector2F size;
  // Where each child was painted; none for a child left out of every run.
  std::vector<std::optional<Vector2F>> at;
};

TEST_F(WrapTest, PlacesChildrenInRuns) {
  auto spaced = [] { return Wrap::row().with_spacing(10).with_run_spacing(5); };
  // In the first case 40 + 10 + 40 = 90 fits into 100, but a third child would need 140, so it
  // starts a run at 20 + 5 = 25. With a break at the very start, the empty run has no height but
  // still costs the run spacing, which puts the children at y = 5 and makes the height 5 + 10 =
  // 15.
  const Case cases[] = {
      {"a run breaks when the next child does not fit",
       spaced,
       {plain(40, 10), plain(40, 20), plain(40, 10)},
       {100, kInf},
       {90, 35},
       {Vector2F{0, 0}, Vector2F{50, 0}, Vector2F{0, 25}}},
      {"centred children in each run and in the run's height",
       [&] {
         // The first run is 90 wide and starts at (100 - 90) / 2 = 5; the lone child starts at
         // (100 - 40) / 2 = 30. The reported width is 95, the end of the last child in the first
         // run, so the free space before a run counts and the space after it does not. A 10 px
         // child in a 20 px run sits 5 px down.
         return spaced()
             .with_main_axis_alignment(MainAxisAlignment::Center)
             .with_cross_axis_alignment(CrossAxisAlignment::Center);
       },
       {plain(40, 10), plain(40, 20), plain(40, 10)},
       {100, kInf},
       {95, 35},
       {Vector2F{5, 5}, Vector2F{55, 0}, Vector2F{30, 25}}},
      {"space between spreads a run over the whole width",
       [&] { return spaced().with_main_axis_alignment(MainAxisAlignment::SpaceBetween); },
       {plain(30, 10), plain(30, 10)},
       {100, kInf},
       {100, 10},
       {Vector2F{0, 0}, Vector2F{70, 0}}},
      {"a break at the very start leaves an empty first run",
       spaced,
       {breaking(40, 10), plain(40, 10)},
       {100, kInf},
       {90, 15},
       {Vector2F{0, 5}, Vector2F{50, 5}}},
      {"a break in the middle starts a new run",
       spaced,
       {plain(20, 10), breaking(20, 10), plain(20, 10)},
       {100, kInf},
       {50, 25},
       {Vector2F{0, 0}, Vector2F{0, 15}, Vector2F{30, 15}}},
      {"a filling child takes the rest of its run",
       [] { return Wrap::row(); },
       {plain(60, 10), filling(30, 10)},
       {100, kInf},
       {100, 10},
       {Vector2F{0, 0}, Vector2F{60, 0}}},
      {"a filling child that lacks room moves to a new run",
       [] { return Wrap::row(); },
       {plain(60, 10), filling(50, 10)},
       {100, kInf},
       {100, 20},
       {Vector2F{0, 0}, Vector2F{0, 10}}},
      {"children beyond the height are left out",
       [] { return Wrap::row(); },
       {plain(40, 20), plain(40, 20), plain(5, 5)},
       {50, 25},
       {40, 20},
       {Vector2F{0, 0}, std::nullopt, std::nullopt}},
      {"the whole width with main_axis_size_max",
       [&] { return spaced().with_main_axis_size_max(true); },
       {plain(40, 10)},
       {100, kInf},
       {100, 10},
       {Vector2F{0, 0}}},
      {"a reversed row starts at its right end",
       [&] { return spaced().with_reverse(true); },
       {plain(40, 10), plain(40, 10), plain(40, 10)},
       {100, kInf},
       {90, 25},
       {Vector2F{50, 0}, Vector2F{0, 0}, Vector2F{50, 15}}},
      {"a column wraps into further columns",
       [] { return Wrap::column().with_spacing(2).with_run_spacing(4); },
       {plain(10, 30), plain(20, 30), plain(10, 30)},
       {kInf, 70},
       {34, 62},
       {Vector2F{0, 0}, Vector2F{0, 32}, Vector2F{24, 0}}},
      {"a child wider than the wrap is clamped to it",
       [] { return Wrap::row(); },
       {plain(500, 10), plain(10, 10)},
       {100, kInf},
       {100, 20},
       {Vector2F{0, 0}, Vector2F{0, 10}}},
      {"no children", [] { return Wrap::row(); }, {}, {100, 100}, {0, 0}, {}},
  };
  for (const auto& c : cases) {
    Wrap wrap = c.make();
    std::vector<Box*> boxes;
    for (const auto& child : c.children) {
      Box* b = nullptr;
      // `box` writes the raw pointer straight away, so `b` can be stored before the element is
      // moved into the wrap.
      auto element = box(child.want, &b);
      boxes.push_back(b);
      wrap.add_child(child.data ? std::make_unique<WrapItem>(*child.data, std::move(element))
                                : std::move(element));
    }
    auto scene = frame(wrap, {0, 0}, c.max);
    // The size is what the runs use, not the maximum: the column case needs 20 + 4 + 10 = 34
    // across and 30 + 2 + 30 = 62 down.
    EXPECT_EQ(wrap.size(), c.size) << c.what;
    // The loop below indexes `c.at` by box, so a case with unequal lengths has to stop here.
    ASSERT_EQ(boxes.size(), c.at.size()) << c.what;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      const auto origin = boxes[i]->origin();
      // A box that was never painted has no origin, which matches the nullopt in the table. In the
      // reversed case positions are mirrored within the used width of 90, not the 100 on offer,
      // hence 90 - 40 = 50 for the first child.
      EXPECT_EQ(origin ? std::optional(origin->position) : std::nullopt, c.at[i])
          << c.what << ", child " << i;
      // No child may be measured twice in one frame. Zero is allowed here, since a child left out
      // of the runs need not be measured.
      EXPECT_LE(boxes[i]->layouts, 1) << c.what << ", child " << i;
      if (c.at[i]) {
        EXPECT_EQ(boxes[i]->layouts, 1) << c.what << ", child " << i;
      }
    }
    // The wrap clips what it paints to its own bounds.
    ASSERT_GE(scene->ordinary_layers().size(), 2u) << c.what;
    // Layer 0 is the frame's own and layer 1 the one the wrap opens. Dereferencing the size relies
    // on the layout done by `frame`.
    EXPECT_EQ(scene->ordinary_layers()[1].clip_bounds,
              RectF::from_origin_size({0, 0}, *wrap.size()))
        << c.what;
  }
}

TEST_F(WrapTest, ChildrenOutsideEveryRunGetNoEvents) {
  Box* shown = nullptr;
  Box* hidden = nullptr;
  Wrap wrap = Wrap::row().with_child(box({40, 20}, &shown)).with_child(box({40, 20}, &hidden));
  // The second child does not fit beside the first in 50 px, and a second run would end at 40,
  // below the limit of 25, so it is left out.
  frame(wrap, {0, 0}, {50, 25});
  EXPECT_EQ(hidden->after_layouts, 1) << "laid out, so it finishes its layout";
  loop->app().update([&](AppContext& app) {
    std::unordered_map<core::EntityId, core::ElementBox> trees;
    EventContext cx(trees);
    // The event goes straight to the wrap, without a window, so the tree map can stay empty.
    wrap.dispatch_event(core::MouseMoved{{1, 1}}, cx, app);
  });
  EXPECT_EQ(shown->events, 1);
  EXPECT_EQ(hidden->events, 0);
}

TEST_F(WrapTest, ConstrainedBoxNarrowsTheConstraintAndCanClip) {
  // `own_min` and `own_max` are the box's limits, `min` and `max` those passed to its layout, and
  // the `child_` pair is what the child must receive.
  struct Limits {
    const char* what;
    Vector2F own_min, own_max, min, max;
    Vector2F child_min, child_max;
  };
  // Each axis works alone, and each own limit is clamped into the given range. An own minimum of
  // 80 in 0 to 60 becomes 60; an own minimum of 10 in 30 to 100 becomes 30; an infinite own
  // maximum becomes the given one.
  const Limits cases[] = {
      {"exact size", {16, 16}, {16, 16}, {0, 0}, {100, 100}, {16, 16}, {16, 16}},
      {"own maximum below the given one",
       {0, 0},
       {50, kInf},
       {0, 0},
       {100, 100},
       {0, 0},
       {50, 100}},
      {"given maximum below the own minimum wins",
       {80, 0},
       {kInf, kInf},
       {0, 0},
       {60, 60},
       {60, 0},
       {60, 60}},
      {"given minimum above the own one",
       {10, 10},
       {kInf, kInf},
       {30, 5},
       {100, 100},
       {30, 10},
       {100, 100}},
  };
  for (const auto& c : cases) {
    // Asking for 1000 by 1000 makes the child hit every maximum in the table.
    Box* inner = nullptr;
    ConstrainedBox constrained(box({1000, 1000}, &inner), c.own_min, c.own_max);
    layout(constrained, c.min, c.max);
    EXPECT_EQ(inner->last_min, c.child_min) << c.what;
    EXPECT_EQ(inner->last_max, c.child_max) << c.what;
    EXPECT_EQ(constrained.size(), inner->size()) << c.what;
  }

  auto clipped = ConstrainedBox(box({10, 10}), {0, 0}, {10, 10}).with_clip(true);
  // Painting at (5, 5) shows that the clip follows the element's position: 5 + 10 = 15.
  auto scene = frame(clipped, {0, 0}, {100, 100}, {5, 5});
  ASSERT_EQ(scene->ordinary_layers().size(), 2u);
  EXPECT_EQ(scene->ordinary_layers()[1].clip_bounds, (RectF{{5, 5}, {15, 15}}));
  auto open = ConstrainedBox::exactly({10, 10}, box({10, 10}));
  // Without `with_clip` no layer is added, so only the frame's own remains.
  EXPECT_EQ(frame(*open, {0, 0}, {100, 100})->ordinary_layers().size(), 1u);
}

}  // namespace
}  // namespace pembraui_core::elements
