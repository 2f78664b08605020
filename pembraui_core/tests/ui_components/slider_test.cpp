// The slider's value mapping, its painted track and thumb, and the value reported by
// drags, drops and clicks through a window.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "kelmora_common/testing/log_capture.hpp"
#include "pembraui_core/ui_components/slider.hpp"
#include "support.hpp"

namespace pembraui_core::ui_components {
namespace {

using core::LeftMouseDown;
using core::LeftMouseDragged;
using core::LeftMouseUp;
using core::MouseMoved;
using scene::RectF;
using ::testing::ElementsAre;
using ::testing::FloatNear;

TEST(SliderValueAt, MapsOffsetsToValuesWithStepsAndSnapValues) {
  const std::vector<float> snaps{0, 0.5f, 1};
  const std::vector<float> none;
  struct Case {
    const char* name;
    float offset, usable;
    SliderRange range;
    std::optional<float> step;
    const std::vector<float>* snap;
    SliderValue expected;
  };
  const Case cases[] = {
      {"follows the pointer", 30, 100, {0, 1}, std::nullopt, nullptr, {30, 0.3f}},
      {"clamped value, raw offset", 130, 100, {0, 1}, std::nullopt, nullptr, {130, 1}},
      {"empty snap list", 30, 100, {0, 1}, std::nullopt, &none, {30, 0.3f}},
      {"within half a step of the max", 90, 100, {10, 20}, 3.0f, nullptr, {100, 20}},
      {"rounded to a step", 40, 100, {10, 20}, 3.0f, nullptr, {30, 13}},
      {"rounded down to a step", 70, 100, {10, 20}, 3.0f, nullptr, {60, 16}},
      {"snap tie: the first", 25, 100, {0, 1}, std::nullopt, &snaps, {0, 0}},
      {"snap nearest", 30, 100, {0, 1}, std::nullopt, &snaps, {50, 0.5f}},
      {"no usable length", 30, 0, {5, 10}, 1.0f, nullptr, {30, 5}},
      {"empty range", 30, 100, {2, 2}, 1.0f, nullptr, {0, 2}},
  };
  for (const auto& c : cases) {
    const SliderValue v = slider_value_at(c.offset, c.usable, c.range, c.step, c.snap);
    EXPECT_NEAR(v.offset, c.expected.offset, 1e-4) << c.name;
    EXPECT_NEAR(v.value, c.expected.value, 1e-5) << c.name;
  }
  EXPECT_DEATH(slider_value_at(30, 100, {5, 1}, 1.0f, nullptr), "minimum is above its maximum");
}

TEST(SliderTrackIds, CountFromZeroAndNeverRepeat) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(Slider(SliderState{}).track_id() == "SliderTrack0" ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, "fast");
  Slider a{SliderState{}};
  Slider b{SliderState{}};
  const auto number = [](const Slider& s) { return std::stoull(s.track_id().substr(11)); };
  EXPECT_EQ(a.track_id().substr(0, 11), "SliderTrack");
  EXPECT_EQ(number(b), number(a) + 1);
}

// A 118-wide slider (100 px of thumb travel) at the window's top left.
class SliderTest : public testing::WindowTest {
 protected:
  void open_slider(Slider slider) {
    kept = std::make_unique<Slider>(std::move(slider));
    open([&] { return kept->render(hover); });
  }
  Slider base() {
    ComponentStyle style;
    style.width = 118;
    return std::move(Slider(state).with_style(style).on_change(
        [this](core::EventContext&, core::AppContext&, float v) { changes.push_back(v); }));
  }
  const scene::Rect& thumb() { return scene()->ordinary_layers().at(1).rects.back(); }

  SliderState state;
  elements::MouseStateHandle hover;
  std::unique_ptr<Slider> kept;
  std::vector<float> changes;
};

TEST_F(SliderTest, TrackAndThumbGeometryAndTheHoverHalo) {
  open_slider(std::move(base().with_value(0.5f)));
  const auto& base_layer = scene()->ordinary_layers().at(0);
  ASSERT_FALSE(base_layer.rects.empty());
  const auto& track = base_layer.rects.back();
  EXPECT_EQ(track.bounds, RectF::from_origin_size({0, 7}, {118, 4}));
  EXPECT_EQ(track.background, scene::Fill::solid({0xAA, 0xAA, 0xAA, 0xFF}));
  EXPECT_EQ(track.corner_radius[0]->value, 2);
  // The track is saved with the room the thumb needs above and below it.
  auto cell = loop->app().read([&](const core::AppContext& cx) { return cx.presenter(window); });
  EXPECT_EQ(
      cell->read([&](const core::Presenter& p) { return p.element_position(kept->track_id()); }),
      (core::RectF{{0, 0}, {118, 18}}));

  ASSERT_EQ(scene()->ordinary_layers().at(1).rects.size(), 1u);
  EXPECT_EQ(thumb().bounds, RectF::from_origin_size({50, 0}, {18, 18}));
  EXPECT_EQ(thumb().background, scene::Fill::solid({255, 255, 255, 255}));
  EXPECT_EQ(thumb().corner_radius[2]->value, 9);
  ASSERT_TRUE(thumb().drop_shadow);
  EXPECT_EQ(thumb().drop_shadow->color, (scene::ColorU{0, 0, 0, 255}));
  EXPECT_EQ(scene()->ordinary_layers().at(1).hit_regions.size(), 1u);

  send(MouseMoved{{20, 9}});
  const auto& hovered = scene()->ordinary_layers().at(1).rects;
  ASSERT_EQ(hovered.size(), 2u);
  EXPECT_EQ(hovered[0].bounds, RectF::from_origin_size({45, -5}, {28, 28}));
  EXPECT_EQ(hovered[0].background, scene::Fill::solid({0xAA, 0xAA, 0xAA, 100}));
  EXPECT_EQ(hovered[0].corner_radius[1]->value, 14);
  send(MouseMoved{{300, 200}});
  EXPECT_EQ(scene()->ordinary_layers().at(1).rects.size(), 1u);
}

TEST_F(SliderTest, InitialPlaceFollowsTheValueClampedToTheRange) {
  struct Case {
    std::optional<float> value;
    float min, max;
    float thumb_x;
  };
  const Case cases[] = {{std::nullopt, 0, 1, 0}, {0.25f, 0, 1, 25}, {5, 0, 1, 100},
                        {-1, 0, 1, 0},           {15, 10, 20, 50},  {3, 3, 3, 0}};
  for (const auto& c : cases) {
    TearDown();
    SetUp();
    Slider slider = base().with_range(c.min, c.max);
    if (c.value) slider = std::move(slider).with_value(*c.value);
    open_slider(std::move(slider));
    EXPECT_EQ(thumb().bounds.min.x, c.thumb_x) << c.value.value_or(-99);
  }
}

TEST_F(SliderTest, DraggingReportsChangedValuesAndADropAlwaysReports) {
  open_slider(std::move(base().with_value(0.5f)));
  // Grab the thumb at its centre (9 px right of its left edge).
  send(LeftMouseDown{{59, 9}});
  send(LeftMouseDragged{{39, 9}});  // starts the drag: places the thumb, reports nothing
  EXPECT_TRUE(changes.empty());
  EXPECT_EQ(thumb().bounds.min.x, 30);
  send(LeftMouseDragged{{40, 12}});  // the thumb keeps its height
  send(LeftMouseDragged{{40, 12}});  // same place: no second report
  send(LeftMouseDragged{{39, 9}});
  EXPECT_THAT(changes, ElementsAre(FloatNear(0.31f, 1e-5), FloatNear(0.30f, 1e-5)));
  EXPECT_EQ(thumb().bounds, RectF::from_origin_size({30, 0}, {18, 18}));
  send(LeftMouseDragged{{500, 9}});  // kept on the track
  EXPECT_EQ(thumb().bounds.min.x, 100);
  send(LeftMouseUp{{500, 9}});
  EXPECT_THAT(changes, ElementsAre(FloatNear(0.31f, 1e-5), FloatNear(0.30f, 1e-5),
                                   FloatNear(1.0f, 1e-5), FloatNear(1.0f, 1e-5)));
  EXPECT_FALSE(state.drag.get().dragging());
  // After the drop the thumb stays where it was reported, across renders.
  rerender();
  EXPECT_EQ(thumb().bounds.min.x, 100);
}

// Views build their sliders again at every render from the state they keep: the track
// keeps its id, so a drag goes on across renders.
TEST_F(SliderTest, ASliderBuiltAtEveryRenderKeepsItsTrackAndItsDrag) {
  open([&] { return base().with_value(0.5f).render(hover); });
  EXPECT_EQ(base().track_id(), state.track_id());
  send(LeftMouseDown{{59, 9}});
  send(LeftMouseDragged{{39, 9}});
  rerender();
  send(LeftMouseDragged{{40, 9}});
  rerender();
  send(LeftMouseUp{{40, 9}});
  EXPECT_THAT(changes, ElementsAre(FloatNear(0.31f, 1e-5), FloatNear(0.31f, 1e-5)));
  rerender();
  EXPECT_EQ(thumb().bounds.min.x, 31);
}

TEST_F(SliderTest, SteppedDragPutsTheThumbOnTheStepAndSmallMovesStillAddUp) {
  open_slider(std::move(base().with_range(10, 20).with_step(3)));
  send(LeftMouseDown{{9, 9}});
  send(LeftMouseDragged{{10, 9}});
  for (float x = 11; x <= 49; x += 2) send(LeftMouseDragged{{x, 9}});  // raw 14: 13
  EXPECT_FLOAT_EQ(thumb().bounds.min.x, 30);
  EXPECT_THAT(changes, ::testing::Contains(FloatNear(13, 1e-5)));
  send(LeftMouseDragged{{99, 9}});  // raw 19: within half a step of 20
  EXPECT_FLOAT_EQ(thumb().bounds.min.x, 100);
  EXPECT_THAT(changes.back(), FloatNear(20, 1e-5));
  const std::size_t reports = changes.size();
  send(LeftMouseDragged{{98, 9}});  // still 20: nothing new
  EXPECT_EQ(changes.size(), reports);
  send(LeftMouseUp{{98, 9}});
  EXPECT_EQ(changes.size(), reports + 1);
}

TEST_F(SliderTest, ClicksOnTheTrackAwayFromItsEndsMoveTheThumb) {
  open_slider(std::move(base().with_value(0.5f)));
  struct Case {
    float x;
    std::optional<float> reported;
  };
  const Case cases[] = {
      {5, std::nullopt},    // within half a thumb of the left end
      {113, std::nullopt},  // and of the right end
      {30, 0.21f},          // the thumb's centre goes under the pointer
      {95, 0.86f},
  };
  for (const auto& c : cases) {
    changes.clear();
    send(LeftMouseDown{{c.x, 9}});
    send(LeftMouseUp{{c.x, 9}});
    if (c.reported) {
      ASSERT_EQ(changes.size(), 1u) << c.x;
      EXPECT_NEAR(changes[0], *c.reported, 1e-5) << c.x;
      EXPECT_NEAR(thumb().bounds.min.x, *c.reported * 100, 1e-3) << c.x;
    } else {
      EXPECT_TRUE(changes.empty()) << c.x;
    }
  }
  // A press and release on the thumb is no click on the track below it.
  changes.clear();
  const float centre = thumb().bounds.min.x + 9;
  send(LeftMouseDown{{centre, 9}});
  send(LeftMouseUp{{centre, 9}});
  EXPECT_TRUE(changes.empty());
}

TEST_F(SliderTest, ADragBeforeTheTrackWasPaintedIsIgnored) {
  kelmora_common::testing::LogCapture logs;
  // The shared drag state says a drag is under way, but this slider's track was
  // never painted into a window.
  state.drag.set(elements::DragPhase::Dragging, false, {10, 9}, {-9, -9});
  auto element = base().render(hover);
  paint_alone(*element, {0, 0}, {400, 300});
  // Dispatched as the tree of a view, without the positions of any paint.
  std::unordered_map<core::EntityId, core::ElementBox> trees;
  trees[42] = std::move(element);
  loop->app().update([&](core::AppContext& app) {
    core::EventContext cx(trees);
    EXPECT_TRUE(cx.dispatch_to_view(42, LeftMouseDragged{{40, 9}}, app));
    EXPECT_TRUE(cx.dispatch_to_view(42, LeftMouseUp{{40, 9}}, app));
  });
  EXPECT_TRUE(changes.empty());
  EXPECT_FALSE(state.reported_offset());
  EXPECT_TRUE(logs.contains("Track should be laid out by the time the slider is dragged."));
  EXPECT_TRUE(logs.contains("Track should be laid out by the time the slider is dropped."));
}

}  // namespace
}  // namespace pembraui_core::ui_components
