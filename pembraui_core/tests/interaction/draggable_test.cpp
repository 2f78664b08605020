// Dragging through a window's presenter: presses, drags past the threshold, axis
// locks, bounds, drop targets and shared presses.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interaction_support.hpp"
#include "pembraui_core/elements/draggable.hpp"
#include "pembraui_core/elements/positions.hpp"
#include "pembraui_core/elements/stack.hpp"

namespace pembraui_core::elements {
namespace {

using core::LeftMouseDown;
using core::LeftMouseDragged;
using core::LeftMouseUp;
using testing::after_spacer;
using testing::Box;
using testing::box;
using testing::InteractionTest;

// A drop target's data: its name.
struct Named : DropTargetData {
  explicit Named(std::string n) : name(std::move(n)) {}
  std::string name;
};
// The cast is unchecked, so this works only while each target registered in these tests is a
// Named. A null target gives an empty string, which no target here uses as its name.
std::string name_of(const std::shared_ptr<DropTargetData>& target) {
  return target ? static_cast<const Named&>(*target).name : "";
}

// The draggable's child as the last render built it.
struct Dragged {
  // Written through the address handed to box() whenever the builder runs, so read it again after
  // each event rather than keep a copy.
  Box* child = nullptr;
  std::vector<std::string> log;
};

TEST_F(InteractionTest, DraggableThresholdDragAndDrop) {
  // Declared outside the builder because the tree is rebuilt on render while a press or drag has
  // to carry on across those rebuilds.
  DragState state;
  Dragged d;
  // Takes and returns an rvalue so that it can sit in the middle of the builder chain, where a new
  // Draggable is configured on each render.
  auto callbacks = [&](Draggable&& draggable) {
    return std::move(draggable)
        .with_drag_threshold(5)
        .on_drag_start([&](EventContext&, AppContext&, RectF r) {
          d.log.push_back("start " + std::to_string(int(r.min.x)) + "," +
                          std::to_string(int(r.min.y)));
        })
        .on_drag(
            [&](EventContext&, AppContext&, RectF r, const std::shared_ptr<DropTargetData>& t) {
              // Coordinates are cut to whole pixels, which loses nothing here as the events use
              // whole numbers. The suffix appears only with a target, so a plain "drag x,y" means
              // the move was over none.
              d.log.push_back("drag " + std::to_string(int(r.min.x)) + "," +
                              std::to_string(int(r.min.y)) + (t ? " over " + name_of(t) : ""));
            })
        .on_drop([&](EventContext&, AppContext&, RectF, const std::shared_ptr<DropTargetData>& t) {
          d.log.push_back("drop" + (t ? " on " + name_of(t) : std::string()));
        });
  };
  open([&] {
    auto stack = std::make_unique<Stack>();
    // Two overlapping targets; the smaller one wins where both lie under the drag.
    stack->add_child(after_spacer(300, std::make_unique<SavePosition>("big", box({200, 200}))));
    // The spacers put big at x 300 to 500 and small at x 350 to 400, so x 325 lies in big alone
    // and x 365 in both.
    stack->add_child(after_spacer(350, std::make_unique<SavePosition>("small", box({50, 50}))));
    // Smallest of all, but excluded.
    stack->add_child(after_spacer(355, std::make_unique<SavePosition>("excluded", box({10, 10}))));
    // No SavePosition in the tree records "absent", so that target has no place on screen and must
    // never turn up in the log.
    stack->add_child(boxed(callbacks(Draggable(state, box({20, 20}, &d.child)))
                               .with_drop_target("big", std::make_shared<Named>("big"))
                               .with_drop_target("small", std::make_shared<Named>("small"))
                               .with_drop_target("absent", std::make_shared<Named>("absent"))
                               .with_drop_target("excluded", std::make_shared<Named>("excluded"))
                               .excluding_drop_targets([](const DropTargetData& t, AppContext&) {
                                 return static_cast<const Named&>(t).name == "excluded";
                               })
                               .show_cursors(true)));
    return stack;
  });

  // Below the threshold nothing starts and a release returns to idle.
  send(LeftMouseDown{{5, 5}});
  EXPECT_EQ(state.get().phase, DragPhase::Pressed);
  // The offset runs from the mouse to the element's corner: (0,0) minus (5,5) is (-5,-5). Adding
  // it to a later mouse position gives the dragged rectangle's corner.
  EXPECT_EQ(state.get().grab_offset, (Vector2F{-5, -5}));
  // A move of (3,3) is about 4.24 long, under the threshold of 5. Adding the two axes would give 6
  // and start a drag, so this also pins down straight-line distance.
  send(LeftMouseDragged{{8, 8}});
  send(LeftMouseUp{{8, 8}});
  EXPECT_EQ(state.get().phase, DragPhase::Idle);
  // An empty log also shows that releasing a press that never became a drag reports no drop.
  EXPECT_TRUE(d.log.empty());

  send(LeftMouseDown{{5, 5}});
  // Ten pixels from the press, so this one move starts the drag. The start callback gets the
  // corner at 15-5, 5-5, hence "start 10,0" in the log below.
  send(LeftMouseDragged{{15, 5}});
  EXPECT_EQ(state.get().phase, DragPhase::Dragging);
  // Painted under the mouse in an overlay layer, at the grab offset.
  ASSERT_TRUE(d.child->origin());
  EXPECT_EQ(d.child->origin()->position, (Vector2F{10, 0}));
  EXPECT_EQ(d.child->origin()->z_index.list, scene::LayerList::Overlay);

  // Forgets the styles set so far, so that front() below is the first one the following moves ask
  // for.
  loop->platform().cursor_styles.clear();
  // The corner lands at 325-5, 25-5, which is 320,20 over big. The next move gives 360,20, where
  // small takes over.
  send(LeftMouseDragged{{325, 25}});
  send(LeftMouseDragged{{365, 25}});
  EXPECT_TRUE(state.get().over_drop_target);
  EXPECT_EQ(loop->platform().cursor_styles.front(), static_cast<std::uint8_t>(Cursor::DragCopy));
  send(LeftMouseUp{{365, 25}});
  EXPECT_EQ(state.get().phase, DragPhase::Idle);
  // The whole sequence is compared, so it also fixes that the move crossing the threshold logs a
  // start but no drag, and that the release logs a drop without a further drag.
  EXPECT_EQ(d.log, (std::vector<std::string>{"start 10,0", "drag 320,20 over big",
                                             "drag 360,20 over small", "drop on small"}));
  EXPECT_EQ(d.child->origin()->position, (Vector2F{0, 0})) << "back in place after the drop";
}

TEST_F(InteractionTest, DropTargetsComeFromTheLastPaintOnly) {
  DragState state;
  std::vector<std::string> log;
  // Captured by reference and read only while the builder runs, so changing it has no effect until
  // the next render.
  bool offered = true;
  open([&] {
    auto stack = std::make_unique<Stack>();
    if (offered) {
      stack->add_child(after_spacer(
          300, std::make_unique<DropTarget>(std::make_shared<Named>("zone"), box({100, 100}))));
    }
    stack->add_child(boxed(Draggable(state, box({20, 20}))
                               .on_drag([&](EventContext&, AppContext&, RectF,
                                            const std::shared_ptr<DropTargetData>& t) {
                                 log.push_back(t ? name_of(t) : "none");
                               })));
    return stack;
  });
  auto records = [&] {
    return loop->app().read([&](const AppContext& cx) {
      auto span = cx.frame_records(window);
      // Copies the records because a span only refers to storage held elsewhere, and the result is
      // used after the read callback has returned.
      return std::vector<core::FrameRecord>(span.begin(), span.end());
    });
  };
  // Must be an ASSERT, since the next lines index the first record.
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0].kind, core::kDropTargetRecord);
  EXPECT_EQ(records()[0].bounds, (RectF{{300, 0}, {400, 100}}));

  send(LeftMouseDown{{5, 5}});
  send(LeftMouseDragged{{20, 5}});  // past the threshold: the drag starts
  send(LeftMouseDragged{{350, 50}});
  // One entry for two moves: the first only started the drag and on_drag was not called for it.
  EXPECT_EQ(log, std::vector<std::string>{"zone"});
  // Once a frame paints without the target, dragging over its old place finds nothing.
  offered = false;
  rerender();
  EXPECT_TRUE(records().empty());
  // One pixel is enough for another report. The drag itself survived the rerender, and only the
  // target is gone, so the callback gets null and logs "none".
  send(LeftMouseDragged{{351, 50}});
  EXPECT_EQ(log, (std::vector<std::string>{"zone", "none"}));
  send(LeftMouseUp{{351, 50}});

  loop->close_window(window);
  loop->run_until_idle();
  // Closing the window discards its records too, and asking with the closed window's id gives an
  // empty result.
  EXPECT_TRUE(records().empty());
}

TEST_F(InteractionTest, DraggableAxisLockAndBounds) {
  struct Case {
    const char* what;
    DragAxis axis;
    std::optional<RectF> bounds;
    // Top-left corner while the drag is held. The element starts at (100,50) and is grabbed 5
    // pixels in, so the mouse at (150,100) gives (145,95) when free. Bounds ending at x 120 leave
    // a 20 wide element at most x 100. With bounds from 130 to 140 that limit would be 120, below
    // the start, so the start of 130 wins.
    Vector2F expected;
  };
  const Case cases[] = {
      {"free", DragAxis::Free, std::nullopt, {145, 95}},
      {"vertical only keeps its own x", DragAxis::Vertical, std::nullopt, {100, 95}},
      {"horizontal only keeps its own y", DragAxis::Horizontal, std::nullopt, {145, 50}},
      {"clamped into bounds", DragAxis::Free, RectF{{0, 0}, {120, 300}}, {100, 95}},
      {"bounds narrower than the element stay at their start",
       DragAxis::Free,
       RectF{{130, 60}, {140, 70}},
       {130, 60}},
  };
  for (const auto& c : cases) {
    // The fixture has already run SetUp once and will run TearDown at the end, so tearing down
    // first keeps the calls paired while giving each case a new window.
    TearDown();
    SetUp();
    DragState state;
    Box* child = nullptr;
    open([&] {
      Draggable draggable = Draggable(state, box({20, 20}, &child)).with_axis(c.axis);
      // Bounds are set only when the case has them, so the unbounded cases run with the
      // draggable's default.
      ElementPtr element = c.bounds ? boxed(std::move(draggable).with_bounds(*c.bounds))
                                    : boxed(std::move(draggable));
      auto stack = std::make_unique<Stack>();
      stack->add_child(box({0, 0}));
      ChildPositioning p;
      // Starting away from zero on both axes lets the axis-lock cases tell a kept coordinate from
      // one reset to 0.
      p.x.offset = 100;
      p.y.offset = 50;
      p.x.policy = p.y.policy = 4;
      p.x.scope = p.y.scope = PositionScope::Anchor;
      stack->add_positioned_child(std::move(element), p);
      return stack;
    });
    send(LeftMouseDown{{105, 55}});
    // Moves 45 pixels on both axes at once, so a locked axis has a movement to ignore. No release
    // follows, because a drop would put the element back before the check.
    send(LeftMouseDragged{{150, 100}});
    ASSERT_TRUE(child->origin()) << c.what;
    EXPECT_EQ(child->origin()->position, c.expected) << c.what;
  }
}

TEST_F(InteractionTest, SinglePressGivesWayToADraggableThatTookThePress) {
  for (bool single : {true, false}) {
    TearDown();
    SetUp();
    DragState outer;
    DragState inner;
    open([&] {
      // The inner draggable fills the outer one, so a press at (10,10) hits both. Only the outer
      // one gets the single_press setting, as it is the one that may have to give way.
      return boxed(Draggable(outer, boxed(Draggable(inner, box({40, 40})))).single_press(single));
    });
    // The second round shows that the release clears the press fully: a leftover claim or phase
    // from the first would change who reacts here.
    for (int round = 0; round < 2; ++round) {
      send(LeftMouseDown{{10, 10}});
      EXPECT_EQ(inner.get().phase, DragPhase::Pressed) << round << ": the child goes first";
      EXPECT_EQ(outer.get().phase, single ? DragPhase::Idle : DragPhase::Pressed)
          << round << (single ? ": the press was taken" : ": both take it");
      send(LeftMouseUp{{10, 10}});
      EXPECT_EQ(inner.get().phase, DragPhase::Idle) << round;
      EXPECT_EQ(outer.get().phase, DragPhase::Idle) << round;
    }
  }
}

}  // namespace
}  // namespace pembraui_core::elements
