// Real windows on a private X server: opening, resizing and closing through the
// framework, input sent with xdotool, wake-ups from other threads and clipboard text
// while the loop is busy elsewhere.

#include <SDL.h>
#include <dbus/dbus.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kelmora_common/clock.hpp"
#include "kelmora_common/process.hpp"
#include "kelmora_common/testing/log_capture.hpp"
#include "kelmora_common/thread.hpp"
#include "pembraui/windowing/sdl_platform.hpp"
#include "pembraui_core/core/window_manager.hpp"
#include "private_display.hpp"

namespace pembraui::windowing {
namespace {

using namespace std::chrono_literals;
namespace common = kelmora_common;

// The limit for each wait on the loop or on another process. Waits end as soon as their condition
// holds, so a passing test does not spend it.
constexpr auto kPatience = 60s;

// An element that records every event it receives and handles none.
class RecordingElement final : public core::Element {
 public:
  explicit RecordingElement(std::shared_ptr<std::vector<core::Event>> log) : log_(std::move(log)) {}
  bool dispatch_event(const core::Event& event, core::EventContext&, core::AppContext&) override {
    log_->push_back(event);
    // Reporting the event as unhandled matters: the framework then goes on to what follows an
    // unhandled event, such as the typed text after a key press.
    return false;
  }

 private:
  // Shared with the test, which reads the log after elements and windows are gone.
  std::shared_ptr<std::vector<core::Event>> log_;
};

class RecordingView final : public core::View {
 public:
  explicit RecordingView(std::shared_ptr<std::vector<core::Event>> log) : log_(std::move(log)) {}
  std::string_view ui_name() const override { return "RecordingView"; }
  core::ElementBox render(core::ViewContextBase&) override {
    // Every render makes a new element, so the log cannot live in it; all elements append to the
    // one list the view was given.
    return std::make_unique<RecordingElement>(log_);
  }

 private:
  std::shared_ptr<std::vector<core::Event>> log_;
};

class WindowTest : public ::testing::Test {
 protected:
  // The addresses of the bus and the display are looked up when a connection is opened, so both
  // servers have to be there before the loop is created.
  void SetUp() override {
    (void)pembraui::testing::PrivateBus::get();
    // The private bus stands in for the system bus too (logind's sleep signal).
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus, 1);
    }
    if (auto& error = pembraui::testing::PrivateDisplay::get().error())
      GTEST_SKIP() << "no X server: " << *error;
    auto created = SdlEventLoop::create(common::real_clock(), 1);
    if (!created) GTEST_SKIP() << created.error().message();
    loop = std::move(*created);
    core::AppCallbacks callbacks;
    callbacks.on_window_resized = [this](core::AppContext&) { ++resizes; };
    // Visibility is counted inside the hook, because that is the moment in question: by the time
    // the loop has ended nothing shows how the windows stood when the hook ran.
    callbacks.on_will_terminate = [this](core::AppContext&) {
      terminated = true;
      for (const auto& w : loop->windowing().windows()) {
        if (w->is_visible()) ++visible_at_termination;
      }
    };
    callbacks.on_active_window_changed = [this](core::AppContext&) { ++activations; };
    callbacks.on_system_theme_changed = [this](core::AppContext&) { ++theme_changes; };
    callbacks.on_internet_reachability_changed = [this](bool online, core::AppContext&) {
      reachability.push_back(online);
    };
    loop->app().set_callbacks(std::move(callbacks));
  }

  // Adding a window gives an id, but its native window may come only as the loop runs, so this
  // pumps until it exists. A test can then use sdl(id) straight away. If adding fails, the failure
  // is recorded and the default id returned.
  core::WindowId open(core::AddWindowOptions options) {
    core::WindowId id{};
    loop->app().update([&](core::AppContext& cx) {
      auto opened = cx.add_window<RecordingView>(std::move(options),
                                                 [this](auto&) { return RecordingView(events); });
      EXPECT_TRUE(opened) << opened.error().message();
      if (opened) id = opened->first;
    });
    EXPECT_TRUE(loop->run_until([&] { return sdl(id) && sdl(id)->sdl_window(); }, kPatience));
    return id;
  }

  // Runs an outside tool to its end while the loop keeps handling events, so
  // nothing the tool waits for (a focus change, a pointer move) is held up by us.
  bool run_pumping(std::vector<std::string> argv) {
    common::SpawnOptions options;
    options.argv = std::move(argv);
    options.out = common::Stdio::Null;
    options.err = common::Stdio::Null;
    auto child = common::spawn_process(options);
    if (!child) return false;
    std::optional<common::ExitStatus> status;
    // The outcome of the wait is not needed: a tool that is still running at the deadline, or
    // cannot be waited for, leaves status empty, which counts as failure below.
    loop->run_until(
        [&] {
          if (auto done = child->try_wait(); done && *done) status = *done;
          return status.has_value();
        },
        kPatience);
    return status && status->success();
  }

  // Focus through the framework, which the key window then reports.
  bool focus(core::WindowId id) {
    // The window system grants the focus in its own time, and the key window changes only when the
    // loop handles the event, so the request alone is not enough.
    loop->windowing().focus_window(id);
    return loop->run_until([&] { return loop->windowing().key_window() == id; }, kPatience);
  }

  // The pointer is borrowed from the windowing and must not be used once the window has been
  // closed. An unknown or closed id gives null.
  SdlWindow* sdl(core::WindowId id) {
    auto window = loop->windowing().window(id);
    return window.get();
  }

  bool wait_for_events(std::size_t count) {
    return loop->run_until([&] { return events->size() >= count; }, kPatience);
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : *events) out.emplace_back(core::event_name(e));
    return out;
  }

  // Returns copies in the order of arrival, so the result stays valid when a test clears events.
  template <typename T>
  std::vector<T> of_type() const {
    std::vector<T> out;
    for (const auto& e : *events) {
      if (auto* t = std::get_if<T>(&e)) out.push_back(*t);
    }
    return out;
  }

  // Made in SetUp, and still null when the test is skipped before that.
  std::unique_ptr<SdlEventLoop> loop;
  // One list for all windows of a test; an entry does not tell which window it came from.
  std::shared_ptr<std::vector<core::Event>> events = std::make_shared<std::vector<core::Event>>();
  int resizes = 0;
  int activations = 0;
  int theme_changes = 0;
  std::vector<bool> reachability;
  bool terminated = false;
  // Counted by the terminate hook, so it means something only once terminated is true.
  int visible_at_termination = 0;
};

TEST_F(WindowTest, WindowOpensResizesAndClosesThroughTheFramework) {
  core::AddWindowOptions options;
  options.bounds = core::WindowBounds::exact_size({640, 480});
  options.title = "Kelmora test";
  auto id = open(std::move(options));
  auto* window = sdl(id);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->size(), (core::Vector2F{640, 480}));
  EXPECT_STREQ(SDL_GetWindowTitle(window->sdl_window()), "Kelmora test");
  EXPECT_NE(window->x11_window(), 0u);

  loop->app().update([&](core::AppContext& cx) {
    core::update_window_manager(
        cx, [&](core::WindowManager& m, auto&) { m.windowing().set_window_title(id, "Renamed"); });
  });
  EXPECT_STREQ(SDL_GetWindowTitle(window->sdl_window()), "Renamed");

  // Resizes behind the framework's back, as a window manager would, so the new size has to come in
  // as an event. Size and callback are checked only after the loop has handled it.
  SDL_SetWindowSize(window->sdl_window(), 800, 500);
  ASSERT_TRUE(loop->run_until([&] { return resizes > 0; }, kPatience));
  EXPECT_EQ(window->size(), (core::Vector2F{800, 500}));

  loop->app().update([&](core::AppContext& cx) {
    core::update_window_manager(cx, [&](core::WindowManager& m, auto&) { m.close_window(id); });
  });
  // Closing the only window ends the loop. From here on window points to a window that is gone, so
  // the checks below use the id alone.
  ASSERT_TRUE(loop->run_until([&] { return loop->exited(); }, kPatience));
  EXPECT_TRUE(terminated);
  EXPECT_EQ(loop->windowing().window(id), nullptr);
  // The loop has ended: further windows are refused with an error, never a crash.
  loop->app().update([&](core::AppContext& cx) {
    auto opened = cx.add_window<RecordingView>({}, [this](auto&) { return RecordingView(events); });
    EXPECT_FALSE(opened);
  });
}

// The grab, grabbing and copy shapes come from the desktop's X cursor theme (SDL's own set
// has none of them); a name the theme lacks, or no display, leaves the caller to SDL's.
TEST_F(WindowTest, TheHandAndCopyCursorsComeFromTheCursorTheme) {
  core::AddWindowOptions options;
  options.bounds = core::WindowBounds::exact_size({320, 200});
  auto* window = sdl(open(std::move(options)));
  ASSERT_NE(window, nullptr);
  ASSERT_NE(window->x11_display(), nullptr);
  for (const char* name : {"grab", "grabbing", "copy"}) {
    SDL_Cursor* cursor = create_theme_cursor(window->x11_display(), name);
    EXPECT_NE(cursor, nullptr) << name << ": the theme's cursor was not loaded";
    // A loaded cursor belongs to the caller, who frees it like any other SDL cursor.
    if (cursor) SDL_FreeCursor(cursor);
  }
  EXPECT_EQ(create_theme_cursor(window->x11_display(), "no-such-cursor-here"), nullptr);
  EXPECT_EQ(create_theme_cursor(nullptr, "grab"), nullptr);
}

TEST_F(WindowTest, AWindowTooSmallAfterAMonitorChangeGrowsOrSaysWhyNot) {
  auto id = open({});
  auto* window = sdl(id);
  ASSERT_NE(window, nullptr);
  SDL_Window* native = window->sdl_window();
  // The test server has a single monitor, so the change is faked with an SDL event. The update
  // sent after it serves as a marker: events are handled in order, so once the marker has run, the
  // monitor change has been dealt with.
  auto monitor_changed = [&] {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_DISPLAY_CHANGED;
    e.window.windowID = window->native_id();
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    bool handled = false;
    (void)loop->proxy().send(user_event::UpdateUIApp{[&](core::AppContext&) { handled = true; }});
    ASSERT_TRUE(loop->run_until([&] { return handled; }, kPatience));
  };
  // The smallest width is 480: a start of 400 grows to it and 500 is left alone. A maximum of 300
  // makes 480 impossible, so that window keeps its size and a message is logged.
  struct Case {
    int max_width, max_height;  // 0: no maximum
    int start_width, start_height;
    int width, height;
    bool refused;
  } cases[] = {
      {0, 0, 400, 300, 480, 300, false},  // the width grows, the height stays
      {0, 0, 500, 300, 500, 300, false},  // large enough: nothing asked
      // A maximum below the smallest size keeps the window as it is, and says so.
      {300, 150, 300, 150, 300, 150, true},
  };
  // A minimum on the native window would clamp the start sizes below, and no case would begin too
  // small.
  SDL_SetWindowMinimumSize(native, 1, 1);
  for (const auto& c : cases) {
    // A fresh capture for each case, so the message of one is not found by the next.
    kelmora_common::testing::LogCapture log;
    // The maximum is never lifted again, so a case without one has to come before the cases that
    // set it.
    if (c.max_width > 0) SDL_SetWindowMaximumSize(native, c.max_width, c.max_height);
    SDL_SetWindowSize(native, c.start_width, c.start_height);
    // An assertion inside the lambda only leaves the lambda; this carries its failure over to the
    // test.
    ASSERT_NO_FATAL_FAILURE(monitor_changed());
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(native, &width, &height);
    EXPECT_EQ(width, c.width) << c.start_width;
    EXPECT_EQ(height, c.height) << c.start_width;
    EXPECT_EQ(log.contains("unable to correct window size: "), c.refused) << c.start_width;
  }
}

TEST_F(WindowTest, DisplaysAreAnsweredOnceAWindowIsOpen) {
  auto& windowing = loop->windowing();
  EXPECT_EQ(windowing.display_count(), 1u);
  // The monitors are asked for through a window. Without one, the bounds are an error, while the
  // active display falls back to the default rectangle and has no id.
  auto none = windowing.display_bounds(std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "No window handles available");
  EXPECT_EQ(windowing.active_display_bounds(), kDefaultWindowRect);
  EXPECT_FALSE(windowing.active_display_id());

  open({});
  // The private X server has one 1280 x 1024 screen.
  EXPECT_EQ(windowing.display_count(), 1u);
  const core::RectF screen{{0, 0}, {1280, 1024}};
  EXPECT_EQ(windowing.display_bounds(std::nullopt), screen);
  // An index counts the monitors besides the primary. The only monitor is the primary one, so even
  // 0 finds nothing.
  auto other = windowing.display_bounds(0);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "Could not find monitor handle for 0");
  EXPECT_EQ(windowing.active_display_bounds(), screen);
  EXPECT_TRUE(windowing.active_display_id());
}

TEST_F(WindowTest, WindowsAreOrderedActivatedHiddenAndPlaced) {
  auto& windowing = loop->windowing();
  auto a = open({});
  auto b = open({});
  auto c = open({});
  core::AddWindowOptions quiet;
  quiet.style = core::WindowStyle::NotStealFocus;
  auto d = open(std::move(quiet));
  // The newest window comes first. The one opened without stealing focus is not in the order at
  // all.
  EXPECT_EQ(windowing.window_order(), (std::vector<core::WindowId>{c, b, a}));

  windowing.hide_window(c);
  EXPECT_FALSE(sdl(c)->is_visible());
  // A hidden window is left out here until it is shown again.
  EXPECT_EQ(windowing.ordered_window_ids(), (std::vector<core::WindowId>{b, a}));
  windowing.activate_window(a);
  EXPECT_EQ(windowing.window_order().front(), a);

  // Every window comes back; the last one activated ends in front.
  auto front = windowing.activate_app(b);
  EXPECT_EQ(front, b);
  EXPECT_TRUE(sdl(c)->is_visible());
  EXPECT_EQ(windowing.window_order().front(), b);

  windowing.set_background_blur(true);
  // The blur applies to all windows, including the one that is not in the order.
  EXPECT_TRUE(sdl(d)->recorded_attributes().background_blur);

  // The size is cut to whole pixels, not rounded: 800.7 becomes 800.
  windowing.set_window_bounds(a, {{10, 20}, {800.7f, 600.2f}});
  // The X server confirms the new bounds with events, so the size is right only after the loop has
  // handled them.
  ASSERT_TRUE(loop->run_until(
      [&] {
        return sdl(a)->size() == core::Vector2F{800, 600};
      },
      kPatience));
  EXPECT_EQ(sdl(a)->outer_position(), (std::pair{10, 20}));
  windowing.hide_all_windows();
  EXPECT_FALSE(sdl(a)->is_visible());
  EXPECT_FALSE(sdl(b)->is_visible());
  EXPECT_TRUE(windowing.ordered_window_ids().empty());
  EXPECT_FALSE(sdl(a)->supports_transparency()) << "no renderer, no transparency";
}

TEST_F(WindowTest, AttributesOnlyOtherDesktopsHaveAreRecorded) {
  struct Case {
    core::WindowStyle style;
    bool blur;
    std::uint8_t level;
  };
  const Case cases[] = {{core::WindowStyle::Normal, false, 1},
                        {core::WindowStyle::NotStealFocus, true, 0},
                        {core::WindowStyle::Pin, false, 2}};
  for (const auto& c : cases) {
    core::AddWindowOptions options;
    options.style = c.style;
    options.background_blur_texture = c.blur;
    auto* window = sdl(open(std::move(options)));
    ASSERT_NE(window, nullptr);
    // Held by reference on purpose: the wait for the cloak below has to see the value change,
    // which a copy would not show.
    auto& recorded = window->recorded_attributes();
    EXPECT_EQ(recorded.window_level, c.level);
    EXPECT_EQ(recorded.background_blur, c.blur);
    EXPECT_EQ(recorded.rounded_corners, true);
    EXPECT_EQ(recorded.caption_buttons, true);
    // Cloaked until its first frame is drawn.
    ASSERT_TRUE(loop->run_until([&] { return recorded.cloaked == false; }, kPatience));
    // Without a system title bar by default, with the application's strip instead.
    EXPECT_FALSE(window->is_decorated());
    EXPECT_EQ(window->title_bar_height(), kDefaultTitleBarHeight);
    // The size of a window opened without bounds.
    EXPECT_EQ(window->size(), (core::Vector2F{1280, 800}));
  }
}

TEST_F(WindowTest, ReachabilityChangesFromAnotherThreadReachTheApp) {
  auto proxy = loop->proxy();
  auto monitor = common::spawn_thread("reach-test", [&] {
    // send returns an error if there is one, so a false result means that the event was posted.
    EXPECT_FALSE(proxy.send(user_event::InternetDisconnected{}));
    EXPECT_FALSE(proxy.send(user_event::InternetConnected{}));
  });
  // The thread is done before the loop runs, so both events are waiting in the queue by then and
  // have to come out in the order they were sent.
  monitor.join();
  ASSERT_TRUE(loop->run_until([&] { return reachability.size() == 2; }, kPatience));
  EXPECT_EQ(reachability, (std::vector<bool>{false, true}));
}

TEST_F(WindowTest, WorkFromAnotherThreadAndTimersWakeTheLoop) {
  std::atomic<bool> ran_on_main{false};
  std::atomic<bool> timer_fired{false};
  auto& dispatcher = loop->dispatcher();
  auto worker = common::spawn_thread("wake-test", [&] {
    // The work is posted from the worker, so the flag becomes true only if the dispatcher carries
    // it over to the main thread.
    dispatcher.dispatch([&] { ran_on_main = dispatcher.is_main_thread(); });
    // The timer falls due with no event to go with it, so the loop has to wake for it by itself.
    dispatcher.dispatch_at(dispatcher.clock().now() + 30ms, [&] { timer_fired = true; });
  });
  worker.join();
  // The work holds references to locals of this test, so it has to have run before they go out of
  // scope.
  EXPECT_TRUE(loop->run_until([&] { return ran_on_main && timer_fired; }, kPatience));

  // A plain bool is enough here: the update runs on the loop's thread, the same one that checks
  // the condition.
  bool updated = false;
  auto proxy = loop->proxy();
  auto sender = common::spawn_thread("proxy-test", [&] {
    EXPECT_FALSE(proxy.send(user_event::UpdateUIApp{[&](core::AppContext&) { updated = true; }}));
  });
  sender.join();
  EXPECT_TRUE(loop->run_until([&] { return updated; }, kPatience));
}

// The system call a thread is blocked in (-1 while it runs) and how often it has gone to
// sleep so far.
std::pair<long, long> blocked_in_syscall(pid_t tid) {
  long call = -1;
  if (std::FILE* file = std::fopen(fmt::format("/proc/self/task/{}/syscall", tid).c_str(), "r")) {
    // For a thread that is running, the kernel writes a word instead of a number, so nothing is
    // parsed and the call stays at -1.
    if (std::fscanf(file, "%ld", &call) != 1) call = -1;
    std::fclose(file);
  }
  long sleeps = -1;
  std::ifstream status(fmt::format("/proc/self/task/{}/status", tid));
  for (std::string line; std::getline(status, line);) {
    // The prefix with its colon is 24 characters long, and stol skips the blank after it. Matching
    // at the start of the line keeps out the similar line for nonvoluntary switches.
    if (line.starts_with("voluntary_ctxt_switches:")) sleeps = std::stol(line.substr(24));
  }
  return {call, sleeps};
}

// With nothing due, the loop waits without a time limit, so only a wake ends the wait: work
// posted from another thread then has to get through on its own. Should it not, the thread
// interrupts the wait with a signal after the deadline and the test fails with that.
TEST_F(WindowTest, WorkFromAnotherThreadEndsAWaitWithoutTimeLimit) {
  open(core::AddWindowOptions{});
  struct sigaction quiet {
  }, saved{};
  // The handler does nothing but has to exist: without one, SIGUSR2 would end the process. With
  // it, the signal merely interrupts the blocking call.
  quiet.sa_handler = [](int) {};
  ASSERT_EQ(::sigaction(SIGUSR2, &quiet, &saved), 0);
  // Two names for the same thread: /proc wants the kernel's id, pthread_kill the library's. Both
  // are taken here, on the thread that will run the loop.
  const pid_t main_tid = ::gettid();
  const pthread_t main_thread = ::pthread_self();
  std::atomic<bool> ran{false};
  std::atomic<bool> interrupted{false};
  std::atomic<long> waited_in{-1};
  auto& dispatcher = loop->dispatcher();
  auto proxy = loop->proxy();
  auto worker = common::spawn_thread("wait-test", [&] {
    // Once the loop sleeps in a wait (poll, ppoll, select or pselect) and stays asleep
    // there while its thread is looked at a thousand times: it has nothing left to do.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    std::pair<long, long> last{-1, -1};
    for (int quiet = 0; quiet < 1000 && std::chrono::steady_clock::now() < deadline;) {
      const auto now = blocked_in_syscall(main_tid);
      // The x86-64 numbers of the four calls named above, in the same order.
      const bool waiting =
          now.first == 7 || now.first == 271 || now.first == 23 || now.first == 270;
      // Being in the same call is not enough, since the loop could have woken and gone back to
      // sleep between two looks. A grown sleep count starts over: after (7, 120) twice quiet is 1,
      // and (7, 121) puts it back to 0.
      quiet = waiting && now == last ? quiet + 1 : 0;
      last = now;
      std::this_thread::yield();
    }
    // Stays -1 if the last look before the deadline found the thread running; the test then fails
    // for never having seen the wait.
    waited_in = last.first;
    // The wake under test. The work also asks for termination, because nothing else would make
    // run() below return.
    dispatcher.dispatch([&] {
      ran = true;
      (void)proxy.send(user_event::Terminate{TerminationMode::ForceTerminate});
    });
    // Allows a second stretch of patience beyond the first deadline, so a slow start of the loop
    // does not use up the time meant for the wake.
    while (!ran && std::chrono::steady_clock::now() < deadline + kPatience) {
      std::this_thread::yield();
    }
    if (!ran) {
      // Set before the signal goes out, so the test knows why the wait ended. The signal gives the
      // loop a chance to find the work, so that a lost wake shows up as a failure rather than a
      // hang.
      interrupted = true;
      ::pthread_kill(main_thread, SIGUSR2);
    }
  });
  loop->run();
  // The worker uses locals of this test by reference, so it has to be finished before they go, and
  // before the old signal handler is put back.
  worker.join();
  ::sigaction(SIGUSR2, &saved, nullptr);
  EXPECT_NE(waited_in.load(), -1) << "the loop never went quiet in its wait";
  EXPECT_TRUE(ran);
  EXPECT_FALSE(interrupted) << "the work waited for a signal to end the wait";
}

TEST_F(WindowTest, AForcedTerminationHidesTheOpenWindowsBeforeTheTerminateHook) {
  auto options = [] {
    core::AddWindowOptions o;
    o.bounds = core::WindowBounds::exact_size({320, 200});
    return o;
  };
  const auto first = open(options());
  const auto second = open(options());
  ASSERT_TRUE(sdl(first) && sdl(first)->is_visible());
  ASSERT_TRUE(sdl(second) && sdl(second)->is_visible());
  ASSERT_FALSE(loop->proxy().send(user_event::Terminate{TerminationMode::ForceTerminate}));
  ASSERT_TRUE(loop->run_until([&] { return loop->exited(); }, kPatience));
  EXPECT_TRUE(terminated);
  // With both windows seen visible above, a zero here means that they were hidden before the hook
  // and not that they were never shown.
  EXPECT_EQ(visible_at_termination, 0) << "windows still showing when the terminate hook ran";
}

TEST_F(WindowTest, RealKeyAndMouseInputArrivesAsFrameworkEvents) {
  core::AddWindowOptions options;
  options.bounds = core::WindowBounds::exact_position({{0, 0}, {400, 300}});
  auto id = open(std::move(options));
  auto xid = std::to_string(sdl(id)->x11_window());
  // xdotool types into whichever window has the focus, so the keys would go astray without this.
  ASSERT_TRUE(focus(id));

  ASSERT_TRUE(run_pumping({"xdotool", "key", "--delay", "20", "a", "shift+b", "ctrl+c", "Return"}));
  ASSERT_TRUE(loop->run_until([&] { return of_type<core::KeyDown>().size() >= 4; }, kPatience));
  auto keys = of_type<core::KeyDown>();
  // The presses of shift and control are not among these: they arrive as modifier changes, checked
  // below.
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[0].keystroke.key, "a");
  // With shift the key is reported as the capital letter and the modifier is set as well; with
  // control it stays in lower case.
  EXPECT_EQ(keys[1].keystroke.key, "B");
  EXPECT_TRUE(keys[1].keystroke.shift);
  EXPECT_EQ(keys[2].keystroke.key, "c");
  EXPECT_TRUE(keys[2].keystroke.ctrl);
  EXPECT_EQ(keys[3].keystroke.key, "enter");
  // Unhandled keys that type text follow with the text; control+c and enter type none.
  std::vector<std::string> typed;
  for (const auto& t : of_type<core::TypedCharacters>()) typed.push_back(t.chars);
  EXPECT_EQ(typed, (std::vector<std::string>{"a", "B"}));
  auto shifts = of_type<core::ModifierKeyChanged>();
  ASSERT_FALSE(shifts.empty());
  EXPECT_EQ(shifts.front().key_code, core::KeyCode::ShiftLeft);

  // The counts below are for the mouse alone.
  events->clear();
  // With --sync xdotool returns only after the pointer has moved, so the clicks that follow land
  // at 50, 60.
  ASSERT_TRUE(run_pumping({"xdotool", "mousemove", "--window", xid, "--sync", "50", "60"}));
  ASSERT_TRUE(run_pumping({"xdotool", "click", "--repeat", "2", "--delay", "50", "1"}));
  // X reports the wheel as buttons, and 4 is one notch up. It is sent last, so once the scroll has
  // arrived the clicks before it have too.
  ASSERT_TRUE(run_pumping({"xdotool", "click", "4"}));
  ASSERT_TRUE(loop->run_until([&] { return !of_type<core::ScrollWheel>().empty(); }, kPatience));
  auto downs = of_type<core::LeftMouseDown>();
  ASSERT_EQ(downs.size(), 2u);
  EXPECT_EQ(downs[0].click_count, 1u);
  // The second press came about 50 ms after the first in the same place, so it counts as a double
  // click.
  EXPECT_EQ(downs[1].click_count, 2u);
  EXPECT_EQ(downs[1].position, (core::Vector2F{50, 60}));
  EXPECT_EQ(of_type<core::LeftMouseUp>().size(), 2u);
  auto wheel = of_type<core::ScrollWheel>().front();
  EXPECT_EQ(wheel.delta, (core::Vector2F{0, 1}));
  EXPECT_FALSE(wheel.precise);

  // On the resize border a press starts the window system's sizing loop instead of
  // reaching the views.
  events->clear();
  // One pixel from the left and halfway down is inside the west border but clear of the corners.
  // The edge has to be known before the button goes down, hence the wait.
  ASSERT_TRUE(run_pumping({"xdotool", "mousemove", "--window", xid, "--sync", "1", "150"}));
  ASSERT_TRUE(
      loop->run_until([&] { return sdl(id)->resize_edge() == ResizeEdge::West; }, kPatience));
  ASSERT_TRUE(run_pumping({"xdotool", "click", "1"}));
  // Away from the border the edge is cleared, which also shows that the loop has got past the
  // click.
  ASSERT_TRUE(run_pumping({"xdotool", "mousemove", "--window", xid, "--sync", "200", "150"}));
  ASSERT_TRUE(loop->run_until([&] { return !sdl(id)->resize_edge().has_value(); }, kPatience));
  EXPECT_TRUE(of_type<core::LeftMouseDown>().empty());
}

TEST_F(WindowTest, AFlickKeepsScrollingAfterTheLiftAndATapIsAClick) {
  core::AddWindowOptions options;
  options.bounds = core::WindowBounds::exact_position({{0, 0}, {480, 300}});
  auto id = open(std::move(options));
  auto* window = sdl(id);
  // SDL gives finger positions as fractions of the window, so pixels are divided by the 480 x 300
  // set above; 200, 160 becomes about 0.417, 0.533.
  auto finger = [&](Uint32 type, float x, float y) {
    SDL_Event e{};
    e.type = type;
    e.tfinger.windowID = window->native_id();
    e.tfinger.fingerId = 1;
    e.tfinger.x = x / 480;
    e.tfinger.y = y / 300;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
  };
  // A fast flick: the wheel keeps turning after the finger lifts.
  finger(SDL_FINGERDOWN, 200, 60);
  finger(SDL_FINGERMOTION, 200, 160);
  finger(SDL_FINGERUP, 200, 160);
  // The single motion accounts for one wheel event, so the others can only come from the momentum
  // after the lift.
  ASSERT_TRUE(loop->run_until([&] { return of_type<core::ScrollWheel>().size() >= 4; }, kPatience))
      << ::testing::PrintToString(names());
  auto wheels = of_type<core::ScrollWheel>();
  // The finger went from 60 to 160, so the content moves by the same 100 pixels. The tolerance is
  // for the way through fractions and back.
  EXPECT_NEAR(wheels[0].delta.y, 100.0f, 0.01f);
  EXPECT_EQ(wheels[0].delta.x, 0.0f);
  EXPECT_TRUE(wheels[1].precise);
  EXPECT_GT(wheels[1].delta.y, 0.0f);
  EXPECT_EQ(of_type<core::LeftMouseUp>().size(), 1u);

  // The next touch stops the momentum and, lifted at once, is a single click.
  events->clear();
  finger(SDL_FINGERDOWN, 100, 100);
  finger(SDL_FINGERUP, 100, 100);
  ASSERT_TRUE(loop->run_until([&] { return !of_type<core::LeftMouseUp>().empty(); }, kPatience));
  auto downs = of_type<core::LeftMouseDown>();
  // The tap is a press of its own with a count of 1, so it is not joined with the flick before it
  // into a double click.
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_NEAR(downs[0].position.x, 100.0f, 0.01f);
  EXPECT_NEAR(downs[0].position.y, 100.0f, 0.01f);
  EXPECT_EQ(downs[0].click_count, 1u);
}

TEST_F(WindowTest, TheInputMethodWindowFollowsTheTextCursor) {
  auto id = open({});
  ASSERT_TRUE(focus(id));
  std::vector<core::WindowId> asked;
  // Stands in for the text view: the cursor is at 10, 20 and the font size is 14. Recording the
  // windows shows whether the hook was asked at all.
  loop->set_ime_cursor_hook([&](core::WindowId window, core::AppContext&) {
    asked.push_back(window);
    return std::optional<ImeCursor>(ImeCursor{{10, 20}, 14});
  });
  // Only while an input method composes.
  loop->windowing().post_cursor_position_updated();
  bool marker = false;
  // Events are handled in order: once the marker ran, so did the update before it.
  (void)loop->proxy().send(user_event::UpdateUIApp{[&](core::AppContext&) { marker = true; }});
  ASSERT_TRUE(loop->run_until([&] { return marker; }, kPatience));
  EXPECT_TRUE(asked.empty());

  // A composition text from SDL is what starts composing, so from here on the hook is asked.
  SDL_Event e{};
  e.type = SDL_TEXTEDITING;
  e.edit.windowID = sdl(id)->native_id();
  // The text field of the event is an array of fixed size, and snprintf keeps the copy within it
  // and terminated.
  std::snprintf(e.edit.text, sizeof(e.edit.text), "%s", "に");
  // One character, although it takes three bytes in UTF-8.
  e.edit.length = 1;
  ASSERT_EQ(SDL_PushEvent(&e), 1);
  ASSERT_TRUE(loop->run_until([&] { return !asked.empty(); }, kPatience));
  EXPECT_EQ(asked.front(), id);
  auto area = sdl(id)->ime_cursor_area();
  ASSERT_TRUE(area);
  // The area starts below the text line, at 1.2 times the font size: 20 + 16.8 = 36.8. That leaves
  // the composed text visible.
  EXPECT_NEAR(area->origin.y, 20 + 1.2f * 14, 0.01f);
  EXPECT_EQ(area->size, (core::Vector2F{14, 14}));
  EXPECT_FALSE(of_type<core::SetMarkedText>().empty());
}

TEST_F(WindowTest, PermissionAndSleepRequestsAreAnswered) {
  std::optional<bool> granted;
  // Only the arrival of an answer is checked: whether it is a yes depends on the system the test
  // runs on.
  loop->platform().request_notification_permissions(
      [&](common::Result<void> answer, core::AppContext&) { granted = answer.has_value(); });
  ASSERT_TRUE(loop->run_until([&] { return granted.has_value(); }, kPatience));

  int sleeps = 0, resumes = 0;
  core::AppCallbacks callbacks;
  callbacks.on_about_to_sleep = [&](core::AppContext&) { ++sleeps; };
  callbacks.on_resumed_from_sleep = [&](core::AppContext&) { ++resumes; };
  // Replaces all callbacks of the fixture, so its counters stand still from here on.
  loop->app().set_callbacks(std::move(callbacks));
  // The skip comes this late because the permission request above does not need the bus.
  if (pembraui::testing::PrivateBus::get().error()) GTEST_SKIP() << "no private bus";
  auto prepare = [](bool sleeping) {
    return pembraui::testing::run_x_tool({"dbus-send", "--system", "--type=signal",
                                          "/org/freedesktop/login1",
                                          "org.freedesktop.login1.Manager.PrepareForSleep",
                                          sleeping ? "boolean:true" : "boolean:false"})
        .has_value();
  };
  ASSERT_TRUE(prepare(true));
  // Waiting for each signal before sending the next keeps the two apart, so the final count shows
  // that the resume was not taken for another sleep.
  ASSERT_TRUE(loop->run_until([&] { return sleeps == 1; }, kPatience));
  ASSERT_TRUE(prepare(false));
  ASSERT_TRUE(loop->run_until([&] { return resumes == 1; }, kPatience));
  EXPECT_EQ(sleeps, 1);
}

// A notification server on the private bus that answers every Notify with one id.
class FakeNotificationServer {
 public:
  static constexpr std::uint32_t kId = 42;
  FakeNotificationServer() {
    DBusError error;
    dbus_error_init(&error);
    // A private connection is not shared with others in this process, so this one can be read by
    // its own thread and closed without disturbing them.
    bus_ = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    if (!bus_) return;
    // For connections to a bus, libdbus otherwise ends the whole process when the bus goes away.
    dbus_connection_set_exit_on_disconnect(bus_, FALSE);
    // The name is requested before the thread starts, so it is settled by the time the constructor
    // returns. Calls that arrive in between wait in the connection.
    dbus_bus_request_name(bus_, "org.freedesktop.Notifications", 0, &error);
    dbus_error_free(&error);
    thread_ = common::spawn_thread("fake-notify", [this] { serve(); });
  }
  // The thread has to be finished before the connection is closed, since it uses it without a
  // lock. A private connection also has to be closed before its last reference is dropped.
  ~FakeNotificationServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (bus_) {
      dbus_connection_close(bus_);
      dbus_connection_unref(bus_);
    }
  }
  bool running() const { return bus_ != nullptr; }
  int requests() const { return requests_; }

 private:
  void serve() {
    // Waits 50 ms at most, so a stop is noticed soon. The call returns false once the connection
    // is lost, which ends the thread as well.
    while (!stop_ && dbus_connection_read_write(bus_, 50)) {
      // One read can bring in several messages, so the queue is emptied before the next wait.
      while (DBusMessage* message = dbus_connection_pop_message(bus_)) {
        if (dbus_message_is_method_call(message, "org.freedesktop.Notifications", "Notify")) {
          DBusMessage* reply = dbus_message_new_method_return(message);
          dbus_uint32_t id = kId;
          dbus_message_append_args(reply, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID);
          dbus_connection_send(bus_, reply, nullptr);
          dbus_message_unref(reply);
          // Counts replies that have been queued; the caller may not have received the id yet when
          // the count goes up.
          ++requests_;
        }
        dbus_message_unref(message);
      }
    }
  }
  DBusConnection* bus_ = nullptr;
  // Set by the destructor and read by the serving thread, hence atomic.
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  // Started in the body of the constructor, when the members it uses are ready.
  std::thread thread_;
};

TEST_F(WindowTest, PortalThemeChangesAndNotificationClicksReachTheLoop) {
  if (auto& error = pembraui::testing::PrivateBus::get().error()) GTEST_SKIP() << *error;
  auto id = open({});
  // Sends a signal as the desktop would. The tool has finished before this returns, so signals go
  // out in the order of the calls.
  auto signal = [](std::vector<std::string> args) {
    std::vector<std::string> argv{"dbus-send", "--session", "--type=signal"};
    argv.insert(argv.end(), args.begin(), args.end());
    return pembraui::testing::run_x_tool(argv).has_value();
  };
  // Another setting first: only the colour scheme counts.
  ASSERT_TRUE(
      signal({"/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings.SettingChanged",
              "string:org.gnome.desktop.interface", "string:font-name", "variant:string:Sans"}));
  ASSERT_TRUE(
      signal({"/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings.SettingChanged",
              "string:org.freedesktop.appearance", "string:color-scheme", "variant:uint32:1"}));
  ASSERT_TRUE(loop->run_until([&] { return theme_changes > 0; }, kPatience));
  // Exactly one: the font change went out first, so it would have been counted by now.
  EXPECT_EQ(theme_changes, 1);

  // Without a notification server the error reaches the caller on the main thread.
  std::optional<std::string> failure;
  bool on_main = false;
  auto& dispatcher = loop->dispatcher();
  // No server owns the notification name on the private bus yet, so this request has to fail.
  loop->platform().send_notification(
      id, {{"Done", "<b>build</b> & test", "", false}, [&](std::string message, core::AppContext&) {
             failure = std::move(message);
             on_main = dispatcher.is_main_thread();
           }});
  ASSERT_TRUE(loop->run_until([&] { return failure.has_value(); }, kPatience));
  EXPECT_NE(failure->find("org.freedesktop.Notifications"), std::string::npos) << *failure;
  EXPECT_TRUE(on_main);

  // With one, a click on the notification brings its window to the front.
  FakeNotificationServer server;
  ASSERT_TRUE(server.running());
  auto other = open({});
  // Puts another window in front, so that only the click can make the first one the key window
  // again.
  ASSERT_TRUE(focus(other));
  bool failed = false;
  loop->platform().send_notification(
      id, {{"Done", "", "", false}, [&](std::string, core::AppContext&) { failed = true; }});
  ASSERT_TRUE(loop->run_until([&] { return server.requests() > 0; }, kPatience));
  // The id is recorded once the reply is in; a click before that is not ours yet.
  ASSERT_TRUE(loop->run_until(
      [&] {
        (void)signal({"/org/freedesktop/Notifications",
                      "org.freedesktop.Notifications.ActionInvoked",
                      "uint32:" + std::to_string(FakeNotificationServer::kId), "string:default"});
        // A short wait for each click: if it came too early it had no effect, and the outer wait
        // sends another one.
        return loop->run_until([&] { return loop->windowing().key_window() == id; }, 500ms);
      },
      kPatience));
  EXPECT_FALSE(failed);
}

TEST_F(WindowTest, ClipboardTextRoundTripsWithXclipWhileTheLoopIsIdle) {
  open({});
  // The loop does not run while xclip reads and writes: our selections are served
  // apart from it.
  auto& clipboard = loop->platform().clipboard();
  const std::string ours = "from kelmora ✓";
  clipboard.write({.plain_text = ours});
  EXPECT_EQ(pembraui::testing::run_x_tool({"xclip", "-selection", "clipboard", "-o"}), ours);

  const std::string theirs = "from xclip <b>&</b>";
  common::SpawnOptions write;
  write.argv = {"xclip", "-selection", "clipboard", "-i"};
  write.in = common::Stdio::Pipe;
  write.out = common::Stdio::Null;
  write.err = common::Stdio::Null;
  // xclip stays behind to serve the selection; it must outlive this process handle.
  write.new_process_group = false;
  auto writer = common::spawn_process(write);
  ASSERT_TRUE(writer) << writer.error().message();
  // A single write is enough, as these few bytes fit into an empty pipe at once.
  ASSERT_EQ(::write(writer->stdin_pipe().get(), theirs.data(), theirs.size()),
            static_cast<ssize_t>(theirs.size()));
  // Ends xclip's input; it takes over the selection only after it has read everything.
  writer->stdin_pipe().reset();
  ASSERT_TRUE(writer->wait());
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  // Our own text may still be read until the change of owner has come through. Each read is a full
  // request, so nothing else is needed between the tries.
  while (clipboard.read().plain_text != theirs && std::chrono::steady_clock::now() < deadline) {
  }
  // The markup characters come back unchanged: plain text is not interpreted as HTML.
  EXPECT_EQ(clipboard.read().plain_text, theirs);
}

}  // namespace
}  // namespace pembraui::windowing
