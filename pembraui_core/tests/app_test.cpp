// The update cycle, the effect queue, entity release and singletons.

#include <gtest/gtest.h>

#include "pembraui_core/core/fallback_fonts.hpp"
#include "support.hpp"

namespace pembraui_core::core::testing {
namespace {

using ::testing::ElementsAre;

// Nested updates may only add to the queue. The size is sampled once after the inner update has
// ended and once after the middle one has; a flush at either point would show fewer than the two
// queued notifications, or a delivery before the outer closure ends.
TEST_F(RuntimeTest, OnlyTheOutermostUpdateDrainsTheQueue) {
  auto a = add_counter("a");
  auto b = add_counter("b");
  int delivered = 0;
  std::vector<std::size_t> queued;
  app().update([&](AppContext& cx) {
    cx.observe(a.id(), GlobalListener{[&](EntityId, const AnyBox*, AppContext&) { ++delivered; }});
    cx.update_model(a, [&](Counter&, ModelContext<Counter>& outer) {
      outer.notify();
      cx.update_model(b, [&](Counter&, ModelContext<Counter>& inner) { inner.notify(); });
      queued.push_back(cx.effects().size());
    });
    queued.push_back(cx.effects().size());
    EXPECT_EQ(delivered, 0);
  });
  EXPECT_THAT(queued, ElementsAre(2u, 2u));
  // Two notifications were queued, but only `a` has an observer, so one call is expected.
  EXPECT_EQ(delivered, 1);
  app().read([&](const AppContext& cx) {
    EXPECT_TRUE(cx.effects().empty());
    EXPECT_EQ(cx.pending_updates(), 0u);
  });
}

// A notification is dropped only if the last queued effect is already the same one. In n, e, n the
// emit sits between the two, so all three stay; in e, n, n, e the second n meets the first at the
// back and three of four remain.
TEST_F(RuntimeTest, ModelNotificationsAreDeduplicatedOnlyAtTheBack) {
  struct Case {
    std::vector<char> steps;  // n: notify, e: emit
    std::size_t effects;
  };
  const Case cases[] = {{{'n', 'n'}, 1}, {{'n', 'e', 'n'}, 3}, {{'e', 'n', 'n', 'e'}, 3}};
  auto counter = add_counter("a");
  for (const auto& c : cases) {
    // Each case runs in its own update: the flush at its end empties the queue, so the next case
    // counts from zero. The size has to be read inside the closure, before that flush.
    app().update([&](AppContext& cx) {
      cx.update_model(counter, [&](Counter&, ModelContext<Counter>& mcx) {
        for (char step : c.steps) {
          if (step == 'n') {
            mcx.notify();
          } else {
            mcx.emit(Counter::Event{});
          }
        }
      });
      EXPECT_EQ(cx.effects().size(), c.effects);
    });
  }
}

// The queue starts as a's event, then a's notification. Delivering the event emits from `b`, and
// that new effect goes to the back, so the notification still comes before b's event.
TEST_F(RuntimeTest, EffectsQueuedDuringTheFlushComeAfterThoseAlreadyQueued) {
  auto a = add_counter("a");
  auto b = add_counter("b");
  std::vector<std::string> order;
  app().update([&](AppContext& cx) {
    cx.subscribe(a.id(), GlobalListener{[&, b](EntityId, const AnyBox*, AppContext& inner) {
                   order.push_back("a event");
                   inner.update_model(
                       b, [](Counter&, ModelContext<Counter>& m) { m.emit(Counter::Event{}); });
                 }});
    cx.subscribe(b.id(), GlobalListener{[&](EntityId, const AnyBox*, AppContext&) {
                   order.push_back("b event");
                 }});
    cx.observe(a.id(), GlobalListener{[&](EntityId, const AnyBox*, AppContext&) {
                 order.push_back("a notified");
               }});
    cx.update_model(a, [](Counter&, ModelContext<Counter>& m) {
      m.emit(Counter::Event{});
      m.notify();
    });
  });
  EXPECT_THAT(order, ElementsAre("a event", "a notified", "b event"));
}

// The first event, delta 1, reaches only the old subscription, which adds the new one while it is
// being called. The second event, delta 2, reaches both, the new one ahead of the old.
TEST_F(RuntimeTest, SubscriptionAddedDuringDeliveryMissesThatEventAndComesFirst) {
  auto emitter = add_counter("emitter");
  auto listener = add_counter("listener");
  std::vector<std::string> calls;
  app().update([&](AppContext& cx) {
    cx.update_model(listener, [&](Counter&, ModelContext<Counter>& mcx) {
      mcx.subscribe_to_model(emitter, [&](Counter&, const ModelHandle<Counter>&,
                                          const Counter::Event& e, ModelContext<Counter>& inner) {
        calls.push_back("old " + std::to_string(e.delta));
        // Subscribing on delta 1 alone keeps the second event from adding a third callback, which
        // would blur the expected order.
        if (e.delta == 1) {
          inner.subscribe_to_model(emitter, [&](Counter&, const ModelHandle<Counter>&,
                                                const Counter::Event& e2, ModelContext<Counter>&) {
            calls.push_back("new " + std::to_string(e2.delta));
          });
        }
      });
    });
  });
  for (int delta : {1, 2}) {
    app().update([&](AppContext& cx) {
      cx.update_model(emitter,
                      [&](Counter&, ModelContext<Counter>& m) { m.emit(Counter::Event{delta}); });
    });
  }
  EXPECT_THAT(calls, ElementsAre("old 1", "new 2", "old 2"));
}

// Subscriptions made outside a delivery run in the order they were made, unlike one added while an
// event is being delivered, which goes ahead of the existing one.
TEST_F(RuntimeTest, TwoSubscriptionsOfOneViewRunInOrder) {
  auto [window, root] = open_window("root");
  auto model = add_counter("m");
  std::vector<int> calls;
  app().update([&](AppContext& cx) {
    cx.update_view(root, [&](TestView&, ViewContext<TestView>& vcx) {
      for (int i : {1, 2}) {
        // `i` is captured by value because the callback runs at the flush, long after the loop
        // variable is gone; `calls` outlives the update and can be a reference.
        vcx.subscribe_to_model(
            model, [&calls, i](TestView&, const ModelHandle<Counter>&, const Counter::Event&,
                               ViewContext<TestView>&) { calls.push_back(i); });
      }
    });
    cx.update_model(model, [](Counter&, ModelContext<Counter>& m) { m.emit(Counter::Event{}); });
  });
  EXPECT_THAT(calls, ElementsAre(1, 2));
}

// The listeners are registered before the effects are queued in the same update, and all delivery
// waits for its end. Each callback gets a handle to its source, so the recorded ids prove which
// entity was heard as well as the order.
TEST_F(RuntimeTest, ViewsHearOtherViewsAndModelNotifications) {
  auto [window, root] = open_window("root");
  auto child = add_child(window, root.id(), "child");
  auto model = add_counter("m");
  std::vector<std::string> heard;
  app().update([&](AppContext& cx) {
    cx.update_view(root, [&](TestView&, ViewContext<TestView>& vcx) {
      vcx.subscribe_to_view(child, [&](TestView& self, const ViewHandle<TestView>& from,
                                       const TestView::Event& e, ViewContext<TestView>&) {
        heard.push_back(self.name_ + " heard " + e.text + " from " + std::to_string(from.id()));
      });
      vcx.observe_model(model,
                        [&](TestView&, const ModelHandle<Counter>& m, ViewContext<TestView>&) {
                          heard.push_back("model " + std::to_string(m.id()) + " changed");
                        });
    });
    cx.update_view(
        child, [](TestView&, ViewContext<TestView>& vcx) { vcx.emit(TestView::Event{"hello"}); });
    cx.update_model(model, [](Counter&, ModelContext<Counter>& m) { m.notify(); });
  });
  EXPECT_THAT(heard, ElementsAre("root heard hello from " + std::to_string(child.id()),
                                 "model " + std::to_string(model.id()) + " changed"));
}

// Children are added from inside the parent's constructor closure and each notifies the model
// there. The observer must not run until the parent itself is stored, so it looks the parent up at
// delivery and records whether it was found.
TEST_F(RuntimeTest, ConstructorEffectsWaitForTheOutermostAdd) {
  auto [window, root] = open_window("root");
  auto model = add_counter("m");
  EntityId parent_id = 0;
  std::vector<bool> parent_present_at_delivery;
  app().update([&](AppContext& cx) {
    cx.observe(model.id(), GlobalListener{[&](EntityId, const AnyBox*, AppContext& inner) {
                 parent_present_at_delivery.push_back(inner.has_view(window, parent_id));
               }});
  });
  auto parent = app().update([&](AppContext& cx) {
    return cx.add_view<TestView>(window, root.id(), [&](ViewContext<TestView>& pcx) {
      // Set before the children exist, since the observer reads this variable when the flush calls
      // it; the id is already assigned although the view is not yet built.
      parent_id = pcx.view_id();
      TestView parent_view("parent", log);
      for (auto name : {"c1", "c2"}) {
        auto child = pcx.add_view<TestView>([&](ViewContext<TestView>& ccx) {
          ccx.app().update_model(model, [](Counter&, ModelContext<Counter>& m) { m.notify(); });
          return TestView(name, log);
        });
        // The parent takes its id before its closure runs, so ids grow from parent to child even
        // though the child is finished first.
        EXPECT_GT(child.id(), pcx.view_id());
        EXPECT_TRUE(parent_present_at_delivery.empty());
        // The parent must keep a handle to each child: the local one ends with this iteration, and
        // a view without handles is released at the flush, which would leave children_of() short
        // of two.
        parent_view.children.push_back(child.into_any());
      }
      return parent_view;
    });
  });
  // Two notifications, one delivery: the observer ran once, after the parent was in place.
  EXPECT_THAT(parent_present_at_delivery, ElementsAre(true));
  app().read([&](const AppContext& cx) {
    ASSERT_NE(cx.children_of(parent.id()), nullptr);
    EXPECT_EQ(cx.children_of(parent.id())->size(), 2u);
  });
}

// Dropping the last strong handle only marks the model for release. Inside the update it can still
// be found by id, but a weak handle no longer upgrades; after the flush the model is gone and its
// destructor has logged.
TEST_F(RuntimeTest, ReleasedEntityStaysUntilTheFlushAndItsWeakHandleIsDead) {
  auto counter = add_counter("a");
  EntityId id = counter.id();
  app().update([&](AppContext& cx) {
    counter = ModelHandle<Counter>();
    EXPECT_TRUE(cx.has_model(id));
    EXPECT_FALSE(cx.upgrade(WeakModelHandle<Counter>(id)).has_value());
  });
  app().read([&](const AppContext& cx) { EXPECT_FALSE(cx.has_model(id)); });
  EXPECT_THAT(*log, ElementsAre("drop model a"));
}

// Two states refuse an upgrade though the view's id is still known: while the view is out for its
// own update, and once its count has reached zero, even if a new strong handle raises the count
// again before the flush.
TEST_F(RuntimeTest, AWeakViewHandleIsNotUpgradedInItsOwnUpdateNorOnceItsLastHandleWent) {
  auto [window, root] = open_window("root");
  auto child = add_child(window, root.id(), "child");
  const WeakViewHandle<TestView> weak(child);
  app().update([&](AppContext& cx) {
    EXPECT_TRUE(cx.upgrade(weak).has_value());
    cx.update_view(child, [&](TestView&, ViewContext<TestView>&) {
      EXPECT_FALSE(cx.upgrade(weak).has_value()) << "upgraded while out for its own update";
    });
    // Fetched before the handle is emptied, because the link rebuilt below has to count on the
    // same counts as the original.
    const auto counts = child.link().counts();
    child = ViewHandle<TestView>();
    // Counted again before the flush releases it: still not revived by a weak handle.
    ViewHandle<TestView> anew(detail::CountedLink(weak.id(), counts, window));
    EXPECT_TRUE(cx.has_view(window, weak.id()));
    EXPECT_FALSE(cx.upgrade(weak).has_value()) << "upgraded while awaiting its release";
  });
}

// Releases happen between effects and not just at the end of the flush. The queue holds the event
// and then the notification; the event's subscriber drops the victim, and its destructor must log
// between the two.
TEST_F(RuntimeTest, ModelDroppedBySubscriberIsReleasedBeforeTheNextEffect) {
  auto emitter = add_counter("emitter");
  // The handle sits behind a shared pointer so that the listener and any copy of it refer to the
  // same single handle. Emptying it through the pointer drops the last one, which a handle
  // captured by value would not allow.
  auto victim = std::make_shared<ModelHandle<Counter>>(add_counter("victim"));
  app().update([&](AppContext& cx) {
    cx.subscribe(emitter.id(), GlobalListener{[&, victim](EntityId, const AnyBox*, AppContext&) {
                   *victim = ModelHandle<Counter>();
                   log->push_back("event");
                 }});
    cx.observe(emitter.id(), GlobalListener{[&](EntityId, const AnyBox*, AppContext&) {
                 log->push_back("notified");
               }});
    cx.update_model(emitter, [](Counter&, ModelContext<Counter>& m) {
      m.emit(Counter::Event{});
      m.notify();
    });
  });
  EXPECT_THAT(*log, ElementsAre("event", "drop model victim", "notified"));
}

// The notification is queued by id, which still works once the last handle is gone. By the time it
// would be delivered the model has been released, so the observer is not called and its
// registration is removed as well.
TEST_F(RuntimeTest, NotifyingAReleasedModelDropsItsObservationsUncalled) {
  auto model = add_counter("m");
  EntityId id = model.id();
  int calls = 0;
  app().update([&](AppContext& cx) {
    cx.observe(id, GlobalListener{[&](EntityId, const AnyBox*, AppContext&) { ++calls; }});
    model = ModelHandle<Counter>();
    cx.notify_model(id);
  });
  EXPECT_EQ(calls, 0);
  app().read([&](const AppContext& cx) { EXPECT_EQ(cx.observation_count(id), 0u); });
}

// The parent is dropped before the model, yet the model's destructor logs first, because one
// release pass takes models before views. The child has its only remaining handle inside the
// parent, so it becomes releasable when the parent is destroyed and follows one pass later.
TEST_F(RuntimeTest, ModelsOfAPassAreReleasedBeforeViewsAndCascadesFollow) {
  auto [window, root] = open_window("root");
  auto parent = add_child(window, root.id(), "parent");
  auto child = add_child(window, parent.id(), "child");
  auto model = add_counter("owned");
  EntityId parent_id = parent.id(), child_id = child.id();
  app().update([&](AppContext& cx) {
    cx.update_view(parent, [&](TestView& v, ViewContext<TestView>&) {
      v.children.push_back(child.into_any());
    });
    // Leaves the handle stored in the parent as the last one; while this local one lived, the
    // child would outlast its parent.
    child = ViewHandle<TestView>();
    // The view and the model are dropped in the same pass; the child only when the
    // parent's destruction lets go of its handle, in the next pass.
    parent = ViewHandle<TestView>();
    model = ModelHandle<Counter>();
  });
  // "root focus" comes from opening the window, as the log is not cleared in this test.
  EXPECT_THAT(*log,
              ElementsAre("root focus", "drop model owned", "drop view parent", "drop view child"));
  app().read([&](const AppContext& cx) {
    const auto* record = cx.invalidation(window);
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->removed.contains(parent_id));
    EXPECT_TRUE(record->removed.contains(child_id));
    EXPECT_EQ(cx.parent_of(child_id), std::nullopt);
    // Once the last child is removed the root has no child list at all, so the lookup gives null
    // and not an empty list.
    EXPECT_EQ(cx.children_of(root.id()), nullptr);
  });
}

// The child is focused and the log emptied first, so that only the entries caused by the release
// remain.
TEST_F(RuntimeTest, ReleasingTheFocusedViewFocusesTheRoot) {
  auto [window, root] = open_window("root");
  auto child = add_child(window, root.id(), "child");
  app().update([&](AppContext& cx) { cx.focus_view(window, child.id()); });
  log->clear();
  child = ViewHandle<TestView>();
  // The handle was dropped outside any update; this empty one exists for its flush, which carries
  // out the release.
  app().update([](AppContext&) {});
  app().read([&](const AppContext& cx) { EXPECT_EQ(cx.focused_view(window), root.id()); });
  // The released view is still in its window when focus moves, so it hears the blur.
  EXPECT_THAT(*log,
              ElementsAre("child blur", "root blur from child", "root focus", "drop view child"));
}

// The handle outlives the loop and the application it was counted in. Emptying it must not reach
// into either, so the test's only check is that the assignment returns.
TEST_F(RuntimeTest, HandleDroppedAfterTheApplicationIsGoneCountsNothing) {
  auto counter = add_counter("a");
  loop->shut_down();
  loop.reset();
  counter = ModelHandle<Counter>();
  SUCCEED();
}

// Registering a second value of the same type takes the place of the first, for lookup by type and
// by handle alike. The first is destroyed by the end of the update, while the second is still
// held, so only one drop is logged.
TEST_F(RuntimeTest, SingletonsAreFoundByTypeAndReplaced) {
  app().update([&](AppContext& cx) {
    cx.register_singleton(Counter("first", log));
    EXPECT_EQ(cx.singleton<Counter>().name, "first");
    cx.register_singleton(Counter("second", log));
    EXPECT_EQ(cx.singleton<Counter>().name, "second");
    auto handle = cx.singleton_handle<Counter>();
    EXPECT_EQ(cx.read_model(handle).name, "second");
  });
  EXPECT_THAT(*log, ElementsAre("drop model first"));
}

// Used only to provoke the lookup failure. It lies in an unnamed namespace, so its printed name
// contains {anonymous}, whose braces the death test's pattern has to escape.
struct NeverRegistered {};
// A type known by another name than its C++ path.
struct NamedNeverRegistered {
  // A type with this member is reported under the given text in place of its C++ name.
  static constexpr std::string_view kTypeName = "kelmora::auth::manager::AuthManager";
};

// Each misuse ends the process, so each runs as a death test: the statement dies in a child
// process and the counter and window here stay usable for the next one.
TEST_F(RuntimeTest, FatalMisuseStopsWithItsMessage) {
  // The threadsafe style runs the test binary again for each death test in place of a bare fork,
  // which matters in a process that has other threads running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto counter = add_counter("a");
  auto [window, root] = open_window("root");
  EXPECT_DEATH(app().update([&](AppContext& cx) {
    // The outer call has the counter out for its update, so the inner call on the same counter
    // cannot get it. The view case below is the same with the root.
    cx.update_model(counter, [&](Counter&, ModelContext<Counter>&) {
      cx.update_model(counter, [](Counter&, ModelContext<Counter>&) {});
    });
  }),
               "Circular model update");
  EXPECT_DEATH(app().update([&](AppContext& cx) {
    cx.update_view(root, [&](TestView&, ViewContext<TestView>&) {
      cx.update_view(root, [](TestView&, ViewContext<TestView>&) {});
    });
  }),
               "Circular view update");
  // Nesting is allowed through the context, as other tests do; going through the application again
  // asks for a second borrow while the first is active.
  EXPECT_DEATH(app().update([&](AppContext&) { app().update([](AppContext&) {}); }),
               "already borrowed");
  EXPECT_DEATH(app().update([&](AppContext& cx) { cx.singleton<NeverRegistered>(); }),
               "Cannot get singleton model of type "
               "pembraui_core::core::testing::\\{anonymous\\}::NeverRegistered that was never "
               "registered");
  EXPECT_DEATH(app().update([&](AppContext& cx) { cx.singleton_handle<NamedNeverRegistered>(); }),
               "Cannot get singleton model of type kelmora::auth::manager::AuthManager that was "
               "never registered");
  // A plain read is refused as well while the model is out for its own update, but with a text of
  // its own that names the model's type.
  EXPECT_DEATH(app().update([&](AppContext& cx) {
    cx.update_model(counter, [&](Counter&, ModelContext<Counter>&) { cx.read_model(counter); });
  }),
               "circular model reference for model type pembraui_core::core::testing::Counter");
}

// A view reads nothing of itself while its own update runs; other views of its window
// stay readable then.
TEST_F(RuntimeTest, AViewReadInsideItsOwnUpdateStops) {
  // The failing read is run in a child process started anew, so the successful read before it is
  // repeated there as setup.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto [window, root] = open_window("root");
  auto child = add_child(window, root.id(), "child");
  app().update([&](AppContext& cx) {
    cx.update_view(root, [&](TestView&, ViewContext<TestView>&) {
      // The child belongs to the same window as the root, whose update is running, and must still
      // be found.
      const TestView* read = cx.read_view(child);
      ASSERT_NE(read, nullptr);
      EXPECT_EQ(read->ui_name(), "TestView");
    });
  });
  EXPECT_DEATH(app().update([&](AppContext& cx) {
    cx.update_view(root, [&](TestView&, ViewContext<TestView>&) { cx.read_view(root); });
  }),
               "circular view reference for view type .*TestView");
}

// A handle whose type is not the stored model's: the update and the read each stop with
// their own text.
TEST_F(RuntimeTest, AModelOfAnotherTypeStopsItsUpdateAndItsRead) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Other {};
  auto counter = add_counter("a");
  // Built from the counter's own link, so it names an existing entity and counts for it, but
  // claims the wrong type. The failure therefore comes from the type check and not from a missing
  // model.
  const ModelHandle<Other> mistyped(counter.link());
  // The two messages differ in wording and in the case of the first letter, so each pattern
  // matches only its own path.
  EXPECT_DEATH(app().update([&](AppContext& cx) {
    cx.update_model(mistyped, [](Other&, ModelContext<Other>&) {});
  }),
               "Downcast is type safe");
  EXPECT_DEATH(app().update([&](AppContext& cx) { cx.read_model(mistyped); }),
               "downcast should be type safe");
}

// The effects of an update whose closure closed the view's own window are delivered
// while the view still exists; the view goes after them.
TEST_F(RuntimeTest, AViewWhoseUpdateClosedItsWindowIsDroppedAfterTheFlush) {
  // The window is torn down while one of its views is out for an update that has also queued a
  // notification. Both traces land in one log, and the observer's entry must come before the
  // view's destructor.
  auto [window, root] = open_window("root");
  auto child = add_child(window, root.id(), "child");
  auto counter = add_counter("a");
  app().update([&](AppContext& cx) {
    cx.observe(counter.id(), GlobalListener{[&](EntityId, const AnyBox*, AppContext&) {
                 log->push_back("flushed");
               }});
  });
  root = ViewHandle<TestView>();
  log->clear();
  // The view's update is the outermost one: its flush delivers the queue.
  app().borrow_mut([&](AppContext& cx) {
    // `child` still has its handle when the log is read, so the drop can only come from the window
    // being torn down.
    cx.update_view(child, [&](TestView&, ViewContext<TestView>&) {
      cx.update_model(counter, [](Counter&, ModelContext<Counter>& mcx) { mcx.notify(); });
      AppCallbacks callbacks;
      cx.tear_down_window(window, callbacks);
    });
  });
  auto flushed = std::find(log->begin(), log->end(), "flushed");
  auto dropped = std::find(log->begin(), log->end(), "drop view child");
  ASSERT_NE(flushed, log->end());
  ASSERT_NE(dropped, log->end());
  // Comparing positions, and not the whole log, leaves room for other entries such as focus
  // changes.
  EXPECT_LT(flushed, dropped) << ::testing::PrintToString(*log);
}

// Both requests reach the platform with their exit code, but the second error does not replace the
// first. Taking the error also clears it, so a second take finds none.
TEST_F(RuntimeTest, RequestQuitKeepsTheFirstError) {
  app().update([&](AppContext& cx) {
    cx.request_quit(0, kelmora_common::Error("first"));
    cx.request_quit(0, kelmora_common::Error("second"));
    EXPECT_EQ(cx.take_termination_error()->message(), "first");
    EXPECT_FALSE(cx.take_termination_error().has_value());
  });
  EXPECT_THAT(loop->platform().terminations, ElementsAre(0, 0));
}

// Creation is tried on a second thread and has to come back as an error value, not a crash.
TEST(AppCreation, OffTheMainThreadFails) {
  kelmora_common::ManualClock clock;
  auto dispatcher = std::make_shared<HeadlessDispatcher>(clock);
  // Starts as a different error, so the message check fails if the thread never stored a result.
  kelmora_common::Result<std::shared_ptr<App>> created =
      std::unexpected(kelmora_common::Error("unset"));
  std::thread other([&] {
    created = App::create(AppParts{.platform = std::make_unique<HeadlessPlatform>(dispatcher),
                                   .windowing = std::make_unique<HeadlessWindowing>(),
                                   .background_workers = 1});
  });
  // The join must come before `created` is read, as it is the only thing that orders the two
  // threads.
  other.join();
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message(), "constructed off of the main thread");
}

// Singletons are found by type, so the fonts and the caches each need a distinct type; their
// content plays no part.
struct FontsStandIn {};
struct CachesStandIn {};

// Every process numbers the framework's singletons alike: fonts, window manager,
// the caches, fallback fonts, and the application's first model right after them.
TEST(AppCreation, FrameworkSingletonsTakeConsecutiveIdsInTheirOrder) {
  kelmora_common::ManualClock clock;
  auto dispatcher = std::make_shared<HeadlessDispatcher>(clock);
  auto created = App::create(
      AppParts{.platform = std::make_unique<HeadlessPlatform>(dispatcher),
               .windowing = std::make_unique<HeadlessWindowing>(),
               .background_workers = 1,
               .framework_models = {
                   .fonts = [](AppContext& cx) { cx.register_singleton(FontsStandIn{}); },
                   .caches = [](AppContext& cx) { cx.register_singleton(CachesStandIn{}); }}});
  ASSERT_TRUE(created) << created.error().message();
  (*created)->update([](AppContext& cx) {
    // The other ids are checked relative to this one, so the test does not depend on the number
    // the first entity gets.
    const EntityId fonts = cx.singleton_handle<FontsStandIn>().id();
    EXPECT_EQ(cx.singleton_handle<WindowManager>().id(), fonts + 1);
    EXPECT_EQ(cx.singleton_handle<CachesStandIn>().id(), fonts + 2);
    EXPECT_EQ(cx.singleton_handle<FallbackFontModel>().id(), fonts + 3);
    // An ordinary model, not a singleton, though it reuses the type; it takes the next free id,
    // four after the fonts.
    EXPECT_EQ(cx.add_model<CachesStandIn>([](ModelContext<CachesStandIn>&) {
                  return CachesStandIn{};
                }).id(),
              fonts + 4);
  });
}

}  // namespace
}  // namespace pembraui_core::core::testing
