// Dispatch along responder chains, focus, windows and rendering.

#include <gtest/gtest.h>

#include "kelmora_common/testing/log_capture.hpp"
#include "pembraui_core/integration/driver_input.hpp"
#include "pembraui_core/integration/step_runner.hpp"
#include "support.hpp"

namespace pembraui_core::core::testing {
namespace {

using ::testing::ElementsAre;

// A keymap with scripted answers per view name.
class ScriptedKeymap final : public KeystrokeMatcher {
 public:
  // Keyed by any identifier in a keymap context, not by view names alone: one test uses "IMEOpen"
  // as the key.
  std::map<std::string, Match> by_view;
  // Says nothing about which StandardAction it answers, so Close and Paste get the same binding
  // and any difference in their results comes from the dispatch code.
  std::map<std::string, std::shared_ptr<const AnyAction>> standard_by_view;
  // Ignores the keystroke itself. Identifiers are tried in the order the context lists them and
  // the first scripted one wins; with no scripted identifier the answer is NoMatch, which leaves
  // the key unbound at this level of the chain.
  Match match_keystroke(const Keystroke&, EntityId, const KeymapContext& context) override {
    for (const auto& id : context.identifiers) {
      if (auto it = by_view.find(id); it != by_view.end()) return it->second;
    }
    return NoMatch{};
  }
  // Null stands for "nothing bound here", the counterpart of NoMatch above.
  std::shared_ptr<const AnyAction> action_for_standard_action(
      StandardAction, const KeymapContext& context) override {
    for (const auto& id : context.identifiers) {
      if (auto it = standard_by_view.find(id); it != standard_by_view.end()) return it->second;
    }
    return nullptr;
  }
};

// The shared pointer fits both maps of ScriptedKeymap: it is one of the alternatives of Match and
// the value type of standard_by_view. The name ends up in the log text, so action("a") handled by
// the leaf reads "leaf handles a".
std::shared_ptr<const AnyAction> action(std::string name) {
  return std::make_shared<AnyAction>(AnyAction::of(TestAction{std::move(name)}));
}

// An action type no view handles.
struct Orphan {};

// Gives the tests a chain of three TestViews that write what happens to them into one shared log.
// Many tests compare that log as a whole, so both the entries and their order matter, and a new
// hook that logs would show up in many of them.
class DispatchTest : public RuntimeTest {
 protected:
  // root > middle > leaf, leaf focused, everything rendered once.
  void SetUp() override {
    RuntimeTest::SetUp();
    std::tie(window, root) = open_window("root");
    middle = add_child(window, root.id(), "middle");
    leaf = add_child(window, middle.id(), "leaf");
    // Focus decides where the responder chain ends. With the leaf focused, keys and standard
    // actions start there and work outwards through middle to root.
    app().update([&](AppContext& cx) { cx.focus_view(window, leaf.id()); });
    loop->run_until_idle();
    // Opening, focusing and rendering may log too; dropping those entries lets a test compare the
    // whole log against just what it caused.
    log->clear();
  }

  // The raw pointer is taken before ownership moves into the context. The returned reference is
  // good only while the context keeps this keymap, and it lets a test change the scripted answers
  // after installing it.
  ScriptedKeymap& install_keymap() {
    auto keymap = std::make_unique<ScriptedKeymap>();
    auto* raw = keymap.get();
    app().update([&](AppContext& cx) { cx.set_keymap(std::move(keymap)); });
    return *raw;
  }

  // Replaces the event script of a view. Storing it is not enough: notify() marks the view for
  // rendering, and running the loop puts the new script in place before the test sends an event.
  // The script stays set afterwards, so locals it captures by reference must still exist whenever
  // an event can reach it.
  template <typename F>
  void set_script(const ViewHandle<TestView>& view, F script) {
    app().update([&](AppContext& cx) {
      cx.update_view(view, [&](TestView& v, ViewContext<TestView>& vcx) {
        v.script = script;
        vcx.notify();
      });
    });
    loop->run_until_idle();
  }

  // Sends a plain key press, with no modifiers, no typed characters and the composing flag off.
  // The result tells whether the key was consumed, by a binding or by an element.
  bool key(std::string key) {
    return loop->send_event(window, KeyDown{Keystroke{.key = std::move(key)}, "", {}, false});
  }

  WindowId window;
  // Owning handles. Assigning an empty handle gives up the fixture's hold on the view, which one
  // test does with middle to leave a gap in the chain.
  ViewHandle<TestView> root, middle, leaf;
};

TEST_F(DispatchTest, TypedActionGoesToTheInnermostViewWithAHandler) {
  struct Case {
    bool leaf_handles;
    std::vector<std::string> expected;
  };
  // In the second case the leaf still has a handler but declines. Were the action offered further
  // up, the log would hold "middle handles go" instead of being empty. Neither case logs "after
  // input", since the action comes from a view and not from an input event.
  const Case cases[] = {{true, {"leaf handles go"}}, {false, {}}};
  for (const auto& c : cases) {
    log->clear();
    app().update([&](AppContext& cx) {
      cx.update_view(leaf, [&](TestView& v, ViewContext<TestView>& vcx) {
        v.handles = c.leaf_handles;
        vcx.dispatch_action(TestAction{"go"});
      });
    });
    // A view of the type handles it even when it chooses to ignore it: the parent
    // is never offered an action that a view on the chain took.
    EXPECT_EQ(*log, c.expected);
  }
}

TEST_F(DispatchTest, ViewTypesWithoutAHandlerAreSkipped) {
  // The new view sits below the leaf, so the chain is root, middle, leaf, plain. PlainView has no
  // handler for TestAction, unlike a TestView that merely declines, and the search therefore moves
  // on to the leaf.
  auto plain = add_child<PlainView>(window, leaf.id(), "plain");
  app().update([&](AppContext& cx) {
    cx.update_view(plain, [](PlainView&, ViewContext<PlainView>& vcx) {
      vcx.dispatch_action(TestAction{"up"});
    });
  });
  EXPECT_THAT(*log, ElementsAre("leaf handles up"));
}

TEST_F(DispatchTest, NamedActionStopsAtTheFirstViewThatTakesItThenReachesGlobals) {
  std::vector<std::string> calls;
  app().update([&](AppContext& cx) {
    // Two handlers for the same view type and name, registered as first and then second, make the
    // running order visible.
    for (auto name : {"first", "second"}) {
      cx.add_named_action_handler<TestView>(
          "copy", [&calls, name](TestView& v, const AnyBox&, ViewContext<TestView>&) {
            calls.push_back(v.name_ + " " + name);
            // Only the leaf claims the action. Since it does, middle and root are not called, and
            // no entry of theirs appears in calls.
            return v.name_ == "leaf";
          });
    }
    // The global handler runs although the leaf has already taken the action: taking it stops the
    // walk along the chain, not the global handlers.
    cx.add_global_action_handler("copy", [&](const AnyBox&, std::source_location, AppContext&) {
      calls.push_back("global");
    });
    // A chain is listed from the outermost view to the innermost, and dispatch starts at its end.
    std::vector<EntityId> chain{root.id(), middle.id(), leaf.id()};
    EXPECT_TRUE(
        cx.dispatch_named_action(window, chain, "copy", AnyBox{}, kelmora_common::LogLevel::Info));
  });
  // Handlers of one view run last registered first, all of them.
  EXPECT_THAT(calls, ElementsAre("leaf second", "leaf first", "global"));
}

// The first dispatch runs the outer handler, which registers a counting one. The second runs the
// outer handler again, adding another, and the first counting one, so later ends at 1. It would be
// 0 if the registration were lost, and 3 if handlers added during a dispatch also ran in that same
// dispatch.
TEST_F(DispatchTest, GlobalHandlerRegisteredDuringItsDispatchIsKept) {
  int later = 0;
  app().update([&](AppContext& cx) {
    cx.add_global_action_handler(
        "ping", [&](const AnyBox&, std::source_location, AppContext& inner) {
          inner.add_global_action_handler(
              "ping", [&](const AnyBox&, std::source_location, AppContext&) { ++later; });
        });
    cx.dispatch_global_action("ping", std::source_location::current(), AnyBox{});
    cx.dispatch_global_action("ping", std::source_location::current(), AnyBox{});
  });
  EXPECT_EQ(later, 1);
}

TEST_F(DispatchTest, KeystrokeDispatchAlongTheChain) {
  struct Case {
    std::string name;
    std::map<std::string, KeystrokeMatcher::Match> bindings;
    bool leaf_handles;
    // What sending the key returns. The cases that consume it also log "after input" for the whole
    // chain, root first; the unconsumed key logs nothing.
    bool consumed;
    std::vector<std::string> log;
  };
  // In the second case the leaf's binding is an Orphan, which has no handler, so the binding of
  // middle gets its turn. Its action is dispatched from middle and not from the focused leaf: the
  // log says "middle handles outer" even though the leaf would handle a TestAction. In the third
  // case Pending consumes the key without any action being run.
  const Case cases[] = {
      {"binding in the leaf",
       {{"leaf", action("a")}},
       true,
       true,
       {"leaf handles a", "root after input", "middle after input", "leaf after input"}},
      {"unhandled inner binding lets the outer one try",
       {{"leaf", std::make_shared<AnyAction>(AnyAction::of(Orphan{}))},
        {"middle", action("outer")}},
       true,
       true,
       {"middle handles outer", "root after input", "middle after input", "leaf after input"}},
      {"first key of a sequence is consumed",
       {{"middle", KeystrokeMatcher::Pending{}}},
       true,
       true,
       {"root after input", "middle after input", "leaf after input"}},
      {"no binding reaches the presenter", {}, true, false, {}},
  };
  auto& keymap = install_keymap();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the whole map, so no binding of the previous case is left over.
    keymap.by_view = c.bindings;
    app().update([&](AppContext& cx) {
      cx.update_view(leaf,
                     [&](TestView& v, ViewContext<TestView>&) { v.handles = c.leaf_handles; });
    });
    // Cleared after the update and right before the key, so the comparison covers the key press
    // alone.
    log->clear();
    EXPECT_EQ(key("k"), c.consumed);
    EXPECT_EQ(*log, c.log);
  }
}

// A key bound to an action nobody handles goes on to the elements, which may well handle
// it: no warning. An action a view sends that has no handler at all still is one.
TEST_F(DispatchTest, ABoundActionWithoutHandlersLeavesTheKeyQuietly) {
  auto& keymap = install_keymap();
  keymap.by_view = {{"leaf", std::make_shared<AnyAction>(AnyAction::of(Orphan{}))}};
  bool presenter_saw_key = false;
  // The script sees every event that reaches the root, so it checks for KeyDown before noting or
  // claiming one. Returning true for the key is what makes key("k") report it as handled further
  // down.
  set_script(root, [&](const Event& event, EventContext&, AppContext&) {
    presenter_saw_key = presenter_saw_key || std::holds_alternative<KeyDown>(event);
    return std::holds_alternative<KeyDown>(event);
  });
  // Starts after the setup, so records written while the script was installed cannot satisfy or
  // spoil the checks.
  kelmora_common::testing::LogCapture logs;
  EXPECT_TRUE(key("k"));
  EXPECT_TRUE(presenter_saw_key);
  EXPECT_FALSE(logs.contains("has no handlers")) << "the key was handled";
  app().update([&](AppContext& cx) {
    // The same action sent by a view has no elements to fall back on, which is why this path warns
    // while the key binding above stays quiet.
    cx.update_view(leaf,
                   [](TestView&, ViewContext<TestView>& vcx) { vcx.dispatch_action(Orphan{}); });
  });
  EXPECT_TRUE(logs.contains("Dispatched action has no handlers"));
}

TEST_F(DispatchTest, AChainWithAMissingViewIsLoggedAndTheKeyGoesToThePresenter) {
  auto& keymap = install_keymap();
  keymap.by_view = {{"leaf", action("a")}};
  bool presenter_saw_key = false;
  // Returns false for everything, so a consumed key could only be the work of the keymap; the test
  // expects it not to be consumed.
  set_script(root, [&](const Event& event, EventContext&, AppContext&) {
    presenter_saw_key = presenter_saw_key || std::holds_alternative<KeyDown>(event);
    return false;
  });
  // The id has to be read while the handle is still valid; it is needed for the expected message.
  EntityId middle_id = middle.id();
  middle = ViewHandle<TestView>();
  // The empty update lets the pending release take effect. The loop is deliberately not run here:
  // a render could rebuild the links and close the gap this test needs.
  app().update([](AppContext&) {});  // released; the presenter still links through it
  std::vector<std::string> records;
  kelmora_common::set_log_sink_for_testing([&](std::string_view r) { records.emplace_back(r); });
  EXPECT_FALSE(key("k"));
  // The sink writes into a local vector, so it is removed as soon as the key has been sent and
  // before any check can end the test.
  kelmora_common::set_log_sink_for_testing({});
  EXPECT_TRUE(presenter_saw_key);
  auto expected = "error dispatching keystroke: View " + std::to_string(middle_id) +
                  " in responder chain does not exist";
  // Searches for the text inside any record, as a record may carry a prefix and others may have
  // been logged besides it.
  EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const std::string& r) {
    return r.find(expected) != std::string::npos;
  }));
  // The leaf still exists and has a binding, yet a broken chain stops the keymap dispatch as a
  // whole rather than just at the gap.
  EXPECT_EQ(std::count(log->begin(), log->end(), "leaf handles a"), 0);
}

// "IMEOpen" is in a key's contexts when the key is composing, or when the platform says an
// input method is open; the windowed platform never says so, its composing keys say it.
TEST_F(DispatchTest, AComposingKeyOrAnOpenInputMethodIsMatchedWithIMEOpen) {
  auto& keymap = install_keymap();
  keymap.by_view = {{"IMEOpen", action("ime")}};
  // A running total, since the log is not cleared between the keys: 0 after the plain key, 1 after
  // the composing one, 2 once the platform reports an open input method.
  const auto handled = [&] { return std::count(log->begin(), log->end(), "leaf handles ime"); };
  EXPECT_FALSE(key("k"));
  EXPECT_EQ(handled(), 0);
  // The last field of KeyDown marks the key as composing; here the platform itself still says that
  // no input method is open.
  EXPECT_TRUE(loop->send_event(window, KeyDown{Keystroke{.key = "k"}, "", {}, true}));
  EXPECT_EQ(handled(), 1);
  loop->platform().ime = true;
  EXPECT_TRUE(key("k"));
  EXPECT_EQ(handled(), 2);
}

TEST_F(DispatchTest, KeymapFreeWindowsAndUnfocusedWindowsSkipTheKeymap) {
  auto& keymap = install_keymap();
  keymap.by_view = {{"leaf", action("a")}};
  int observed = 0;
  app().update([&](AppContext& cx) {
    // The observer counts events ahead of any keymap decision. One call for one key shows that the
    // event did arrive and that just the binding was skipped.
    cx.set_event_observer([&](const Event&, AppContext&, PresenterCell&) { ++observed; });
    cx.set_keymap_free(window, true);
  });
  EXPECT_FALSE(key("k"));
  EXPECT_EQ(observed, 1);
  EXPECT_TRUE(log->empty());
}

TEST_F(DispatchTest, StandardActions) {
  auto& keymap = install_keymap();
  // Middle is left without a binding, so the walk has to pass over a level to get from the leaf to
  // the root.
  keymap.standard_by_view = {{"leaf", action("leaf-bound")}, {"root", action("root-bound")}};
  app().update([&](AppContext& cx) {
    auto chain = cx.collect_responder_chain(window);
    // Close returns false even though two views handled it, and it leaves no "after input"
    // entries. Callers cannot read the result as "nobody handled it".
    EXPECT_EQ(cx.dispatch_standard_action_in_chain(StandardAction::Close, window, chain), false);
  });
  // Close is dispatched at every level that binds it.
  EXPECT_THAT(*log, ElementsAre("leaf handles leaf-bound", "root handles root-bound"));
  log->clear();
  app().update([&](AppContext& cx) {
    auto chain = cx.collect_responder_chain(window);
    // Paste stops at the innermost binding, returns true and is followed by the "after input"
    // hooks, so "root handles root-bound" must not show up.
    EXPECT_EQ(cx.dispatch_standard_action_in_chain(StandardAction::Paste, window, chain), true);
  });
  EXPECT_THAT(*log, ElementsAre("leaf handles leaf-bound", "root after input", "middle after input",
                                "leaf after input"));
}

TEST_F(DispatchTest, ClipboardPasteGoesToTheKeyWindowOnly) {
  auto& keymap = install_keymap();
  keymap.standard_by_view = {{"leaf", action("pasted")}};
  // Without a key window there is no chain to paste into, and the call has no effect even though
  // the leaf is still focused in its own window.
  loop->windowing().activate_window(std::nullopt);
  app().paste_into_key_window();
  EXPECT_TRUE(log->empty());
  loop->windowing().activate_window(window);
  app().paste_into_key_window();
  // Just the first entry matters here; the hooks that follow a handled paste are covered by
  // StandardActions.
  EXPECT_EQ(log->front(), "leaf handles pasted");
}

// What a script asks of its EventContext is collected and applied after the event. The three
// actions are queued as A, B, C and run as C, B, A, before the "after input" hooks.
TEST_F(DispatchTest, ElementActionsAreAppliedLastFirstWithTimersAndCursor) {
  set_script(root, [&](const Event& event, EventContext& cx, AppContext&) {
    if (!std::holds_alternative<LeftMouseDown>(event)) return false;
    for (auto name : {"A", "B", "C"}) cx.dispatch_typed_action(leaf.id(), TestAction{name});
    // Two timers with the same deadline on the same view. Cancelling the second within the same
    // event must leave the first untouched, which the has_view_timer checks confirm.
    cx.start_timer(1, middle.id(), std::chrono::milliseconds(100));
    cx.start_timer(2, middle.id(), std::chrono::milliseconds(100));
    cx.cancel_timer(2);
    // The two numbers part ways: 3 is the style handed to the platform, while 77 is kept in the
    // context next to the window that asked.
    cx.set_cursor(3, 77);
    return true;
  });
  EXPECT_TRUE(loop->send_event(window, LeftMouseDown{{10, 10}}));
  EXPECT_THAT(*log, ElementsAre("leaf handles C", "leaf handles B", "leaf handles A",
                                "root after input", "middle after input", "leaf after input"));
  EXPECT_THAT(loop->platform().cursor_styles, ElementsAre(3));
  app().read([&](const AppContext& cx) {
    EXPECT_EQ(cx.cursor_request(), (std::pair{window, std::uint64_t{77}}));
    EXPECT_TRUE(cx.has_view_timer(1));
    EXPECT_FALSE(cx.has_view_timer(2));
  });
  int renders = app().read([&](const AppContext& cx) { return cx.read_view(middle)->renders; });
  // Time moves only by hand. Advancing by exactly 100 ms reaches the deadline, and the loop then
  // fires the timer, which forgets it and renders middle once more.
  clock.advance(std::chrono::milliseconds(100));
  loop->run_until_idle();
  app().read([&](const AppContext& cx) {
    EXPECT_FALSE(cx.has_view_timer(1));
    EXPECT_EQ(cx.read_view(middle)->renders, renders + 1);
  });
}

TEST_F(DispatchTest, UnhandledMouseMoveSkipsAfterInputAndScalesByZoom) {
  std::vector<Vector2F> seen;
  set_script(root, [&](const Event& event, EventContext&, AppContext&) {
    // Some events have no position, so the optional is checked before it is stored.
    if (auto pos = event_position(event)) seen.push_back(*pos);
    return true;
  });
  app().update([](AppContext& cx) { cx.set_ui_zoom(2.0f); });
  // The script returns true and so does send_event, yet the log stays empty: a mouse move that
  // runs no action does not call the "after input" hooks.
  EXPECT_TRUE(loop->send_event(window, MouseMoved{{100, 40}}));
  EXPECT_TRUE(log->empty());
  ASSERT_FALSE(seen.empty());
  // At zoom 2 the window position {100, 40} reaches the elements as {50, 20}. The first entry is
  // compared because rendering may replay the move and add more.
  EXPECT_EQ(seen.front(), (Vector2F{50, 20}));
}

TEST_F(DispatchTest, FocusHooksRunInOrder) {
  struct Case {
    std::string name;
    // Functions rather than ids, so a case names the views and the id is read when the case runs.
    std::function<EntityId()> from;
    std::function<EntityId()> to;
    std::vector<std::string> log;
  };
  auto sibling = add_child(window, middle.id(), "sibling");
  // The sibling has to be rendered once before the presenter can place it in a chain below middle.
  loop->run_until_idle();
  // Blur runs from the old view outwards, then focus from the new view outwards. Ancestors shared
  // by both are told twice: between siblings, middle and root each log a "blur from child" and
  // later a "focus from child". Focusing the view that already has focus runs no hook.
  const Case cases[] = {
      {"to the parent",
       [&] { return leaf.id(); },
       [&] { return middle.id(); },
       {"leaf blur", "middle blur from child", "root blur from child", "middle focus",
        "root focus from child"}},
      {"between siblings",
       [&] { return leaf.id(); },
       [&] { return sibling.id(); },
       {"leaf blur", "middle blur from child", "root blur from child", "sibling focus",
        "middle focus from child", "root focus from child"}},
      {"to itself", [&] { return leaf.id(); }, [&] { return leaf.id(); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Brings every case to its starting point; whatever hooks that runs are cleared before the
    // step under test.
    app().update([&](AppContext& cx) { cx.focus_view(window, c.from()); });
    log->clear();
    app().update([&](AppContext& cx) { cx.focus_view(window, c.to()); });
    EXPECT_EQ(*log, c.log);
  }
}

TEST_F(DispatchTest, FocusObserversAndSuspendedFocus) {
  std::vector<std::string> seen;
  app().update([&](AppContext& cx) {
    cx.update_view(root, [&](TestView&, ViewContext<TestView>& vcx) {
      // The observer belongs to root but watches the leaf, so it reports the leaf's focus and not
      // that of its owner.
      vcx.observe_focus(leaf, [&](TestView&, bool focused, ViewContext<TestView>&) {
        seen.push_back(focused ? "gained" : "lost");
      });
    });
    cx.focus_view(window, middle.id());
    cx.focus_view(window, leaf.id());
    // From here on focus requests for this window are ignored: the leaf keeps its focus, and seen
    // gets no second "lost".
    cx.set_focus_suspended_window(window);
    cx.focus_view(window, middle.id());
    EXPECT_EQ(cx.focused_view(window), leaf.id());
  });
  EXPECT_THAT(seen, ElementsAre("lost", "gained"));
}

TEST_F(DispatchTest, TwoFocusRequestsInOneUpdateTheSecondWins) {
  app().update([&](AppContext& cx) {
    cx.update_view(root, [&](TestView&, ViewContext<TestView>& vcx) {
      vcx.focus_child(middle);
      vcx.focus_self();
    });
  });
  // Read after the update has ended, when both requests have been dealt with. Root is the answer
  // because focus_self() came last.
  app().read([&](const AppContext& cx) { EXPECT_EQ(cx.focused_view(window), root.id()); });
}

TEST_F(DispatchTest, RenderingRunsAtMostThreePasses) {
  struct Case {
    // With 1, the first pass draws root, its replay marks middle, and a second pass draws middle.
    // With 5, every replay marks middle again, and rendering stops after the third pass although
    // marks are still being made.
    int remarks;  // how many replays mark the middle view again
    int passes;
  };
  const Case cases[] = {{0, 1}, {1, 2}, {5, 3}};
  auto platform_window = loop->windowing().window(window);
  for (const auto& c : cases) {
    int remaining = 0;
    set_script(root, [&](const Event& event, EventContext& cx, AppContext&) {
      if (std::holds_alternative<MouseMoved>(event) && remaining > 0) {
        --remaining;
        cx.notify(middle.id());
      }
      return true;
    });
    // Gives the presenter a mouse position to replay after each pass. As remaining is still 0,
    // this move marks nothing.
    loop->send_event(window, MouseMoved{{5, 5}});
    loop->run_until_idle();
    int before = app().read([&](const AppContext& cx) { return cx.read_view(middle)->renders; });
    // Set after the count was read, so every mark falls within the frame drawn below.
    remaining = c.remarks;
    app().update([&](AppContext& cx) { cx.invalidate_view(window, root.id()); });
    // Draws a single frame directly instead of running the loop, which might draw more and blur
    // the count.
    platform_window->set_scene(app().draw_window(*platform_window));
    int after = app().read([&](const AppContext& cx) { return cx.read_view(middle)->renders; });
    // The first pass draws root but not middle, because root alone was invalidated. Middle is
    // therefore rendered one time fewer than there are passes: 0, 1 and 2 times.
    EXPECT_EQ(after - before, c.passes - 1) << c.remarks;
  }
}

TEST_F(DispatchTest, ViewsThatReadAModelRenderAgainWhenItIsNotified) {
  auto model = add_counter("read");
  auto unread = add_counter("unread");
  app().update([&](AppContext& cx) {
    cx.update_view(middle, [&](TestView& v, ViewContext<TestView>& vcx) {
      v.models.push_back(model);
      vcx.notify();
    });
  });
  loop->run_until_idle();
  auto renders = [&](const ViewHandle<TestView>& v) {
    return app().read([&](const AppContext& cx) { return cx.read_view(v)->renders; });
  };
  int middle_before = renders(middle), leaf_before = renders(leaf);
  // The loop runs after each notification, so the two cannot merge into one frame. If the unread
  // model also caused a render, middle would end at +2 instead of +1. The leaf, a child of middle,
  // is not rendered along with it.
  for (const auto& notified : {unread, model}) {
    app().update([&](AppContext& cx) {
      cx.update_model(notified, [](Counter&, ModelContext<Counter>& m) { m.notify(); });
    });
    loop->run_until_idle();
  }
  EXPECT_EQ(renders(middle), middle_before + 1);
  EXPECT_EQ(renders(leaf), leaf_before);
}

TEST_F(DispatchTest, ZeroSizedWindowIsNotPresented) {
  auto platform_window = loop->windowing().window(window);
  // A width of 0 is enough; the height is still 600.
  platform_window->set_bounds({{0, 0}, {0, 600}});
  std::vector<std::string> records;
  kelmora_common::LogFilter filter;
  // Lets debug records through to the sink, so that the message about the skipped render can be
  // counted.
  filter.add_directives("debug");
  kelmora_common::set_log_filter(filter);
  kelmora_common::set_log_sink_for_testing([&](std::string_view r) { records.emplace_back(r); });
  app().update([&](AppContext& cx) { cx.invalidate_view(window, root.id()); });
  auto scene = app().draw_window(*platform_window);
  // The sink and the filter are global to the process. Both are put back before the first check,
  // so a failing ASSERT cannot leave them changed for later tests.
  kelmora_common::set_log_sink_for_testing({});
  kelmora_common::LogFilter quiet;
  quiet.add_directives(kelmora_common::kDefaultLogFilter);
  kelmora_common::set_log_filter(quiet);
  int skipped = 0;
  for (const auto& r : records) {
    if (r.find("with window size Vector2F([0.0, 600.0]). Skipping render") != std::string::npos) {
      ++skipped;
    }
  }
  EXPECT_EQ(skipped, 1);
  // Skipping still yields a scene and not null, with a scale factor of 1.
  ASSERT_TRUE(scene);
  EXPECT_EQ(scene->scale_factor, 1.0f);
}

TEST_F(DispatchTest, ReleasedViewsLoseTheirTreesAtTheNextRender) {
  auto extra = add_child(window, root.id(), "extra");
  app().update([&](AppContext& cx) {
    cx.update_view(extra, [](TestView& v, ViewContext<TestView>&) {
      v.script = [](const Event&, EventContext&, AppContext&) { return false; };
    });
  });
  loop->run_until_idle();
  // Taken before the handle is given up, as the tree is looked up by id afterwards.
  EntityId id = extra.id();
  auto has_tree = [&] {
    return app().read([&](const AppContext& cx) {
      return cx.presenter(window)->read([&](const Presenter& p) { return p.has_tree(id); });
    });
  };
  // Without this the final check would also pass if the view had never had a tree.
  ASSERT_TRUE(has_tree());
  extra = ViewHandle<TestView>();
  // The release takes effect with this update; the tree itself goes with the render that the loop
  // runs next.
  app().update([](AppContext&) {});
  loop->run_until_idle();
  EXPECT_FALSE(has_tree());
}

TEST_F(DispatchTest, ViewReleasedDuringTheHoverReplayLosesItsTreeNextFrame) {
  // Held through a shared pointer so that the script can keep its own copy and empty the handle
  // while the test still looks at it.
  auto extra = std::make_shared<ViewHandle<TestView>>(add_child(window, root.id(), "extra"));
  EntityId id = extra->id();
  app().update([&](AppContext& cx) {
    cx.update_view(*extra, [](TestView& v, ViewContext<TestView>&) {
      v.script = [](const Event&, EventContext&, AppContext&) { return false; };
    });
  });
  set_script(root, [extra](const Event& event, EventContext&, AppContext&) {
    // Reacts to the replayed move alone. The real move sent below leaves the handle as it is, so
    // the release falls inside a frame; further replays just empty it again.
    if (auto* moved = std::get_if<MouseMoved>(&event); moved && moved->is_synthetic) {
      *extra = ViewHandle<TestView>();
    }
    return true;
  });
  auto has_tree = [&] {
    return app().read([&](const AppContext& cx) {
      return cx.presenter(window)->read([&](const Presenter& p) { return p.has_tree(id); });
    });
  };
  ASSERT_TRUE(has_tree());
  // Supplies the position that the next frame replays as a synthetic move.
  loop->send_event(window, MouseMoved{{1, 1}});
  app().update([&](AppContext& cx) { cx.invalidate_view(window, root.id()); });
  // The frame whose replay let go of the view ends before the view is released; the
  // release marks the window again and the next frame drops the tree.
  loop->run_until_idle();
  EXPECT_FALSE(extra->valid());
  loop->run_until_idle();
  EXPECT_FALSE(has_tree());
}

TEST_F(DispatchTest, AWindowThatFailsToOpenIsAnErrorAndLeavesNothing) {
  loop->windowing().fail_next_open("no display");
  auto result = app().update([&](AppContext& cx) {
    return cx.add_window<TestView>(AddWindowOptions{},
                                   [&](ViewContext<TestView>&) { return TestView("x", log); });
  });
  ASSERT_FALSE(result);
  // The platform's reason is kept and prefixed with the step that failed.
  EXPECT_EQ(result.error().message(), "open window: no display");
  // The fixture's window is still the only one: no id or window data of the failed attempt stays
  // behind.
  app().read([&](const AppContext& cx) { EXPECT_EQ(cx.window_ids(), std::vector{window}); });
}

TEST_F(DispatchTest, OpeningAWindow) {
  AddWindowOptions options;
  options.bounds = WindowBounds::exact_position({{10, 20}, {300, 200}});
  options.forget_bounds_on_close = false;
  auto [second, second_root] = app().update([&](AppContext& cx) {
    return *cx.add_window<TestView>(std::move(options), [&](ViewContext<TestView>& vcx) {
      // Notifying from within the builder, before the view has been returned, must be harmless.
      vcx.notify();
      return TestView("second", log);
    });
  });
  EXPECT_GT(second.value, window.value);
  EXPECT_GT(second_root.id(), leaf.id());
  app().read([&](const AppContext& cx) {
    EXPECT_EQ(cx.window_bounds(second), (RectF{{10, 20}, {300, 200}}));
    EXPECT_EQ(cx.focused_view(second), second_root.id());
    // The loop has not run since the window was opened, so its first frame is still waiting.
    EXPECT_TRUE(cx.window_has_pending_frame(second));
  });
  // The options above do not set hide_title_bar, yet the platform window is opened with it on.
  EXPECT_TRUE(loop->windowing().opened_options().back().hide_title_bar);
  // The root view of a new window takes focus there. The first window logs no blur, since focus is
  // kept per window.
  EXPECT_THAT(*log, ElementsAre("second focus"));
}

TEST_F(DispatchTest, ClosingAWindowTearsItDownWithOrWithoutACallback) {
  struct Case {
    bool with_callback;
  };
  for (Case c : {Case{false}, Case{true}}) {
    auto [other, other_root] = open_window("other");
    auto platform_window = loop->windowing().window(other);
    // Gives the closed record a display state that can be told apart from an untouched one.
    platform_window->set_display_state(WindowDisplayState::Maximized);
    std::optional<ClosedWindow> closed;
    bool called = false;
    if (c.with_callback) {
      AppCallbacks callbacks;
      callbacks.on_window_closed = [&](std::optional<ClosedWindow> record, AppContext&) {
        called = true;
        closed = std::move(record);
      };
      app().set_callbacks(std::move(callbacks));
    }
    EntityId root_id = other_root.id();
    // Leaves the window's own data as the holder of the root view, so the view's lifetime shows
    // when that data goes away.
    other_root = ViewHandle<TestView>();
    log->clear();
    loop->close_window(other);
    app().read([&](const AppContext& cx) {
      EXPECT_FALSE(cx.has_window(other));
      EXPECT_EQ(cx.presenter(other), nullptr);
      EXPECT_EQ(cx.window_of_view(root_id), std::nullopt);
    });
    EXPECT_EQ(log->front(), "other window closed");
    EXPECT_EQ(called, c.with_callback);
    if (c.with_callback) {
      ASSERT_TRUE(closed.has_value());
      EXPECT_EQ(closed->display_state, WindowDisplayState::Maximized);
      EXPECT_TRUE(closed->window.views.contains(root_id));
      // With a callback, the record owns the window's views and keeps them alive. Dropping it is
      // what logs "drop view other"; without a callback that already happens during the close.
      closed.reset();
    }
    EXPECT_EQ(log->back(), "drop view other");
    // The callback refers to locals of this round and must be gone before they are.
    app().set_callbacks({});
  }
}

// A close the platform reports for a window the application does not hold (closed
// already, or never opened) is logged and hands the callback no record.
TEST_F(DispatchTest, ClosingAWindowWithoutItsDataLogsWhatIsMissing) {
  kelmora_common::testing::LogCapture logs;
  bool called = false;
  std::optional<ClosedWindow> closed;
  AppCallbacks callbacks;
  callbacks.on_window_closed = [&](std::optional<ClosedWindow> record, AppContext&) {
    called = true;
    closed = std::move(record);
  };
  app().set_callbacks(std::move(callbacks));
  // A fresh id that belongs to no window. The callback still runs, but with an empty record.
  loop->close_window(next_window_id());
  EXPECT_TRUE(called);
  EXPECT_FALSE(closed.has_value());
  EXPECT_TRUE(logs.contains("missing window bounds!"));
  EXPECT_TRUE(logs.contains("missing core window data!"));
  EXPECT_TRUE(logs.contains("Closed a window that was missing underlying window data!"));
  app().set_callbacks({});
}

TEST_F(DispatchTest, ClosedWindowBoundsAreRememberedUnlessForgotten) {
  struct Case {
    bool forget;
    bool remembered;
  };
  for (Case c : {Case{false, true}, Case{true, false}}) {
    AddWindowOptions options;
    options.bounds = WindowBounds::exact_position({{1, 2}, {300, 200}});
    options.forget_bounds_on_close = c.forget;
    auto opened = app().update([&](AppContext& cx) {
      return cx.add_window<TestView>(std::move(options),
                                     [&](ViewContext<TestView>&) { return TestView("w", log); });
    });
    ASSERT_TRUE(opened);
    // In the second round this checks more than a clean start: the first round left bounds behind,
    // so opening a window has to clear them.
    app().read([&](const AppContext& cx) { EXPECT_FALSE(cx.remembered_window_bounds()); });
    loop->close_window(opened->first);
    app().read([&](const AppContext& cx) {
      EXPECT_EQ(cx.remembered_window_bounds().has_value(), c.remembered) << c.forget;
    });
  }
}

TEST_F(DispatchTest, PlatformCallbacksWithoutAnAnswerSayNo) {
  // With no callback set, both questions are answered with false.
  EXPECT_FALSE(app().on_window_should_close(window));
  EXPECT_FALSE(app().on_should_terminate());
  AppCallbacks callbacks;
  callbacks.on_window_should_close = [&](WindowId id, AppContext&) { return id == window; };
  int reachability = 0;
  callbacks.on_internet_reachability_changed = [&](bool reachable, AppContext& cx) {
    // Counting up or down tells one call with true (1) from a call with false (-1) or two calls
    // with true (2).
    reachability += reachable ? 1 : -1;
    // The callback runs inside an update that the platform entry point has opened, so effects it
    // causes wait for that update to end.
    EXPECT_EQ(cx.pending_updates(), 1u);
  };
  app().set_callbacks(std::move(callbacks));
  EXPECT_TRUE(app().on_window_should_close(window));
  app().on_internet_reachability_changed(true);
  EXPECT_EQ(reachability, 1);
  app().on_app_did_become_active();
  app().update([](AppContext& cx) {
    EXPECT_EQ(cx.window_manager().state().app_activation, AppActivation::Active);
  });
}

TEST_F(DispatchTest, GlobalShortcutsDispatchTheirActionByName) {
  std::vector<int> seen;
  app().update([&](AppContext& cx) {
    // The argument is fixed when the shortcut is registered and handed to the handler on every
    // press. Both presses yield 7, so the first does not use it up; the unknown shortcut in
    // between does nothing.
    cx.add_global_shortcut({"ctrl-alt-k"}, "summon", AnyBox::of(7));
    cx.add_global_action_handler("summon",
                                 [&](const AnyBox& argument, std::source_location, AppContext&) {
                                   seen.push_back(*argument.get<int>());
                                 });
  });
  app().on_global_action({"ctrl-alt-k"});
  app().on_global_action({"unknown"});
  app().on_global_action({"ctrl-alt-k"});
  EXPECT_THAT(seen, ElementsAre(7, 7));
}

TEST_F(DispatchTest, ResizeAndMoveRecordBoundsAndFullScreenState) {
  auto platform_window = loop->windowing().window(window);
  // The full-screen state is tracked for the active window, so this window has to be made active
  // first.
  app().on_active_window_changed(window);
  platform_window->set_bounds({{5, 6}, {800, 600}});
  platform_window->set_display_state(WindowDisplayState::FullScreen);
  // Read after the bounds and the display state were set, so the increase checked below comes from
  // delivering the resize.
  int invalidations = platform_window->invalidation_count();
  app().deliver_window_resize(*platform_window);
  app().update([&](AppContext& cx) {
    EXPECT_EQ(cx.window_bounds(window), (RectF{{5, 6}, {800, 600}}));
    EXPECT_EQ(cx.window_manager().state().active_window_fullscreen, true);
  });
  EXPECT_GT(platform_window->invalidation_count(), invalidations);
  // The new bounds are passed as an argument while the platform window still has its origin at {5,
  // 6}. The recorded {9, 9} shows that the argument is what counts.
  app().deliver_window_move(*platform_window, {{9, 9}, {800, 600}});
  app().read([&](const AppContext& cx) {
    EXPECT_EQ(cx.window_bounds(window), (RectF{{9, 9}, {800, 600}}));
  });
}

TEST_F(DispatchTest, WindowManagerTracksActivationOrder) {
  auto [w1, r1] = open_window("w1");
  // Activating a window again moves it to the back instead of listing it twice: window, w1, window
  // gives the order w1, window, with the most recent last.
  for (WindowId id : {window, w1, window}) app().on_active_window_changed(id);
  app().read([&](const AppContext&) {});
  app().update([&](AppContext& cx) {
    const auto& state = cx.window_manager().state();
    EXPECT_EQ(state.window_order, (std::deque<WindowId>{w1, window}));
    EXPECT_EQ(state.active_window, window);
    EXPECT_EQ(state.app_activation, AppActivation::Active);
    cx.window_manager().activate_most_recent_window();
  });
  EXPECT_EQ(loop->windowing().key_window(), window);
  // Losing the active window makes the application inactive but forgets no window: the order still
  // holds both.
  app().on_active_window_changed(std::nullopt);
  app().update([&](AppContext& cx) {
    EXPECT_EQ(cx.window_manager().state().app_activation, AppActivation::Inactive);
    EXPECT_EQ(cx.window_manager().state().window_order.size(), 2u);
  });
}

TEST_F(DispatchTest, RepaintDeadlinesAskForAFrameUnlessCancelled) {
  using namespace std::chrono_literals;
  auto platform_window = loop->windowing().window(window);
  // The requests are made for 100, 200 and 50 ms. The one for 200 gets no handle because 100 comes
  // sooner; the one for 50 does, as it is the earliest yet. The tuple returns them in the order
  // 100, 50, 200 to match the names on the left.
  auto [kept, cancelled, needless] = app().update([&](AppContext& cx) {
    auto now = cx.clock().now();
    auto first = cx.request_repaint_at(window, now + 100ms);
    auto later = cx.request_repaint_at(window, now + 200ms);
    auto earlier = cx.request_repaint_at(window, now + 50ms);
    return std::tuple{first, earlier, later};
  });
  ASSERT_TRUE(kept && cancelled);
  EXPECT_FALSE(needless);  // an earlier request for the window is already pending
  app().update([&](AppContext& cx) { cx.cancel_repaint_request(*cancelled); });
  int before = platform_window->invalidation_count();
  // At 60 ms the cancelled 50 ms deadline has passed without a frame being asked for.
  clock.advance(60ms);
  loop->run_until_idle();
  EXPECT_EQ(platform_window->invalidation_count(), before);
  // Now 100 ms in total: the kept request falls due and asks for exactly one frame.
  clock.advance(40ms);
  int renders = app().read([&](const AppContext& cx) { return cx.read_view(root)->renders; });
  loop->run_until_idle();
  EXPECT_EQ(platform_window->invalidation_count(), before + 1);
  // A repaint presents the window without rendering any view again.
  EXPECT_EQ(app().read([&](const AppContext& cx) { return cx.read_view(root)->renders; }), renders);
  EXPECT_FALSE(platform_window->needs_redraw());
}

TEST_F(DispatchTest, DriverInputReachesTheKeyWindowAndIsFlushed) {
  std::vector<std::string> events;
  set_script(root, [&](const Event& event, EventContext& cx, AppContext&) {
    events.push_back(event_debug_text(event));
    // Sent for every event, so the number of "leaf handles typed" entries equals the number of
    // driver calls, three.
    cx.dispatch_typed_action(leaf.id(), TestAction{"typed"});
    return true;
  });
  auto [key, platform_window] = integration::active_window(app());
  EXPECT_EQ(key, window);
  // The whole text arrives as one TypedCharacters event, accents included, and not one event per
  // letter.
  EXPECT_TRUE(integration::type_text(app(), *platform_window, "héllo wörld"));
  EXPECT_TRUE(integration::hover(app(), *platform_window, {3, 4}));
  EXPECT_TRUE(integration::right_click(app(), *platform_window, {5, 6}));
  EXPECT_THAT(events,
              ElementsAre("TypedCharacters { chars: \"héllo wörld\" }",
                          "MouseMoved { position: Vector2F([3.0, 4.0]), cmd: false, shift: false, "
                          "is_synthetic: false }",
                          "RightMouseDown { position: Vector2F([5.0, 6.0]), cmd: false, shift: "
                          "false, click_count: 1 }"));
  // The action of the typed text was handled before the call returned.
  EXPECT_EQ(std::count(log->begin(), log->end(), "leaf handles typed"), 3);
}

TEST_F(DispatchTest, DriverWithoutAKeyWindowStops) {
  // In this style the child process runs the test again from its start instead of just continuing
  // after a fork, which is unreliable once a process has several threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  loop->windowing().activate_window(std::nullopt);
  EXPECT_DEATH(integration::active_window(app()),
               "should be an active window in integration tests");
}

// A step whose window went away while the test ran fails the whole test with "Invalid
// window id" at once: no further attempt, no failure tags, no finish hook.
TEST_F(DispatchTest, AStepWhoseWindowIsGoneFailsTheTestAtOnce) {
  using namespace integration;
  const auto close_it = [&](WindowId w) { loop->close_window(w); };
  struct Case {
    std::string what;
    std::function<void(TestStep&)> build;
  };
  const Case cases[] = {
      // The first attempt closes the window and fails; the second finds no presenter.
      {"at the start of an attempt",
       [&](TestStep& step) {
         // Leaves room for further attempts, so ending at once is due to the missing window and
         // not to having run out of retries.
         step.retries = 2;
         step.actions.push_back([&](App&, WindowId w, TestStore&) { close_it(w); });
         step.assertions.push_back({PlainCheck([](App&, WindowId) -> StepOutcome {
                                      return outcome::ImmediateFailure{{std::nullopt, "shown"}};
                                    }),
                                    "shown"});
       }},
      // A position asked for once the window is gone.
      {"at a positional item",
       [&](TestStep& step) {
         // The window is closed while the position is being computed, so by the time the name it
         // returns would be looked up there is no window left to look in.
         step.events.push_back(step_event::AtComputedPosition{[&](App&, WindowId w) {
           close_it(w);
           return std::string("button");
         }});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case closes its window, so each opens one of its own and the fixture's window survives.
    auto [other, other_root] = open_window("other");
    other_root = ViewHandle<TestView>();
    // The step is not told which window to use; making this one active is what points it there.
    loop->windowing().activate_window(other);
    loop->run_until_idle();
    IntegrationTest test;
    bool finished = false;
    test.on_finish = [&](App&, WindowId, RuntimeTags&) -> Task<void> {
      finished = true;
      co_return;
    };
    TestStep step;
    step.name = "gone";
    c.build(step);
    TestStore store;
    auto interrupted = std::make_shared<std::atomic<bool>>(false);
    std::optional<std::expected<StepEnd, TestFailure>> end;
    // The lambda captures nothing and takes everything as parameters. A coroutine's frame keeps
    // its parameters but not the closure it was called on, and this closure is gone once the
    // statement ends, so captures would dangle.
    spawn_task([](auto& end, IntegrationTest& test, TestStep& step, App& app, TestStore& store,
                  const Interrupted& interrupted) -> Task<void> {
      end = co_await run_test_step(test, step, app, store, interrupted);
    }(end, test, step, app(), store, interrupted));
    // The step waits on the loop and the test clock, so both are driven by hand, one frame tick at
    // a time. The limit turns a step that hangs into a failure.
    for (int tick = 0; !end && tick < 1000; ++tick) {
      loop->run_until_idle();
      clock.advance(kFrameTick);
    }
    ASSERT_TRUE(end.has_value()) << "the step did not end within 1000 frames";
    // The outer optional says that the step ended; this asks the expected inside it, where false
    // means a TestFailure.
    ASSERT_FALSE(end->has_value());
    EXPECT_EQ(end->error().message, "Invalid window id");
    EXPECT_TRUE(test.runtime_tags.empty());
    EXPECT_FALSE(finished);
    // The closed window was the active one, so the fixture's window is made active again for what
    // follows.
    loop->windowing().activate_window(window);
  }
}

}  // namespace
}  // namespace pembraui_core::core::testing
