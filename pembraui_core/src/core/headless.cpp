#include "pembraui_core/core/headless.hpp"

#include <algorithm>
#include <filesystem>
#include <set>

#include "fmt/format.h"

namespace pembraui_core::core {

HeadlessDispatcher::HeadlessDispatcher(kelmora_common::Clock& clock)
    : main_(std::this_thread::get_id()), queue_(clock, [this] {
        {
          std::lock_guard lock(mutex_);
          ++generation_;
        }
        posted_.notify_all();
      }) {}

void HeadlessDispatcher::wait_for_work(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  auto seen = generation_;
  posted_.wait_for(lock, timeout, [&] { return generation_ != seen || queue_.has_ready(); });
}

kelmora_common::Result<void> HeadlessWindowing::open_window(WindowId id, WindowOptions options,
                                                            WindowCallbacks callbacks) {
  if (fail_next_) {
    auto message = std::exchange(fail_next_, std::nullopt);
    return std::unexpected(kelmora_common::Error(*message));
  }
  RectF bounds{{0, 0}, {1024, 768}};
  if (options.bounds.kind == WindowBounds::Kind::ExactSize) bounds.size = options.bounds.rect.size;
  if (options.bounds.kind == WindowBounds::Kind::ExactPosition) bounds = options.bounds.rect;
  windows_[id] = std::make_shared<HeadlessWindow>(bounds, options.initial_display_state,
                                                  std::move(callbacks), !options.hide_title_bar);
  // As on the desktop, a new window becomes the key window unless told not to.
  if (options.style != WindowStyle::NotStealFocus) active_ = id;
  opened_.push_back(std::move(options));
  return {};
}

std::shared_ptr<PlatformWindow> HeadlessWindowing::platform_window(WindowId id) {
  return window(id);
}

std::shared_ptr<HeadlessWindow> HeadlessWindowing::window(WindowId id) const {
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<HeadlessWindow>> HeadlessWindowing::windows() const {
  std::vector<std::shared_ptr<HeadlessWindow>> all;
  for (const auto& [_, window] : windows_) all.push_back(window);
  return all;
}

void HeadlessWindowing::activate_window(std::optional<WindowId> id) {
  active_ = id;
  if (id) hidden_.erase(*id);
}

std::optional<WindowId> HeadlessWindowing::activate_app(std::optional<WindowId> id) {
  hidden_.clear();
  if (id && windows_.contains(*id)) {
    active_ = id;
  } else if (!windows_.empty()) {
    // The last one activated ends in front.
    active_ = windows_.rbegin()->first;
  } else {
    active_.reset();
  }
  return active_;
}

void HeadlessWindowing::hide_window(WindowId id) {
  if (!windows_.contains(id)) return;
  hidden_.insert(id);
  if (active_ == id) active_.reset();
}

void HeadlessWindowing::set_window_bounds(WindowId id, RectF rect) {
  if (auto found = window(id)) found->set_bounds(rect);
}

kelmora_common::Result<RectF> HeadlessWindowing::display_bounds(
    std::optional<std::size_t> index) const {
  // The one display is the primary one; there is no other.
  if (!index) return display_;
  return std::unexpected(
      kelmora_common::Error(fmt::format("Could not find monitor handle for {}", *index)));
}

DisplayServer HeadlessWindowing::display_backend() const {
  return detect_display_server(static_cast<std::uint8_t>(NativeHandleKind::Xlib));
}

std::vector<WindowId> HeadlessWindowing::ordered_window_ids() {
  std::vector<WindowId> order;
  if (active_ && windows_.contains(*active_) && !hidden_.contains(*active_)) {
    order.push_back(*active_);
  }
  for (const auto& [id, _] : windows_) {
    if (!hidden_.contains(id) && id != active_) order.push_back(id);
  }
  return order;
}

void HeadlessPlatform::later(UniqueFunction<void(AppContext&)> task) {
  if (run_on_main) run_on_main(std::move(task));
}

void HeadlessPlatform::open_containing_folder(const std::string& path) {
  opened_folders.push_back(path);
  std::error_code ec;
  const std::filesystem::path named(path);
  if (std::filesystem::is_directory(named, ec)) {
    open_path(path);
    return;
  }
  const auto parent = named.parent_path();
  if (!parent.empty() && std::filesystem::is_directory(parent, ec)) open_path(parent.string());
}

void HeadlessPlatform::open_file_picker(FilePickerOptions options, FilePickerCallback callback) {
  file_pickers.push_back(std::move(options));
  kelmora_common::Result<std::vector<std::string>> answer = std::vector<std::string>{};
  if (!file_picker_answers.empty()) {
    answer = std::move(file_picker_answers.front());
    file_picker_answers.pop_front();
  }
  later([callback = std::move(callback), answer = std::move(answer)](AppContext& cx) mutable {
    callback(std::move(answer), cx);
  });
}

void HeadlessPlatform::open_save_file_picker(SavePickerOptions options,
                                             SavePickerCallback callback) {
  save_pickers.push_back(std::move(options));
  std::optional<std::string> answer;
  if (!save_picker_answers.empty()) {
    answer = std::move(save_picker_answers.front());
    save_picker_answers.pop_front();
  }
  later([callback = std::move(callback), answer = std::move(answer)](AppContext& cx) mutable {
    callback(std::move(answer), cx);
  });
}

void HeadlessPlatform::request_notification_permissions(NotificationPermissionCallback callback) {
  kelmora_common::Result<void> answer;
  if (notification_failure) answer = std::unexpected(kelmora_common::Error(*notification_failure));
  later([callback = std::move(callback), answer = std::move(answer)](AppContext& cx) mutable {
    callback(std::move(answer), cx);
  });
}

void HeadlessPlatform::send_notification(WindowId window, NotificationInfo info) {
  if (!notification_failure) {
    notifications.emplace_back(window, std::move(info.notification_content));
    return;
  }
  later(
      [on_error = std::move(info.on_error), error = *notification_failure](AppContext& cx) mutable {
        if (on_error) on_error(std::move(error), cx);
      });
}

kelmora_common::Result<void> HeadlessPlatform::register_global_hotkey(Keystroke keystroke) {
  if (hotkey_failure) return std::unexpected(kelmora_common::Error(*hotkey_failure));
  if (std::ranges::find(hotkeys, keystroke) == hotkeys.end()) {
    hotkeys.push_back(std::move(keystroke));
  }
  return {};
}

void HeadlessPlatform::unregister_global_hotkey(const Keystroke& keystroke) {
  std::erase(hotkeys, keystroke);
}

kelmora_common::Result<HeadlessLoop> HeadlessLoop::create(kelmora_common::Clock& clock,
                                                          std::size_t background_workers) {
  HeadlessLoop loop;
  loop.dispatcher_ = std::make_shared<HeadlessDispatcher>(clock);
  auto platform = std::make_unique<HeadlessPlatform>(loop.dispatcher_);
  auto windowing = std::make_unique<HeadlessWindowing>();
  loop.platform_ = platform.get();
  loop.windowing_ = windowing.get();
  auto app = App::create(AppParts{.platform = std::move(platform),
                                  .windowing = std::move(windowing),
                                  .background_workers = background_workers});
  if (!app) return std::unexpected(app.error());
  loop.app_ = std::move(*app);
  loop.platform_->run_on_main =
      [dispatcher = loop.dispatcher_,
       app = std::weak_ptr<App>(loop.app_)](UniqueFunction<void(AppContext&)> task) {
        dispatcher->dispatch([app, task = std::move(task)]() mutable {
          if (auto live = app.lock()) live->update([&](AppContext& cx) { task(cx); });
        });
      };
  return loop;
}

std::size_t HeadlessLoop::run_until_idle() {
  std::size_t steps = 0;
  // A window is drawn at most once per call: a frame that marks views again (a hover
  // that keeps changing) waits for the next call instead of spinning here.
  std::set<HeadlessWindow*> drawn;
  for (;;) {
    std::size_t ran = dispatcher_->run_ready();
    for (auto& window : windowing_->windows()) {
      if (!window->needs_redraw() || drawn.contains(window.get())) continue;
      drawn.insert(window.get());
      int before = window->invalidation_count();
      auto scene = app_->draw_window(*window);
      // Invalidated while drawing: the frame is already stale.
      if (window->invalidation_count() == before) window->set_scene(std::move(scene));
      // Headless frames are presented by being kept.
      app_->frame_drawn(*window);
      ++ran;
    }
    if (ran == 0) return steps;
    steps += ran;
  }
}

bool HeadlessLoop::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    run_until_idle();
    if (done()) return true;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return done();
    dispatcher_->wait_for_work(
        std::min(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now),
                 std::chrono::milliseconds(50)));
  }
}

bool HeadlessLoop::send_event(WindowId window, const Event& event) {
  auto platform_window = windowing_->window(window);
  if (!platform_window) return false;
  return app_->deliver_window_event(*platform_window, event);
}

void HeadlessLoop::shut_down() {
  app_.reset();
  dispatcher_->close();
}

}  // namespace pembraui_core::core
