// Native windows, the windowing table and the desktop side of the SDL platform.

#include <SDL.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <tuple>

#include <unistd.h>

#include "kelmora_common/log.hpp"
#include "kelmora_common/thread.hpp"
#include "pembraui/platform/desktop.hpp"
#include "pembraui/windowing/sdl_platform.hpp"

namespace pembraui::windowing {

namespace {
constexpr std::string_view kSdlWindowLog = "pembraui::windowing::window";

// Level 2 is the value activate() and hide() compare with to decide whether a window stays on top,
// so it must change together with them.
std::uint8_t window_level(core::WindowStyle style) {
  if (style == core::WindowStyle::NotStealFocus) return 0;
  if (style == core::WindowStyle::Pin) return 2;
  return 1;
}

// Opposite edges share a double-headed cursor. The arrow after the switch covers a value outside
// the listed edges.
SDL_SystemCursor edge_cursor(ResizeEdge edge) {
  switch (edge) {
    case ResizeEdge::East:
    case ResizeEdge::West:
      return SDL_SYSTEM_CURSOR_SIZEWE;
    case ResizeEdge::North:
    case ResizeEdge::South:
      return SDL_SYSTEM_CURSOR_SIZENS;
    case ResizeEdge::NorthWest:
    case ResizeEdge::SouthEast:
      return SDL_SYSTEM_CURSOR_SIZENWSE;
    case ResizeEdge::NorthEast:
    case ResizeEdge::SouthWest:
      return SDL_SYSTEM_CURSOR_SIZENESW;
  }
  return SDL_SYSTEM_CURSOR_ARROW;
}

}  // namespace

// Asks SDL afresh on each call, so the list follows monitors as they come and go.
std::vector<Monitor> sdl_monitors() {
  std::vector<Monitor> monitors;
  int count = SDL_GetNumVideoDisplays();
  for (int i = 0; i < count; ++i) {
    SDL_Rect rect;
    if (SDL_GetDisplayBounds(i, &rect) != 0) continue;
    Monitor monitor{rect.x, rect.y, rect.w, rect.h, i == 0, std::nullopt, 0};
    float hdpi = 0;
    // Only the horizontal density is read. If SDL cannot tell it, the field keeps its initial
    // value and the monitor is still listed.
    if (SDL_GetDisplayDPI(i, nullptr, &hdpi, nullptr) == 0 && hdpi > 0) monitor.dpi = hdpi;
    // The name and place of a monitor stay put while it is connected; its index may not.
    const char* name = SDL_GetDisplayName(i);
    // The hashed text looks like "name@1920,0", so two monitors of the same model differ by their
    // place. std::hash promises equal results only within one run, so the id is not fit for
    // storing on disk.
    monitor.id =
        std::hash<std::string>{}(fmt::format("{}@{},{}", name ? name : "", rect.x, rect.y));
    monitors.push_back(monitor);
  }
  return monitors;
}

// The lock is held through the write or push, so shut_down() cannot return while a wake is still
// using the descriptor or SDL's queue.
void LoopWaker::wake() {
  std::lock_guard lock(mutex_);
  if (!alive_) return;
  // With a descriptor the loop is woken by adding 1 to its eight-byte counter; SDL's queue serves
  // only when there is none.
  if (wake_fd_) {
    const std::uint64_t one = 1;
    // A counter already raised wakes the loop just as well.
    [[maybe_unused]] auto n = ::write(wake_fd_.get(), &one, sizeof one);
    return;
  }
  SDL_Event event{};
  event.type = event_type_;
  // A full SDL queue already holds events that will wake the loop.
  (void)SDL_PushEvent(&event);
}

// Waits for a wake in progress; once it returns, later calls to wake() do nothing.
void LoopWaker::shut_down() {
  std::lock_guard lock(mutex_);
  alive_ = false;
}

// The queue sits behind a shared pointer, which is why the const methods below can change it.
LoopProxy::LoopProxy(std::shared_ptr<LoopWaker> waker)
    : shared_(std::make_shared<Shared>()), waker_(std::move(waker)) {}

// The result reads backwards from the usual: an empty optional means the event was queued, and a
// returned event means the loop has closed and the caller has it back. Callers therefore treat a
// value as failure.
std::optional<UserEvent> LoopProxy::send(UserEvent event) const {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->closed) return event;
    shared_->events.push_back(std::move(event));
  }
  // Waking comes after the push, so the woken loop finds the event, and after the inner block, so
  // it does not have to wait for this lock. Without a waker the event stays queued until take() is
  // called.
  if (waker_) waker_->wake();
  return std::nullopt;
}

// Hands out one event per call, oldest first. One wake may stand for several events, so the reader
// has to call until nothing comes back.
std::optional<UserEvent> LoopProxy::take() const {
  std::lock_guard lock(shared_->mutex);
  if (shared_->events.empty()) return std::nullopt;
  auto event = std::move(shared_->events.front());
  shared_->events.pop_front();
  return event;
}

void LoopProxy::close() const {
  // Declared before the lock so that it is destroyed after the lock is released. Destroying an
  // event can run the destructors of captured objects, and one that called send() under the lock
  // would block on the same mutex.
  std::deque<UserEvent> dropped;
  std::lock_guard lock(shared_->mutex);
  shared_->closed = true;
  dropped.swap(shared_->events);
}

// The constructing thread is recorded as the main one, so this must be built on that thread. The
// queue calls the waker without a null test, unlike LoopProxy, so a real waker is required.
SdlDispatcher::SdlDispatcher(kelmora_common::Clock& clock, std::shared_ptr<LoopWaker> waker,
                             LoopProxy proxy)
    : main_(std::this_thread::get_id()),
      proxy_(std::move(proxy)),
      queue_(clock, [waker = std::move(waker)] { waker->wake(); }) {}

// Turns send()'s result round: true means the task was queued, not that it has run. On false the
// runnable is destroyed with the returned event.
bool SdlDispatcher::dispatch(core::Runnable runnable) {
  return !proxy_.send(user_event::RunTask{std::move(runnable)});
}

SdlWindow::SdlWindow(core::WindowId id, core::WindowOptions options,
                     core::WindowCallbacks callbacks)
    : id_(id), options_(std::move(options)), callbacks_(std::move(callbacks)) {}

SdlWindow::~SdlWindow() {
  destroy();
}

// Makes the native window for an object that may already be registered. A second call succeeds
// without doing anything, and after a failure native_ is still null, so the other methods keep
// treating the window as absent.
kelmora_common::Result<void> SdlWindow::create(bool system_places_windows) {
  if (native_) return {};
  core::RectF bounds{{}, kDefaultWindowRect.size};
  int x = SDL_WINDOWPOS_UNDEFINED;
  int y = SDL_WINDOWPOS_UNDEFINED;
  // A desktop that places windows gets no position, and the default size, since SDL
  // cannot create a window without one.
  const auto asked = system_places_windows && options_.style != core::WindowStyle::Pin
                         ? core::WindowBounds::Kind::Default
                         : options_.bounds.kind;
  // With an exact size alone, x and y stay undefined and the window manager picks the place. A
  // pinned window keeps its requested bounds even where the system places windows.
  if (asked == core::WindowBounds::Kind::ExactSize) {
    bounds.size = options_.bounds.rect.size;
  } else if (asked == core::WindowBounds::Kind::ExactPosition) {
    bounds = options_.bounds.rect;
    auto monitors = sdl_monitors();
    // Only the origin is converted with the monitor's scale; the size goes to SDL as given. The
    // scale stays 1 if no monitor is chosen.
    float scale = 1;
    if (auto chosen = choose_monitor(bounds, monitors)) scale = monitor_scale(monitors[*chosen]);
    std::tie(x, y) = physical_position(bounds.origin, scale);
  }
  // No SDL_WINDOW_VULKAN: the renderer makes the window's surface from its X11 handles
  // itself, and with the flag SDL loads the Vulkan loader and lists its drivers' extensions
  // on this thread, which waits for the GPU instance being created on its own thread and
  // holds back the window's appearance by as long.
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (options_.hide_title_bar) flags |= SDL_WINDOW_BORDERLESS;
  if (options_.style == core::WindowStyle::Pin) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
  if (options_.initial_display_state == core::WindowDisplayState::Maximized) {
    flags |= SDL_WINDOW_MAXIMIZED;
  } else if (options_.initial_display_state == core::WindowDisplayState::FullScreen) {
    // The desktop variant covers the screen in its current video mode instead of switching modes.
    flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  }
  std::string title = options_.title.value_or("Kelmora");
  // Fractions are cut off and each side is at least 1: 640.9 becomes 640, and 0.5 becomes 0 and
  // then 1.
  int width = std::max(1, static_cast<int>(bounds.size.x));
  int height = std::max(1, static_cast<int>(bounds.size.y));
  native_ = SDL_CreateWindow(title.c_str(), x, y, width, height, flags);
  if (!native_) return std::unexpected(kelmora_common::Error("create window", SDL_GetError()));
  // SDL's events name their window by this id, not by pointer.
  native_id_ = SDL_GetWindowID(native_);
  // Only other desktops hide a window until its first frame, round its corners or
  // offer a translucent backdrop; here they are remembered.
  recorded_ = RecordedAttributes{.cloaked = true,
                                 .rounded_corners = true,
                                 .caption_buttons = true,
                                 .window_level = window_level(options_.style),
                                 .background_blur = options_.background_blur_texture};
  // A maximized or fullscreen window is fitted to the screen by the desktop, so only a normal one
  // is checked.
  if (options_.initial_display_state == core::WindowDisplayState::Normal) correct_offscreen();
  if (options_.style != core::WindowStyle::NotStealFocus &&
      options_.style != core::WindowStyle::PositionedNoFocus) {
    SDL_RaiseWindow(native_);
  }
  return {};
}

// Moves a freshly created window up or down if it reaches past its monitor. It gives up without a
// change if the position, the display or the display's bounds cannot be read.
void SdlWindow::correct_offscreen() {
  auto position = outer_position();
  int display = SDL_GetWindowDisplayIndex(native_);
  SDL_Rect monitor;
  if (!position || display < 0 || SDL_GetDisplayBounds(display, &monitor) != 0) return;
  // Borders that SDL cannot report count as 0, leaving just the height of the content.
  int top = 0, bottom = 0;
  (void)SDL_GetWindowBordersSize(native_, &top, nullptr, &bottom, nullptr);
  int height = 0;
  SDL_GetWindowSize(native_, nullptr, &height);
  // Compares the full outer height, since position is the frame's corner too: content of 1000 with
  // a title bar of 30 and a bottom border of 5 counts as 1035.
  auto shift = offscreen_shift(position->second, height + top + bottom, monitor.y, monitor.h);
  if (!shift) return;
  // The horizontal place is kept. A positive shift moves the window down, a negative one up.
  set_outer_position(position->first, position->second + *shift);
  kelmora_common::log_info(kSdlWindowLog,
                           "Window launched partially offsceen. Moving the window {} by {} pixels",
                           *shift > 0 ? "down" : "up", std::abs(*shift));
}

// create() records the window as cloaked, and the first presented frame ends that.
void SdlWindow::frame_presented() {
  recorded_.cloaked = false;
  ++presented_frames_;
}

void SdlWindow::set_minimum_size(core::Vector2F size) {
  // Each side is raised to its fixed floor on its own. The result is stored even when there is no
  // native window yet.
  minimum_size_ = {std::max(size.x, kMinimumWidth), std::max(size.y, kMinimumHeight)};
  if (!native_) return;
  // Rounded up so that the whole number is not below the requested minimum: 300.2 becomes 301.
  SDL_SetWindowMinimumSize(native_, static_cast<int>(std::ceil(minimum_size_.x)),
                           static_cast<int>(std::ceil(minimum_size_.y)));
  // The result can be dropped, because a failed resize is logged there.
  grow_to_minimum();
}

// True means the window meets the minimum, whether it did before or had to grow; false means it
// has no native window or stayed too small.
bool SdlWindow::grow_to_minimum() {
  if (!native_) return false;
  const int min_width = static_cast<int>(std::ceil(minimum_size_.x));
  const int min_height = static_cast<int>(std::ceil(minimum_size_.y));
  int width = 0;
  int height = 0;
  SDL_GetWindowSize(native_, &width, &height);
  if (width >= min_width && height >= min_height) return true;
  // Only the short side grows: a window of 500x200 with a minimum of 400x300 is asked to become
  // 500x300.
  const int wanted_width = std::max(width, min_width);
  const int wanted_height = std::max(height, min_height);
  SDL_SetWindowSize(native_, wanted_width, wanted_height);
  // SDL answers nothing; a size it kept smaller (a maximum size, a fullscreen window) or
  // one the window manager turned down reads back as before.
  SDL_GetWindowSize(native_, &width, &height);
  if (width < wanted_width || height < wanted_height) {
    kelmora_common::log_warn(kSdlWindowLog,
                             "unable to correct window size: asked for {}x{}, the window stays "
                             "{}x{}",
                             wanted_width, wanted_height, width, height);
    return false;
  }
  return true;
}

void SdlWindow::minimize() {
  if (native_) SDL_MinimizeWindow(native_);
}

bool SdlWindow::is_maximized() const {
  return native_ && (SDL_GetWindowFlags(native_) & SDL_WINDOW_MAXIMIZED) != 0;
}

void SdlWindow::toggle_maximized() {
  if (!native_) return;
  // The state is read from SDL each time, so a change made through the window manager is taken
  // into account.
  if (is_maximized()) {
    SDL_RestoreWindow(native_);
  } else {
    SDL_MaximizeWindow(native_);
  }
}

void SdlWindow::toggle_fullscreen() {
  if (!native_) return;
  // SDL_WINDOW_FULLSCREEN_DESKTOP includes this bit, so the test recognizes both kinds of
  // fullscreen.
  bool full = (SDL_GetWindowFlags(native_) & SDL_WINDOW_FULLSCREEN) != 0;
  SDL_SetWindowFullscreen(native_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}

bool SdlWindow::is_decorated() const {
  return native_ && (SDL_GetWindowFlags(native_) & SDL_WINDOW_BORDERLESS) == 0;
}

void SdlWindow::set_ime_cursor_area(core::Vector2F position, core::Vector2F size) {
  if (!native_) return;
  ime_area_ = core::RectF{position, size};
  // Tells the input method where text is being typed, so that it can put its candidate list
  // nearby. SDL takes whole numbers, so fractions are cut off.
  SDL_Rect rect{static_cast<int>(position.x), static_cast<int>(position.y),
                static_cast<int>(size.x), static_cast<int>(size.y)};
  SDL_SetTextInputRect(&rect);
}

// SDL reports the corner of the content, so the borders are subtracted to get the frame's corner:
// content at 105,130 with a left border of 5 and a title bar of 30 gives 100,100.
std::optional<std::pair<int, int>> SdlWindow::outer_position() const {
  if (!native_) return std::nullopt;
  int x = 0, y = 0, top = 0, left = 0;
  SDL_GetWindowPosition(native_, &x, &y);
  (void)SDL_GetWindowBordersSize(native_, &top, &left, nullptr, nullptr);
  return std::pair{x - left, y - top};
}

// The reverse of outer_position(): the borders are added back, so 100,100 with the same borders
// asks SDL for 105,130. Both must treat borders alike, or reading and writing back a position
// would move the window.
void SdlWindow::set_outer_position(int x, int y) {
  if (!native_) return;
  int top = 0, left = 0;
  (void)SDL_GetWindowBordersSize(native_, &top, &left, nullptr, nullptr);
  SDL_SetWindowPosition(native_, x + left, y + top);
}

void SdlWindow::focus() {
  if (!native_) return;
  SDL_RaiseWindow(native_);
  SDL_SetWindowInputFocus(native_);
}

// Brings the window forward by restoring or showing it first and asking for focus afterwards,
// since a hidden window cannot take input.
void SdlWindow::activate() {
  if (!native_) return;
  if (!has_focus()) {
    // Window managers that refuse to raise a window still show a restored one.
    SDL_MinimizeWindow(native_);
    SDL_RestoreWindow(native_);
  }
  if (is_visible()) {
    SDL_RestoreWindow(native_);
  } else {
    SDL_ShowWindow(native_);
  }
  focus();
  // The level recorded at creation is applied again: on top for a pinned window, off for the
  // others.
  SDL_SetWindowAlwaysOnTop(native_, recorded_.window_level == 2 ? SDL_TRUE : SDL_FALSE);
}

void SdlWindow::hide() {
  if (!native_) return;
  SDL_HideWindow(native_);
  SDL_SetWindowAlwaysOnTop(native_, recorded_.window_level == 2 ? SDL_TRUE : SDL_FALSE);
}

// The minimized flag is not looked at, so this does not tell whether the user can see the window.
bool SdlWindow::is_visible() const {
  return native_ && (SDL_GetWindowFlags(native_) & SDL_WINDOW_SHOWN) != 0 &&
         (SDL_GetWindowFlags(native_) & SDL_WINDOW_HIDDEN) == 0;
}

bool SdlWindow::has_focus() const {
  return native_ && (SDL_GetWindowFlags(native_) & SDL_WINDOW_INPUT_FOCUS) != 0;
}

void SdlWindow::set_bounds(core::RectF rect) {
  if (!native_) return;
  auto whole = [](float v) {
    // Written as a negation so that NaN ends up here as well as zero and negative numbers.
    if (!(v > 0)) return 0;
    // Converting a float beyond int's range is undefined behaviour, so large values stop at the
    // maximum.
    return v >= static_cast<float>(std::numeric_limits<int>::max())
               ? std::numeric_limits<int>::max()
               : static_cast<int>(v);
  };
  // The origin places the outer frame, whereas the size below is that of the content without
  // borders.
  set_outer_position(static_cast<int>(rect.origin.x), static_cast<int>(rect.origin.y));
  SDL_SetWindowSize(native_, std::max(1, whole(rect.size.x)), std::max(1, whole(rect.size.y)));
  kelmora_common::log_debug(kSdlWindowLog, "resize request sent asynchronously");
}

// Called with the pointer's position, it keeps the edge that start_resize_drag() will use. A
// maximized window offers no edges.
void SdlWindow::update_resize_edge(core::Vector2F position) {
  if (!native_) return;
  if (is_maximized()) {
    clear_resize_edge();
    return;
  }
  auto edge = resize_edge_at(position, pixel_size(), scale_factor());
  if (!edge) {
    clear_resize_edge();
    return;
  }
  // One cursor is kept per shape, so East and West share an entry. It is created on first use and
  // freed in destroy().
  auto& cursor = edge_cursors_[static_cast<int>(edge_cursor(*edge))];
  if (!cursor) cursor = SDL_CreateSystemCursor(edge_cursor(*edge));
  if (cursor) SDL_SetCursor(cursor);
  // The edge is kept even if no cursor could be made, so resizing still works without the visual
  // hint.
  resize_edge_ = edge;
}

void SdlWindow::clear_resize_edge() {
  // The default cursor is put back only after an edge was hit, so another shape is left alone
  // while the pointer moves inside the window.
  if (resize_edge_) SDL_SetCursor(SDL_GetDefaultCursor());
  resize_edge_.reset();
}

// Depends on the edge last stored by update_resize_edge(). False covers a missing window, no edge
// under the pointer and a drag that could not begin.
bool SdlWindow::start_resize_drag() {
  if (!native_ || !resize_edge_) return false;
  return begin_system_drag(static_cast<int>(*resize_edge_)).has_value();
}

kelmora_common::Result<void> SdlWindow::start_window_drag() {
  if (!native_) return {};
  // -1 takes the place of an edge number to ask for a move instead of a resize.
  return begin_system_drag(-1);
}

// May be called more than once: the cursor map is emptied, the painter is reset and native_ is
// cleared, so a later call, such as the destructor's, finds nothing to release.
void SdlWindow::destroy() {
  for (auto& [_, cursor] : edge_cursors_) SDL_FreeCursor(cursor);
  edge_cursors_.clear();
  // The painter's surface belongs to the native window: it goes first.
  painter_.reset();
  if (!native_) return;
  SDL_DestroyWindow(native_);
  // The null pointer is what the other methods test, so calls that come later return without
  // touching SDL.
  native_ = nullptr;
}

void SdlWindow::set_title(const std::string& title) {
  // Stored even without a native window, so create() uses the latest title.
  options_.title = title;
  if (native_) SDL_SetWindowTitle(native_, title.c_str());
}

core::Vector2F SdlWindow::size() const {
  if (!native_) return {};
  int w = 0, h = 0;
  SDL_GetWindowSize(native_, &w, &h);
  return {static_cast<float>(w), static_cast<float>(h)};
}

core::Vector2F SdlWindow::pixel_size() const {
  if (!native_) return {};
  int w = 0, h = 0;
  SDL_GetWindowSizeInPixels(native_, &w, &h);
  return {static_cast<float>(w), static_cast<float>(h)};
}

// The corner of the content, unlike outer_position(), which includes the borders.
core::Vector2F SdlWindow::origin() const {
  if (!native_) return {};
  int x = 0, y = 0;
  SDL_GetWindowPosition(native_, &x, &y);
  return {static_cast<float>(x), static_cast<float>(y)};
}

// Pixels divided by logical width: 1600 over 800 gives 2. A missing window has size 0 and yields
// 1, which also avoids dividing by zero.
float SdlWindow::scale_factor() const {
  auto logical = size();
  auto pixels = pixel_size();
  if (logical.x <= 0 || pixels.x <= 0) return 1.0f;
  return pixels.x / logical.x;
}

void SdlWindow::invalidate() {
  // Dropping the stored scene keeps an outdated one from being used for the coming redraw.
  scene_.reset();
  needs_redraw_ = true;
  ++invalidations_;
}

bool SdlWindow::capture_next_frame(core::FrameCaptureCallback callback) {
  return painter_ && painter_->capture_next_frame(std::move(callback));
}

std::optional<core::WindowDisplayState> SdlWindow::display_state() const {
  if (!native_) return std::nullopt;
  auto flags = SDL_GetWindowFlags(native_);
  // Fullscreen is tested first because a window can carry both flags.
  if (flags & SDL_WINDOW_FULLSCREEN) return core::WindowDisplayState::FullScreen;
  if (flags & SDL_WINDOW_MAXIMIZED) return core::WindowDisplayState::Maximized;
  return core::WindowDisplayState::Normal;
}

SdlWindow* as_sdl_window(core::PlatformWindow& window) {
  return dynamic_cast<SdlWindow*>(&window);
}

kelmora_common::Result<void> SdlWindowing::open_window(core::WindowId id,
                                                       core::WindowOptions options,
                                                       core::WindowCallbacks callbacks) {
  // Held until the window is registered: the loop may handle the event at once on its own thread,
  // and its lookup then waits here instead of finding no window.
  std::lock_guard lock(mutex_);
  // A returned event means the loop has ended, and nothing has been registered at that point.
  if (proxy_.send(user_event::OpenWindow{id})) {
    return std::unexpected(kelmora_common::Error("open window", "the event loop has ended"));
  }
  // Copied out before options is moved into the window.
  auto style = options.style;
  windows_[id] = std::make_shared<SdlWindow>(id, std::move(options), std::move(callbacks));
  styles_[id] = style;
  // A window that must not steal focus does not enter the front-to-back order when it opens.
  if (style != core::WindowStyle::NotStealFocus) {
    // Erasing before inserting keeps each id in the list once.
    std::erase(order_, id);
    order_.insert(order_.begin(), id);
  }
  return {};
}

// The id is not checked against the open windows; ordered_window_ids() later removes ids that have
// no window.
void SdlWindowing::move_to_front(core::WindowId id) {
  std::lock_guard lock(mutex_);
  std::erase(order_, id);
  order_.insert(order_.begin(), id);
}

// Activates the chosen window last so that it ends up in front: with windows 1, 2 and 3 and id 2
// the order is 1, 3, 2, and 2 is returned. Without an id, or if it has no window, the last one
// visited counts.
std::optional<core::WindowId> SdlWindowing::activate_app(std::optional<core::WindowId> id) {
  std::optional<core::WindowId> last;
  for (const auto& w : windows()) {
    if (id && w->id() == *id) continue;
    w->activate();
    last = w->id();
  }
  if (id) {
    if (auto chosen = window(*id)) {
      chosen->activate();
      last = id;
    }
  }
  if (last) move_to_front(*last);
  return last;
}

void SdlWindowing::hide_window(core::WindowId id) {
  if (auto w = window(id)) w->hide();
  // Taken only now because window() locks the same mutex. The window stays registered and just
  // leaves the order, so it can be activated again.
  std::lock_guard lock(mutex_);
  std::erase(order_, id);
}

void SdlWindowing::set_window_bounds(core::WindowId id, core::RectF rect) {
  if (auto w = window(id)) w->set_bounds(rect);
}

void SdlWindowing::set_background_blur(bool on) {
  for (const auto& w : windows()) {
    if (w->sdl_window()) w->set_background_blur(on);
  }
}

std::vector<core::WindowId> SdlWindowing::ordered_window_ids() {
  std::lock_guard lock(mutex_);
  // This trims the stored order itself, not a copy. A window whose native part does not exist yet
  // is kept, since it cannot be judged hidden.
  std::erase_if(order_, [&](core::WindowId id) {
    auto it = windows_.find(id);
    if (it == windows_.end()) return true;
    return it->second->sdl_window() && !it->second->is_visible();
  });
  // One listed window that was placed without focus is enough to leave the order as it is, because
  // the focused window is then not moved to the front.
  bool placed_without_focus = std::any_of(order_.begin(), order_.end(), [&](core::WindowId id) {
    auto style = styles_.find(id);
    return style != styles_.end() && style->second == core::WindowStyle::PositionedNoFocus;
  });
  if (!placed_without_focus) {
    // Moves the focused window to the front: an order of 3, 1, 2 with 1 focused becomes 1, 3, 2.
    for (const auto& [id, w] : windows_) {
      if (!w->has_focus() || !w->is_visible()) continue;
      std::erase(order_, id);
      order_.insert(order_.begin(), id);
      break;
    }
  }
  return order_;
}

std::shared_ptr<core::PlatformWindow> SdlWindowing::platform_window(core::WindowId id) {
  return window(id);
}

// The shared pointer keeps the window alive for the caller even if it is removed right after the
// lock is released.
std::shared_ptr<SdlWindow> SdlWindowing::window(core::WindowId id) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second;
}

// Returns a snapshot, so callers can loop over the windows and call methods that lock the mutex
// themselves.
std::vector<std::shared_ptr<SdlWindow>> SdlWindowing::windows() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<SdlWindow>> all;
  for (const auto& [_, w] : windows_) all.push_back(w);
  return all;
}

std::vector<core::WindowId> SdlWindowing::window_order() const {
  std::lock_guard lock(mutex_);
  return order_;
}

void SdlWindowing::remove_window(core::WindowId id) {
  // Declared outside the locked block so that, if this is the last reference, the window and its
  // painter are destroyed after the mutex is free.
  std::shared_ptr<SdlWindow> removed;
  {
    std::lock_guard lock(mutex_);
    if (auto it = windows_.find(id); it != windows_.end()) {
      removed = std::move(it->second);
      windows_.erase(it);
    }
    std::erase(order_, id);
    styles_.erase(id);
    // Cleared with the window so that key_window() does not go on naming a closed one.
    if (key_ == id) key_.reset();
  }
}

// Ready means that the native window exists; one that is only registered does not count.
std::shared_ptr<SdlWindow> SdlWindowing::first_ready_window() const {
  for (const auto& w : windows()) {
    if (w->sdl_window()) return w;
  }
  return nullptr;
}

std::size_t SdlWindowing::display_count() const {
  // Before the first native window exists the answer is 1, without asking SDL.
  if (!first_ready_window()) return 1;
  return sdl_monitors().size();
}

kelmora_common::Result<core::RectF> SdlWindowing::display_bounds(
    std::optional<std::size_t> index) const {
  if (!first_ready_window()) {
    return std::unexpected(kelmora_common::Error("No window handles available"));
  }
  auto monitors = sdl_monitors();
  // The qualifier is needed because the member of the same name hides the free function.
  return windowing::display_bounds(monitors, index);
}

// Tries the monitor of the key window first, then the one under the pointer, and reports an error
// if neither can be found.
kelmora_common::Result<Monitor> SdlWindowing::active_monitor() const {
  auto monitors = sdl_monitors();
  auto at = [&](int index) -> std::optional<Monitor> {
    // SDL answers -1 on failure, and this turns that or an index past the list into no monitor.
    if (index < 0 || static_cast<std::size_t>(index) >= monitors.size()) return std::nullopt;
    return monitors[static_cast<std::size_t>(index)];
  };
  if (auto key = key_window()) {
    if (auto w = window(*key); w && w->sdl_window()) {
      if (auto monitor = at(SDL_GetWindowDisplayIndex(w->sdl_window()))) return *monitor;
    }
  }
  if (!first_ready_window()) {
    return std::unexpected(kelmora_common::Error("No window handles available"));
  }
  // No window of ours has the focus: the user works where the pointer is.
  SDL_Point pointer{};
  SDL_GetGlobalMouseState(&pointer.x, &pointer.y);
  if (auto monitor = at(SDL_GetPointDisplayIndex(&pointer))) return *monitor;
  return std::unexpected(kelmora_common::Error("Could not match foreground window's monitor"));
}

std::optional<std::uint64_t> SdlWindowing::active_display_id() const {
  auto monitor = active_monitor();
  if (!monitor) return std::nullopt;
  return monitor->id;
}

core::RectF SdlWindowing::active_display_bounds() const {
  auto monitor = active_monitor();
  // Callers get a usable rectangle even without a monitor, at the price of not learning about the
  // error.
  return monitor ? logical_bounds(*monitor) : kDefaultWindowRect;
}

core::DisplayServer SdlWindowing::display_backend() const {
  // Every window of the process comes from SDL's one video driver, so its name tells
  // the kind of every native handle.
  const char* driver = SDL_GetCurrentVideoDriver();
  const std::string_view name = driver != nullptr ? driver : "";
  // A driver with another name, such as a headless one, passes kind 0 on to the detection.
  const auto kind = name == "x11"       ? core::NativeHandleKind::Xlib
                    : name == "wayland" ? core::NativeHandleKind::Wayland
                                        : core::NativeHandleKind{0};
  return core::detect_display_server(static_cast<std::uint8_t>(kind));
}

std::optional<core::WindowId> SdlWindowing::key_window() const {
  std::lock_guard lock(mutex_);
  return key_;
}

void SdlWindowing::set_key_window(std::optional<core::WindowId> id) {
  std::lock_guard lock(mutex_);
  key_ = id;
}

// Acts directly on the calling thread, whereas focus_window() leaves the work to the event loop.
void SdlWindowing::activate_window(std::optional<core::WindowId> id) {
  if (!id) return;
  if (auto w = window(*id)) w->activate();
  move_to_front(*id);
}

void SdlWindowing::focus_window(core::WindowId id) {
  // A loop that has ended has no window left to focus.
  (void)proxy_.send(user_event::FocusWindow{id});
}

void SdlWindowing::post_cursor_position_updated() {
  (void)proxy_.send(user_event::ActiveCursorPositionUpdated{});
}

void SdlWindowing::hide_all_windows() {
  // As one window is hidden: its level is applied again, so a pinned window comes back on top.
  for (const auto& w : windows()) w->hide();
}

void SdlWindowing::set_window_title(core::WindowId id, std::string title) {
  if (auto w = window(id)) w->set_title(title);
}

void SdlWindowing::close_window(core::WindowId id, std::uint8_t termination_mode) {
  // The number is checked before the cast, so 7 becomes Cancellable instead of a mode that does
  // not exist.
  auto mode = termination_mode <= 2 ? static_cast<TerminationMode>(termination_mode)
                                    : TerminationMode::Cancellable;
  // After the loop ended every window is gone already: nothing left to close.
  if (proxy_.send(user_event::CloseWindow{id, mode})) {
    kelmora_common::log_warn(kSdlWindowLog, "close of {} after the event loop ended", id);
  }
}

void SdlPlatform::open_url(const std::string& url) {
  // The caller gets no result, so the log is the only trace of a failure.
  if (auto opened = platform::open_url(url); !opened) {
    kelmora_common::log_warn(kSdlWindowLog, "Unable to open url {}", opened.error().message());
  }
}

void SdlPlatform::open_path(const std::string& path) {
  if (auto opened = platform::open_path(path); !opened) {
    kelmora_common::log_warn(kSdlWindowLog, "Unable to open path {}", opened.error().message());
  }
}

void NotificationWindows::add(std::uint32_t notification, core::WindowId window) {
  std::lock_guard lock(mutex_);
  // Adding a notification id again replaces the window stored for it.
  windows_[notification] = window;
}

std::optional<core::WindowId> NotificationWindows::find(std::uint32_t notification) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(notification);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

void SdlPlatform::open_containing_folder(const std::string& path) {
  platform::open_containing_folder(path);
}

core::SystemColorScheme SdlPlatform::system_color_scheme() {
  // Whatever is not reported as Light counts as Dark.
  return platform::system_theme() == platform::SystemTheme::Light ? core::SystemColorScheme::Light
                                                                  : core::SystemColorScheme::Dark;
}

void SdlPlatform::open_file_picker(core::FilePickerOptions options, FilePickerCallback callback) {
  // Shared with the dialog's thread: should the thread not start, the callback is still
  // here to be told why. Whoever takes it first runs it; it runs at most once.
  auto cell = std::make_shared<std::optional<FilePickerCallback>>(std::move(callback));
  // Wraps a result in an event, so the callback runs on the loop with the app context and not on
  // the dialog's thread. Both the thread and the failure path below use it.
  const auto answer = [cell](kelmora_common::Result<std::vector<std::string>> result) {
    return user_event::UpdateUIApp{
        [cell, result = std::move(result)](core::AppContext& cx) mutable {
          if (!cell->has_value()) return;
          // Taken out and cleared before the call, so a second event for the same dialog finds the
          // cell empty.
          auto taken = std::move(**cell);
          cell->reset();
          taken(std::move(result), cx);
        }};
  };
  auto dialog = kelmora_common::try_spawn_thread(
      "File Picker", [proxy = proxy_, options = std::move(options), answer]() mutable {
        // An ended loop discards the answer.
        (void)proxy.send(answer(platform::run_file_picker(options)));
      });
  // A failed start is answered through the same queue, so the callback does not run inside this
  // call.
  if (!dialog) {
    (void)proxy_.send(answer(std::unexpected(dialog.error())));
    return;
  }
  // The thread holds its own proxy, options and cell and does not use this object, so nobody has
  // to wait for it.
  dialog->detach();
}

void SdlPlatform::open_save_file_picker(core::SavePickerOptions options,
                                        SavePickerCallback callback) {
  // A thread that cannot start drops the callback uncalled.
  auto dialog = kelmora_common::try_spawn_thread(
      "Save File Picker",
      [proxy = proxy_, options = std::move(options), callback = std::move(callback)]() mutable {
        auto chosen = platform::run_save_picker(options);
        if (!chosen) {
          kelmora_common::log_error(kSdlWindowLog, "unable to show save file dialog: {}",
                                    chosen.error().message());
        }
        // A failed dialog and one that returned no path look the same to the callback; only the
        // failure is logged.
        std::optional<std::string> path = chosen ? std::move(*chosen) : std::nullopt;
        (void)proxy.send(user_event::UpdateUIApp{
            [callback = std::move(callback), path = std::move(path)](core::AppContext& cx) mutable {
              callback(std::move(path), cx);
            }});
      });
  if (!dialog) {
    kelmora_common::log_error(kSdlWindowLog, "unable to show save file dialog: {}",
                              dialog.error().message());
    return;
  }
  dialog->detach();
}

kelmora_common::Result<void> SdlPlatform::register_global_hotkey(core::Keystroke keystroke) {
  // Created at the first registration, so a program without hotkeys does not set it up. The
  // handler holds a proxy of its own and only posts an event, leaving the action to the loop.
  if (!hotkeys_) {
    hotkeys_ =
        std::make_unique<platform::GlobalHotkeys>([proxy = proxy_](const core::Keystroke& k) {
          // An ended loop drops the hotkey.
          (void)proxy.send(user_event::GlobalShortcutTriggered{{platform::hotkey_text(k)}});
        });
  }
  return hotkeys_->register_hotkey(std::move(keystroke));
}

void SdlPlatform::unregister_global_hotkey(const core::Keystroke& keystroke) {
  // Before a first registration there is nothing to remove.
  if (hotkeys_) hotkeys_->unregister_hotkey(keystroke);
}

void SdlPlatform::send_notification(core::WindowId window, NotificationInfo info) {
  // A loop that has ended drops the notification and its callback.
  (void)proxy_.send(user_event::SendNotification{window, std::move(info)});
}

void SdlPlatform::request_user_attention(core::WindowId window) {
  (void)proxy_.send(user_event::RequestUserAttention{window});
}

void SdlPlatform::request_notification_permissions(NotificationPermissionCallback callback) {
  if (proxy_.send(user_event::RequestNotificationPermissions{std::move(callback)})) {
    kelmora_common::log_warn(kSdlWindowLog,
                             "notification permission asked after the event loop ended");
  }
}

void SdlPlatform::set_cursor_style(std::uint8_t style) {
  // Numbers 0 to 9 are cast to a shape, and a larger one such as 12 becomes the arrow.
  auto shape = style <= 9 ? static_cast<CursorShape>(style) : CursorShape::Arrow;
  (void)proxy_.send(user_event::SetCursorShape{shape});
}

void SdlPlatform::terminate(std::uint8_t mode) {
  // The same limit as in close_window(): 0 to 2 are cast, the rest become Cancellable.
  auto termination = mode <= 2 ? static_cast<TerminationMode>(mode) : TerminationMode::Cancellable;
  (void)proxy_.send(user_event::Terminate{termination});
}

}  // namespace pembraui::windowing
