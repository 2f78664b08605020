// The settings page frame, the width-publishing wrapper, the overflow cover and the
// small builders.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/ui_components/builders.hpp"
#include "pembraui_core/ui_components/frames.hpp"
#include "support.hpp"

namespace pembraui_core::ui_components {
namespace {

using scene::ColorU;
using testing::Box;
using testing::box;
// Lays out and paints the frame elements directly, without a window, and checks the constraints
// handed to the child, the resulting size and the rectangles in the scene. The box child records
// the limits it was last given, which shows what each wrapper passes down. The wrappers also have
// to pass their child's parent data up, or a flex parent could not see it. The remaining tests
// cover round dots and swatches, menu filtering and a forward-only search by name. An infinite
// limit stands for an unbounded axis.
constexpr float kInf = std::numeric_limits<float>::infinity();

class FramesTest : public testing::WindowTest {};

TEST_F(FramesTest, SettingsPagePaddingFollowsTheWidth) {
  struct Case {
    float max_width;
    float fixed_width;
    float padding;
  };
  // The side padding steps up at widths 500 and 700, and from 760 on it grows so that the content
  // stays 680 wide: (1000 - 680) / 2 = 160. An unbounded width is treated as 760, which gives 40.
  // The last case has 1000 available but is fixed at 600, so it gets the padding of a 600 page.
  const Case cases[] = {
      {499, 0, 12}, {500, 0, 24},  {699, 0, 24},   {700, 0, 40},
      {760, 0, 40}, {1000, 0, 160}, {kInf, 0, 40}, {1000, 600, 24},  // a fixed width decides
  };
  for (const auto& c : cases) {
    Box* child = nullptr;
    // The child asks for far more width than any case offers, so it fills the content width and
    // the frame comes out as wide as the page. The frame owns the box; the raw pointer is good
    // only while the frame lives.
    SettingsPageFrame frame(box({5000, 50}, &child), {9, 9, 9, 255}, c.fixed_width);
    auto painted = paint_alone(frame, {0, 0}, {c.max_width, 500}, {10, 20});
    EXPECT_EQ(frame.padding(), (Vector2F{c.padding, 40})) << c.max_width;
    const float page = c.fixed_width > 0 ? c.fixed_width
                                         : (std::isinf(c.max_width) ? 760 : c.max_width);
    // The content keeps what the padding leaves; 1000 wide leaves 680.
    EXPECT_EQ(child->last_max, (Vector2F{page - 2 * c.padding, 420})) << c.max_width;
    EXPECT_EQ(child->last_min, (Vector2F{0, 0}));
    EXPECT_EQ(*frame.size(), (Vector2F{page, 130})) << c.max_width;
    const auto& rects = painted->ordinary_layers()[0].rects;
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0].bounds, RectF::from_origin_size({10, 20}, {page, 130}));
    EXPECT_EQ(rects[0].background, scene::Fill::solid({9, 9, 9, 255}));
    EXPECT_EQ(rects[1].bounds.min, (Vector2F{10 + c.padding, 60}));
  }
}

TEST_F(FramesTest, SettingsPageWithAnUnboundedHeightGivesTheChildAnUnboundedHeight) {
  Box* child = nullptr;
  SettingsPageFrame frame(box({10, 10}, &child), {}, 0);
  // At 800 wide the side padding is (800 - 680) / 2 = 60. The small child does not stretch, so the
  // frame shrinks to 10 + 120 = 130 by 10 + 80 = 90.
  paint_alone(frame, {0, 0}, {800, kInf});
  EXPECT_EQ(child->last_max, (Vector2F{680, kInf}));
  // Bounds start at the child's origin and take the whole frame's size.
  EXPECT_EQ(frame.bounds(), RectF::from_origin_size({60, 40}, {130, 90}));
}

TEST_F(FramesTest, WidthPublisherStoresPositiveFiniteWidthsAndNotifiesOnChange) {
  auto cell = std::make_shared<ObservableWidth>();
  std::vector<double> heard;
  const auto id = cell->subscribe([&](double w) { heard.push_back(w); });
  struct Case {
    float max_width;
    double stored;
  };
  // The cases share one cell, so their order matters: the unbounded, zero and negative widths must
  // leave the 300 stored before them in place.
  const Case cases[] = {{300, 300}, {300, 300}, {kInf, 300}, {0, 300}, {-5, 300}, {420, 420}};
  for (const auto& c : cases) {
    Box* child = nullptr;
    // A new publisher for each case, so the repeated 300 cannot be filtered by something an
    // earlier publisher remembered.
    WidthPublisher publisher(cell, box({50, 50}, &child));
    paint_alone(publisher, {1, 2}, {c.max_width, 100});
    EXPECT_EQ(cell->get(), c.stored) << c.max_width;
    EXPECT_EQ(child->last_min, (Vector2F{1, 2}));
    EXPECT_EQ(publisher.size(), child->size());
  }
  EXPECT_THAT(heard, ::testing::ElementsAre(300, 420));
  cell->unsubscribe(id);
  // 10 differs from the stored 420, so a listener still subscribed would have heard it.
  cell->set(10);
  EXPECT_EQ(heard.size(), 2u);
}

TEST_F(FramesTest, OverflowCoverHidesWhatTheChildPaintsPastItsClip) {
  struct Case {
    float child_width;
    ColorU background;
    std::optional<RectF> cover;
    ColorU fill;
  };
  // The cover starts at the clip edge, x = 100, and is one pixel wider than the overflow: 120 -
  // 100 + 1 = 21. An overflow of 0.4 is ignored. A background that is not opaque gives a fully
  // transparent fill.
  const Case cases[] = {
      {100.4f, {5, 6, 7, 255}, std::nullopt, {}},                                   // within 0.5
      {120, {5, 6, 7, 255}, RectF::from_origin_size({100, 0}, {21, 80}), {5, 6, 7, 255}},
      {120, {5, 6, 7, 96}, RectF::from_origin_size({100, 0}, {21, 80}), {0, 0, 0, 0}},
      {90, {5, 6, 7, 255}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    OverflowCover cover(c.background, box({c.child_width, 80}));
    // A child that ignores its constraint, as a wide terminal grid does.
    auto painted = paint_alone(cover, {c.child_width, 0}, {100, 80});
    EXPECT_EQ(cover.size(), (Vector2F{100, 80}));
    EXPECT_EQ(cover.clip_size(), (Vector2F{100, 80}));
    EXPECT_EQ(cover.bounds(), RectF::from_origin_size({0, 0}, {100, 80}));
    const auto& layers = painted->ordinary_layers();
    // Without overflow no second layer is made, so the checks on layers[1] must be skipped.
    if (!c.cover) {
      EXPECT_EQ(layers.size(), 1u) << c.child_width;
      continue;
    }
    ASSERT_EQ(layers.size(), 2u);
    ASSERT_EQ(layers[1].rects.size(), 1u);
    EXPECT_EQ(layers[1].rects[0].bounds, *c.cover);
    EXPECT_EQ(layers[1].rects[0].background, scene::Fill::solid(c.fill));
    // The cover only paints; having no hit region, it does not take part in hit testing.
    EXPECT_EQ(layers[1].hit_regions.size(), 0u);
  }
}

TEST_F(FramesTest, OverflowCoverWithoutAFiniteSpaceTakesTheChildsSize) {
  OverflowCover cover({0, 0, 0, 255}, box({300, 40}));
  auto painted = paint_alone(cover, {0, 0}, {kInf, 500});
  EXPECT_FALSE(cover.clip_size());
  EXPECT_EQ(cover.size(), (Vector2F{300, 40}));
  EXPECT_EQ(painted->ordinary_layers().size(), 1u);
  // A finite width can also be too small: at 0.5 there is no clip either.
  OverflowCover tiny({0, 0, 0, 255}, box({300, 40}));
  paint_alone(tiny, {0, 0}, {0.5f, 500});
  EXPECT_FALSE(tiny.clip_size());
}

TEST_F(FramesTest, FramesHandTheirChildsParentDataToTheirParent) {
  auto flexible = [] { return elements::Flexible::tight(2, box({10, 10})); };
  SettingsPageFrame page(flexible(), {}, 0);
  WidthPublisher publisher(std::make_shared<ObservableWidth>(), flexible());
  OverflowCover cover({}, flexible());
  // The casts give the list one element type, which it needs to be deduced from three different
  // classes.
  for (const elements::Element* e : {static_cast<elements::Element*>(&page),
                                     static_cast<elements::Element*>(&publisher),
                                     static_cast<elements::Element*>(&cover)}) {
    auto* data = dynamic_cast<const elements::FlexParentData*>(e->parent_data());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->flex, 2);
  }
}

TEST_F(FramesTest, StepDotsAndSwatchesAreRoundBoxes) {
  elements::Flex row = elements::Flex::row();
  // The active index counts from zero and the active colour comes first, so only the middle dot
  // gets {1, 1, 1}.
  for (auto& dot : step_dots(3, 1, {1, 1, 1, 255}, {2, 2, 2, 255})) row.add_child(std::move(dot));
  for (auto& swatch : color_swatches({{7, 7, 7, 255}})) row.add_child(std::move(swatch));
  auto painted = paint_alone(row, {0, 0}, {500, 500});
  const auto& rects = painted->ordinary_layers()[0].rects;
  ASSERT_EQ(rects.size(), 4u);
  const ColorU expected[] = {{2, 2, 2, 255}, {1, 1, 1, 255}, {2, 2, 2, 255}, {7, 7, 7, 255}};
  // Only the three dots are 8 px wide with radius 4. The swatch after them starts at 3 * 8 = 24
  // and is 12 px wide, so it is checked separately.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rects[i].bounds, RectF::from_origin_size({8.0f * i, 0}, {8, 8}));
    EXPECT_EQ(rects[i].background, scene::Fill::solid(expected[i]));
    EXPECT_EQ(rects[i].corner_radius[0]->value, 4);
  }
  EXPECT_EQ(rects[3].bounds, RectF::from_origin_size({24, 0}, {12, 12}));
  EXPECT_EQ(rects[3].corner_radius[3]->value, 6);
  EXPECT_EQ(rects[3].background, scene::Fill::solid(expected[3]));
}

TEST(MenuFilter, MatchesTheLowerCasedSecondTextThenTheFirst) {
  struct Case {
    MenuEntryTexts entry;
    const char* query;
    bool matches;
  };
  // An empty query matches everything. Callers must lower-case the query themselves: "Sonnet" is
  // looked for in "claude sonnet" and not found.
  const Case cases[] = {
      {{"Claude Sonnet", "Anthropic"}, "", true},
      {{"Claude Sonnet", "Anthropic"}, "anthro", true},
      {{"Claude Sonnet", "Anthropic"}, "sonnet", true},
      {{"Claude Sonnet", "Anthropic"}, "gpt", false},
      // The entry is lower-cased, the query is not.
      {{"Claude Sonnet", "Anthropic"}, "Sonnet", false},
      // Letters beyond ASCII are lower-cased too.
      {{"\u00c9clair", "Mini"}, "\u00e9clair", true},
      {{"Mini", "\u00c9CLAIR"}, "\u00e9clair", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(menu_entry_matches(c.entry, c.query), c.matches) << c.query;
  }
}

TEST(FindByName, TakesTheFirstMatchAndDropsTheEntriesBeforeIt) {
  std::vector<std::string> entries{"a", "b", "c", "b"};
  std::size_t next = 0;
  auto name = [](const std::string& s) -> std::string_view { return s; };
  EXPECT_EQ(take_first_named(entries, next, "b", name), "b");
  // The index moves past the match: "b" at 1 leaves it at 2, and the next search finds the "b" at
  // 3 and leaves it at 4. "a" at 0 is then out of reach, since the search does not go back.
  EXPECT_EQ(next, 2u);
  EXPECT_EQ(take_first_named(entries, next, "b", name), "b");
  EXPECT_EQ(take_first_named(entries, next, "a", name), std::nullopt);
  EXPECT_EQ(next, 4u);
}

}  // namespace
}  // namespace pembraui_core::ui_components
