#include "pembraui_core/core/headless.hpp"

#include <set>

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
  windows_[id] =
      std::make_shared<HeadlessWindow>(bounds, options.initial_display_state, std::move(callbacks));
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
