#pragma once

// The headless platform: the runtime without any window system, for tests, CI and
// the integration driver. Windows are records (1024 x 768 at (0, 0) unless the
// options say otherwise); the main thread is a queue that the caller drains with
// `HeadlessLoop::run_until_idle`, and timers follow the injected clock, so a
// ManualClock moves every cadence by hand.

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pembraui_core/core/app.hpp"
#include "pembraui_core/core/platform.hpp"

namespace pembraui_core::core {

class HeadlessDispatcher final : public Dispatcher {
 public:
  // The calling thread becomes the main thread.
  explicit HeadlessDispatcher(kelmora_common::Clock& clock);
  bool is_main_thread() const override { return std::this_thread::get_id() == main_; }
  bool dispatch(Runnable runnable) override { return queue_.post(std::move(runnable)); }
  bool dispatch_at(Instant deadline, Runnable runnable) override {
    return queue_.post_at(deadline, std::move(runnable));
  }
  kelmora_common::Clock& clock() override { return queue_.clock(); }

  std::size_t run_ready() { return queue_.run_ready(); }
  bool has_ready() const { return queue_.has_ready(); }
  std::optional<Instant> next_deadline() const { return queue_.next_deadline(); }
  // Blocks (real time) until something is posted or `timeout` passes.
  void wait_for_work(std::chrono::milliseconds timeout);
  void close() { queue_.close(); }

 private:
  std::thread::id main_;
  std::mutex mutex_;
  std::condition_variable posted_;
  std::uint64_t generation_ = 0;
  MainThreadQueue queue_;
};

class HeadlessWindow final : public PlatformWindow {
 public:
  HeadlessWindow(RectF bounds, WindowDisplayState display_state, WindowCallbacks callbacks,
                 bool decorated = false)
      : bounds_(bounds),
        display_state_(display_state),
        callbacks_(std::move(callbacks)),
        decorated_(decorated) {}
  Vector2F size() const override { return bounds_.size; }
  Vector2F origin() const override { return bounds_.origin; }
  float scale_factor() const override { return scale_factor_; }
  std::optional<std::uint32_t> max_texture_dimension() const override { return std::nullopt; }
  void invalidate() override {
    scene_.reset();
    ++invalidations_;
  }
  std::optional<WindowDisplayState> display_state() const override { return display_state_; }
  // No desktop here: the state changes as a window manager would change it.
  void minimize() override { ++minimize_count_; }
  void toggle_maximized() override { toggle_state(WindowDisplayState::Maximized); }
  void toggle_fullscreen() override { toggle_state(WindowDisplayState::FullScreen); }
  bool is_decorated() const override { return decorated_; }
  void set_title_bar_height(double height) override {
    title_bar_height_ = static_cast<float>(height);
  }
  // No desktop here: nobody but the tests sizes the window.
  void set_minimum_size(Vector2F) override {}
  WindowCallbacks& callbacks() override { return callbacks_; }

  void set_bounds(RectF bounds) { bounds_ = bounds; }
  void set_display_state(std::optional<WindowDisplayState> state) { display_state_ = state; }
  int invalidation_count() const { return invalidations_; }
  int minimize_count() const { return minimize_count_; }
  float title_bar_height() const { return title_bar_height_; }
  bool needs_redraw() const { return !scene_; }
  const std::shared_ptr<Scene>& scene() const { return scene_; }
  void set_scene(std::shared_ptr<Scene> scene) { scene_ = std::move(scene); }

 private:
  RectF bounds_;
  float scale_factor_ = 1.0f;
  std::optional<WindowDisplayState> display_state_;
  WindowCallbacks callbacks_;
  bool decorated_ = false;
  float title_bar_height_ = 35.0f;
  void toggle_state(WindowDisplayState state) {
    display_state_ = display_state_ == state ? WindowDisplayState::Normal : state;
  }

  std::shared_ptr<Scene> scene_;
  int invalidations_ = 0;
  int minimize_count_ = 0;
};

class HeadlessWindowing final : public Windowing {
 public:
  kelmora_common::Result<void> open_window(WindowId id, WindowOptions options,
                                           WindowCallbacks callbacks) override;
  std::shared_ptr<PlatformWindow> platform_window(WindowId id) override;
  void remove_window(WindowId id) override { windows_.erase(id); }
  std::optional<WindowId> key_window() const override { return active_; }
  void activate_window(std::optional<WindowId> id) override;
  void focus_window(WindowId id) override { active_ = id; }
  void hide_all_windows() override {}
  void set_window_title(WindowId id, std::string title) override { titles_[id] = std::move(title); }
  void close_window(WindowId id, std::uint8_t) override { close_requests_.push_back(id); }
  // No desktop: one display, activation shows what was hidden, hiding drops the key
  // window.
  std::optional<WindowId> activate_app(std::optional<WindowId> id) override;
  void hide_window(WindowId id) override;
  void set_window_bounds(WindowId id, RectF rect) override;
  void set_background_blur(bool on) override { background_blur_ = on; }
  RectF active_display_bounds() const override { return display_; }
  std::optional<std::uint64_t> active_display_id() const override { return 0; }
  std::size_t display_count() const override { return 1; }
  kelmora_common::Result<RectF> display_bounds(std::optional<std::size_t> index) const override;
  void post_cursor_position_updated() override { ++cursor_position_updates_; }
  // Stands in for the X11 desktop: no instance name, windows placed where they ask.
  DisplayServer display_backend() const override;
  std::optional<std::string> platform_identity() const override { return std::nullopt; }
  bool system_places_windows() const override { return false; }
  std::vector<WindowId> ordered_window_ids() override;

  std::shared_ptr<HeadlessWindow> window(WindowId id) const;
  std::vector<std::shared_ptr<HeadlessWindow>> windows() const;
  // The next open_window fails with `message`.
  void fail_next_open(std::string message) { fail_next_ = std::move(message); }
  const std::vector<WindowOptions>& opened_options() const { return opened_; }
  std::vector<WindowId> take_close_requests() { return std::exchange(close_requests_, {}); }
  bool background_blur() const { return background_blur_; }
  int cursor_position_updates() const { return cursor_position_updates_; }
  void set_display(RectF bounds) { display_ = bounds; }

 private:
  std::map<WindowId, std::shared_ptr<HeadlessWindow>> windows_;
  std::map<WindowId, std::string> titles_;
  std::vector<WindowOptions> opened_;
  std::vector<WindowId> close_requests_;
  std::optional<WindowId> active_;
  std::optional<std::string> fail_next_;
  std::set<WindowId> hidden_;
  RectF display_{{0, 0}, {1920, 1080}};
  bool background_blur_ = false;
  int cursor_position_updates_ = 0;
};

// Records what the runtime asked of the desktop.
class HeadlessPlatform final : public PlatformDelegate {
 public:
  explicit HeadlessPlatform(std::shared_ptr<HeadlessDispatcher> dispatcher)
      : dispatcher_(std::move(dispatcher)) {}
  std::shared_ptr<Dispatcher> dispatcher() override { return dispatcher_; }
  void open_url(const std::string& url) override { opened_urls.push_back(url); }
  void open_path(const std::string& path) override { opened_paths.push_back(path); }
  void set_cursor_style(std::uint8_t style) override { cursor_styles.push_back(style); }
  void terminate(std::uint8_t mode) override { terminations.push_back(mode); }
  bool ime_open() const override { return ime; }
  void focus_changed(WindowId window) override { focus_changes.push_back(window); }
  void request_user_attention(WindowId window) override { attention_requests.push_back(window); }
  SystemClipboard& clipboard() override { return memory_clipboard; }
  SystemColorScheme system_color_scheme() override { return color_scheme; }
  // Recorded, then the folder it names opened as the desktop would: the path itself
  // when it is a folder, else its parent folder when that is one.
  void open_containing_folder(const std::string& path) override;
  // Answered from the scripted answers, in order; without one the user cancelled.
  void open_file_picker(FilePickerOptions options, FilePickerCallback callback) override;
  void open_save_file_picker(SavePickerOptions options, SavePickerCallback callback) override;
  // Granted unless `notification_failure` is set.
  void request_notification_permissions(NotificationPermissionCallback callback) override;
  // Shown (recorded), or failed with `notification_failure` through the error callback.
  void send_notification(WindowId window, NotificationInfo info) override;
  // Re-registering a keystroke keeps one entry; `hotkey_failure` refuses every one.
  kelmora_common::Result<void> register_global_hotkey(Keystroke keystroke) override;
  void unregister_global_hotkey(const Keystroke& keystroke) override;

  // Where the callbacks run: one update of the application, posted to the main thread.
  // HeadlessLoop sets it; without it callbacks are dropped, as after the loop's end.
  UniqueFunction<void(UniqueFunction<void(AppContext&)>)> run_on_main;

  std::vector<std::string> opened_urls;
  std::vector<std::string> opened_paths;
  std::vector<std::string> opened_folders;
  std::vector<std::uint8_t> cursor_styles;
  std::vector<std::uint8_t> terminations;
  std::vector<WindowId> focus_changes;
  std::vector<WindowId> attention_requests;
  std::vector<FilePickerOptions> file_pickers;
  std::deque<kelmora_common::Result<std::vector<std::string>>> file_picker_answers;
  std::vector<SavePickerOptions> save_pickers;
  std::deque<std::optional<std::string>> save_picker_answers;
  std::vector<std::pair<WindowId, UserNotification>> notifications;
  std::optional<std::string> notification_failure;
  std::vector<Keystroke> hotkeys;
  std::optional<std::string> hotkey_failure;
  MemoryClipboard memory_clipboard;
  SystemColorScheme color_scheme = SystemColorScheme::Dark;
  bool ime = false;

 private:
  void later(UniqueFunction<void(AppContext&)> task);
  std::shared_ptr<HeadlessDispatcher> dispatcher_;
};

// An application on the headless platform with its loop.
class HeadlessLoop {
 public:
  static kelmora_common::Result<HeadlessLoop> create(kelmora_common::Clock& clock,
                                                     std::size_t background_workers = 2);
  App& app() { return *app_; }
  const std::shared_ptr<App>& shared_app() { return app_; }
  HeadlessDispatcher& dispatcher() { return *dispatcher_; }
  HeadlessWindowing& windowing() { return *windowing_; }
  HeadlessPlatform& platform() { return *platform_; }

  // Runs posted work, due timers and redraws of invalidated windows until nothing
  // is left to do right now; answers how many steps ran.
  std::size_t run_until_idle();
  // Runs the loop, waiting in real time for work from other threads, until `done`
  // holds or `timeout` passes; answers `done()`.
  bool run_until(const std::function<bool()>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Delivers an event to a window as the platform would.
  bool send_event(WindowId window, const Event& event);
  // Closes a window as the platform does after a close that was not vetoed.
  void close_window(WindowId window) { app_->on_window_will_close(window); }
  // Drops the application: the loop's end.
  void shut_down();

 private:
  std::shared_ptr<HeadlessDispatcher> dispatcher_;
  HeadlessWindowing* windowing_ = nullptr;
  HeadlessPlatform* platform_ = nullptr;
  std::shared_ptr<App> app_;
};

}  // namespace pembraui_core::core
