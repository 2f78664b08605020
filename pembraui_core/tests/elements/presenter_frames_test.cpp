// What happens around a window's frames: hooks run after drawn and failed frames,
// views that cannot render, and the text layout cache across frames.

#include <gtest/gtest.h>

#include "kelmora_common/clock.hpp"
#include "kelmora_common/testing/log_capture.hpp"
#include "pembraui_core/core/app.hpp"
#include "pembraui_core/core/headless.hpp"
#include "pembraui_core/elements/element.hpp"

namespace pembraui_core::core {
namespace {

class EmptyView : public View {
 public:
  std::string_view ui_name() const override { return "EmptyView"; }
  ElementBox render(ViewContextBase&) override { return nullptr; }
};

// A dispatch-only node, enough to stand for a rendered tree.
class Node : public Element {
 public:
  bool dispatch_event(const Event&, EventContext&, AppContext&) override { return false; }
};

class FrameHooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = HeadlessLoop::create(clock, 1);
    ASSERT_TRUE(created) << created.error().message();
    loop = std::make_unique<HeadlessLoop>(std::move(*created));
  }
  void TearDown() override {
    if (loop) loop->shut_down();
  }
  WindowId open() {
    auto opened = loop->app().update([&](AppContext& cx) {
      return cx.add_window<EmptyView>(AddWindowOptions{},
                                      [](ViewContext<EmptyView>&) { return EmptyView(); });
    });
    EXPECT_TRUE(opened);
    loop->run_until_idle();
    return opened->first;
  }
  void draw(WindowId window) {
    loop->windowing().window(window)->invalidate();
    loop->run_until_idle();
  }
  void fail(WindowId window) { loop->app().frame_failed(*loop->windowing().window(window)); }

  kelmora_common::ManualClock clock;
  std::unique_ptr<HeadlessLoop> loop;
  std::vector<std::string> log;
};

TEST_F(FrameHooksTest, HooksRunAfterDrawnFramesAndMayReplaceThemselves) {
  const WindowId a = open(), b = open();
  loop->app().update([&](AppContext& cx) {
    cx.set_window_hook_once([&](AppContext&) { log.push_back("once"); });
    cx.set_window_hook([&](AppContext& inner, WindowId) {
      log.push_back("first hook");
      inner.set_window_hook([&](AppContext&, WindowId w) {
        log.push_back(w == a ? "second hook a" : "second hook b");
      });
    });
    cx.add_window_callback(b, [&](AppContext&) { log.push_back("b callback"); });
    cx.set_window_value_hook([&](AppContext&, WindowId) { log.push_back("failed"); });
  });
  // A failed frame runs only the value hook; the others wait for a drawn frame.
  fail(b);
  EXPECT_EQ(log, (std::vector<std::string>{"failed"}));
  fail(b);
  EXPECT_EQ(log.size(), 2u);
  log.clear();

  draw(a);
  EXPECT_EQ(log, (std::vector<std::string>{"once", "first hook"}));
  log.clear();
  draw(b);
  EXPECT_EQ(log, (std::vector<std::string>{"second hook b", "b callback"}));
  log.clear();
  draw(b);
  EXPECT_EQ(log, (std::vector<std::string>{"second hook b"}));
}

TEST_F(FrameHooksTest, AClosedWindowDropsItsWaitingCallbacks) {
  const WindowId closing = open(), other = open();
  auto captured = std::make_shared<int>(0);
  loop->app().update([&](AppContext& cx) {
    cx.add_window_callback(closing, [captured](AppContext&) { ++*captured; });
  });
  ASSERT_EQ(captured.use_count(), 2);
  loop->close_window(closing);
  loop->run_until_idle();
  // Released with the window, never run.
  EXPECT_EQ(captured.use_count(), 1);
  draw(other);
  EXPECT_EQ(*captured, 0);
}

TEST_F(FrameHooksTest, AViewThatCannotRenderKeepsItsTreeAndIsLogged) {
  const WindowId window = open();
  kelmora_common::testing::LogCapture logs;
  Presenter presenter(window);
  const EntityId missing = 987654321;
  presenter.trees()[missing] = std::make_unique<Node>();
  loop->app().update([&](AppContext& cx) {
    WindowInvalidation invalidation;
    invalidation.updated.insert(missing);
    presenter.render_views(std::move(invalidation), cx);
  });
  EXPECT_TRUE(logs.contains("View was not rendered, error: view not found"));
  EXPECT_TRUE(presenter.has_tree(missing));

  // Listed as removed too, it is not rendered and loses its tree.
  loop->app().update([&](AppContext& cx) {
    WindowInvalidation invalidation;
    invalidation.updated.insert(missing);
    invalidation.removed.insert(missing);
    presenter.render_views(std::move(invalidation), cx);
  });
  EXPECT_FALSE(presenter.has_tree(missing));

  Presenter closed(WindowId{424242});
  loop->app().update([&](AppContext& cx) {
    WindowInvalidation invalidation;
    invalidation.updated.insert(missing);
    closed.render_views(std::move(invalidation), cx);
  });
  EXPECT_TRUE(logs.contains("View was not rendered, error: window not found"));
}

TEST(EventContextTest, APressIsClaimedForOneDispatchOnly) {
  std::unordered_map<EntityId, ElementBox> trees;
  EventContext first(trees);
  EXPECT_FALSE(first.press_claimed());
  first.claim_press();
  EXPECT_TRUE(first.press_claimed());
  EventContext next(trees);
  EXPECT_FALSE(next.press_claimed());
}

// Outside every view's tree an element has no view to push for, notify or ask a cursor for.
TEST(EventContextDeathTest, AnEmptyViewStackStopsWithItsText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Probe {
    std::string debug_text() const { return "Probe"; }
  };
  std::unordered_map<EntityId, ElementBox> trees;
  EventContext cx(trees);
  EXPECT_DEATH(cx.dispatch_typed_action_to_top_view(Probe{}),
               "view stack cannot be empty when dispatching typed action");
  EXPECT_DEATH(cx.notify_current_view(), "view stack cannot be empty when dispatching event");
  EXPECT_DEATH(cx.request_cursor(1, ZIndex{}), "view stack cannot be empty when dispatching event");
}

// A position saved again in an open scope keeps its last known place until the scope
// closes; the close brings the new one.
TEST(PositionCacheTest, ASavedPositionChangesWhenItsScopeCloses) {
  PositionCache cache;
  cache.open_scope();
  cache.record_scoped("p", scene::RectF{{0, 0}, {1, 1}}, false);
  cache.close_scope();
  cache.begin_frame();
  cache.open_scope();
  cache.record_scoped("p", scene::RectF{{5, 5}, {6, 6}}, false);
  EXPECT_EQ(cache.get("p"), (scene::RectF{{0, 0}, {1, 1}}));
  cache.close_scope();
  EXPECT_EQ(cache.get("p"), (scene::RectF{{5, 5}, {6, 6}}));
}

}  // namespace
}  // namespace pembraui_core::core
