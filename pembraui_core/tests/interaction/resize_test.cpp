// Resizing through a window's presenter: mouse events reach the rendered tree as the
// platform delivers them, the shared states outlive each frame.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "interaction_support.hpp"
#include "kelmora_common/testing/log_capture.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/elements/positions.hpp"
#include "pembraui_core/elements/resizable.hpp"

namespace pembraui_core::elements {
namespace {

using core::LeftMouseDown;
using core::LeftMouseDragged;
using core::LeftMouseUp;
using core::MouseMoved;
using testing::after_spacer;
using testing::Box;
using testing::box;
using testing::InteractionTest;

// Drives `Resizable` and `DragResize` with mouse events sent to an open window, then checks the
// kept state, the callbacks and the painted result. Each test holds its state handle outside the
// closure given to `open`, so a new render builds new elements around the same state. `send` acts
// on the frame painted last, while `rerender` brings a changed size into the layout. A drag is a
// press on the handle, any number of moves and a release, and the state carries its progress from
// one event to the next.
TEST_F(InteractionTest, RightHandleResizesWithinBoundsAndMeasuresFromTheClampedEdge) {
  ResizeStateHandle state(200);
  int resizes = 0;
  int ends = 0;
  Box* panel = nullptr;
  open([&] {
    return boxed(Resizable(state, ResizeSide::Right, box({1000, 50}, &panel))
                     .with_bounds_callback([](Vector2F) {
                       // The window size is ignored, so the limits stay 150 and 400 however large
                       // the window is.
                       return std::pair{150.0f, 400.0f};
                     })
                     .with_handle_fill(scene::Fill::solid({9, 9, 9, 255}))
                     .on_resize([&](EventContext&, AppContext&) { ++resizes; })
                     .on_resize_end([&](EventContext&, AppContext&) { ++ends; }));
  });
  EXPECT_EQ(panel->size(), (Vector2F{200, 50})) << "the child takes the kept width";

  // The panel is 200 wide, so x = 197 falls on the handle at its right edge, 195 to 200.
  send(LeftMouseDown{{197, 10}});
  EXPECT_TRUE(state.get().drag);
  // 300 px to the right of the press would make 500, which is cut to 400.
  send(LeftMouseDragged{{497, 10}});
  EXPECT_EQ(state.size(), 400) << "stops at the upper bound";
  // 400 + (390 - 400) = 390. Counting from the last mouse position would give 400 + (390 - 497) =
  // 293, and the edge would no longer sit under the mouse.
  send(LeftMouseDragged{{390, 10}});
  EXPECT_EQ(state.size(), 390) << "measured from the edge at 400, not from the mouse at 497";
  send(LeftMouseDragged{{-100, 10}});
  EXPECT_EQ(state.size(), 150) << "stops at the lower bound";
  send(LeftMouseUp{{-100, 10}});
  EXPECT_FALSE(state.get().drag);
  // The callback also runs for the press, before any size has changed, and for steps that end at a
  // bound.
  EXPECT_EQ(resizes, 4) << "the press and three steps";
  EXPECT_EQ(ends, 1);

  // The drag changes only the state; the panel takes the new width at the next layout. The builder
  // also writes `panel` again, so it points into the new tree.
  rerender();
  EXPECT_EQ(panel->size(), (Vector2F{150, 50}));
  // The handle is a hit-tested 5 px strip along the right edge.
  const auto& rects = scene()->ordinary_layers()[0].rects;
  // Calling `back()` on an empty vector is undefined, so the test has to stop here if nothing was
  // painted.
  ASSERT_FALSE(rects.empty());
  // The handle is painted after the panel, which makes it the last rect: 150 - 5 = 145 up to 150.
  EXPECT_EQ(rects.back().bounds, (RectF{{145, 0}, {150, 50}}));

  // A press beside the handle starts nothing.
  send(LeftMouseDown{{100, 10}});
  send(LeftMouseDragged{{300, 10}});
  EXPECT_EQ(state.size(), 150);
}

TEST_F(InteractionTest, LeftHandleGrowsLeftwardsAndStepsInOneFrameShareTheMovedEdge) {
  ResizeStateHandle state(200);
  open([&] {
    return after_spacer(100, boxed(Resizable(state, ResizeSide::Left, box({1000, 50}))));
  });
  // Opening the window renders too, so the count is taken afterwards.
  const int before = renders();
  // The spacer puts the panel at 100 to 300, with its handle at the left edge.
  send(LeftMouseDown{{102, 10}});
  send(LeftMouseDragged{{92, 10}});
  // The first step, 102 to 92, adds 10 and moves the edge to 90; this one adds 90 - 80 = 10 more,
  // giving 220. Using the painted edge, still at 100, would add 20 and give 230.
  send(LeftMouseDragged{{80, 10}});
  EXPECT_EQ(renders(), before) << "both steps reach the same painted frame";
  EXPECT_EQ(state.size(), 220);
  // The edge is now at 80, so moving to 110 takes away 30.
  send(LeftMouseDragged{{110, 10}});
  EXPECT_EQ(state.size(), 190);
}

TEST_F(InteractionTest, VerticalResizeAndTheHoverCursor) {
  ResizeStateHandle state(100);
  open([&] { return boxed(Resizable(state, ResizeSide::Bottom, box({300, 1000}))); });
  // Drops whatever was set while the window opened, so the list compared below holds only what the
  // move causes.
  loop->platform().cursor_styles.clear();
  send(MouseMoved{{50, 97}});
  EXPECT_EQ(loop->platform().cursor_styles,
            std::vector<std::uint8_t>{static_cast<std::uint8_t>(Cursor::ResizeUpDown)});
  send(MouseMoved{{50, 50}});
  EXPECT_EQ(loop->platform().cursor_styles.back(), 0) << "leaving the handle resets the cursor";

  send(LeftMouseDown{{50, 98}});
  // 100 + (130 - 98) = 132: the 2 px between the press and the edge are kept, so the panel does
  // not jump when the drag begins.
  send(LeftMouseDragged{{50, 130}});
  EXPECT_EQ(state.size(), 132) << "the first step is measured from the press";
}

TEST_F(InteractionTest, InvertedBoundsAreLoggedAndTheMinimumWins) {
  // The capture must exist before `open`, because the message is logged during the first layout.
  kelmora_common::testing::LogCapture logs;
  ResizeStateHandle state(50);
  Box* panel = nullptr;
  open([&] {
    return boxed(Resizable(state, ResizeSide::Right, box({1000, 20}, &panel))
                     .with_bounds_callback([](Vector2F window) {
                       return std::pair{window.x - 500, 100.0f};  // (300, 100) in 800 px
                     }));
  });
  EXPECT_TRUE(logs.contains("Resizable: min bound is greater than max bound"));
  EXPECT_EQ(state.size(), 300);
  // The maximum is raised to the minimum before the pair is stored, so later steps work with a
  // valid, if empty, range.
  EXPECT_EQ(state.get().bounds, (std::pair{300.0f, 300.0f}));
  EXPECT_EQ(panel->size(), (Vector2F{300, 20}));
}

TEST_F(InteractionTest, DragResizeReportsEachVerticalStep) {
  DragResizeStateHandle state;
  std::vector<float> deltas;
  int ends = 0;
  open([&] {
    return after_spacer(
        100, boxed(DragResize(state, box({50, 20}), [&](float d, EventContext&, AppContext&) {
                     deltas.push_back(d);
                   }).on_drag_end([&](EventContext&, AppContext&) { ++ends; })));
  });
  // x = 20 lies in the 100 px spacer, to the left of the child.
  send(LeftMouseDown{{20, 5}});
  EXPECT_FALSE(state.get().active) << "a press outside the child";
  send(LeftMouseDown{{120, 10}});
  EXPECT_TRUE(state.get().active);
  // Once the drag is on, the mouse may leave the child: x = 400 is far outside it and has no
  // effect. Each delta counts from the previous event, so from the press at 10 they are 15, -20
  // and 35.5.
  for (float y : {25.0f, 5.0f, 40.5f}) send(LeftMouseDragged{{400, y}});
  send(LeftMouseUp{{400, 40.5f}});
  EXPECT_EQ(deltas, (std::vector<float>{15, -20, 35.5f}));
  // The steps add up to the whole distance, so a caller can sum them without drifting from the
  // mouse.
  EXPECT_FLOAT_EQ(deltas[0] + deltas[1] + deltas[2], 40.5f - 10);
  EXPECT_FALSE(state.get().active);
  EXPECT_EQ(ends, 1);
  send(LeftMouseDragged{{400, 90}});
  EXPECT_EQ(deltas.size(), 3u) << "no steps once released";
}

// With a handle, only a press on the part of the child saved under the handle's id starts
// a drag; the rest of the child is left to its own elements.
TEST_F(InteractionTest, DragResizeWithAHandleStartsOnlyOnIt) {
  DragResizeStateHandle state;
  std::vector<float> deltas;
  open([&] {
    // The grip covers y 0 to 10 and the second box 10 to 40, so presses at 5 and 25 tell the two
    // apart.
    auto column = Flex::column()
                      .with_child(std::make_unique<SavePosition>("grip", box({50, 10})))
                      .with_child(box({50, 30}));
    return boxed(
        DragResize(state, boxed(std::move(column)), [&](float d, EventContext&, AppContext&) {
          deltas.push_back(d);
        }).with_handle("grip"));
  });
  send(LeftMouseDown{{20, 25}});
  EXPECT_FALSE(state.get().active) << "a press on the child below the handle";
  send(LeftMouseDragged{{20, 35}});
  send(LeftMouseUp{{20, 35}});
  EXPECT_TRUE(deltas.empty());
  send(LeftMouseDown{{20, 5}});
  EXPECT_TRUE(state.get().active);
  // -7 - 5 = -12: a drag goes on above the top edge, where coordinates are negative.
  send(LeftMouseDragged{{20, -7}});
  send(LeftMouseUp{{20, -7}});
  EXPECT_EQ(deltas, (std::vector<float>{-12}));
}

}  // namespace
}  // namespace pembraui_core::elements
