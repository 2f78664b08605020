#pragma once

// The interfaces through which the runtime reaches the platform layer. The windowed
// platform (SDL, in the pembraui library) and the headless platform of this library
// implement them; the runtime relies only on what is declared here.
//
//   Dispatcher        the main thread: posting runnables and deadline runnables.
//   PlatformDelegate  desktop services: URLs, clipboard, pickers, notifications,
//                     attention, global hotkeys, cursor, termination, IME state.
//   Windowing         opening, finding, ordering, hiding and closing platform windows,
//                     and the displays they are on.
//   PlatformWindow    one platform window: size, scale, invalidation, state, callbacks.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <vector>

#include "kelmora_common/clock.hpp"
#include "kelmora_common/error.hpp"
#include "pembraui_core/core/desktop_services.hpp"
#include "pembraui_core/core/display_server.hpp"
#include "pembraui_core/core/ids.hpp"
#include "pembraui_core/core/input.hpp"

namespace pembraui_core::scene {
class Scene;
}

namespace pembraui_core::core {

class AppContext;
using Scene = scene::Scene;

using Runnable = UniqueFunction<void()>;
using Instant = kelmora_common::Clock::Instant;

// The platform's main thread. `dispatch` and `dispatch_at` may be called from any
// thread; the runnables run on the main thread, between updates, in posting order
// (deadline runnables once the clock has reached their deadline).
class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  virtual bool is_main_thread() const = 0;
  // False when the loop no longer accepts work; the runnable is then dropped.
  virtual bool dispatch(Runnable runnable) = 0;
  virtual bool dispatch_at(Instant deadline, Runnable runnable) = 0;
  virtual kelmora_common::Clock& clock() = 0;
};

// The queue both dispatchers are built on: posted runnables plus a deadline heap
// measured on an injectable clock. `wake` is called (on the posting thread, outside
// the lock) so the event loop can wake up and call `run_ready`.
class MainThreadQueue {
 public:
  MainThreadQueue(kelmora_common::Clock& clock, std::function<void()> wake);
  ~MainThreadQueue();
  bool post(Runnable runnable);
  bool post_at(Instant deadline, Runnable runnable);
  // Runs every runnable posted so far and every deadline runnable that is due, once;
  // answers how many ran. Runnables posted while it runs wait for the next call.
  std::size_t run_ready();
  // The earliest pending deadline, if any.
  std::optional<Instant> next_deadline() const;
  bool has_ready() const;
  // Refuses further work and drops what is pending.
  void close();
  kelmora_common::Clock& clock() { return clock_; }

 private:
  struct Timed {
    Instant deadline;
    std::uint64_t sequence;
    std::shared_ptr<Runnable> runnable;
    bool operator>(const Timed& other) const {
      return deadline != other.deadline ? deadline > other.deadline : sequence > other.sequence;
    }
  };
  kelmora_common::Clock& clock_;
  std::function<void()> wake_;
  mutable std::mutex mutex_;
  std::vector<Runnable> posted_;
  std::priority_queue<Timed, std::vector<Timed>, std::greater<>> timed_;
  std::uint64_t sequence_ = 0;
  bool closed_ = false;
};

enum class WindowDisplayState : std::uint8_t { Normal = 0, FullScreen = 1, Maximized = 2 };
enum class WindowStyle : std::uint8_t {
  Normal = 0,
  NotStealFocus = 1,
  Pin = 2,
  Cascade = 3,
  PositionedNoFocus = 4
};
enum class GpuPowerPreference : std::uint8_t { LowPower = 0, HighPerformance = 1 };
enum class GpuBackend : std::uint8_t {
  Empty = 0,
  Dx12 = 1,
  Vulkan = 2,
  Gl = 3,
  Metal = 4,
  BrowserWebGpu = 5
};

// Where a window opens: the platform's choice, an exact size, or an exact rectangle.
struct WindowBounds {
  enum class Kind : std::uint8_t { Default, ExactSize, ExactPosition };
  Kind kind = Kind::Default;
  RectF rect;  // size only for ExactSize
  static WindowBounds exact_size(Vector2F size) { return {Kind::ExactSize, {{}, size}}; }
  static WindowBounds exact_position(RectF rect) { return {Kind::ExactPosition, rect}; }
};

// Three texts the platform hands back to the window's platform callback.
struct PlatformCallbackRecord {
  std::string first;
  std::string second;
  std::string third;
};
using PlatformCallback = UniqueFunction<void(PlatformCallbackRecord)>;

// What the caller passes to AppContext::add_window.
struct AddWindowOptions {
  WindowBounds bounds;
  std::optional<PlatformCallback> platform_callback;
  std::optional<std::string> title;
  std::optional<std::string> window_instance;
  std::optional<std::uint8_t> background_blur_radius_pixels;
  bool background_blur_texture = false;
  // When true the window's last bounds are not remembered when it closes.
  bool forget_bounds_on_close = false;
  WindowDisplayState initial_display_state = WindowDisplayState::Normal;
  WindowStyle style = WindowStyle::Normal;
};

// What the platform layer receives for a new window.
struct WindowOptions {
  WindowBounds bounds;
  bool hide_title_bar = true;
  std::optional<std::string> title;
  WindowStyle style = WindowStyle::Normal;
  std::optional<std::uint8_t> background_blur_radius_pixels;
  bool background_blur_texture = false;
  GpuPowerPreference gpu_power_preference = GpuPowerPreference::HighPerformance;
  std::optional<GpuBackend> backend_preference;
  std::optional<std::string> window_instance;
  PlatformCallback platform_callback;
  WindowDisplayState initial_display_state = WindowDisplayState::Normal;
};
std::string window_options_debug_text(const WindowOptions& options);

// The platform's fixed commands.
enum class StandardAction : std::uint8_t {
  Close = 0,
  Hide = 1,
  HideOtherApps = 2,
  ShowAllApps = 3,
  Quit = 4,
  Zoom = 5,
  Minimize = 6,
  BringAllToFront = 7,
  ToggleFullScreen = 8,
  Paste = 9
};
std::string_view standard_action_name(StandardAction action);

class PlatformWindow;

// The per-window callbacks that opening a window hands to the platform layer. Each
// owns a copy of the window id; the platform calls them inside an update of the
// application (see event_loop.hpp), on the main thread.
struct WindowCallbacks {
  UniqueFunction<void(StandardAction, AppContext&)> on_standard_action;
  UniqueFunction<bool(const Event&, AppContext&)> on_event;
  UniqueFunction<void(PlatformWindow&, AppContext&)> on_resize;
  UniqueFunction<std::shared_ptr<Scene>(PlatformWindow&, AppContext&)> on_render;
  UniqueFunction<void(RectF, AppContext&)> on_move;
  // After a frame of the window was presented, and after one failed to present.
  UniqueFunction<void(AppContext&)> on_frame_drawn;
  UniqueFunction<void(AppContext&)> on_frame_failed;
};

// The pixels of one drawn frame: 4 bytes a pixel, rows top first, tightly packed.
struct CapturedFrame {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool bgra = false;  // blue, green, red, alpha; else red, green, blue, alpha
};
using FrameCaptureCallback = UniqueFunction<void(CapturedFrame)>;

// One platform window.
class PlatformWindow {
 public:
  virtual ~PlatformWindow() = default;
  // Logical size (native size over the scale factor); zero once the native window is gone.
  virtual Vector2F size() const = 0;
  // The client area's position on the screen.
  virtual Vector2F origin() const = 0;
  virtual float scale_factor() const = 0;
  // The largest 2D texture size of the window's GPU device; none without a renderer.
  virtual std::optional<std::uint32_t> max_texture_dimension() const = 0;
  // Drops the current scene and asks for a redraw.
  virtual void invalidate() = 0;
  // None when the platform has no answer.
  virtual std::optional<WindowDisplayState> display_state() const = 0;
  // Window-state commands, as the caption buttons and the title bar give them; nothing
  // happens while the native window does not exist yet.
  virtual void minimize() = 0;
  // Maximised when it is not, else restored.
  virtual void toggle_maximized() = 0;
  virtual void toggle_fullscreen() = 0;
  // Whether the window has the system's title bar and frame.
  virtual bool is_decorated() const = 0;
  // The strip at the top (logical pixels) where a press the views leave alone drags
  // the window and a double click toggles it maximised.
  virtual void set_title_bar_height(double height) = 0;
  // The smallest logical size the user can give the window (never below the platform's
  // own floor); a window smaller than that grows to it.
  virtual void set_minimum_size(Vector2F size) = 0;
  virtual WindowCallbacks& callbacks() = 0;
  // Hands the pixels of the next frame drawn to `callback` (on the main thread); false
  // when this window cannot read its frames back. Asks for no frame itself.
  virtual bool capture_next_frame(FrameCaptureCallback callback) {
    (void)callback;
    return false;
  }
};

// The platform's windowing object, owned by the WindowManager singleton.
class Windowing {
 public:
  virtual ~Windowing() = default;
  virtual kelmora_common::Result<void> open_window(WindowId id, WindowOptions options,
                                                   WindowCallbacks callbacks) = 0;
  virtual std::shared_ptr<PlatformWindow> platform_window(WindowId id) = 0;
  virtual void remove_window(WindowId id) = 0;
  virtual std::optional<WindowId> key_window() const = 0;
  // Whether one of the application's windows has the keyboard focus.
  virtual bool is_app_active() const { return key_window().has_value(); }
  virtual void activate_window(std::optional<WindowId> id) = 0;
  virtual void focus_window(WindowId id) = 0;
  // Hides every window the platform shows; called once, as the event loop ends.
  virtual void hide_all_windows() = 0;
  virtual void set_window_title(WindowId id, std::string title) = 0;
  virtual void close_window(WindowId id, std::uint8_t termination_mode) = 0;
  // Activates every window (`id` last, when it is registered) and answers the one that
  // ends in front.
  virtual std::optional<WindowId> activate_app(std::optional<WindowId> id) = 0;
  virtual void hide_window(WindowId id) = 0;
  // Moves the frame's top-left corner to `rect`'s origin and asks for its size
  // (logical pixels); the size arrives later as a resize.
  virtual void set_window_bounds(WindowId id, RectF rect) = 0;
  virtual void set_background_blur(bool on) = 0;
  // Displays: the monitor the user works on, how many there are (1 without a window),
  // and the primary monitor's (no index) or another's logical bounds.
  virtual RectF active_display_bounds() const = 0;
  virtual std::optional<std::uint64_t> active_display_id() const = 0;
  virtual std::size_t display_count() const = 0;
  virtual kelmora_common::Result<RectF> display_bounds(std::optional<std::size_t> index) const = 0;
  // The input method's candidate window follows the text cursor again.
  virtual void post_cursor_position_updated() = 0;
  // The windowing system the windows belong to; the GPU set-up ranks adapters by it.
  virtual DisplayServer display_backend() const = 0;
  // A name the desktop gives this application instance, when the platform has one.
  virtual std::optional<std::string> platform_identity() const = 0;
  // Whether the desktop places and sizes new windows itself: a window is then opened
  // without the bounds it asked for, unless it is pinned.
  virtual bool system_places_windows() const = 0;
  // Front first: closed and hidden windows left out, the focused one in front.
  virtual std::vector<WindowId> ordered_window_ids() = 0;
  // A step that both platforms leave empty; kept so platform code has one place to
  // hear about IME and bounds changes.
  virtual void notify() {}
  virtual bool window_creation_hint() const { return false; }
};

// Desktop services of the platform.
class PlatformDelegate {
 public:
  virtual ~PlatformDelegate() = default;
  virtual std::shared_ptr<Dispatcher> dispatcher() = 0;
  virtual void open_url(const std::string& url) = 0;
  virtual void open_path(const std::string& path) = 0;
  // 0 is the platform's default cursor.
  virtual void set_cursor_style(std::uint8_t style) = 0;
  virtual void terminate(std::uint8_t mode) = 0;
  // Asks the desktop to draw the user's eye to `window` (no effect while it is the
  // active one).
  virtual void request_user_attention(WindowId window) = 0;
  virtual SystemClipboard& clipboard() = 0;
  virtual SystemColorScheme system_color_scheme() = 0;
  // Opens `path` when it is a folder, else its parent folder; logs why it opened
  // nothing otherwise.
  virtual void open_containing_folder(const std::string& path) = 0;
  // The dialogs return at once; their callbacks run once, on the main thread, unless
  // the loop has ended by then.
  virtual void open_file_picker(FilePickerOptions options, FilePickerCallback callback) = 0;
  virtual void open_save_file_picker(SavePickerOptions options, SavePickerCallback callback) = 0;
  virtual void request_notification_permissions(NotificationPermissionCallback callback) = 0;
  // A click on the notification brings `window` to the front.
  virtual void send_notification(WindowId window, NotificationInfo info) = 0;
  // System-wide hotkeys: each release of one reaches the application as its global
  // shortcut. An unmappable key, or a desktop without them, is an error (logged).
  virtual kelmora_common::Result<void> register_global_hotkey(Keystroke keystroke) = 0;
  virtual void unregister_global_hotkey(const Keystroke& keystroke) = 0;
  // True while an input method editor is open.
  virtual bool ime_open() const { return false; }
  virtual void focus_changed(WindowId) {}
};

}  // namespace pembraui_core::core
