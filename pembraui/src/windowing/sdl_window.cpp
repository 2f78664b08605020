// Native windows, the windowing table and the desktop side of the SDL platform.

#include <SDL.h>

#include <algorithm>

#include "kelmora_common/log.hpp"
#include "pembraui/platform/desktop.hpp"
#include "pembraui/windowing/sdl_platform.hpp"

namespace pembraui::windowing {

namespace {
constexpr std::string_view kTarget = "pembraui::windowing::window";
constexpr core::Vector2F kDefaultSize{1024, 768};
}  // namespace

void LoopWaker::wake() {
  std::lock_guard lock(mutex_);
  if (!alive_) return;
  SDL_Event event{};
  event.type = event_type_;
  // A full SDL queue already holds events that will wake the loop.
  (void)SDL_PushEvent(&event);
}

void LoopWaker::shut_down() {
  std::lock_guard lock(mutex_);
  alive_ = false;
}

LoopProxy::LoopProxy(std::shared_ptr<LoopWaker> waker)
    : shared_(std::make_shared<Shared>()), waker_(std::move(waker)) {}

std::optional<UserEvent> LoopProxy::send(UserEvent event) const {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->closed) return event;
    shared_->events.push_back(std::move(event));
  }
  if (waker_) waker_->wake();
  return std::nullopt;
}

std::optional<UserEvent> LoopProxy::take() const {
  std::lock_guard lock(shared_->mutex);
  if (shared_->events.empty()) return std::nullopt;
  auto event = std::move(shared_->events.front());
  shared_->events.pop_front();
  return event;
}

void LoopProxy::close() const {
  std::deque<UserEvent> dropped;
  std::lock_guard lock(shared_->mutex);
  shared_->closed = true;
  dropped.swap(shared_->events);
}

SdlDispatcher::SdlDispatcher(kelmora_common::Clock& clock, std::shared_ptr<LoopWaker> waker)
    : main_(std::this_thread::get_id()),
      queue_(clock, [waker = std::move(waker)] { waker->wake(); }) {}

SdlWindow::SdlWindow(core::WindowId id, core::WindowOptions options,
                     core::WindowCallbacks callbacks)
    : id_(id), options_(std::move(options)), callbacks_(std::move(callbacks)) {}

SdlWindow::~SdlWindow() {
  destroy();
}

kelmora_common::Result<void> SdlWindow::create() {
  if (native_) return {};
  core::RectF bounds{{}, kDefaultSize};
  int x = SDL_WINDOWPOS_UNDEFINED;
  int y = SDL_WINDOWPOS_UNDEFINED;
  if (options_.bounds.kind == core::WindowBounds::Kind::ExactSize) {
    bounds.size = options_.bounds.rect.size;
  } else if (options_.bounds.kind == core::WindowBounds::Kind::ExactPosition) {
    bounds = options_.bounds.rect;
    x = static_cast<int>(bounds.origin.x);
    y = static_cast<int>(bounds.origin.y);
  }
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_VULKAN;
  if (options_.initial_display_state == core::WindowDisplayState::Maximized) {
    flags |= SDL_WINDOW_MAXIMIZED;
  } else if (options_.initial_display_state == core::WindowDisplayState::FullScreen) {
    flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  }
  std::string title = options_.title.value_or("Kelmora");
  native_ = SDL_CreateWindow(title.c_str(), x, y, std::max(1, static_cast<int>(bounds.size.x)),
                             std::max(1, static_cast<int>(bounds.size.y)), flags);
  if (!native_) {
    // Without a Vulkan loader the window still opens; the renderer reports its own error.
    native_ = SDL_CreateWindow(title.c_str(), x, y, std::max(1, static_cast<int>(bounds.size.x)),
                               std::max(1, static_cast<int>(bounds.size.y)),
                               flags & ~static_cast<Uint32>(SDL_WINDOW_VULKAN));
  }
  if (!native_) return std::unexpected(kelmora_common::Error("create window", SDL_GetError()));
  native_id_ = SDL_GetWindowID(native_);
  if (options_.style != core::WindowStyle::NotStealFocus &&
      options_.style != core::WindowStyle::PositionedNoFocus) {
    SDL_RaiseWindow(native_);
  }
  return {};
}

void SdlWindow::destroy() {
  if (!native_) return;
  SDL_DestroyWindow(native_);
  native_ = nullptr;
}

void SdlWindow::set_title(const std::string& title) {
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

core::Vector2F SdlWindow::origin() const {
  if (!native_) return {};
  int x = 0, y = 0;
  SDL_GetWindowPosition(native_, &x, &y);
  return {static_cast<float>(x), static_cast<float>(y)};
}

float SdlWindow::scale_factor() const {
  auto logical = size();
  auto pixels = pixel_size();
  if (logical.x <= 0 || pixels.x <= 0) return 1.0f;
  return pixels.x / logical.x;
}

void SdlWindow::invalidate() {
  scene_.reset();
  needs_redraw_ = true;
  ++invalidations_;
}

std::optional<core::WindowDisplayState> SdlWindow::display_state() const {
  if (!native_) return std::nullopt;
  auto flags = SDL_GetWindowFlags(native_);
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
  std::lock_guard lock(mutex_);
  if (proxy_.send(user_event::OpenWindow{id})) {
    return std::unexpected(kelmora_common::Error("open window", "the event loop has ended"));
  }
  auto style = options.style;
  windows_[id] = std::make_shared<SdlWindow>(id, std::move(options), std::move(callbacks));
  if (style != core::WindowStyle::NotStealFocus) {
    std::erase(order_, id);
    order_.insert(order_.begin(), id);
  }
  return {};
}

std::shared_ptr<core::PlatformWindow> SdlWindowing::platform_window(core::WindowId id) {
  return window(id);
}

std::shared_ptr<SdlWindow> SdlWindowing::window(core::WindowId id) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second;
}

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
  std::shared_ptr<SdlWindow> removed;
  {
    std::lock_guard lock(mutex_);
    if (auto it = windows_.find(id); it != windows_.end()) {
      removed = std::move(it->second);
      windows_.erase(it);
    }
    std::erase(order_, id);
    if (key_ == id) key_.reset();
  }
}

std::optional<core::WindowId> SdlWindowing::key_window() const {
  std::lock_guard lock(mutex_);
  return key_;
}

void SdlWindowing::set_key_window(std::optional<core::WindowId> id) {
  std::lock_guard lock(mutex_);
  key_ = id;
}

void SdlWindowing::activate_window(std::optional<core::WindowId> id) {
  if (id) focus_window(*id);
}

void SdlWindowing::focus_window(core::WindowId id) {
  // A loop that has ended has no window left to focus.
  (void)proxy_.send(user_event::FocusWindow{id});
}

void SdlWindowing::hide_all_windows() {
  for (const auto& w : windows()) {
    if (w->sdl_window()) SDL_HideWindow(w->sdl_window());
  }
}

void SdlWindowing::set_window_title(core::WindowId id, std::string title) {
  if (auto w = window(id)) w->set_title(title);
}

void SdlWindowing::close_window(core::WindowId id, std::uint8_t termination_mode) {
  auto mode = termination_mode <= 2 ? static_cast<TerminationMode>(termination_mode)
                                    : TerminationMode::Cancellable;
  // After the loop ended every window is gone already: nothing left to close.
  if (proxy_.send(user_event::CloseWindow{id, mode})) {
    kelmora_common::log_warn(kTarget, "close of {} after the event loop ended", id);
  }
}

void SdlPlatform::open_url(const std::string& url) {
  if (auto opened = platform::open_url(url); !opened) {
    kelmora_common::log_warn(kTarget, "{}", opened.error().message());
  }
}

void SdlPlatform::open_path(const std::string& path) {
  if (auto opened = platform::open_path(path); !opened) {
    kelmora_common::log_warn(kTarget, "{}", opened.error().message());
  }
}

void SdlPlatform::set_cursor_style(std::uint8_t style) {
  auto shape = style <= 9 ? static_cast<CursorShape>(style) : CursorShape::Arrow;
  (void)proxy_.send(user_event::SetCursorShape{shape});
}

void SdlPlatform::terminate(std::uint8_t mode) {
  auto termination = mode <= 2 ? static_cast<TerminationMode>(mode) : TerminationMode::Cancellable;
  (void)proxy_.send(user_event::Terminate{termination});
}

}  // namespace pembraui::windowing
