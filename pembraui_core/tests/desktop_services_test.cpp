// The desktop services and window operations of the platform interfaces, reached from
// the application context as views reach them, on the headless platform's recording
// implementation.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support.hpp"

namespace pembraui_core::core::testing {
namespace {

using ::testing::ElementsAre;

// Fixture that adds one open window to the application RuntimeTest provides. The tests act through
// in_update, where they get the AppContext that views get, and then read what the headless
// platform and windowing recorded through platform() and windowing().
class DesktopServicesTest : public RuntimeTest {
 protected:
  // The base set-up has to come first, since open_window needs its application. The table test
  // below calls this again after a TearDown, so it must stay repeatable: window and root are
  // overwritten with the new ones on each call.
  void SetUp() override {
    RuntimeTest::SetUp();
    std::tie(window, root) = open_window("root");
  }
  // Both accessors go through loop on each call, so they follow a rebuilt application. Neither may
  // be used once loop has been reset.
  HeadlessPlatform& platform() { return loop->platform(); }
  HeadlessWindowing& windowing() { return loop->windowing(); }
  // One update, as an action handler would run it.
  void in_update(const std::function<void(AppContext&)>& f) {
    app().update([&](AppContext& cx) { f(cx); });
  }

  WindowId window;
  ViewHandle<TestView> root;
};

TEST_F(DesktopServicesTest, EachOperationReachesThePlatform) {
  struct Case {
    const char* name;
    std::function<void(AppContext&, WindowId)> call;
    std::function<void(HeadlessLoop&, WindowId)> check;
  };
  // The hotkey case captures this by copy, so its registrations and its removal use equal
  // keystrokes.
  const Keystroke ctrl_k{.ctrl = true, .key = "k"};
  const Case cases[] = {
      {"attention", [](AppContext& cx, WindowId w) { cx.platform().request_user_attention(w); },
       [](HeadlessLoop& t, WindowId w) {
         EXPECT_THAT(t.platform().attention_requests, ElementsAre(w));
       }},
      {"clipboard and its alternate are two selections",
       [](AppContext& cx, WindowId) {
         cx.clipboard().write({.plain_text = "copied", .html = "<b>copied</b>"});
         cx.platform().clipboard().write_alternate({.plain_text = "selected"});
       },
       [](HeadlessLoop& t, WindowId) {
         auto& clipboard = t.platform().clipboard();
         // The main selection still holds both its forms after the later write_alternate, so
         // neither write touched the other's content.
         EXPECT_EQ(clipboard.read(),
                   (ClipboardContent{.plain_text = "copied", .html = "<b>copied</b>"}));
         EXPECT_EQ(clipboard.read_alternate().plain_text, "selected");
       }},
      {"containing folder of a file, of a folder, of a bare name",
       [](AppContext& cx, WindowId) {
         // Three calls leave two records. The missing entry resolves to its parent "/", the root
         // folder opens as itself, and the bare name has no directory part, so nothing is opened
         // for it.
         cx.platform().open_containing_folder("/no-such-entry-here");
         cx.platform().open_containing_folder("/");
         cx.platform().open_containing_folder("bare-name");
       },
       [](HeadlessLoop& t, WindowId) {
         EXPECT_THAT(t.platform().opened_paths, ElementsAre("/", "/"));
       }},
      {"a hotkey registered twice is held once, and goes again",
       [ctrl_k](AppContext& cx, WindowId) {
         // Registering a held keystroke again succeeds but is not counted: the single unregister
         // below removes it completely, leaving just alt-f2. An ASSERT that fails here leaves only
         // this lambda, so the case's check still runs.
         ASSERT_TRUE(cx.platform().register_global_hotkey(ctrl_k));
         ASSERT_TRUE(cx.platform().register_global_hotkey(ctrl_k));
         ASSERT_TRUE(cx.platform().register_global_hotkey({.alt = true, .key = "f2"}));
         cx.platform().unregister_global_hotkey(ctrl_k);
       },
       [](HeadlessLoop& t, WindowId) {
         EXPECT_EQ(t.platform().hotkeys, (std::vector<Keystroke>{{.alt = true, .key = "f2"}}));
       }},
      {"a hidden window leaves the order; activating the app brings it back in front",
       [](AppContext& cx, WindowId w) {
         auto& windowing = cx.window_manager().windowing();
         windowing.hide_window(w);
         EXPECT_TRUE(windowing.ordered_window_ids().empty());
         // The returned id names the window brought forward. It is the hidden one, so activating
         // the app also undoes the hide.
         EXPECT_EQ(windowing.activate_app(w), w);
       },
       [](HeadlessLoop& t, WindowId w) {
         EXPECT_THAT(t.windowing().ordered_window_ids(), ElementsAre(w));
         EXPECT_EQ(t.windowing().key_window(), w);
       }},
      {"backdrop and input-method cursor",
       [](AppContext& cx, WindowId) {
         cx.window_manager().windowing().set_background_blur(true);
         cx.window_manager().windowing().post_cursor_position_updated();
       },
       [](HeadlessLoop& t, WindowId) {
         EXPECT_TRUE(t.windowing().background_blur());
         EXPECT_EQ(t.windowing().cursor_position_updates(), 1);
       }},
      {"bounds and title-bar strip of a window",
       [](AppContext& cx, WindowId w) {
         // The second pair is a size, not a far corner. The check expects 800 by 600 at origin
         // (10, 20); read as a corner it would give 790 by 580.
         cx.window_manager().windowing().set_window_bounds(w, {{10, 20}, {800, 600}});
         cx.window_manager().platform_window(w)->set_title_bar_height(38);
       },
       [](HeadlessLoop& t, WindowId w) {
         auto shown = t.windowing().window(w);
         EXPECT_EQ(shown->origin(), (Vector2F{10, 20}));
         EXPECT_EQ(shown->size(), (Vector2F{800, 600}));
         EXPECT_EQ(shown->title_bar_height(), 38.0f);
         // Opened without the system's title bar, as every window is by default.
         EXPECT_FALSE(shown->is_decorated());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case on a fresh application, so one's records do not show in the next.
    TearDown();
    // The framework has already run SetUp before this body and runs TearDown after it. Tearing
    // down first and then setting up keeps the calls paired, with one application alive at a time.
    SetUp();
    // window is read here, after SetUp, so the case gets the new window's id. The check runs after
    // the update has returned and without draining the loop, so these operations must be recorded
    // by then.
    in_update([&](AppContext& cx) { c.call(cx, window); });
    c.check(*loop, window);
  }
}

TEST_F(DesktopServicesTest, DisplaysAnswerForThePrimaryAndRefuseOthers) {
  windowing().set_display({{0, 0}, {2560, 1440}});
  in_update([](AppContext& cx) {
    const auto& windowing = cx.window_manager().windowing();
    EXPECT_EQ(windowing.display_count(), 1u);
    EXPECT_EQ(windowing.active_display_bounds(), (RectF{{0, 0}, {2560, 1440}}));
    // No index means the primary display. Indices count from zero, so with one display index 1 is
    // already out of range and comes back as an error value naming the index asked for.
    auto primary = windowing.display_bounds(std::nullopt);
    ASSERT_TRUE(primary) << primary.error().message();
    EXPECT_EQ(*primary, (RectF{{0, 0}, {2560, 1440}}));
    auto second = windowing.display_bounds(1);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "Could not find monitor handle for 1");
  });
}

// The application is active while one of its windows has the focus. Its X11 windows
// run under a Wayland compositor only when one is named; there is no instance name,
// and windows are placed where they ask.
TEST_F(DesktopServicesTest, TheWindowingTellsFocusDisplayServerAndPlacement) {
  in_update([&](AppContext& cx) {
    auto& windowing = cx.window_manager().windowing();
    EXPECT_TRUE(windowing.is_app_active());
    windowing.hide_window(window);
    EXPECT_FALSE(windowing.is_app_active());
    // Activating a hidden window gives it the focus again, so no separate call to show it is
    // needed.
    windowing.activate_window(window);
    EXPECT_TRUE(windowing.is_app_active());
    EXPECT_EQ(windowing.platform_identity(), std::nullopt);
    EXPECT_FALSE(windowing.system_places_windows());
  });
  struct Case {
    // Null stands for an unset variable, which is a different input from an empty one; both must
    // give plain X11.
    const char* wayland_display;
    DisplayServer want;
  };
  const Case cases[] = {{nullptr, DisplayServer::X11},
                        {"", DisplayServer::X11},
                        {"wayland-0", DisplayServer::X11UnderWayland}};
  for (const auto& c : cases) {
    if (c.wayland_display) {
      // The last argument makes setenv replace an existing value. With 0, the empty string from
      // the second case would survive into the third, which would then see X11.
      setenv("WAYLAND_DISPLAY", c.wayland_display, 1);
    } else {
      unsetenv("WAYLAND_DISPLAY");
    }
    // The application is not rebuilt between cases, so the backend has to be worked out from the
    // environment at the time of the call, not kept from start-up.
    in_update([&](AppContext& cx) {
      EXPECT_EQ(cx.window_manager().windowing().display_backend(), c.want)
          << (c.wayland_display ? c.wayland_display : "unset");
    });
  }
  // The environment belongs to the whole process, so the last case's value would otherwise reach
  // later tests.
  unsetenv("WAYLAND_DISPLAY");
}

TEST_F(DesktopServicesTest, PickerAnswersArriveLaterOnTheMainThreadAndACancelIsEmpty) {
  // One answer is queued for each kind of picker but each is opened twice. The second opening
  // finds no answer left, which plays the part of the user cancelling.
  platform().file_picker_answers.push_back(std::vector<std::string>{"/a.png", "/b.md"});
  platform().save_picker_answers.push_back("/out/notes.md");
  // The outer vectors gain one element per callback, so a cancel that was reported differs from a
  // callback that never ran.
  std::vector<std::vector<std::string>> picked;
  std::vector<std::optional<std::string>> saved;
  in_update([&](AppContext& cx) {
    for (int i = 0; i < 2; ++i) {
      cx.platform().open_file_picker(
          {.file_types = {FileType::Image}, .allow_several = true},
          [&](kelmora_common::Result<std::vector<std::string>> chosen, AppContext&) {
            // Cancelling the open picker is a success with an empty list, not an error. The save
            // picker reports it as nullopt instead.
            ASSERT_TRUE(chosen) << chosen.error().message();
            picked.push_back(*chosen);
          });
      cx.platform().open_save_file_picker(
          {.folder = "/out", .file_name = "notes.md"},
          [&](std::optional<std::string> chosen, AppContext&) { saved.push_back(chosen); });
    }
  });
  // The dialogs return at once; nothing is answered inside the update that opened them.
  EXPECT_TRUE(picked.empty());
  EXPECT_TRUE(saved.empty());
  // The callbacks run here. They hold references to picked and saved, which is why the loop is
  // drained while those locals still exist.
  loop->run_until_idle();
  EXPECT_EQ(picked, (std::vector<std::vector<std::string>>{{"/a.png", "/b.md"}, {}}));
  EXPECT_EQ(saved, (std::vector<std::optional<std::string>>{"/out/notes.md", std::nullopt}));
  // Options are recorded for each opening, the cancelled one included.
  EXPECT_EQ(platform().file_pickers.size(), 2u);
  EXPECT_EQ(platform().file_pickers[0].file_types, std::vector<FileType>{FileType::Image});
  EXPECT_EQ(platform().save_pickers[0], (SavePickerOptions{"/out", "notes.md"}));
}

TEST_F(DesktopServicesTest, AnUnshownNotificationReachesItsErrorCallbackOnly) {
  std::vector<std::string> errors;
  std::vector<std::string> permissions;
  auto notify = [&] {
    in_update([&](AppContext& cx) {
      cx.platform().send_notification(
          window, {{"Build finished", "cargo build: exit 0"},
                   [&](std::string error, AppContext&) { errors.push_back(std::move(error)); }});
      // This callback answers on both success and failure, unlike the notification's, which is
      // called only with an error.
      cx.platform().request_notification_permissions(
          [&](kelmora_common::Result<void> granted, AppContext&) {
            permissions.push_back(granted ? "granted" : granted.error().message());
          });
    });
    loop->run_until_idle();
  };
  notify();
  ASSERT_EQ(platform().notifications.size(), 1u);
  EXPECT_EQ(platform().notifications[0].first, window);
  EXPECT_EQ(platform().notifications[0].second.body, "cargo build: exit 0");
  EXPECT_TRUE(errors.empty());

  // The same text fails both requests of the next round, so it appears once in errors and once in
  // permissions.
  platform().notification_failure = "no notification service on the session bus";
  notify();
  // The count stays at 1 because a notification that failed is not recorded as shown.
  EXPECT_EQ(platform().notifications.size(), 1u);
  EXPECT_THAT(errors, ElementsAre("no notification service on the session bus"));
  EXPECT_THAT(permissions, ElementsAre("granted", "no notification service on the session bus"));
}

TEST_F(DesktopServicesTest, ACallbackPendingWhenTheLoopEndsIsDroppedUncalled) {
  // The pointer's value is irrelevant; its use count tells whether a copy of the callback still
  // exists.
  auto alive = std::make_shared<int>(0);
  bool called = false;
  in_update([&](AppContext& cx) {
    cx.platform().open_file_picker({}, [&called, alive](auto, AppContext&) { called = true; });
  });
  // Greater than 1, not exactly 2, because the test does not depend on how many copies of the
  // callback are held while it waits.
  EXPECT_GT(alive.use_count(), 1);
  // The loop is not drained first, so the picker's answer is still pending when it shuts down.
  loop->shut_down();
  loop.reset();
  EXPECT_FALSE(called);
  // A count back at 1 shows the callback was destroyed along with what it captured, which called
  // staying false would not prove by itself.
  EXPECT_EQ(alive.use_count(), 1);
}

}  // namespace
}  // namespace pembraui_core::core::testing
