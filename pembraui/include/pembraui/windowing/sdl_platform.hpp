#pragma once

// The windowed platform on SDL2 (X11): the main-thread dispatcher, the loop's
// user-event queue, native windows and the event loop that turns SDL events into
// framework events. SDL's headers stay in the sources.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "kelmora_common/clock.hpp"
#include "kelmora_common/error.hpp"
#include "kelmora_common/process.hpp"
#include "pembraui/platform/clipboard.hpp"
#include "pembraui/platform/file_dialogs.hpp"
#include "pembraui/platform/global_hotkeys.hpp"
#include "pembraui/windowing/input_conversion.hpp"
#include "pembraui/windowing/window_frame.hpp"
#include "pembraui_core/core/app.hpp"
#include "pembraui_core/core/platform.hpp"

struct SDL_Window;
struct SDL_Cursor;
union SDL_Event;

namespace pembraui::platform {
class DesktopBus;
class NetworkStatusMonitor;
class SleepMonitor;
}  // namespace pembraui::platform

namespace pembraui::windowing {

// Xlib ends the process when a request fails and no handler says otherwise. Such a failure
// is logged instead: a wake-up or a property sent to a window that closed meanwhile must
// not take the whole program with it.
void log_failed_x11_requests();

// Returns once `display` has an event to read (at once when one is already queued),
// `wake_fd` is readable or `timeout_ms` has passed (-1: no limit); drains `wake_fd`. With
// no display (null) only `wake_fd` and the time limit end the wait.
void wait_x11_or_wake(void* display, int wake_fd, int timeout_ms);

// The cursor called `name` ("grab", "grabbing", "copy") in the X cursor theme `display`
// uses, at the theme's size, as an SDL colour cursor; null without such a cursor (or with
// no display), so the caller falls back to one of SDL's system cursors.
SDL_Cursor* create_theme_cursor(void* display, const char* name);

enum class TerminationMode : std::uint8_t {
  Cancellable = 0,
  ForceTerminate = 1,
  ContentTransferred = 2
};

enum class CursorShape : std::uint8_t {
  Arrow = 0,
  IBeam = 1,
  Crosshair = 2,
  OpenHand = 3,
  ClosedHand = 4,
  NotAllowed = 5,
  PointingHand = 6,
  ResizeLeftRight = 7,
  ResizeUpDown = 8,
  DragCopy = 9
};

using UserNotification = core::UserNotification;
using NotificationInfo = core::NotificationInfo;
using NotificationPermissionCallback = core::NotificationPermissionCallback;

// Where the input method's candidate window goes: the text cursor's top-left
// (logical pixels) and the font size there.
struct ImeCursor {
  core::Vector2F position;
  float font_size = 0;
};
using ImeCursorHook =
    core::UniqueFunction<std::optional<ImeCursor>(core::WindowId, core::AppContext&)>;

// Work for the loop from any thread.
namespace user_event {
struct OpenWindow {
  core::WindowId window_id;
};
struct RunTask {
  core::Runnable task;
};
struct Terminate {
  TerminationMode mode = TerminationMode::Cancellable;
};
struct CloseWindow {
  core::WindowId window_id;
  TerminationMode mode = TerminationMode::Cancellable;
};
struct ActiveWindowChanged {};
struct UpdateUIApp {
  core::UniqueFunction<void(core::AppContext&)> callback;
};
struct SetCursorShape {
  CursorShape shape = CursorShape::Arrow;
};
struct InternetConnected {};
struct InternetDisconnected {};
struct SystemThemeChanged {};
struct FocusWindow {
  core::WindowId window_id;
};
struct DragAndDropFilesDebounced {
  std::uint32_t native_id = 0;
};
struct SendNotification {
  core::WindowId window_id;
  NotificationInfo notification_info;
};
struct RequestUserAttention {
  core::WindowId window_id;
};
struct StopRequestingUserAttention {
  core::WindowId window_id;
};
struct GlobalShortcutTriggered {
  core::GlobalShortcut shortcut;
};
struct Clipboard {
  platform::ClipboardContent content;
};
struct ActiveCursorPositionUpdated {};
struct AboutToSleep {};
struct ResumedFromSleep {};
struct RequestNotificationPermissions {
  NotificationPermissionCallback callback;
};
struct MomentumScroll {
  std::uint32_t native_id = 0;
};
}  // namespace user_event

using UserEvent = std::variant<
    user_event::OpenWindow, user_event::RunTask, user_event::Terminate, user_event::CloseWindow,
    user_event::GlobalShortcutTriggered, user_event::ActiveWindowChanged, user_event::UpdateUIApp,
    user_event::RequestUserAttention, user_event::StopRequestingUserAttention,
    user_event::Clipboard, user_event::SetCursorShape, user_event::ActiveCursorPositionUpdated,
    user_event::AboutToSleep, user_event::ResumedFromSleep, user_event::InternetConnected,
    user_event::InternetDisconnected, user_event::SystemThemeChanged, user_event::SendNotification,
    user_event::FocusWindow, user_event::RequestNotificationPermissions,
    user_event::DragAndDropFilesDebounced, user_event::MomentumScroll>;

// Wakes the SDL loop from any thread; inert once the loop has ended. On X11 the loop
// waits on the X connection and an eventfd of its own, and a wake only signals that
// eventfd: SDL's own wake-up is a message sent through the X server, which then has to
// run before the loop does. Elsewhere (wake_fd < 0) a wake pushes an SDL event.
class LoopWaker {
 public:
  // `wake_fd`: an eventfd, or none.
  LoopWaker(std::uint32_t event_type, kelmora_common::UniqueFd wake_fd)
      : event_type_(event_type), wake_fd_(std::move(wake_fd)) {}
  void wake();
  void shut_down();
  int wake_fd() const { return wake_fd_.get(); }

 private:
  std::mutex mutex_;
  std::uint32_t event_type_;
  kelmora_common::UniqueFd wake_fd_;
  bool alive_ = true;
};

// The loop's user-event sender. Clones share one queue; a send fails, handing the
// event back, once the loop has ended.
class LoopProxy {
 public:
  explicit LoopProxy(std::shared_ptr<LoopWaker> waker);
  std::optional<UserEvent> send(UserEvent event) const;
  std::optional<UserEvent> take() const;
  void close() const;

 private:
  struct Shared {
    std::mutex mutex;
    std::deque<UserEvent> events;
    bool closed = false;
  };
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<LoopWaker> waker_;
};

// The main thread of the windowed platform: runnables travel as `RunTask` user
// events; deadline runnables wait in the runtime's queue, woken through SDL.
class SdlDispatcher final : public core::Dispatcher {
 public:
  SdlDispatcher(kelmora_common::Clock& clock, std::shared_ptr<LoopWaker> waker, LoopProxy proxy);
  bool is_main_thread() const override { return std::this_thread::get_id() == main_; }
  bool dispatch(core::Runnable runnable) override;
  bool dispatch_at(core::Instant deadline, core::Runnable runnable) override {
    return queue_.post_at(deadline, std::move(runnable));
  }
  kelmora_common::Clock& clock() override { return queue_.clock(); }
  core::MainThreadQueue& queue() { return queue_; }

 private:
  std::thread::id main_;
  LoopProxy proxy_;
  core::MainThreadQueue queue_;
};

class SdlWindow;

// Puts a window's scenes on screen. Owned by its window and dropped before the
// native window goes, so a GPU surface never outlives what it draws into.
class WindowPainter {
 public:
  virtual ~WindowPainter() = default;
  // `pixel_size` is the drawable's physical size; a new size reconfigures first.
  virtual kelmora_common::Result<void> paint(const core::Scene& scene,
                                             core::Vector2F pixel_size) = 0;
  // The window lost what it showed (an expose); the window is drawn again after this.
  virtual void window_exposed() {}
  // Whether the surface composes with what is behind the window.
  virtual bool supports_transparency() const { return false; }
  // The next painted frame's pixels go to `callback`; false without a way to read them.
  virtual bool capture_next_frame(core::FrameCaptureCallback callback) {
    (void)callback;
    return false;
  }
  // The widest and tallest texture the painter's device takes; none when unknown.
  virtual std::optional<std::uint32_t> max_texture_dimension() const { return std::nullopt; }
};
// Makes the painter of a window once its native window exists.
using PainterFactory =
    std::function<kelmora_common::Result<std::unique_ptr<WindowPainter>>(SdlWindow&)>;

// One native window; pending (no SDL window) until the loop creates it.
class SdlWindow final : public core::PlatformWindow {
 public:
  SdlWindow(core::WindowId id, core::WindowOptions options, core::WindowCallbacks callbacks);
  ~SdlWindow() override;
  SdlWindow(const SdlWindow&) = delete;
  SdlWindow& operator=(const SdlWindow&) = delete;

  core::Vector2F size() const override;
  core::Vector2F origin() const override;
  float scale_factor() const override;
  // The painter's device limit: images larger than it are fitted down before upload.
  std::optional<std::uint32_t> max_texture_dimension() const override {
    return painter_ ? painter_->max_texture_dimension() : std::nullopt;
  }
  void invalidate() override;
  std::optional<core::WindowDisplayState> display_state() const override;
  core::WindowCallbacks& callbacks() override { return callbacks_; }
  // Through the painter.
  bool capture_next_frame(core::FrameCaptureCallback callback) override;

  core::WindowId id() const { return id_; }
  // Null while pending and after the window closed. The renderer creates its
  // surface from it.
  SDL_Window* sdl_window() const { return native_; }
  std::uint32_t native_id() const { return native_id_; }
  // The X11 window id of the native window, 0 when there is none.
  std::uint64_t x11_window() const;
  // The X display the window is on (opaque here, so that the X11 headers' macros stay
  // out), or null on another video driver.
  void* x11_display() const;
  // Physical pixels of the drawable.
  core::Vector2F pixel_size() const;
  // With `system_places_windows` an unpinned window takes the desktop's place and
  // the default size instead of the bounds it was opened with.
  kelmora_common::Result<void> create(bool system_places_windows);
  void destroy();
  void set_title(const std::string& title);
  bool needs_redraw() const { return needs_redraw_; }
  void set_scene(std::shared_ptr<core::Scene> scene) {
    scene_ = std::move(scene);
    needs_redraw_ = false;
  }
  int invalidation_count() const { return invalidations_; }
  const core::WindowOptions& options() const { return options_; }
  const std::shared_ptr<core::Scene>& scene() const { return scene_; }
  void set_painter(std::unique_ptr<WindowPainter> painter) { painter_ = std::move(painter); }
  WindowPainter* painter() const { return painter_.get(); }
  // Frames put on screen so far.
  int presented_frames() const { return presented_frames_; }

  // Window attributes that only other desktops have (cloaking until the first frame,
  // rounded corners, caption buttons, a level below other windows, a translucent
  // backdrop); recorded so tests can see them.
  struct RecordedAttributes {
    std::optional<bool> cloaked;
    std::optional<bool> rounded_corners;
    std::optional<bool> caption_buttons;
    // 0 below other windows, 1 normal, 2 above them.
    std::uint8_t window_level = 1;
    bool background_blur = false;
  };
  RecordedAttributes& recorded_attributes() { return recorded_; }
  // The first frame is on screen: the window is no longer cloaked.
  void frame_presented();

  float title_bar_height() const { return title_bar_height_; }
  void set_title_bar_height(double height) override {
    title_bar_height_ = static_cast<float>(height);
  }
  void set_minimum_size(core::Vector2F size) override;
  // The floor of 480 x 192, raised by what the window's content asked for.
  core::Vector2F minimum_size() const { return minimum_size_; }
  // Grows a native window smaller than its minimum (a monitor of another scale, a size
  // the window manager gave it); false when the window stays smaller.
  bool grow_to_minimum();
  void minimize() override;
  void toggle_maximized() override;
  void toggle_fullscreen() override;
  bool is_maximized() const;
  bool is_decorated() const override;
  // Where the input method places its candidate window (logical pixels).
  void set_ime_cursor_area(core::Vector2F position, core::Vector2F size);
  std::optional<core::RectF> ime_cursor_area() const { return ime_area_; }
  // The frame's top-left corner in physical pixels; none while pending.
  std::optional<std::pair<int, int>> outer_position() const;
  void set_outer_position(int x, int y);
  void focus();
  // Shown, raised and focused, at its level again.
  void activate();
  // Hidden (its level kept for when it is shown again).
  void hide();
  bool is_visible() const;
  bool has_focus() const;
  // Moves the frame's top-left corner to `rect`'s origin and asks for its size
  // (logical pixels); the size arrives later as a resize.
  void set_bounds(core::RectF rect);
  // Windows here have no backdrop material: recorded only.
  void set_background_blur(bool on) { recorded_.background_blur = on; }
  // Without a painter (or GPU) a window is opaque.
  bool supports_transparency() const { return painter_ && painter_->supports_transparency(); }

  // The custom frame: the resize edge under the pointer (with its cursor), the
  // system's sizing loop from that edge, and the system's move loop.
  void update_resize_edge(core::Vector2F position);
  void clear_resize_edge();
  std::optional<ResizeEdge> resize_edge() const { return resize_edge_; }
  bool start_resize_drag();
  kelmora_common::Result<void> start_window_drag();

 private:
  void correct_offscreen();
  // The window system's own move (edge -1) or sizing loop from `edge`, as if the
  // user had grabbed the frame there.
  kelmora_common::Result<void> begin_system_drag(int edge);

  core::WindowId id_;
  core::WindowOptions options_;
  core::WindowCallbacks callbacks_;
  SDL_Window* native_ = nullptr;
  std::uint32_t native_id_ = 0;
  std::shared_ptr<core::Scene> scene_;
  std::unique_ptr<WindowPainter> painter_;
  int presented_frames_ = 0;
  int invalidations_ = 0;
  bool needs_redraw_ = true;
  float title_bar_height_ = kDefaultTitleBarHeight;
  core::Vector2F minimum_size_{kMinimumWidth, kMinimumHeight};
  RecordedAttributes recorded_;
  std::optional<ResizeEdge> resize_edge_;
  std::optional<core::RectF> ime_area_;
  std::map<int, SDL_Cursor*> edge_cursors_;
};

class SdlWindowing final : public core::Windowing {
 public:
  explicit SdlWindowing(LoopProxy proxy) : proxy_(std::move(proxy)) {}
  kelmora_common::Result<void> open_window(core::WindowId id, core::WindowOptions options,
                                           core::WindowCallbacks callbacks) override;
  std::shared_ptr<core::PlatformWindow> platform_window(core::WindowId id) override;
  void remove_window(core::WindowId id) override;
  std::optional<core::WindowId> key_window() const override;
  void activate_window(std::optional<core::WindowId> id) override;
  void focus_window(core::WindowId id) override;
  void hide_all_windows() override;
  void set_window_title(core::WindowId id, std::string title) override;
  void close_window(core::WindowId id, std::uint8_t termination_mode) override;

  std::shared_ptr<SdlWindow> window(core::WindowId id) const;
  std::vector<std::shared_ptr<SdlWindow>> windows() const;

  // Displays: the monitors seen by the first open window (1 without one), the
  // primary monitor's or another's logical bounds, and the monitor the user works on:
  // the key window's, else the one under the pointer.
  std::size_t display_count() const override;
  kelmora_common::Result<core::RectF> display_bounds(
      std::optional<std::size_t> index) const override;
  std::optional<std::uint64_t> active_display_id() const override;
  core::RectF active_display_bounds() const override;
  // Front first.
  std::vector<core::WindowId> window_order() const;
  void post_cursor_position_updated() override;

  std::optional<core::WindowId> activate_app(std::optional<core::WindowId> id) override;
  void hide_window(core::WindowId id) override;
  void set_window_bounds(core::WindowId id, core::RectF rect) override;
  void set_background_blur(bool on) override;
  // Windows are X11 windows, under a Wayland compositor when one runs. No instance
  // name, and windows are placed where they ask.
  core::DisplayServer display_backend() const override;
  std::optional<std::string> platform_identity() const override { return std::nullopt; }
  bool system_places_windows() const override { return false; }
  // Front first: closed and hidden windows left out, the focused one in front
  // (unless a window placed without focus is listed).
  std::vector<core::WindowId> ordered_window_ids() override;
  void set_key_window(std::optional<core::WindowId> id);

 private:
  std::shared_ptr<SdlWindow> first_ready_window() const;
  void move_to_front(core::WindowId id);
  kelmora_common::Result<Monitor> active_monitor() const;

  LoopProxy proxy_;
  mutable std::mutex mutex_;
  std::map<core::WindowId, std::shared_ptr<SdlWindow>> windows_;
  std::map<core::WindowId, core::WindowStyle> styles_;
  std::vector<core::WindowId> order_;
  std::optional<core::WindowId> key_;
};

class SdlEventLoop;

// Which window each shown notification belongs to, for its click.
class NotificationWindows {
 public:
  void add(std::uint32_t notification, core::WindowId window);
  std::optional<core::WindowId> find(std::uint32_t notification) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::uint32_t, core::WindowId> windows_;
};

class SdlPlatform final : public core::PlatformDelegate {
 public:
  SdlPlatform(std::shared_ptr<SdlDispatcher> dispatcher, LoopProxy proxy)
      : dispatcher_(std::move(dispatcher)), proxy_(std::move(proxy)) {}
  std::shared_ptr<core::Dispatcher> dispatcher() override { return dispatcher_; }
  void open_url(const std::string& url) override;
  void open_path(const std::string& path) override;
  void set_cursor_style(std::uint8_t style) override;
  void terminate(std::uint8_t mode) override;
  // A composing key says so itself (the loop marks each key that goes down over marked
  // text), so the window's bindings never see an input method as open beyond it.
  bool ime_open() const override { return false; }

  // The CLIPBOARD selection, with PRIMARY as its alternate.
  core::SystemClipboard& clipboard() override { return platform::system_clipboard(); }
  // The desktop portal's colour scheme when it answers, else dark.
  core::SystemColorScheme system_color_scheme() override;
  void open_containing_folder(const std::string& path) override;
  // The dialogs run on threads of their own ("File Picker", "Save File Picker").
  using FilePickerCallback = core::FilePickerCallback;
  void open_file_picker(core::FilePickerOptions options, FilePickerCallback callback) override;
  using SavePickerCallback = core::SavePickerCallback;
  void open_save_file_picker(core::SavePickerOptions options, SavePickerCallback callback) override;

  // System-wide hotkeys (X11 key grabs); each release of one posts
  // GlobalShortcutTriggered. Without X11 registering is a logged error.
  kelmora_common::Result<void> register_global_hotkey(core::Keystroke keystroke) override;
  void unregister_global_hotkey(const core::Keystroke& keystroke) override;

  // Shown from the loop.
  void send_notification(core::WindowId window, NotificationInfo info) override;
  void request_user_attention(core::WindowId window) override;
  // With an error when notifications cannot be shown.
  void request_notification_permissions(NotificationPermissionCallback callback) override;

 private:
  std::shared_ptr<SdlDispatcher> dispatcher_;
  LoopProxy proxy_;
  std::unique_ptr<platform::GlobalHotkeys> hotkeys_;
};

// The application on the SDL platform with its event loop, on the calling thread.
class SdlEventLoop {
 public:
  // Fails with a clear error when no display can be opened. `models` adds the
  // framework singletons (fonts, images) around the window manager.
  static kelmora_common::Result<std::unique_ptr<SdlEventLoop>> create(
      kelmora_common::Clock& clock, std::size_t background_workers = 0,
      core::FrameworkModels models = {});
  ~SdlEventLoop();
  SdlEventLoop(const SdlEventLoop&) = delete;
  SdlEventLoop& operator=(const SdlEventLoop&) = delete;

  core::App& app() { return *app_; }
  SdlWindowing& windowing() { return *windowing_; }
  SdlDispatcher& dispatcher() { return *dispatcher_; }
  SdlPlatform& platform() { return *platform_; }
  const LoopProxy& proxy() const { return proxy_; }

  // Runs until the loop exits (the last window closed, or a termination): the
  // will-terminate callback has run when it returns. The caller ends the process.
  int run();
  // Runs the loop until `done` holds, the loop exits or `timeout` passes;
  // answers `done()`.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  bool exited() const { return exited_; }
  // Windows opened from now on draw through painters of this factory; without one
  // the scenes are only kept (tests that look at input alone).
  void set_painter_factory(PainterFactory factory) { painter_factory_ = std::move(factory); }
  // Windows opened from now on show this picture as their window and taskbar icon.
  void set_window_icon(pembraui_core::scene::ImageHandle icon) { window_icon_ = std::move(icon); }
  // Where the text cursor of a window is, for the input method's candidate window.
  void set_ime_cursor_hook(ImeCursorHook hook) { ime_cursor_hook_ = std::move(hook); }
  // Runs `task` on this thread once some window has put its first frame on screen (at
  // once when one has): for start-up work the first frame does not need.
  void after_first_frame(std::function<void()> task);

 private:
  SdlEventLoop() = default;
  void start_desktop_bus();
  void start_network_monitor();
  void start_sleep_monitor();
  void show_notification(core::WindowId window, NotificationInfo info);
  // Waits at most `timeout` for SDL events and handles all that are pending.
  void step(std::chrono::milliseconds timeout);
  // The next SDL event, waiting at most `wait_ms` (-1: no limit) for one or a wake.
  bool wait_event(SDL_Event& event, int wait_ms);
  void handle_sdl_event(const SDL_Event& event);
  void handle_window_event(const SDL_Event& event);
  void handle_key(const SDL_Event& event);
  void handle_text(const SDL_Event& event);
  void handle_drop(const SDL_Event& event);
  void handle_touch(const SDL_Event& event);
  void start_momentum(std::uint32_t native_id, WindowInputState& state);
  void place_ime_window();
  void set_cursor_shape(CursorShape shape);
  void handle_user_event(UserEvent event);
  void carry_out(std::uint32_t native_id, DispatchItem item);
  void dispatch_to_window(std::uint32_t native_id, const core::Event& event);
  bool deliver(SdlWindow& window, const core::Event& event);
  void close_native_window(core::WindowId id, std::uint32_t native_id);
  void on_focus(std::uint32_t native_id, bool focused);
  void track_modifiers(std::uint32_t native_id, std::uint16_t sdl_mods);
  void draw_windows();
  void attach_painter(SdlWindow& window);
  void request_exit();
  void finish();
  std::shared_ptr<SdlWindow> window_for(std::uint32_t native_id);

  struct PendingActivation {
    enum class Kind : std::uint8_t { NonePending, Activated, Deactivated };
    Kind kind = Kind::NonePending;
    std::uint32_t native_id = 0;
  };

  bool sdl_ready_ = false;
  std::shared_ptr<LoopWaker> waker_;
  // SDL's X display once a window has shown it (opaque: the X11 headers stay private).
  void* x11_display_ = nullptr;
  std::uint32_t wake_type_ = 0;
  LoopProxy proxy_{nullptr};
  std::shared_ptr<SdlDispatcher> dispatcher_;
  SdlWindowing* windowing_ = nullptr;
  SdlPlatform* platform_ = nullptr;
  std::shared_ptr<core::App> app_;
  std::map<std::uint32_t, WindowInputState> states_;
  std::map<CursorShape, SDL_Cursor*> cursors_;
  std::unique_ptr<platform::DesktopBus> bus_;
  std::unique_ptr<platform::NetworkStatusMonitor> network_;
  std::unique_ptr<platform::SleepMonitor> sleep_;
  std::shared_ptr<NotificationWindows> notification_windows_ =
      std::make_shared<NotificationWindows>();
  PendingActivation pending_activation_;
  PainterFactory painter_factory_;
  pembraui_core::scene::ImageHandle window_icon_;
  ImeCursorHook ime_cursor_hook_;
  bool ime_enabled_ = false;
  bool exit_requested_ = false;
  bool exited_ = false;
  bool drew_a_frame_ = false;
  std::vector<std::function<void()>> after_first_frame_;
};

// The monitors SDL enumerates, the primary one first.
std::vector<Monitor> sdl_monitors();

// SDL's answer for `window`, or none.
SdlWindow* as_sdl_window(core::PlatformWindow& window);

}  // namespace pembraui::windowing
