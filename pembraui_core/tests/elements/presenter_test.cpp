// Frames through the window's presenter: layout and paint of rendered trees into the
// scene, embedded views, saved positions, and mouse dispatch by hit order.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "kelmora_common/clock.hpp"
#include "kelmora_common/testing/log_capture.hpp"
#include "pembraui_core/core/app.hpp"
#include "pembraui_core/core/headless.hpp"
#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/hoverable.hpp"
#include "pembraui_core/elements/positions.hpp"
#include "pembraui_core/elements/scrollable.hpp"
#include "pembraui_core/elements/stack.hpp"

namespace pembraui_core::elements {
namespace {

using core::AddWindowOptions;
using core::EntityId;
using core::LeftMouseDown;
using core::LeftMouseUp;
using core::MouseMoved;
using core::ViewContext;
using core::ViewContextBase;
using core::ViewHandle;
using core::WindowBounds;
using core::WindowId;
using Log = std::shared_ptr<std::vector<std::string>>;

// Typed action that the tests dispatch from element callbacks. TreeView names it as its Action and
// writes the name to the log, so an entry such as "handled click" shows that the dispatch reached
// the view.
struct Pushed {
  std::string name;
  std::string debug_text() const { return "Pushed(" + name + ")"; }
};

// A view whose tree comes from a builder the test sets; it logs the actions it gets.
class TreeView : public core::View {
 public:
  using Action = Pushed;
  using Builder = std::function<ElementPtr()>;
  // The log is a shared pointer, so entries written by a view show up in the fixture's own `log`,
  // also when the view handling the action is an embedded child.
  TreeView(Log log, Builder build) : log_(std::move(log)), build_(std::move(build)) {}
  std::string_view ui_name() const override { return "TreeView"; }
  // Runs the builder again for each render. Tests rely on this: a builder captures locals by
  // reference, so changing a local and calling rerender() gives a different tree. Those locals
  // must outlive the last frame. An empty builder yields no element.
  core::ElementBox render(ViewContextBase&) override {
    ++renders;
    return build_ ? build_() : nullptr;
  }
  void handle_action(const Pushed& action, ViewContext<TreeView>&) {
    log_->push_back("handled " + action.name);
  }
  Log log_;
  Builder build_;
  // Counts calls to render(), not frames, so a test can tell a repaint of the existing tree from a
  // rebuilt one.
  int renders = 0;
};

ElementPtr rect_of(scene::ColorU color) {
  Decoration d;
  d.background = scene::Fill::solid(color);
  return std::make_unique<Rect>(d);
}

// A fixed-size element with a hit-tested rect.
class Sized : public ElementBase {
 public:
  explicit Sized(Vector2F s) : want_(s) {}
  // Ignores the constraints and reports the wanted size as it is. The scroll tests depend on that:
  // content 1000 tall stays 1000 tall in a window 300 tall.
  Vector2F layout(Vector2F, Vector2F, LayoutContext&, AppContext&) override {
    size_ = want_;
    return want_;
  }
  void after_layout(AfterLayoutContext&, AppContext&) override {}
  // The hit-tested rect is what makes a Sized count in hit order: painted later and above, it
  // covers what lies below it. It also adds one rect to the layer, which tests that count rects
  // must allow for.
  void paint(Vector2F origin, PaintContext& ctx, AppContext&) override {
    record_origin(origin, ctx);
    ctx.scene().push_hit_tested_rect(RectF::from_origin_size(origin, want_));
  }

 private:
  Vector2F want_;
};

ElementPtr sized(float w, float h) {
  return std::make_unique<Sized>(Vector2F{w, h});
}

// Places a child at an offset inside its parent's space.
ElementPtr at(Vector2F offset, ElementPtr child) {
  // Both axes get the same policy and scope and differ only in the offset. The child goes in as a
  // positioned child, next to a plain child of zero size.
  ChildPositioning p;
  p.x.offset = offset.x;
  p.y.offset = offset.y;
  p.x.policy = p.y.policy = 4;
  p.x.scope = p.y.scope = PositionScope::Anchor;
  auto stack = std::make_unique<Stack>();
  stack->add_child(sized(0, 0));
  stack->add_positioned_child(std::move(child), p);
  return stack;
}

class PresenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = core::HeadlessLoop::create(clock, 1);
    ASSERT_TRUE(created) << created.error().message();
    loop = std::make_unique<core::HeadlessLoop>(std::move(*created));
  }
  // gtest calls this even when the assertion in SetUp failed, hence the null check. The loop is
  // shut down before it is destroyed, and the reset lets restart() build the next one from
  // nothing.
  void TearDown() override {
    if (loop) loop->shut_down();
    loop.reset();
  }
  // A fresh application for one case of a table.
  void restart() {
    // Only the loop is replaced. The clock keeps its time and the log its entries, and `window`
    // and `root` still name the previous application until open() is called again.
    TearDown();
    SetUp();
  }

  // Adds a window whose root view renders `build`, then runs the loop so that the first frame has
  // been drawn on return. `size` is in physical pixels: with a zoom of 2, 1600 x 1000 gives the
  // root 800 x 500 logical pixels.
  void open(TreeView::Builder build, Vector2F size = {400, 300}) {
    auto opened = loop->app().update([&](AppContext& cx) {
      AddWindowOptions options;
      options.bounds = WindowBounds::exact_size(size);
      return cx.add_window<TreeView>(std::move(options), [&](ViewContext<TreeView>&) {
        return TreeView(log, std::move(build));
      });
    });
    ASSERT_TRUE(opened);
    window = opened->first;
    // Keeping the handle lets rerender() reach the view, and gives builders a parent id for
    // embedded views.
    root = std::move(opened->second);
    loop->run_until_idle();
  }
  // A new frame brings a new scene object, so comparing two results tells whether the window was
  // presented in between. References into the layers belong to the scene they were read from and
  // should be taken again after a frame.
  std::shared_ptr<scene::Scene> scene() { return loop->windowing().window(window)->scene(); }
  // Notifying the root marks it as changed, so its builder runs again in the next frame. Without
  // the notification a frame may reuse the tree it has, as the repaint test shows.
  void rerender() {
    loop->app().update(
        [&](AppContext& cx) { cx.update_view(root, [](TreeView&, auto& vcx) { vcx.notify(); }); });
    loop->run_until_idle();
  }
  // Runs the loop after the event, so actions it dispatched and frames it caused are complete
  // before the test looks at the result.
  void send(const core::Event& event) {
    loop->send_event(window, event);
    loop->run_until_idle();
  }

  // Time moves only when a test advances it, which makes deadlines exact. Declared before the loop
  // that is created with it, the clock is also destroyed after it.
  kelmora_common::ManualClock clock;
  std::unique_ptr<core::HeadlessLoop> loop;
  Log log = std::make_shared<std::vector<std::string>>();
  WindowId window{};
  ViewHandle<TreeView> root;
};

TEST_F(PresenterTest, RootTreeIsLaidOutInLogicalPixelsAndPaintedIntoTheWindowScene) {
  struct Case {
    float zoom;
    Vector2F physical;
    Vector2F logical;
  };
  for (const Case& c : {Case{1, {400, 300}, {400, 300}}, Case{2, {1600, 1000}, {800, 500}}}) {
    restart();
    // The zoom is set before the window opens, so that the first frame is already laid out with
    // it.
    loop->app().update([&](AppContext& cx) { cx.set_ui_zoom(c.zoom); });
    open(
        [] {
          return boxed(Container(rect_of({1, 2, 3, 255})).with_padding(EdgeInsets::uniform(10)));
        },
        c.physical);
    auto painted = scene();
    ASSERT_TRUE(painted);
    EXPECT_FLOAT_EQ(painted->scale_factor, c.zoom);
    const auto& rects = painted->ordinary_layers()[0].rects;
    // The rect over the whole window comes first and the padded child second. RectF holds two
    // corners here: 800 x 500 less 10 on each side runs from (10, 10) to (790, 490).
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0].bounds, (RectF{{0, 0}, c.logical}));
    EXPECT_EQ(rects[1].bounds, (RectF{{10, 10}, {c.logical.x - 10, c.logical.y - 10}}));
    EXPECT_EQ(rects[1].background, scene::Fill::solid({1, 2, 3, 255}));
  }
}

TEST_F(PresenterTest, EmbeddedViewIsPaintedInPlaceAndBecomesAChildInTheChain) {
  ViewHandle<TreeView> child;
  // The builder reads `child` by reference because the child can only be added once the window and
  // its root exist. The first frame therefore runs with an empty handle, and the rerender() below
  // is what brings the real child into the tree.
  open([&] {
    return boxed(
        Container(std::make_unique<ChildView>(child.id())).with_padding(EdgeInsets::uniform(5)));
  });
  child = loop->app().update([&](AppContext& cx) {
    return cx.add_view<TreeView>(window, root.id(), [&](ViewContext<TreeView>&) {
      return TreeView(log, [] { return sized(30, 20); });
    });
  });
  rerender();
  const auto& rects = scene()->ordinary_layers()[0].rects;
  ASSERT_EQ(rects.size(), 2u);
  // The padding of 5 moves the child's 30 x 20 rect to (5, 5), so its far corner is at (35, 25).
  EXPECT_EQ(rects[1].bounds, (RectF{{5, 5}, {35, 25}}));
  auto cell = loop->app().read([&](const AppContext& cx) { return cx.presenter(window); });
  // The chain is listed from the root down to the view asked for.
  auto chain = cell->read([&](const core::Presenter& p) { return p.responder_chain(child.id()); });
  EXPECT_THAT(chain, ::testing::ElementsAre(root.id(), child.id()));
  const auto frames = cell->read([](const core::Presenter& p) { return p.frame_count(); });
  rerender();
  EXPECT_GT(cell->read([](const core::Presenter& p) { return p.frame_count(); }), frames);
}

TEST_F(PresenterTest, HighlightedViewIsOutlinedAboveEverything) {
  open([] { return sized(50, 40); });
  // Setting the highlight on the presenter changes what later frames paint, so the scene is read
  // only after another render.
  loop->app().update([&](AppContext& cx) {
    cx.presenter(window)->write([&](core::Presenter& p) { p.set_highlighted_view(root.id()); });
  });
  rerender();
  const auto& overlay = scene()->overlay_layers();
  ASSERT_EQ(overlay.size(), 1u);
  ASSERT_EQ(overlay[0].rects.size(), 1u);
  // The outline follows the size of the view's tree, 50 x 40, and not the 400 x 300 window.
  EXPECT_EQ(overlay[0].rects[0].bounds, (RectF{{0, 0}, {50, 40}}));
  EXPECT_EQ(overlay[0].rects[0].border.width, 2.0f);
  EXPECT_EQ(overlay[0].rects[0].border.fill, scene::Fill::solid({0, 255, 255, 128}));
  // The view's own outline sits under its tree in the base layer.
  EXPECT_EQ(scene()->ordinary_layers()[0].rects[0].border.fill,
            scene::Fill::solid({0, 255, 255, 255}));
}

TEST_F(PresenterTest, TransientPositionsLastOneFrameAndScopedOnesAppearWhenTheirScopeCloses) {
  bool save_transient = true;
  open([&] {
    auto stack = std::make_unique<Stack>();
    stack->add_child(std::make_unique<SavePosition>("kept", sized(10, 10)));
    stack->add_child(at({20, 30}, std::make_unique<SavePosition>("moved", sized(5, 5))));
    return stack;
  });
  auto cell = loop->app().read([&](const AppContext& cx) { return cx.presenter(window); });
  auto position = [&](const std::string& id) {
    return cell->read([&](const core::Presenter& p) { return p.element_position(id); });
  };
  EXPECT_EQ(position("kept"), (core::RectF{{0, 0}, {10, 10}}));
  EXPECT_EQ(position("moved"), (core::RectF{{20, 30}, {5, 5}}));

  // From here on the test works with its own scene and cache, apart from the window, so it can
  // open and close scopes and start frames by hand.
  scene::Scene scene;
  core::PositionCache cache;
  PaintContext paint(scene, {100, 100}, &cache);
  paint.begin_stack();
  paint.save_position("scoped", RectF{{0, 0}, {1, 1}});
  paint.save_position_immediately("now", RectF{{0, 0}, {2, 2}});
  // A position saved in an open stack stays hidden until end_stack(), while the immediate variant
  // can be read at once by whatever is painted next in the same stack.
  EXPECT_FALSE(paint.position("scoped"));
  EXPECT_TRUE(paint.position("now"));
  paint.end_stack();
  EXPECT_TRUE(paint.position("scoped"));
  // The stack opened above is already closed, so a second close is unbalanced and ends the
  // process. The death test runs it in a child process, which leaves this cache as it was.
  EXPECT_DEATH(paint.end_stack(), "mismatched stack start/end");

  cache.open_scope();
  // The last argument marks the position as transient: "tip" is gone after the next begin_frame(),
  // while "bar" outlives two of them without being recorded again.
  cache.record_scoped("tip", RectF{{0, 0}, {3, 3}}, save_transient);
  cache.record_scoped("bar", RectF{{0, 0}, {4, 4}}, false);
  cache.close_scope();
  cache.begin_frame();
  EXPECT_FALSE(cache.get("tip"));
  EXPECT_TRUE(cache.get("bar"));
  cache.begin_frame();
  EXPECT_TRUE(cache.get("bar"));
}

TEST_F(PresenterTest, EarliestRepaintRequestWinsAndSchedulesAFrame) {
  using namespace std::chrono_literals;
  open([] {
    auto stack = std::make_unique<Stack>();
    stack->add_child(std::make_unique<RepaintAfter>(500ms, sized(1, 1)));
    stack->add_child(std::make_unique<RepaintAfter>(16ms, sized(1, 1)));
    return stack;
  });
  auto first = scene();
  // Exactly the shorter delay has passed and the 500 ms request is far from due, so a new scene
  // now can only come from the 16 ms one.
  clock.advance(16ms);
  loop->run_until_idle();
  EXPECT_NE(scene(), first) << "the window was presented again at the deadline";
  // The deadline repaints the tree that is there. The view is not rendered a second time, so the
  // count stays at the one render made by open().
  EXPECT_EQ(loop->app().read([&](const AppContext& cx) { return cx.read_view(root)->renders; }), 1);
}

// Two hoverables that overlap, the later one painted in a higher layer.
struct HoverPair {
  // The handles live in the test and are passed to each newly built Hoverable, so the mouse state
  // outlasts the elements and can be read from outside.
  MouseStateHandle lower, upper;
};

TEST_F(PresenterTest, OverlappingHoverablesReportHoverAndCursorByHitOrder) {
  HoverPair pair;
  open([&] {
    auto stack = std::make_unique<Stack>();
    stack->add_child(boxed(Hoverable(pair.lower, [](const MouseState&) {
                             return sized(100, 100);
                           }).with_cursor(Cursor::IBeam)));
    stack->add_child(at({50, 50}, boxed(Hoverable(pair.upper, [](const MouseState&) {
                                          return sized(100, 100);
                                        }).with_cursor(Cursor::PointingHand))));
    return stack;
  });
  struct Case {
    Vector2F mouse;
    bool lower, upper;
  };
  // The lower square covers 0 to 100 on both axes and the upper one 50 to 150, so they share 50 to
  // 100. At (75, 75) the lower one must not report the mouse although the point is inside its
  // bounds.
  const Case cases[] = {
      {{10, 10}, true, false},    // only the lower one
      {{75, 75}, false, true},    // overlap: the upper one covers the lower
      {{140, 140}, false, true},  // only the upper one
      {{300, 300}, false, false},
  };
  for (const auto& c : cases) {
    send(MouseMoved{c.mouse});
    EXPECT_EQ(pair.lower.get().is_mouse_over, c.lower) << c.mouse.x;
    EXPECT_EQ(pair.upper.get().is_hovered, c.upper) << c.mouse.x;
  }
  // Entering the upper one from outside asks for its cursor.
  auto& styles = loop->platform().cursor_styles;
  // The last case left the mouse at (300, 300), outside both. Clearing the list first means that
  // the style found below comes from this move.
  styles.clear();
  send(MouseMoved{{75, 75}});
  ASSERT_FALSE(styles.empty());
  EXPECT_EQ(styles.back(), static_cast<std::uint8_t>(Cursor::PointingHand));
}

TEST_F(PresenterTest, ClickNeedsPressAndReleaseInsideAndSurvivesARender) {
  // State held outside the builder is what lets a press survive a render: the Hoverable that gets
  // the release may be a new element, but it finds the pending click here.
  MouseStateHandle state;
  open([&] {
    return at({10, 10},
              boxed(Hoverable(state, [](const MouseState&) { return sized(50, 50); })
                        .on_click([&](core::EventContext& cx, AppContext&, Vector2F) {
                          cx.dispatch_typed_action_to_top_view(Pushed{"click"});
                        })
                        .on_double_click([&](core::EventContext& cx, AppContext&, Vector2F) {
                          cx.dispatch_typed_action_to_top_view(Pushed{"double"});
                        })));
  });
  struct Case {
    const char* name;
    Vector2F press, release;
    std::uint32_t count;
    bool render_between;
    std::vector<std::string> expected;
  };
  // The target covers (10, 10) to (60, 60). A click needs both points inside it. A press with a
  // count of 2 yields only the double-click action, without a single click before it.
  const Case cases[] = {
      {"inside", {20, 20}, {30, 30}, 1, false, {"handled click"}},
      {"release outside", {20, 20}, {200, 200}, 1, false, {}},
      {"press outside", {200, 200}, {20, 20}, 1, false, {}},
      {"render between", {20, 20}, {20, 20}, 1, true, {"handled click"}},
      {"double", {20, 20}, {20, 20}, 2, false, {"handled double"}},
  };
  for (const auto& c : cases) {
    log->clear();
    send(LeftMouseDown{c.press, {}, c.count});
    if (c.render_between) rerender();
    send(LeftMouseUp{c.release});
    EXPECT_EQ(*log, c.expected) << c.name;
    // The release ends the pending click in every case, also when it lands outside or no press was
    // taken, so nothing carries over to the next case.
    EXPECT_FALSE(state.get().pending_click) << c.name;
  }
}

TEST_F(PresenterTest, HoverDelayReportsOnTheFirstMoveAtOrAfterTheDeadline) {
  using namespace std::chrono_literals;
  MouseStateHandle state;
  int reports = 0;
  open([&] {
    return boxed(
        Hoverable(state, [](const MouseState&) { return sized(50, 50); })
            .with_hover_in_delay(300ms)
            .on_hover([&](bool, core::EventContext&, AppContext&, Vector2F) { ++reports; }));
  });
  send(MouseMoved{{10, 10}});
  EXPECT_TRUE(state.get().is_mouse_over);
  EXPECT_FALSE(state.get().is_hovered);
  // The deadline counts from entering the element. A move at 299 ms is too early to report the
  // hover, and it does not restart the delay either: one more millisecond is enough.
  clock.advance(299ms);
  send(MouseMoved{{11, 10}});
  EXPECT_FALSE(state.get().is_hovered);
  clock.advance(1ms);
  // The timer re-renders the view and the window replays the last position.
  loop->run_until_idle();
  EXPECT_TRUE(state.get().is_hovered);
  EXPECT_EQ(reports, 1);
  // Leaving before a new deadline cancels it and reports nothing.
  send(MouseMoved{{200, 200}});
  send(MouseMoved{{10, 10}});
  send(MouseMoved{{200, 200}});
  clock.advance(1s);
  loop->run_until_idle();
  EXPECT_EQ(reports, 2);  // only the hover-out, which has no delay
}

TEST_F(PresenterTest, EventHandlerSkipsPressesCoveredByAPopUpAndPushesLastFirst) {
  std::vector<std::string> seen;
  open([&] {
    auto base = boxed(EventHandler(sized(200, 200))
                          .on_left_mouse_down([&](core::EventContext& cx, AppContext&, Vector2F) {
                            seen.push_back("base");
                            // Two actions from one callback show the order of handling: the view
                            // gets the one dispatched last before the earlier one.
                            cx.dispatch_typed_action_to_top_view(Pushed{"first"});
                            cx.dispatch_typed_action_to_top_view(Pushed{"second"});
                            return true;
                          }));
    auto popup = boxed(EventHandler(sized(50, 50))
                           .on_left_mouse_down([&](core::EventContext&, AppContext&, Vector2F) {
                             seen.push_back("popup");
                             return true;
                           }));
    auto stack = std::make_unique<Stack>();
    stack->add_child(std::move(base));
    stack->add_child(at({100, 100}, std::move(popup)));
    return stack;
  });
  // The point is inside both elements, as the pop-up spans (100, 100) to (150, 150) over the base.
  // Only the pop-up's callback runs, so the base dispatches nothing and the log stays empty.
  send(LeftMouseDown{{120, 120}});
  EXPECT_THAT(seen, ::testing::ElementsAre("popup"));
  EXPECT_TRUE(log->empty());
  seen.clear();
  send(LeftMouseDown{{20, 20}});
  EXPECT_THAT(seen, ::testing::ElementsAre("base"));
  EXPECT_THAT(*log, ::testing::ElementsAre("handled second", "handled first"));
}

TEST_F(PresenterTest, EventHandlerHoverFiltersForSyntheticAndCoveredMoves) {
  struct Case {
    const char* name;
    bool accepts_synthetic, when_covered;
    Vector2F position;
    bool synthetic;
    bool hover, move;
  };
  // The two switches filter the hover callback only; the move callback runs in all four cases. The
  // point (120, 120) lies under the covering 50 x 50 element and (20, 20) does not.
  const Case cases[] = {
      {"default, synthetic and covered", true, true, {120, 120}, true, true, true},
      {"synthetic refused", false, true, {20, 20}, true, false, true},
      {"covered refused", true, false, {120, 120}, false, false, true},
      {"real and uncovered", false, false, {20, 20}, false, true, true},
  };
  for (const auto& c : cases) {
    // Each case gets a new application, so no mouse position from the case before can be replayed
    // into this one.
    restart();
    int hovers = 0, moves = 0;
    open([&] {
      auto base = boxed(EventHandler(sized(200, 200))
                            .hover_accepts_synthetic(c.accepts_synthetic)
                            .hover_when_covered(c.when_covered)
                            .on_mouse_hover([&](core::EventContext&, AppContext&, Vector2F) {
                              ++hovers;
                              return false;
                            })
                            .on_mouse_move([&](core::EventContext&, AppContext&, Vector2F) {
                              ++moves;
                              return false;
                            }));
      auto stack = std::make_unique<Stack>();
      stack->add_child(std::move(base));
      stack->add_child(at({100, 100}, sized(50, 50)));
      return stack;
    });
    // Sent without running the loop afterwards, so the counters reflect this dispatch and not a
    // move replayed by a later frame.
    loop->send_event(window, MouseMoved{c.position, false, false, c.synthetic});
    EXPECT_EQ(hovers > 0, c.hover) << c.name;
    EXPECT_EQ(moves > 0, c.move) << c.name;
  }
}

TEST_F(PresenterTest, DismissFiresOnPressesOutsideThePopUpAndModalHidesWhatIsBelow) {
  for (bool modal : {false, true}) {
    restart();
    int dismissed = 0;
    int wheels = 0;
    MouseStateHandle below;
    open([&] {
      auto stack = std::make_unique<Stack>();
      stack->add_child(boxed(
          EventHandler(boxed(Hoverable(below, [](const MouseState&) { return sized(400, 300); })))
              .on_scroll_wheel([&](core::EventContext&, AppContext&, Vector2F, Vector2F,
                                   core::ModifiersState, bool) {
                ++wheels;
                return true;
              })));
      // The pop-up takes its own presses.
      auto popup = boxed(
          EventHandler(sized(50, 50))
              .on_left_mouse_down([](core::EventContext&, AppContext&, Vector2F) { return true; }));
      stack->add_child(at({100, 100}, boxed(Dismiss(std::move(popup))
                                                .modal(modal)
                                                .on_dismiss([&](core::EventContext&, AppContext&) {
                                                  // The callback only counts. The pop-up stays in the
                                                  // tree after being dismissed, so the move and wheel
                                                  // checks below still run with it on screen.
                                                  ++dismissed;
                                                }))));
      return stack;
    });
    // This press is inside the pop-up, whose handler takes it, so it does not count as a press
    // outside. The next one, at (20, 20), does.
    send(LeftMouseDown{{120, 120}});
    EXPECT_EQ(dismissed, 0) << modal;
    send(LeftMouseDown{{20, 20}});
    EXPECT_EQ(dismissed, 1) << modal;
    send(MouseMoved{{20, 20}});
    // Both (20, 20) events miss the pop-up itself. Without modal they reach the element below;
    // with modal neither its hover state nor its wheel handler sees them.
    EXPECT_EQ(below.get().is_mouse_over, !modal);
    send(core::ScrollWheel{{20, 20}, {0, 3}});
    EXPECT_EQ(wheels, modal ? 0 : 1);
  }
}

TEST_F(PresenterTest, PositionedChildAnchoredToAMissingIdIsSkippedWithAWarning) {
  struct Case {
    bool silent;
    bool warned;
  };
  for (const Case& c : {Case{false, true}, Case{true, false}}) {
    restart();
    // Capturing starts before the window opens because the warning comes from the first frame. A
    // new capture for each case keeps the first case's warning out of the silent one.
    kelmora_common::testing::LogCapture logs;
    int presses = 0;
    open([&] {
      auto tip = boxed(EventHandler(sized(10, 10))
                           .on_left_mouse_down([&](core::EventContext&, AppContext&, Vector2F) {
                             ++presses;
                             return true;
                           }));
      // No element saves a position under this id, so the anchor cannot be resolved on either
      // axis. `silent_if_missing` decides only whether that is logged; the child is skipped both
      // ways.
      auto spec = PositionSpec::anchored("nowhere", AnchorPoint::Start, AnchorPoint::Start);
      spec.silent_if_missing = c.silent;
      auto stack = std::make_unique<Stack>();
      stack->add_child(sized(100, 40));
      stack->add_positioned_child(std::move(tip), ChildPositioning(spec, spec));
      return stack;
    });
    EXPECT_EQ(logs.contains("Failed to compute position for stack child element. Skipping "
                            "child. X: Position not set for nowhere"),
              c.warned);
    // A skipped child must not receive events either, so its handler stays unused in both cases.
    send(LeftMouseDown{{0, 0}});
    EXPECT_EQ(presses, 0);
  }
}

TEST_F(PresenterTest, CursorOfAViewNoLongerPaintedFallsBackToArrow) {
  MouseStateHandle state;
  bool show = true;
  ViewHandle<TreeView> child;
  // The return type has to be spelled out: one branch returns an ElementPtr and the other a
  // pointer to a ChildView, which a lambda could not deduce to a single type.
  open([&]() -> ElementPtr {
    if (!show) return sized(10, 10);
    return std::make_unique<ChildView>(child.id());
  });
  child = loop->app().update([&](AppContext& cx) {
    return cx.add_view<TreeView>(window, root.id(), [&](ViewContext<TreeView>&) {
      return TreeView(log, [&] {
        return boxed(Hoverable(state, [](const MouseState&) {
                       return sized(50, 50);
                     }).with_cursor(Cursor::PointingHand));
      });
    });
  });
  rerender();
  send(MouseMoved{{10, 10}});
  auto owner = loop->app().read([&](const AppContext& cx) { return cx.cursor_request(); });
  ASSERT_TRUE(owner);
  // The request records the view that asked for the cursor, here the embedded child and not the
  // root that contains it.
  EXPECT_EQ(owner->second, child.id());
  rerender();
  EXPECT_TRUE(loop->app().read([&](const AppContext& cx) { return cx.cursor_request(); }))
      << "the owner is still painted";
  loop->platform().cursor_styles.clear();
  // The child view still exists, since the test holds its handle, but the root's new tree no
  // longer contains it. Not being painted is enough to drop the request.
  show = false;
  rerender();
  EXPECT_FALSE(loop->app().read([&](const AppContext& cx) { return cx.cursor_request(); }));
  // The platform is told exactly once, so the fallback sets one style and does not repeat it.
  EXPECT_THAT(loop->platform().cursor_styles, ::testing::ElementsAre(0));
}

// A vertical scrollable in the window's top-left corner over content `height` tall,
// with a 50 px target saved at `target_y`.
ElementPtr scroll_view(ScrollStateHandle state, float height, float target_y = 0,
                       float target_height = 50) {
  // The target is saved under a position id inside the scrolled content, so that a scroll request
  // can name it. The plain child of the given height sets how far the content can scroll.
  auto content = std::make_unique<Stack>();
  content->add_child(sized(100, height));
  content->add_child(
      at({0, target_y}, std::make_unique<SavePosition>("target", sized(10, target_height))));
  // Three different colours, so a test can tell from the painted thumb which fill was chosen.
  ScrollbarFills fills{scene::Fill::solid({1, 1, 1, 255}), scene::Fill::solid({2, 2, 2, 255}),
                       scene::Fill::solid({3, 3, 3, 255})};
  return boxed(Scrollable::vertical(std::move(state), std::move(content), {}, fills));
}

TEST_F(PresenterTest, WheelScrollsByLinesOrPixelsAndClampsToTheContent) {
  struct Case {
    const char* name;
    float start;
    float delta;
    bool precise;
    float expected;
  };
  // A negative delta scrolls down. An imprecise delta counts lines of 40 px, a precise one pixels.
  // Content of 1000 in a 300 viewport gives a largest offset of 700: 650 + 120 stops at 700, and
  // 50 - 120 stops at 0.
  const Case cases[] = {
      {"three lines down", 0, -3, false, 120},
      {"three pixels down", 0, -3, true, 3},
      {"past the end", 650, -3, false, 700},
      {"before the start", 50, 3, false, 0},
  };
  ScrollStateHandle state;
  open([&] { return scroll_view(state, 1000); });
  for (const auto& c : cases) {
    state.set_offset(c.start);
    rerender();
    send(core::ScrollWheel{{50, 50}, {0, c.delta}, c.precise});
    EXPECT_FLOAT_EQ(state.offset(), c.expected) << c.name;
  }
}

TEST_F(PresenterTest, ThumbHasAMinimumLengthAndShortContentHasNone) {
  ScrollStateHandle state;
  float height = 10000;
  Scrollable* bar = nullptr;
  open([&] {
    auto element = scroll_view(state, height);
    // The cast holds because scroll_view() returns the Scrollable itself as the outermost element.
    // The pointer does not own it: a render replaces the tree, and the builder sets `bar` again.
    bar = static_cast<Scrollable*>(element.get());
    return element;
  });
  ASSERT_TRUE(bar->thumb_bounds());
  // In proportion the thumb would be 300 * 300 / 10000 = 9 px long, so the minimum of 20 applies.
  EXPECT_FLOAT_EQ(bar->thumb_bounds()->size().y, 20);
  // The content takes the window's width less the 12 px track.
  EXPECT_EQ(bar->track_bounds(), (RectF{{388, 0}, {400, 300}}));
  height = 200;
  rerender();
  // With 200 px of content in 300 px there is nothing to scroll. The bounds are then set but
  // empty, and not absent. The wheel event is still reported as handled, while the offset stays at
  // 0.
  EXPECT_EQ(bar->thumb_bounds(), RectF{});
  EXPECT_TRUE(loop->send_event(window, core::ScrollWheel{{50, 50}, {0, -3}}));
  EXPECT_FLOAT_EQ(state.offset(), 0);
}

TEST_F(PresenterTest, DraggingTheThumbMovesTheContentByTheScaledDistance) {
  ScrollStateHandle state;
  Scrollable* bar = nullptr;
  open([&] {
    auto element = scroll_view(state, 1200);
    bar = static_cast<Scrollable*>(element.get());
    return element;
  });
  // A 75 px thumb over 1200 px of content in a 300 px viewport: 1 px moves 4 px.
  const RectF thumb = *bar->thumb_bounds();
  EXPECT_FLOAT_EQ(thumb.size().y, 75);
  // The point is in the track, which starts at x = 388, and on the thumb, which spans y from 0 to
  // 75 at offset 0. The drag of 10 px below therefore moves the content by 40.
  send(LeftMouseDown{{392, 10}});
  send(core::LeftMouseDragged{{392, 20}});
  EXPECT_FLOAT_EQ(state.offset(), 40);
  send(LeftMouseUp{{392, 20}});
  EXPECT_FALSE(state.bar().drag_position);
  // The thumb shows only while the mouse is over the content.
  send(MouseMoved{{395, 200}});
  // x = 395 lies over the track and not over the content. The thumb's rect is still the last one
  // in the layer, but it is painted with an empty fill.
  EXPECT_FALSE(state.bar().content_hovered);
  EXPECT_EQ(scene()->ordinary_layers()[0].rects.back().background, scene::Fill{});
  send(MouseMoved{{50, 50}});
  EXPECT_TRUE(state.bar().content_hovered);
  const auto& rects = scene()->ordinary_layers()[0].rects;
  EXPECT_EQ(rects.back().background, scene::Fill::solid({1, 1, 1, 255}));
}

TEST_F(PresenterTest, ScrollTargetIsBroughtIntoViewOnTheNextPaint) {
  struct Case {
    const char* name;
    float start;
    float target_y, target_height;
    bool align_start;
    float expected;
  };
  // A target below moves just far enough to show its end: 500 + 50 - 300 = 250. One above moves to
  // its start, 100. A target of 400 cannot fit in 300, so it is left alone unless aligning to its
  // start is asked for, which gives 200.
  const Case cases[] = {
      {"below: its end meets the viewport's end", 0, 500, 50, false, 250},
      {"above: its start meets the viewport's start", 600, 100, 50, false, 100},
      {"already visible", 0, 100, 50, false, 0},
      {"longer than the viewport stays", 0, 200, 400, false, 0},
      {"longer, aligned to its start", 0, 200, 400, true, 200},
  };
  for (const auto& c : cases) {
    // A new application also starts without saved positions, so "target" cannot be found at the
    // place it had in the case before.
    restart();
    ScrollStateHandle state;
    open([&] { return scroll_view(state, 1000, c.target_y, c.target_height); });
    state.set_offset(c.start);
    // The request only names the id. It is resolved while painting, when the target's position is
    // known, and so has no effect until the rerender() below.
    state.scroll_to_position_id({"target", c.align_start});
    rerender();
    EXPECT_FLOAT_EQ(state.offset(), c.expected) << c.name;
    // The first paint at the old offset was discarded: the frame has the layers of
    // one paint, as the next frame without a target does.
    const auto layers = scene()->ordinary_layers().size();
    rerender();
    EXPECT_EQ(scene()->ordinary_layers().size(), layers) << c.name;
  }
}

TEST_F(PresenterTest, ShrinkingContentClampsTheOffset) {
  ScrollStateHandle state;
  float height = 1000;
  open([&] { return scroll_view(state, height); });
  // This offset is valid for the old height, whose limit is 700. The height changes before the
  // next frame, which finds a limit of 500 - 300 = 200 and pulls the offset back without any
  // scroll event.
  state.set_offset(600);
  height = 500;
  rerender();
  EXPECT_FLOAT_EQ(state.offset(), 200);
}

}  // namespace
}  // namespace pembraui_core::elements
