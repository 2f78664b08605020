// The switch's track and knob in each state with the state styles merged over the base,
// and, through a window, the halo, the tool tip and the cursor while the mouse is over it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/ui_components/switch.hpp"
#include "support.hpp"

namespace pembraui_core::ui_components {
namespace {

using core::MouseMoved;
using scene::Fill;
using scene::RectF;

constexpr ColorU kBaseTrack{10, 10, 10, 255};
constexpr ColorU kBaseThumb{20, 20, 20, 255};
constexpr ColorU kOnTrack{30, 30, 30, 255};
constexpr ColorU kOverTrack{40, 40, 40, 255};
constexpr ColorU kOffTrack{50, 50, 50, 255};
constexpr ColorU kHalo{200, 0, 0, 255};
constexpr ColorU kTipFill{0, 0, 90, 255};

// Every rect of the scene, layer by layer in painting order.
std::vector<scene::Rect> all_rects(const scene::Scene& painted) {
  std::vector<scene::Rect> rects;
  for (const auto& layer : painted.ordinary_layers()) {
    rects.insert(rects.end(), layer.rects.begin(), layer.rects.end());
  }
  return rects;
}

SwitchStyles test_styles() {
  SwitchStyles styles;
  styles.base.track_fill = Fill::solid(kBaseTrack);
  styles.base.thumb_fill = Fill::solid(kBaseThumb);
  styles.base.halo_size = 8;
  styles.base.halo_color = kHalo;
  styles.checked.emplace().track_fill = Fill::solid(kOnTrack);
  styles.hovered.emplace().track_fill = Fill::solid(kOverTrack);
  styles.disabled.emplace().track_fill = Fill::solid(kOffTrack);
  styles.disabled->size = 10;
  return styles;
}

class SwitchTest : public testing::WindowTest {
 protected:
  // The switch 100 px from the window's left and 40 px from its top.
  void open_switch(Switch made) {
    kept = std::make_unique<Switch>(std::move(made));
    open([&] {
      return elements::boxed(
          elements::Container(elements::boxed(kept->render(mouse))).with_padding({40, 100, 0, 0}));
    });
  }
  ComponentStyle tip_style() const {
    ComponentStyle style;
    style.font_family = family;
    style.font_size = 11;
    style.background = Fill::solid(kTipFill);
    style.padding = elements::EdgeInsets{4, 6, 4, 6};
    return style;
  }
  std::optional<scene::Rect> rect_filled(ColorU color) {
    for (const auto& rect : all_rects(*scene())) {
      if (rect.background == Fill::solid(color)) return rect;
    }
    return std::nullopt;
  }
  bool asked_for_pointing_hand() {
    const auto& styles = loop->platform().cursor_styles;
    return std::find(styles.begin(), styles.end(),
                     static_cast<std::uint8_t>(elements::Cursor::PointingHand)) != styles.end();
  }

  elements::MouseStateHandle mouse;
  std::unique_ptr<Switch> kept;
};

TEST_F(SwitchTest, TrackAndKnobInEachStateWithTheStateStyleMergedOverTheBase) {
  struct Case {
    const char* name;
    bool checked, disabled;
    RectF track;
    ColorU track_fill;
    RectF knob;
  };
  const Case cases[] = {
      {"off", false, false, {{0, 0}, {36, 18}}, kBaseTrack, {{0, 0}, {18, 18}}},
      {"on: the knob at the right end",
       true,
       false,
       {{0, 0}, {36, 18}},
       kOnTrack,
       {{18, 0}, {36, 18}}},
      {"disabled wins over on, with its own size",
       true,
       true,
       {{0, 0}, {20, 10}},
       kOffTrack,
       {{10, 0}, {20, 10}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto hoverable = Switch(test_styles())
                         .checked(c.checked)
                         .disabled(c.disabled)
                         .render(elements::MouseStateHandle{});
    auto painted = paint_alone(hoverable, {0, 0}, {400, 300});
    const auto rects = all_rects(*painted);
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0].bounds, c.track);
    EXPECT_EQ(rects[0].background, Fill::solid(c.track_fill));
    EXPECT_EQ(rects[0].corner_radius[0]->value, c.track.size().y / 2);
    EXPECT_EQ(rects[1].bounds, c.knob);
    // No state sets a thumb fill: the base's is kept in every state.
    EXPECT_EQ(rects[1].background, Fill::solid(kBaseThumb));
    EXPECT_EQ(rects[1].corner_radius[3]->value, c.knob.size().x / 2);
  }

  // A switch styled with nothing: 18 high, grey track, white knob.
  auto plain = Switch(SwitchStyles{}).render(elements::MouseStateHandle{});
  const auto rects = all_rects(*paint_alone(plain, {0, 0}, {400, 300}));
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_EQ(rects[0].bounds, (RectF{{0, 0}, {36, 18}}));
  EXPECT_EQ(rects[0].background, Fill::solid(Switch::kDefaultTrack));
  EXPECT_EQ(rects[1].background, Fill::solid(Switch::kDefaultThumb));
}

TEST_F(SwitchTest, MouseOverShowsTheHaloTheToolTipAndThePointingHand) {
  open_switch(Switch(test_styles()).with_tool_tip(tip_style(), "Turn it on"));
  EXPECT_TRUE(rect_filled(kBaseTrack));
  EXPECT_FALSE(rect_filled(kTipFill));

  send(MouseMoved{{110, 45}});
  // The mouse-over style, a halo 8 px larger than the knob centred on it at alpha 100,
  // under the knob, and the tool tip standing 3 px above the switch, right edges aligned.
  EXPECT_TRUE(rect_filled(kOverTrack));
  const auto halo = rect_filled({200, 0, 0, 100});
  ASSERT_TRUE(halo);
  EXPECT_EQ(halo->bounds, (RectF{{96, 36}, {122, 62}}));
  EXPECT_EQ(halo->corner_radius[0]->value, 13);
  const auto rects = all_rects(*scene());
  const auto knob = std::find_if(rects.begin(), rects.end(), [](const scene::Rect& r) {
    return r.background == Fill::solid(kBaseThumb);
  });
  const auto halo_at = std::find_if(rects.begin(), rects.end(), [](const scene::Rect& r) {
    return r.background == Fill::solid({200, 0, 0, 100});
  });
  EXPECT_LT(halo_at, knob);
  const auto tip = rect_filled(kTipFill);
  ASSERT_TRUE(tip);
  EXPECT_FLOAT_EQ(tip->bounds.max.y, 37);
  EXPECT_FLOAT_EQ(tip->bounds.max.x, 136);
  EXPECT_TRUE(asked_for_pointing_hand());

  send(MouseMoved{{300, 200}});
  EXPECT_TRUE(rect_filled(kBaseTrack));
  EXPECT_FALSE(rect_filled({200, 0, 0, 100}));
  EXPECT_FALSE(rect_filled(kTipFill));
}

TEST_F(SwitchTest, ADisabledSwitchHasNoHaloAndNoPointingHand) {
  open_switch(Switch(test_styles()).disabled(true));
  send(MouseMoved{{105, 45}});
  EXPECT_TRUE(rect_filled(kOffTrack));
  EXPECT_FALSE(rect_filled({200, 0, 0, 100}));
  EXPECT_FALSE(asked_for_pointing_hand());
}

}  // namespace
}  // namespace pembraui_core::ui_components
