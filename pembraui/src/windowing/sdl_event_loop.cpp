// The SDL event loop: SDL events become framework events, user events from other
// threads and the runtime's deadline queue wake the loop, and invalidated windows
// are drawn after each batch.

#include <SDL.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "kelmora_common/error.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/overloaded.hpp"
#include "kelmora_common/utf8.hpp"
#include "pembraui/platform/desktop_bus.hpp"
#include "pembraui/platform/network_status.hpp"
#include "pembraui/platform/sleep_monitor.hpp"
#include "pembraui/windowing/sdl_platform.hpp"
#include "sdl_keys.hpp"

namespace pembraui::windowing {

namespace {

constexpr std::string_view kSdlEventLoopLog = "pembraui::windowing::event_loop";
// Files of one drop arrive as one event this long after the first.
constexpr auto kDropDebounce = std::chrono::milliseconds(50);
// How long a window asks for the user's attention.
constexpr auto kAttentionTimeout = std::chrono::seconds(1);
// How soon a window whose frame failed is drawn again.
constexpr auto kRedrawRetry = std::chrono::milliseconds(250);
// One frame at 60 Hz: work that holds the loop longer than this delays a redraw.
constexpr auto kFrameBudget = std::chrono::microseconds(16667);

using kelmora_common::Overloaded;

// The picture as the window's icon, which the desktop shows in its title and taskbar.
void set_icon(SDL_Window* window, const pembraui_core::scene::ImageData& icon) {
  // A picture is used only when its byte count matches its size exactly: 16 by 16 needs 1024
  // bytes. The width is widened before the multiplication so a large icon cannot wrap around in 32
  // bits and pass with too little data behind it.
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
    return;
  }
  // The surface borrows the pixels instead of copying them, so the icon must outlive it; both stay
  // within this function. SDL takes a non-const pointer but only reads here, hence the cast. The
  // pitch is bytes per row: 16 pixels make 64.
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
      const_cast<std::uint8_t*>(icon.rgba.data()), static_cast<int>(icon.width),
      static_cast<int>(icon.height), 32, static_cast<int>(icon.width) * 4, SDL_PIXELFORMAT_RGBA32);
  if (!surface) {
    kelmora_common::log_warn(kSdlEventLoopLog, "window icon: {}", SDL_GetError());
    return;
  }
  // SDL keeps its own copy of the icon, which is why the surface can be freed right after.
  SDL_SetWindowIcon(window, surface);
  SDL_FreeSurface(surface);
}

SDL_SystemCursor system_cursor(CursorShape shape) {
  switch (shape) {
    case CursorShape::Arrow:
      return SDL_SYSTEM_CURSOR_ARROW;
    case CursorShape::IBeam:
      return SDL_SYSTEM_CURSOR_IBEAM;
    case CursorShape::Crosshair:
      return SDL_SYSTEM_CURSOR_CROSSHAIR;
    case CursorShape::OpenHand:
      return SDL_SYSTEM_CURSOR_HAND;
    case CursorShape::ClosedHand:
      return SDL_SYSTEM_CURSOR_SIZEALL;
    case CursorShape::NotAllowed:
      return SDL_SYSTEM_CURSOR_NO;
    case CursorShape::PointingHand:
      return SDL_SYSTEM_CURSOR_HAND;
    case CursorShape::ResizeLeftRight:
      return SDL_SYSTEM_CURSOR_SIZEWE;
    case CursorShape::ResizeUpDown:
      return SDL_SYSTEM_CURSOR_SIZENS;
    case CursorShape::DragCopy:
      return SDL_SYSTEM_CURSOR_ARROW;
  }
  // Reached only by a value outside the enumeration. The switch has no default on purpose-built
  // grounds of its own: each shape is listed, so a new one has to be given a case here to get
  // anything but the arrow.
  return SDL_SYSTEM_CURSOR_ARROW;
}

// The shapes SDL's set lacks, by their name in X cursor themes.
const char* theme_cursor_name(CursorShape shape) {
  switch (shape) {
    case CursorShape::OpenHand:
      return "grab";
    case CursorShape::ClosedHand:
      return "grabbing";
    case CursorShape::DragCopy:
      return "copy";
    // Null means SDL's own set has the shape, and set_cursor_shape then goes straight to
    // system_cursor.
    default:
      return nullptr;
  }
}

// Every path returns a value, so the caller may dereference the result unchecked. Buttons beyond
// the five named ones become Other, and the caller passes SDL's raw number along to tell them
// apart.
std::optional<MouseButton> mouse_button(Uint8 button) {
  switch (button) {
    case SDL_BUTTON_LEFT:
      return MouseButton::Left;
    case SDL_BUTTON_RIGHT:
      return MouseButton::Right;
    case SDL_BUTTON_MIDDLE:
      return MouseButton::Middle;
    case SDL_BUTTON_X1:
      return MouseButton::Back;
    case SDL_BUTTON_X2:
      return MouseButton::Forward;
    default:
      return MouseButton::Other;
  }
}

// A coordinate plus a movement, rounded toward zero and kept in range (NaN: 0).
int saturating_add(int value, float by) {
  // A double holds every int exactly, which a float does not above 16777216. NaN is tested before
  // the clamp because clamping would let it through, and the clamp comes before the cast because
  // casting an out-of-range value is undefined. 10 plus -2.5 gives 7.5, which becomes 7.
  double sum = static_cast<double>(value) + static_cast<double>(by);
  if (std::isnan(sum)) return 0;
  sum = std::clamp(sum, static_cast<double>(std::numeric_limits<int>::min()),
                   static_cast<double>(std::numeric_limits<int>::max()));
  return static_cast<int>(std::trunc(sum));
}

// Every momentum tick posts one MomentumScroll until the flag is set or the loop
// has ended.
void schedule_momentum_tick(SdlDispatcher& dispatcher, LoopProxy proxy, std::uint32_t native_id,
                            std::shared_ptr<std::atomic<bool>> cancelled) {
  auto& clock = dispatcher.clock();
  // Each tick queues its successor only after it has run, so one ticker has at most one entry in
  // the queue. The window is named by id rather than held, since it may close between ticks; the
  // MomentumScroll handler looks it up again.
  dispatcher.dispatch_at(
      clock.now() + kMomentumTick, [&dispatcher, proxy, native_id, cancelled]() mutable {
        if (cancelled->load()) return;
        // A true result from send means failure: the loop has ended, and the chain of ticks stops
        // here.
        if (proxy.send(user_event::MomentumScroll{native_id})) return;
        schedule_momentum_tick(dispatcher, std::move(proxy), native_id, std::move(cancelled));
      });
}

// The tick already queued cannot be taken back. It holds its own share of the flag, finds it set
// when it fires and ends without queuing another. Calling this with no ticker running does
// nothing.
void stop_momentum_ticker(WindowInputState& state) {
  if (state.momentum_ticker) state.momentum_ticker->store(true);
  state.momentum_ticker.reset();
}

}  // namespace

kelmora_common::Result<std::unique_ptr<SdlEventLoop>> SdlEventLoop::create(
    kelmora_common::Clock& clock, std::size_t background_workers, core::FrameworkModels models) {
  // X11 first (global hotkeys and the selections need it), Wayland only where no X
  // server runs; a driver the user names still wins.
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  // A variable that is set but empty counts as not set.
  if (!driver || !*driver) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,wayland");
  // Closing the last window does not make SDL ask to quit; close_native_window decides that itself
  // once no window state is left.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  // SIGINT and SIGTERM keep their usual effect instead of arriving as SDL_QUIT.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // The click that focuses a window is also delivered to it as a button press; otherwise SDL would
  // swallow it.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  // SDL would otherwise ask the X compositor to step aside for its windows.
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  // Touches are turned into mouse events here, with gestures SDL does not know.
  SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
  // Before the window system starts as well as after: SDL keeps the handler it finds and
  // puts it back when it quits, before it closes its display, and requests still queued
  // there (an answer to a selection request from a program that has gone) fail then.
  log_failed_x11_requests();
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    // The message is copied into the error before SDL_Quit, which may clear SDL's error text.
    auto error = kelmora_common::Error("start the window system", SDL_GetError());
    SDL_Quit();
    return std::unexpected(error);
  }
  log_failed_x11_requests();
  std::unique_ptr<SdlEventLoop> loop(new SdlEventLoop());
  // Set before the first early return below: from here on a failure destroys the loop, and its
  // destructor calls SDL_Quit only when this flag is true.
  loop->sdl_ready_ = true;
  loop->wake_type_ = SDL_RegisterEvents(1);
  // SDL reports that its range of user event numbers is used up by returning the largest 32-bit
  // value.
  if (loop->wake_type_ == static_cast<std::uint32_t>(-1)) {
    return std::unexpected(kelmora_common::Error("start the window system", "no user event left"));
  }
  SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
  // Text input stays on for the whole run, because handle_key and handle_text take typed
  // characters from SDL's text events and not from key codes.
  SDL_StartTextInput();
  const char* video = SDL_GetCurrentVideoDriver();
  const bool x11 = video && std::string_view(video) == "x11";
  // Only X11 gets an eventfd, which wait_event waits on together with the X connection. With -1,
  // wait_event falls back to SDL's own wait. The descriptor is non-blocking, so reading it when
  // nothing has been signalled cannot stall the loop, and it is not passed on to child processes.
  loop->waker_ = std::make_shared<LoopWaker>(
      loop->wake_type_,
      kelmora_common::UniqueFd(x11 ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1));
  loop->proxy_ = LoopProxy(loop->waker_);
  loop->dispatcher_ = std::make_shared<SdlDispatcher>(clock, loop->waker_, loop->proxy_);
  auto platform =
      std::make_unique<SdlPlatform>(loop->dispatcher_, loop->proxy_);
  // A borrowed pointer, taken before ownership moves into the application below. It is valid only
  // while app_ lives, as is windowing_.
  loop->platform_ = platform.get();
  // The three sources start before the application exists. That works because their handlers only
  // post user events through a copy of the proxy; nothing is handled until step() runs, and by
  // then app_ is set.
  loop->start_desktop_bus();
  loop->start_network_monitor();
  loop->start_sleep_monitor();
  auto windowing = std::make_unique<SdlWindowing>(loop->proxy_);
  loop->windowing_ = windowing.get();
  auto app = core::App::create(core::AppParts{.platform = std::move(platform),
                                              .windowing = std::move(windowing),
                                              .background_workers = background_workers,
                                              .framework_models = std::move(models)});
  // Returning here destroys the half-built loop. Its destructor copes with members that were not
  // set yet, such as app_.
  if (!app) return std::unexpected(app.error());
  loop->app_ = std::move(*app);
  return loop;
}

void SdlEventLoop::start_desktop_bus() {
  platform::DesktopBus::Handlers handlers;
  // The handlers capture copies of the proxy and never the loop itself, so a late call cannot
  // reach a destroyed loop; it merely fails to send.
  handlers.color_scheme_changed = [proxy = proxy_] {
    (void)proxy.send(user_event::SystemThemeChanged{});
  };
  // The map from notification to window is shared with show_notification, which fills it once the
  // desktop has assigned a number. A click on a number not in the map is ignored.
  handlers.notification_clicked = [proxy = proxy_,
                                   windows = notification_windows_](std::uint32_t notification) {
    auto window = windows->find(notification);
    if (!window) return;
    if (proxy.send(user_event::FocusWindow{*window})) {
      kelmora_common::log_warn(kSdlEventLoopLog,
                               "Unable to focus window after event loop closed: the event loop "
                               "has ended");
    }
  };
  auto bus = platform::DesktopBus::connect(std::move(handlers));
  if (!bus) {
    // Desktops without a session bus get no theme changes and no notifications.
    kelmora_common::log_debug(kSdlEventLoopLog, "{}", bus.error().message());
    return;
  }
  bus_ = std::move(*bus);
}

// A failure leaves network_ empty and the loop starts anyway; the application then gets no
// reachability events from here.
void SdlEventLoop::start_network_monitor() {
  auto monitor = platform::NetworkStatusMonitor::start([proxy = proxy_](bool online) {
    if (online) {
      (void)proxy.send(user_event::InternetConnected{});
    } else {
      (void)proxy.send(user_event::InternetDisconnected{});
    }
  });
  if (!monitor) {
    kelmora_common::log_warn(kSdlEventLoopLog, "Creating a network connection listener failed: {}",
                             monitor.error().message());
    return;
  }
  network_ = std::move(*monitor);
}

void SdlEventLoop::start_sleep_monitor() {
  auto monitor = platform::SleepMonitor::start([proxy = proxy_](bool going_to_sleep) {
    if (going_to_sleep) {
      (void)proxy.send(user_event::AboutToSleep{});
    } else {
      (void)proxy.send(user_event::ResumedFromSleep{});
    }
  });
  if (!monitor) {
    // Without logind the application hears of no suspend.
    kelmora_common::log_debug(kSdlEventLoopLog, "{}", monitor.error().message());
    return;
  }
  sleep_ = std::move(*monitor);
}

void SdlEventLoop::show_notification(core::WindowId window, NotificationInfo info) {
  // Errors are posted back as a user event instead of being called directly, so on_error runs
  // inside an application update on the loop's thread, whichever thread the bus answers on.
  // Without a bus the error also arrives later, never during this call.
  auto report = [proxy = proxy_](
                    core::UniqueFunction<void(std::string, core::AppContext&)> on_error,
                    std::string message) mutable {
    (void)proxy.send(user_event::UpdateUIApp{
        [on_error = std::move(on_error), message = std::move(message)](
            core::AppContext& cx) mutable { on_error(std::move(message), cx); }});
  };
  if (!bus_) {
    report(std::move(info.on_error), "send notification: no session bus");
    return;
  }
  auto& content = info.notification_content;
  bus_->notify(
      content.title, content.body,
      [report, windows = notification_windows_, window,
       on_error = std::move(info.on_error)](kelmora_common::Result<std::uint32_t> shown) mutable {
        if (shown) {
          // Only a notification that was really shown gets an entry, which lets a later click find
          // its window.
          windows->add(*shown, window);
        } else {
          report(std::move(on_error), shown.error().message());
        }
      });
}

SdlEventLoop::~SdlEventLoop() {
  // The sources of outside events stop first, then the proxy closes, so nothing new is posted
  // while the application is being taken down.
  sleep_.reset();
  network_.reset();
  bus_.reset();
  proxy_.close();
  // The application goes first: its windows close their native windows.
  app_.reset();
  // Cursors belong to SDL and must be freed before SDL_Quit. The null checks below serve a loop
  // that create() gave up on before those members were set.
  for (auto& [_, cursor] : cursors_) SDL_FreeCursor(cursor);
  if (dispatcher_) dispatcher_->queue().close();
  if (waker_) waker_->shut_down();
  if (sdl_ready_) SDL_Quit();
}

int SdlEventLoop::run() {
  // No tick of its own: an idle loop sleeps until an event, a posted task or the queue's
  // next deadline (a cursor blink) wakes it.
  while (!exited_) step(std::chrono::milliseconds::max());
  return 0;
}

// Returns whether the condition held, and tests it once more at the deadline so that a last step
// that fulfilled it still counts. The timeout is approximate, because a step in progress is not
// interrupted.
bool SdlEventLoop::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    auto now = std::chrono::steady_clock::now();
    if (exited_ || now >= deadline) return done();
    // Capped at 50 ms so that a condition that changes without waking the loop is still noticed
    // soon. With 200 ms left the step waits at most 50; with less than 1 ms left the cast gives 0
    // and the step only polls.
    step(std::min(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now),
                  std::chrono::milliseconds(50)));
  }
}

// One turn of the loop: sleep until there is work, handle all waiting SDL events, then the posted
// user events, then the tasks that are due, and draw last. Drawing at the end lets many
// invalidations in one batch share a single frame, and an exit requested anywhere in the turn
// takes effect only after it.
void SdlEventLoop::step(std::chrono::milliseconds timeout) {
  auto& queue = dispatcher_->queue();
  // Tasks already due must not wait for the next event, so the wait becomes a mere poll.
  if (queue.has_ready()) timeout = std::chrono::milliseconds(0);
  if (auto next = queue.next_deadline()) {
    // Rounded up: a deadline 0.4 ms away gives 1 ms. Rounding down would give 0 and spin the loop
    // until the deadline came. One already past is negative, which the clamp turns into 0, and the
    // caller's timeout remains the upper limit.
    auto until = std::chrono::ceil<std::chrono::milliseconds>(*next - queue.clock().now());
    timeout = std::clamp(until, std::chrono::milliseconds(0), timeout);
  }
  // The longest wait is unbounded (-1): tasks from other threads and new deadlines wake
  // the loop through its waker.
  const int wait_ms = timeout == std::chrono::milliseconds::max()
                          ? -1
                          : static_cast<int>(std::min<std::chrono::milliseconds::rep>(
                                timeout.count(), std::numeric_limits<int>::max()));
  SDL_Event event;
  const bool woken = wait_event(event, wait_ms);
  // The loop's own clock times the work of this step, apart from drawing.
  const auto started = queue.clock().now();
  if (woken) {
    handle_sdl_event(event);
    while (SDL_PollEvent(&event) == 1) handle_sdl_event(event);
  }
  while (auto user = proxy_.take()) handle_user_event(std::move(*user));
  // Runs after the user events, so a task those events made ready can run in the same step instead
  // of waiting for the next one.
  queue.run_ready();
  const auto held = queue.clock().now() - started;
  if (held > kFrameBudget) {
    kelmora_common::log_debug(kSdlEventLoopLog,
                              "[loop] events and tasks held the main thread for {} ms",
                              std::chrono::duration_cast<std::chrono::milliseconds>(held).count());
  }
  draw_windows();
  // The check of exited_ keeps finish() from running twice if step() is called again after the
  // end.
  if (exit_requested_ && !exited_) finish();
}

// Returns true with one event filled in. False is no error: the time ran out or the waker fired,
// and step() goes on to the user events and tasks either way.
bool SdlEventLoop::wait_event(SDL_Event& event, int wait_ms) {
  const int wake_fd = waker_->wake_fd();
  if (wake_fd < 0) return SDL_WaitEventTimeout(&event, wait_ms) == 1;
  // The display is looked up once, from the first window that can name it, and then kept for later
  // waits.
  if (!x11_display_) {
    for (const auto& [native_id, _] : states_) {
      if (auto window = window_for(native_id)) x11_display_ = window->x11_display();
      if (x11_display_) break;
    }
  }
  // Looked at before sleeping, because events that SDL or Xlib has already read into memory no
  // longer make the connection readable, and the wait below could sleep past them.
  if (SDL_PollEvent(&event) == 1) return true;
  if (wait_ms == 0) return false;
  // No window yet to name the X connection: look for events every millisecond, as SDL
  // itself does while it has no window to send its wake-up to.
  wait_x11_or_wake(x11_display_, wake_fd,
                   x11_display_ ? wait_ms : (wait_ms < 0 ? 1 : std::min(wait_ms, 1)));
  return SDL_PollEvent(&event) == 1;
}

// The way from SDL's window number to the window: the input state gives the framework's id, and
// the application gives the window. Null is an ordinary answer, since events for a closed window
// can still be queued. The shared pointer keeps the window alive while the caller works with it,
// even if delivering an event closes it.
std::shared_ptr<SdlWindow> SdlEventLoop::window_for(std::uint32_t native_id) {
  auto state = states_.find(native_id);
  if (state == states_.end()) return nullptr;
  auto window = app_->platform_window(state->second.window_id);
  if (!window) return nullptr;
  auto* sdl = as_sdl_window(*window);
  if (!sdl)
    kelmora_common::fatal("Should not fail to downcast the platform window to its concrete type");
  return std::static_pointer_cast<SdlWindow>(window);
}

void SdlEventLoop::handle_sdl_event(const SDL_Event& event) {
  // The number is assigned at run time and so cannot be a case label. The event carries nothing to
  // handle: it only ends the wait, and step() then takes the posted work from the proxy and the
  // queue.
  if (event.type == wake_type_) return;
  switch (event.type) {
    case SDL_WINDOWEVENT:
      handle_window_event(event);
      return;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      handle_key(event);
      return;
    case SDL_TEXTINPUT:
    case SDL_TEXTEDITING:
      handle_text(event);
      return;
    case SDL_MOUSEMOTION: {
      // Fingers are handled by handle_touch; a mouse event made from the same finger would count
      // it twice.
      if (event.motion.which == SDL_TOUCH_MOUSEID) return;
      auto window = window_for(event.motion.windowID);
      if (!window) return;
      float scale = window->scale_factor();
      auto& state = states_[event.motion.windowID];
      carry_out(event.motion.windowID,
                convert_cursor_moved(state,
                                     {static_cast<float>(event.motion.x) * scale,
                                      static_cast<float>(event.motion.y) * scale},
                                     scale));
      return;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      if (event.button.which == SDL_TOUCH_MOUSEID) return;
      auto it = states_.find(event.button.windowID);
      if (it == states_.end()) return;
      auto button = mouse_button(event.button.button);
      carry_out(event.button.windowID, convert_button(it->second, *button, event.button.button,
                                                      event.type == SDL_MOUSEBUTTONDOWN,
                                                      std::chrono::steady_clock::now()));
      return;
    }
    case SDL_MOUSEWHEEL: {
      auto window = window_for(event.wheel.windowID);
      if (!window) return;
      // With flipped scrolling SDL has already reversed the sign, and this turns it back: a
      // flipped preciseY of -1 becomes 1.
      float flip = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
      // X11 reports wheel notches: line deltas.
      carry_out(event.wheel.windowID,
                convert_wheel(states_[event.wheel.windowID],
                              {event.wheel.preciseX * flip, event.wheel.preciseY * flip}, false,
                              window->scale_factor()));
      return;
    }
    case SDL_DROPFILE:
      handle_drop(event);
      return;
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP:
      handle_touch(event);
      return;
    case SDL_QUIT:
      (void)proxy_.send(user_event::Terminate{TerminationMode::Cancellable});
      return;
    default:
      return;
  }
}

void SdlEventLoop::handle_window_event(const SDL_Event& event) {
  auto native = event.window.windowID;
  switch (event.window.event) {
    case SDL_WINDOWEVENT_CLOSE: {
      auto it = states_.find(native);
      if (it == states_.end()) return;
      auto id = it->second.window_id;
      // True from the application is a veto: the window stays open.
      if (app_->on_window_should_close(id)) return;
      close_native_window(id, native);
      return;
    }
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      on_focus(native, true);
      return;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      on_focus(native, false);
      return;
    // SDL sends this for every change of size, including those the program makes itself, whereas
    // its RESIZED event covers only changes from outside.
    case SDL_WINDOWEVENT_SIZE_CHANGED: {
      auto window = window_for(native);
      if (!window) return;
      // Where no window manager keeps the minimum (or one that ignores it), the window
      // grows back to it.
      window->grow_to_minimum();
      window->invalidate();
      app_->deliver_window_resize(*window);
      app_->on_window_resized();
      return;
    }
    case SDL_WINDOWEVENT_MOVED: {
      auto window = window_for(native);
      if (!window) return;
      float scale = window->scale_factor();
      core::Vector2F origin{static_cast<float>(event.window.data1) / scale,
                            static_cast<float>(event.window.data2) / scale};
      auto size = window->size();
      app_->deliver_window_move(*window, core::RectF{origin, size});
      app_->on_window_moved();
      return;
    }
    case SDL_WINDOWEVENT_EXPOSED:
      // X keeps no copy of what a window showed: a surface that holds the last frame puts
      // it back at once, and the redraw brings anything newer.
      if (auto window = window_for(native)) {
        if (auto* painter = window->painter()) painter->window_exposed();
        window->invalidate();
      }
      return;
    case SDL_WINDOWEVENT_DISPLAY_CHANGED:
      // Another monitor may have another scale: the window keeps its smallest size.
      if (auto window = window_for(native)) window->grow_to_minimum();
      return;
    default:
      return;
  }
}

// Focus changes are merged. Going from window A to window B brings a loss and a gain; the first
// posts one ActiveWindowChanged, and the second only overwrites the pending value. When the user
// event is handled after the batch, only B is seen and the application never appears inactive in
// between.
void SdlEventLoop::on_focus(std::uint32_t native_id, bool focused) {
  if (pending_activation_.kind == PendingActivation::Kind::NonePending) {
    (void)proxy_.send(user_event::ActiveWindowChanged{});
  }
  if (focused) {
    pending_activation_ = {PendingActivation::Kind::Activated, native_id};
  } else {
    pending_activation_ = {PendingActivation::Kind::Deactivated, 0};
    if (auto it = states_.find(native_id); it != states_.end()) {
      // The release of a key held during the switch, as with Alt+Tab, goes to another window, so
      // without this Alt would seem held down on return.
      it->second.left_alt_down = false;
      it->second.right_alt_down = false;
    }
  }
}

void SdlEventLoop::track_modifiers(std::uint32_t native_id, std::uint16_t sdl_mods) {
  auto it = states_.find(native_id);
  if (it == states_.end()) return;
  auto bits = modifier_bits(sdl_mods);
  // An unchanged set yields no event, so key repeats do not flood the window with modifier
  // changes.
  if (bits == it->second.modifiers) return;
  carry_out(native_id, convert_modifiers(it->second, bits));
}

void SdlEventLoop::handle_key(const SDL_Event& event) {
  auto native = event.key.windowID;
  if (!states_.contains(native)) return;
  const auto& sym = event.key.keysym;
  // The state as of this key, not as of now: a batch may hold several presses.
  track_modifiers(native, sym.mod);
  KeyReport report;
  report.physical = physical_key(sym.scancode);
  // What this key gives on the current layout with no modifier applied.
  report.without_modifiers = logical_key(SDL_GetKeyFromScancode(sym.scancode));
  report.logical = logical_key(sym.sym);
  report.pressed = event.type == SDL_KEYDOWN;
  report.caps_lock = (sym.mod & KMOD_CAPS) != 0;
  report.composing = ime_enabled_;
  // SDL reports the text a key types as the next event of the same batch.
  if (report.pressed) {
    SDL_Event next;
    // Only the very next event is looked at, and only text for the same window is accepted, so
    // text that belongs to something else is left for handle_text.
    if (SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1 &&
        next.type == SDL_TEXTINPUT && next.text.windowID == native) {
      // Taken out of the queue, otherwise handle_text would type the same characters a second
      // time.
      SDL_PeepEvents(&next, 1, SDL_GETEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT);
      std::string text = next.text.text;
      report.text = text;
      report.text_with_all_modifiers = text;
      // The text reflects Shift and the layout, which the key code does not: Shift and A report
      // the code for a, while the text is A. Named keys keep their identity even if they produce
      // text.
      if (report.logical.kind == LogicalKey::Kind::Character) report.logical.value = text;
    }
  }
  carry_out(native, convert_key(states_[native], report));
}

void SdlEventLoop::handle_text(const SDL_Event& event) {
  if (event.type == SDL_TEXTEDITING) {
    auto native = event.edit.windowID;
    if (!window_for(native)) return;
    std::string text = event.edit.text;
    // An empty composition means the input method finished or gave up, so the marked text is
    // removed.
    if (text.empty()) {
      ime_enabled_ = false;
      dispatch_to_window(native, core::ClearMarkedText{});
      return;
    }
    if (!ime_enabled_) {
      // Set before the position is asked for, because place_ime_window does nothing while the flag
      // is false. This runs once per composition, not for every change to it.
      ime_enabled_ = true;
      windowing_->post_cursor_position_updated();
    }
    // Negative values are taken as 0. The range is start and end, not start and length: start 2
    // with length 3 gives 2 to 5.
    auto start = static_cast<std::size_t>(std::max(0, event.edit.start));
    auto length = static_cast<std::size_t>(std::max(0, event.edit.length));
    dispatch_to_window(native, core::SetMarkedText{text, {start, start + length}});
    return;
  }
  // Text without a key press before it: an input method committed it.
  auto native = event.text.windowID;
  if (!window_for(native)) return;
  ime_enabled_ = false;
  // The marked text goes before the committed text arrives, so the result replaces the composition
  // instead of being added to it.
  dispatch_to_window(native, core::ClearMarkedText{});
  dispatch_to_window(native, core::TypedCharacters{event.text.text});
}

void SdlEventLoop::handle_drop(const SDL_Event& event) {
  std::string path = event.drop.file ? event.drop.file : "";
  // The receiver owns the path SDL allocated. It is copied and freed before any early return, so a
  // rejected drop does not leak.
  SDL_free(event.drop.file);
  auto native = event.drop.windowID;
  auto it = states_.find(native);
  if (it == states_.end() || path.empty()) return;
  if (!kelmora_common::is_valid_utf8(path)) {
    kelmora_common::log_warn(kSdlEventLoopLog, "Failed to convert dropped file path to UTF-8: {}",
                             kelmora_common::utf8_lossy(path));
    return;
  }
  auto& state = it->second;
  state.dropped_paths.push_back(std::move(path));
  // One timer serves the whole group. Five files arriving within 50 ms of the first are delivered
  // as one event; a file after the timer has fired starts a new group.
  if (state.drop_flush_scheduled) return;
  state.drop_flush_scheduled = true;
  auto& clock = dispatcher_->clock();
  dispatcher_->dispatch_at(clock.now() + kDropDebounce, [proxy = proxy_, native] {
    (void)proxy.send(user_event::DragAndDropFilesDebounced{native});
  });
}

// Performs what the converters for keys, mouse and touch decided. They only work on the input
// state; the effects on windows happen here. An empty item means the input needs no action.
void SdlEventLoop::carry_out(std::uint32_t native_id, DispatchItem item) {
  std::visit(Overloaded{
                 [](std::monostate) {},
                 [&](DispatchEvent& e) { dispatch_to_window(native_id, e.event); },
                 [&](KeyDownItem& k) {
                   auto window = window_for(native_id);
                   if (!window) return;
                   bool handled = deliver(*window, k.key_down);
                   // A key press becomes text only if nothing handled it as a command and cmd is
                   // not held, so a shortcut does not also type its letter.
                   if (k.typed && !handled && !k.key_down.keystroke.cmd) {
                     deliver(*window, core::TypedCharacters{*k.typed});
                   }
                 },
                 [&](ModifierKeyItem& m) {
                   if (auto window = window_for(native_id)) {
                     deliver(*window, core::ModifierKeyChanged{m.key_code, m.state});
                   }
                 },
                 [&](MoveWindowByItem& m) {
                   auto window = window_for(native_id);
                   if (!window) return;
                   auto position = window->outer_position();
                   if (!position) return;
                   // The distance from the start of the drag is added to the window's present
                   // position: from x 100, a move from 20 to 23.7 gives 103.
                   window->set_outer_position(
                       saturating_add(position->first, m.current.x - m.start.x),
                       saturating_add(position->second, m.current.y - m.start.y));
                 },
             },
             item);
}

bool SdlEventLoop::deliver(SdlWindow& window, const core::Event& event) {
  return app_->deliver_window_event(window, event);
}

void SdlEventLoop::dispatch_to_window(std::uint32_t native_id, const core::Event& event) {
  auto window = window_for(native_id);
  if (!window) return;
  // Valid only until the event is delivered below, since a handler can close the window and erase
  // the entry; that is why it is looked up again afterwards.
  auto& state = states_[native_id];
  bool maximized = window->is_maximized();
  if (auto* moved = std::get_if<core::MouseMoved>(&event)) {
    // A maximized window has no border to resize by, so an edge remembered from before is
    // forgotten.
    if (maximized) {
      window->clear_resize_edge();
    } else {
      window->update_resize_edge(moved->position);
    }
  }
  auto* down = std::get_if<core::LeftMouseDown>(&event);
  // A press on the resize border belongs to the window system's sizing loop.
  if (down && !maximized && window->start_resize_drag() && !touch_active(state)) {
    // The release goes to the window system and not to this loop, so the button is cleared here;
    // otherwise the state would show it held for good.
    state.pressed_button = kNoButton;
    return;
  }
  bool handled = deliver(*window, event);
  // Delivering may have closed the window and released its state.
  auto it = states_.find(native_id);
  if (it == states_.end()) return;
  auto& after = it->second;
  if (std::holds_alternative<core::LeftMouseUp>(event)) {
    // Read before the touch state is reset. A finger lifted while scrolling lets the content glide
    // on; any other release just ends the touch.
    bool scrolled = std::holds_alternative<touch::Scrolling>(after.touch);
    after.touch = touch::Idle{};
    if (scrolled) start_momentum(native_id, after);
    return;
  }
  // The title bar acts only on presses the application left unhandled, so controls placed in it
  // keep working. A second click toggles maximizing, and a single one starts moving the window.
  if (down && !handled && down->position.y < window->title_bar_height()) {
    if (down->click_count > 1) {
      window->toggle_maximized();
    } else if (touch_active(after)) {
      // A finger moves the window by its own drag.
    } else if (auto dragged = window->start_window_drag(); dragged) {
      // The window system's move loop takes the release.
      after.pressed_button = kNoButton;
    } else {
      kelmora_common::log_error(kSdlEventLoopLog, "error dragging window: {}",
                                dragged.error().message());
    }
  }
}

// The one path by which an open native window is closed, whether the user or the program asked. It
// does not ask for consent; callers that allow a veto do so first.
void SdlEventLoop::close_native_window(core::WindowId id, std::uint32_t native_id) {
  if (auto it = states_.find(native_id); it != states_.end()) stop_momentum(it->second);
  // The state goes before the native window, so events still queued for that window find no entry
  // and are dropped.
  states_.erase(native_id);
  // Looked up by the framework's id, because window_for needs the state that was just erased.
  if (auto window = app_->platform_window(id)) {
    if (auto* sdl = as_sdl_window(*window)) sdl->destroy();
  }
  app_->on_window_will_close(id);
  // What the window system's destroyed notice would do: the last window ends the loop.
  if (states_.empty()) request_exit();
  // Replaces any focus change still pending. If one had already been posted, two
  // ActiveWindowChanged events are queued; the first takes the pending value and the second finds
  // none and returns.
  pending_activation_ = {PendingActivation::Kind::Deactivated, 0};
  (void)proxy_.send(user_event::ActiveWindowChanged{});
}

void SdlEventLoop::request_exit() {
  // Only a flag: the rest of the batch is still handled and drawn before step() calls finish().
  exit_requested_ = true;
}

void SdlEventLoop::finish() {
  exited_ = true;
  // The windows go first, so nothing still showing waits on what the terminate hook tears down.
  app_->hide_all_windows();
  app_->on_app_will_terminate();
  // Closed last, so the hooks above can still post; later sends fail, which is also how a momentum
  // ticker learns to stop.
  proxy_.close();
}

void SdlEventLoop::set_cursor_shape(CursorShape shape) {
  auto key = windowing_->key_window();
  if (!key) return;
  auto window = windowing_->window(*key);
  if (!window || !window->sdl_window()) return;
  // Cursors are made once per shape and kept until the destructor, since SDL needs the current one
  // to stay alive. If creation fails the entry stays null and the next request tries again.
  auto& cursor = cursors_[shape];
  if (!cursor) {
    if (const char* name = theme_cursor_name(shape)) {
      cursor = create_theme_cursor(window->x11_display(), name);
    }
  }
  if (!cursor) cursor = SDL_CreateSystemCursor(system_cursor(shape));
  if (cursor) SDL_SetCursor(cursor);
}

void SdlEventLoop::handle_user_event(UserEvent event) {
  using namespace user_event;
  std::visit(
      Overloaded{
          [&](OpenWindow& e) {
            auto window = windowing_->window(e.window_id);
            if (!window) return;
            if (auto created = window->create(windowing_->system_places_windows()); !created) {
              kelmora_common::log_error(kSdlEventLoopLog, "Failed to open window: {}",
                                        created.error().message());
              // The application already knows this window, so it is told of the closing although
              // nothing was ever shown. No input state exists yet, so there is nothing else to
              // undo.
              app_->on_window_will_close(e.window_id);
              return;
            }
            // Looks redundant but is not: a minimum set before the native window existed is
            // applied to it now.
            window->set_minimum_size(window->minimum_size());
            if (window_icon_) set_icon(window->sdl_window(), *window_icon_);
            attach_painter(*window);
            // From here on events can reach the window, as each handler starts from this entry.
            // The first size is then delivered by hand instead of waiting for SDL to report one.
            states_[window->native_id()] = WindowInputState{.window_id = e.window_id};
            app_->deliver_window_resize(*window);
          },
          [&](RunTask& e) { e.task(); },
          [&](Clipboard&) {
            // A paste the platform asks for; the content is read by the paste itself.
            app_->paste_into_key_window();
          },
          [&](ActiveCursorPositionUpdated&) { place_ime_window(); },
          [&](AboutToSleep&) { app_->on_about_to_sleep(); },
          [&](ResumedFromSleep&) { app_->on_resumed_from_sleep(); },
          [&](RequestNotificationPermissions& e) {
            // Notifications here need no permission; they need a session bus.
            kelmora_common::Result<void> answer;
            if (!bus_) {
              answer = kelmora_common::fail("request notification permissions", "no session bus");
            }
            app_->update([&](core::AppContext& cx) { e.callback(std::move(answer), cx); });
          },
          [&](MomentumScroll& e) {
            // The window may have closed after the tick was posted; its entry is then gone and the
            // tick has no effect.
            auto it = states_.find(e.native_id);
            if (it == states_.end()) return;
            auto delta = momentum_step(it->second, std::chrono::steady_clock::now());
            if (!delta) return;
            dispatch_to_window(e.native_id,
                               core::ScrollWheel{.position = it->second.cursor_position,
                                                 .delta = *delta,
                                                 .precise = true,
                                                 .modifiers = {}});
          },
          [&](Terminate& e) {
            // True from the application means it wants to keep running. Other modes skip the
            // question.
            if (e.mode == TerminationMode::Cancellable && app_->on_should_terminate()) return;
            request_exit();
          },
          [&](CloseWindow& e) {
            // The entries are keyed by SDL's number, so the framework's id has to be searched for.
            // Closing erases the entry the loop stands on, so the function must return right after
            // it and not continue the iteration.
            for (const auto& [native, state] : states_) {
              if (state.window_id != e.window_id) continue;
              if (e.mode == TerminationMode::Cancellable &&
                  app_->on_window_should_close(e.window_id)) {
                return;
              }
              close_native_window(e.window_id, native);
              return;
            }
          },
          [&](ActiveWindowChanged&) {
            auto previous = windowing_->key_window();
            // Taking the value resets it to none pending, which lets the next focus change post a
            // new event.
            auto pending = std::exchange(pending_activation_, PendingActivation{});
            if (pending.kind == PendingActivation::Kind::NonePending) return;
            std::optional<core::WindowId> next;
            if (pending.kind == PendingActivation::Kind::Activated) {
              if (auto it = states_.find(pending.native_id); it != states_.end()) {
                next = it->second.window_id;
              }
            }
            windowing_->set_key_window(next);
            app_->on_active_window_changed(next);
            // Active and inactive refer to the application as a whole: switching between two of
            // its windows triggers neither call, only the change of active window before them.
            if (!previous && next) app_->on_app_did_become_active();
            if (previous && !next) app_->on_app_did_resign_active();
          },
          [&](UpdateUIApp& e) { app_->update([&](core::AppContext& cx) { e.callback(cx); }); },
          [&](SetCursorShape& e) { set_cursor_shape(e.shape); },
          [&](InternetConnected&) { app_->on_internet_reachability_changed(true); },
          [&](InternetDisconnected&) { app_->on_internet_reachability_changed(false); },
          [&](SystemThemeChanged&) { app_->on_system_theme_changed(); },
          [&](SendNotification& e) {
            show_notification(e.window_id, std::move(e.notification_info));
          },
          [&](RequestUserAttention& e) {
            // The window the user is already in needs no attention.
            if (windowing_->key_window() == e.window_id) return;
            auto window = windowing_->window(e.window_id);
            if (!window) return;
            if (window->sdl_window())
              SDL_FlashWindow(window->sdl_window(), SDL_FLASH_UNTIL_FOCUSED);
            auto& clock = dispatcher_->clock();
            dispatcher_->dispatch_at(clock.now() + kAttentionTimeout,
                                     [proxy = proxy_, id = e.window_id] {
                                       (void)proxy.send(StopRequestingUserAttention{id});
                                     });
          },
          [&](StopRequestingUserAttention& e) {
            // Looked up afresh, as the window may have closed during the second since the flashing
            // began.
            auto window = windowing_->window(e.window_id);
            if (window && window->sdl_window())
              SDL_FlashWindow(window->sdl_window(), SDL_FLASH_CANCEL);
          },
          [&](GlobalShortcutTriggered& e) { app_->on_global_action(e.shortcut); },
          [&](FocusWindow& e) {
            if (auto window = windowing_->window(e.window_id)) window->focus();
          },
          [&](DragAndDropFilesDebounced& e) {
            auto it = states_.find(e.native_id);
            if (it == states_.end()) return;
            auto& state = it->second;
            state.drop_flush_scheduled = false;
            if (state.dropped_paths.empty()) return;
            // The list is emptied before delivery, so files dropped while the handler runs start a
            // new group. The position is the last known cursor position, because each drop event
            // is stored only as a path.
            auto paths = std::exchange(state.dropped_paths, {});
            dispatch_to_window(e.native_id,
                               core::DragAndDropFiles{std::move(paths), state.cursor_position});
          },
      },
      event);
}

void SdlEventLoop::handle_touch(const SDL_Event& event) {
  const auto& finger = event.tfinger;
  auto native = finger.windowID;
  auto window = window_for(native);
  if (!window) return;
  auto& state = states_[native];
  // SDL gives the finger as fractions of the window.
  auto pixels = window->pixel_size();
  // Positions are in physical pixels: 0.5 across a window 1920 pixels wide gives 960.
  core::Vector2F location{finger.x * pixels.x, finger.y * pixels.y};
  float scale = window->scale_factor();
  auto now = std::chrono::steady_clock::now();
  switch (event.type) {
    case SDL_FINGERDOWN:
      carry_out(native, touch_started(state, location, scale, now));
      return;
    case SDL_FINGERMOTION:
      carry_out(native, touch_moved(state, location, scale, window->title_bar_height(), now));
      return;
    // Only a lifted finger gets here, as handle_sdl_event passes on just these three event types.
    default:
      carry_out(native, touch_ended(state, location, scale, now));
      return;
  }
}

void SdlEventLoop::start_momentum(std::uint32_t native_id, WindowInputState& state) {
  if (!begin_momentum(state)) return;
  stop_momentum_ticker(state);
  // Each run gets a flag of its own. Clearing and reusing the old one would revive a tick of the
  // previous run that is still queued, and two tickers would then scroll at once.
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  state.momentum_ticker = cancelled;
  schedule_momentum_tick(*dispatcher_, proxy_, native_id, std::move(cancelled));
}

void SdlEventLoop::place_ime_window() {
  // Nothing to place without a composition in progress or without a hook that can tell where the
  // text cursor is.
  if (!ime_enabled_ || !ime_cursor_hook_) return;
  auto key = windowing_->key_window();
  if (!key) return;
  auto window = windowing_->window(*key);
  if (!window) return;
  auto cursor = app_->update([&](core::AppContext& cx) { return ime_cursor_hook_(*key, cx); });
  if (!cursor) return;
  float s = cursor->font_size;
  auto p = cursor->position;
  // Shifted first so the input method moves its window even when the place is
  // the same as before.
  window->set_ime_cursor_area({p.x, p.y + 1.2f * s + 1.0f}, {s, s});
  window->set_ime_cursor_area({p.x, p.y + 1.2f * s}, {s, s});
}

void SdlEventLoop::attach_painter(SdlWindow& window) {
  // Without a factory windows have no painter; draw_windows then still builds their scenes and
  // counts them as drawn.
  if (!painter_factory_) return;
  auto painter = painter_factory_(window);
  if (!painter) {
    // The window stays open and keeps taking input; it just shows nothing.
    kelmora_common::log_error(kSdlEventLoopLog, "Failed to create the renderer of a window: {}",
                              painter.error().message());
    return;
  }
  window.set_painter(std::move(*painter));
}

// Before the first successful frame the task is kept for draw_windows; afterwards it runs at once,
// inside this call.
void SdlEventLoop::after_first_frame(std::function<void()> task) {
  if (drew_a_frame_) {
    task();
    return;
  }
  after_first_frame_.push_back(std::move(task));
}

void SdlEventLoop::draw_windows() {
  const bool first_frame_was_drawn = drew_a_frame_;
  for (const auto& window : windowing_->windows()) {
    // A window the application has created but whose OpenWindow has not been handled yet has no
    // SDL window and is passed over.
    if (!window->sdl_window() || !window->needs_redraw()) continue;
    // Remembered so that an invalidation made during drawing or painting can be told from the one
    // that caused this frame.
    int before = window->invalidation_count();
    auto scene = app_->draw_window(*window);
    bool painted = true;
    if (auto* painter = window->painter(); painter && scene) {
      auto result = painter->paint(*scene, window->pixel_size());
      if (!result) {
        painted = false;
        kelmora_common::log_warn(kSdlEventLoopLog, "Failed to render frame: {}",
                                 result.error().message());
        app_->frame_failed(*window);
        // The renderer rebuilds itself on its next frame: ask for one a little later
        // rather than leaving the window blank or spinning on a broken device.
        auto& clock = dispatcher_->clock();
        // The timer holds the window weakly, so one closed within those 250 ms is not kept alive
        // and the retry does nothing.
        dispatcher_->dispatch_at(clock.now() + kRedrawRetry,
                                 [weak = std::weak_ptr<SdlWindow>(window)] {
                                   if (auto w = weak.lock()) w->invalidate();
                                 });
      }
    }
    // Invalidated while drawing: the frame is already stale.
    if (window->invalidation_count() == before) window->set_scene(std::move(scene));
    // A failed frame does not count as presented, so tasks waiting for the first frame keep
    // waiting until one succeeds.
    if (!painted) continue;
    window->frame_presented();
    app_->frame_drawn(*window);
    drew_a_frame_ = true;
  }
  if (drew_a_frame_ && !first_frame_was_drawn) {
    // Run once, after all windows of this pass. The list is swapped out first, so a task may call
    // after_first_frame itself; that one runs immediately, since a frame has been drawn.
    for (auto& task : std::exchange(after_first_frame_, {})) task();
  }
}

}  // namespace pembraui::windowing
