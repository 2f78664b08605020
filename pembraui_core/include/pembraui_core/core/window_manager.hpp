#pragma once

// The framework's singleton model of windows: which window is active, the order in
// which windows were activated, the application's activation state, whether the
// active window is in full screen; and the platform's windowing object. Every change
// emits a WindowManagerEvent (current and previous state) and notifies, also when
// nothing actually changed.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>

#include "pembraui_core/core/app.hpp"
#include "pembraui_core/core/platform.hpp"

namespace pembraui_core::core {

struct WindowManagerState {
  std::optional<WindowId> active_window;
  std::deque<WindowId> window_order;  // most recently activated at the back
  std::optional<bool> active_window_fullscreen;
  AppActivation app_activation = AppActivation::Initial;
  friend bool operator==(const WindowManagerState&, const WindowManagerState&) = default;
};

struct WindowManagerEvent {
  WindowManagerState current;
  WindowManagerState previous;
};

class WindowManager {
 public:
  static constexpr std::string_view kTypeName = "pembraui_core::windowing::state::WindowManager";
  using Event = WindowManagerEvent;

  explicit WindowManager(std::unique_ptr<Windowing> windowing) : windowing_(std::move(windowing)) {}

  const WindowManagerState& state() const { return state_; }
  Windowing& windowing() { return *windowing_; }

  void set_active_window(std::optional<WindowId> window, ModelContext<WindowManager>& cx);
  void remove_window(WindowId window, ModelContext<WindowManager>& cx);
  void set_app_activation(AppActivation activation, ModelContext<WindowManager>& cx);
  void refresh_active_window_fullscreen(ModelContext<WindowManager>& cx);

  kelmora_common::Result<void> open_window(WindowId id, WindowOptions options,
                                           WindowCallbacks callbacks) {
    return windowing_->open_window(id, std::move(options), std::move(callbacks));
  }
  std::shared_ptr<PlatformWindow> platform_window(WindowId id) const {
    return windowing_->platform_window(id);
  }
  std::optional<WindowId> key_window() const { return windowing_->key_window(); }
  // Brings every window forward, the most recently activated one last (on top).
  void activate_most_recent_window();
  void focus_window(WindowId id) { windowing_->focus_window(id); }
  void hide_all_windows() { windowing_->hide_all_windows(); }
  void set_window_title(WindowId id, std::string title) {
    windowing_->set_window_title(id, std::move(title));
  }
  void close_window(WindowId id) { windowing_->close_window(id, 0); }

 private:
  template <typename F>
  void change(ModelContext<WindowManager>& cx, F&& apply);

  WindowManagerState state_;
  std::unique_ptr<Windowing> windowing_;
};

// One update of the WindowManager singleton running `f(manager, cx)`.
template <typename F>
void update_window_manager(AppContext& app, F&& f) {
  auto handle = app.singleton_handle<WindowManager>();
  app.update_model(
      handle, [&](WindowManager& manager, ModelContext<WindowManager>& cx) { f(manager, cx); });
}

}  // namespace pembraui_core::core
