// The App cell and the entry points through which the platform layer reaches it.

#include "kelmora_common/log.hpp"
#include "pembraui_core/core/app.hpp"
#include "pembraui_core/core/fallback_fonts.hpp"
#include "pembraui_core/core/window_manager.hpp"

namespace pembraui_core::core {

namespace {
constexpr std::string_view kPlatformTarget = "pembraui_core::platform::app";
constexpr std::string_view kPlatformAppLog = "pembraui_core::core::app";
}  // namespace

kelmora_common::Result<std::shared_ptr<App>> App::create(AppParts parts) {
  auto dispatcher = parts.platform->dispatcher();
  if (!dispatcher->is_main_thread()) {
    return std::unexpected(kelmora_common::Error("constructed off of the main thread"));
  }
  std::shared_ptr<App> app(new App());
  app->cx_ = std::make_unique<AppContext>(std::move(dispatcher), std::move(parts.platform),
                                          parts.background_workers);
  app->cx_->weak_self_ = app;
  AppContext& cx = *app->cx_;
  if (parts.framework_models.fonts) parts.framework_models.fonts(cx);
  cx.register_singleton(WindowManager(std::move(parts.windowing)));
  if (parts.framework_models.caches) parts.framework_models.caches(cx);
  cx.register_singleton(FallbackFontModel{});
  return app;
}

App::~App() = default;

// An absent callback does nothing and answers false.
template <typename Fn, typename... Args>
auto App::invoke_callback(Fn& callback, Args... args) {
  using R = decltype(callback(args..., std::declval<AppContext&>()));
  if (!callback) return R();
  return update([&](AppContext& cx) { return callback(args..., cx); });
}

void App::on_window_resized() {
  kelmora_common::log_info(kPlatformTarget, "window resized");
  invoke_callback(callbacks_.on_window_resized);
}

void App::on_window_moved() {
  invoke_callback(callbacks_.on_window_moved);
}

bool App::on_window_should_close(WindowId window) {
  return invoke_callback(callbacks_.on_window_should_close, window);
}

bool App::on_should_terminate() {
  return invoke_callback(callbacks_.on_should_terminate);
}

void App::on_internet_reachability_changed(bool reachable) {
  if (reachable) {
    kelmora_common::log_info(kPlatformTarget, "application can reach internet");
  } else {
    kelmora_common::log_info(kPlatformTarget, "application can not reach internet");
  }
  invoke_callback(callbacks_.on_internet_reachability_changed, reachable);
}

void App::on_system_theme_changed() {
  invoke_callback(callbacks_.on_system_theme_changed);
}
void App::on_resumed_from_sleep() {
  invoke_callback(callbacks_.on_resumed_from_sleep);
}
void App::on_about_to_sleep() {
  invoke_callback(callbacks_.on_about_to_sleep);
}

void App::set_activation(AppActivation activation) {
  update([activation](AppContext& cx) {
    update_window_manager(cx, [activation](WindowManager& m, ModelContext<WindowManager>& mcx) {
      m.set_app_activation(activation, mcx);
    });
  });
}

void App::on_app_did_become_active() {
  kelmora_common::log_info(kPlatformTarget, "application did become active");
  set_activation(AppActivation::Active);
  invoke_callback(callbacks_.on_did_become_active);
}

void App::on_app_did_resign_active() {
  set_activation(AppActivation::Inactive);
  invoke_callback(callbacks_.on_did_resign_active);
}

void App::on_app_will_terminate() {
  kelmora_common::log_info(kPlatformTarget, "application will terminate");
  set_activation(AppActivation::Terminating);
  invoke_callback(callbacks_.on_will_terminate);
}

void App::on_active_window_changed(std::optional<WindowId> window) {
  kelmora_common::log_info(kPlatformTarget, "active window changed: {}",
                           window ? fmt::format("Some({})", *window) : std::string("None"));
  update([&](AppContext& cx) {
    update_window_manager(cx, [&](WindowManager& m, ModelContext<WindowManager>& mcx) {
      m.set_active_window(window, mcx);
    });
  });
  invoke_callback(callbacks_.on_active_window_changed);
}

void App::on_window_will_close(WindowId window) {
  kelmora_common::log_info(kPlatformTarget, "{} will close", window);
  // The teardown runs whether or not the application listens for closed windows:
  // a window left in the tables would keep its views and their work alive.
  borrow_mut([&](AppContext& cx) { cx.tear_down_window(window, callbacks_); });
}

void App::on_global_action(const GlobalShortcut& shortcut) {
  update([&](AppContext& cx) { cx.dispatch_global_shortcut(shortcut); });
}

void App::deliver_task_output(TaskId task, TaskDelivery delivery) {
  // A delivery error only means the task's entity is gone; the output is dropped.
  borrow_mut(
      [&](AppContext& cx) { (void)cx.relay_stream_item(task, AnyBox::of(std::move(delivery))); });
}

bool App::deliver_window_event(PlatformWindow& window, const Event& event) {
  return update([&](AppContext& cx) { return window.callbacks().on_event(event, cx); });
}

std::shared_ptr<Scene> App::draw_window(PlatformWindow& window) {
  return update([&](AppContext& cx) { return window.callbacks().on_render(window, cx); });
}

void App::frame_drawn(PlatformWindow& window) {
  update([&](AppContext& cx) {
    if (window.callbacks().on_frame_drawn) window.callbacks().on_frame_drawn(cx);
  });
}

void App::frame_failed(PlatformWindow& window) {
  update([&](AppContext& cx) {
    if (window.callbacks().on_frame_failed) window.callbacks().on_frame_failed(cx);
  });
}

void App::deliver_window_resize(PlatformWindow& window) {
  update([&](AppContext& cx) { window.callbacks().on_resize(window, cx); });
}

void App::deliver_window_move(PlatformWindow& window, RectF bounds) {
  update([&](AppContext& cx) { window.callbacks().on_move(bounds, cx); });
}

void App::dispatch_standard_action(WindowId window, StandardAction action) {
  kelmora_common::log_info(kPlatformAppLog, "Dispatching standard action {}",
                           standard_action_name(action));
  update([&](AppContext& cx) {
    auto chain = cx.collect_responder_chain(window);
    if (auto result = cx.dispatch_standard_action_in_chain(action, window, chain); !result) {
      kelmora_common::log_error(kPlatformAppLog, "error dispatching standard action: {}",
                                result.error().message());
    }
  });
}

std::shared_ptr<PlatformWindow> App::platform_window(WindowId window) {
  return read([&](const AppContext& cx) { return cx.window_manager().platform_window(window); });
}

std::optional<WindowId> App::key_window() {
  return read([](const AppContext& cx) { return cx.window_manager().key_window(); });
}

void App::paste_into_key_window() {
  if (auto key = key_window()) dispatch_standard_action(*key, StandardAction::Paste);
}

void App::hide_all_windows() {
  update([](AppContext& cx) {
    update_window_manager(
        cx, [](WindowManager& m, ModelContext<WindowManager>&) { m.hide_all_windows(); });
  });
}

// --- platform services -------------------------------------------------------------------

void AppContext::open_url(const std::string& url) {
  std::string target = url_hook_(url, *this);
  platform_->open_url(target);
}

void AppContext::request_quit(std::uint8_t mode, std::optional<kelmora_common::Error> error) {
  if (error && !termination_error_) termination_error_ = std::move(error);
  platform_->terminate(mode);
}

std::optional<kelmora_common::Error> AppContext::take_termination_error() {
  return std::exchange(termination_error_, std::nullopt);
}

// --- WindowManager ---------------------------------------------------------------------------

template <typename F>
void WindowManager::change(ModelContext<WindowManager>& cx, F&& apply) {
  WindowManagerState previous = state_;
  apply();
  cx.emit(WindowManagerEvent{state_, std::move(previous)});
  cx.notify();
}

void WindowManager::set_active_window(std::optional<WindowId> window,
                                      ModelContext<WindowManager>& cx) {
  change(cx, [&] {
    state_.active_window = window;
    if (window) {
      std::erase(state_.window_order, *window);
      state_.window_order.push_back(*window);
      state_.app_activation = AppActivation::Active;
    } else {
      state_.app_activation = AppActivation::Inactive;
    }
  });
}

void WindowManager::remove_window(WindowId window, ModelContext<WindowManager>& cx) {
  change(cx, [&] { std::erase(state_.window_order, window); });
  windowing_->remove_window(window);
}

void WindowManager::set_app_activation(AppActivation activation, ModelContext<WindowManager>& cx) {
  change(cx, [&] { state_.app_activation = activation; });
}

void WindowManager::refresh_active_window_fullscreen(ModelContext<WindowManager>& cx) {
  change(cx, [&] {
    if (!state_.active_window) {
      state_.active_window_fullscreen.reset();
      return;
    }
    auto window = windowing_->platform_window(*state_.active_window);
    state_.active_window_fullscreen =
        window && window->display_state() == WindowDisplayState::FullScreen;
  });
}

void WindowManager::activate_most_recent_window() {
  // The whole application comes forward, the window used last ending on top.
  (void)windowing_->activate_app(state_.window_order.empty()
                                     ? std::nullopt
                                     : std::optional<WindowId>(state_.window_order.back()));
}

}  // namespace pembraui_core::core
