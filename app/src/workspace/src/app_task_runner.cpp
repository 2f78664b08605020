/*
 * Queues tasks on the app's dispatcher, now or after a delay, and exposes the app context through
 * shared state only while one runs. Jobs given to spawn run on a detached thread instead.
 */
#include "workspace/app_task_runner.hpp"

#include <utility>

#include "kelmora_common/thread.hpp"

namespace kelmora::workspace {

namespace core = pembraui_core::core;

AppTaskRunner::AppTaskRunner(core::AppContext& app)
    : dispatcher_(app.shared_dispatcher()), app_(app.weak_app()) {}

void AppTaskRunner::run_after(std::chrono::nanoseconds delay,
                              std::move_only_function<void()> task) {
  core::Runnable runnable = [app = app_, state = state_, task = std::move(task)]() mutable {
    auto strong = app.lock();
    // A task that comes due after the app is gone is dropped unrun.
    if (!strong) return;
    strong->update([&](core::AppContext& cx) {
      // The previous context is put back afterwards, so a nested run leaves the outer task's
      // intact.
      auto* outer = std::exchange(state->current, &cx);
      task();
      state->current = outer;
    });
  };
  if (delay <= std::chrono::nanoseconds::zero()) {
    dispatcher_->dispatch(std::move(runnable));
  } else {
    dispatcher_->dispatch_at(dispatcher_->clock().now() + delay, std::move(runnable));
  }
}

void AppTaskRunner::spawn(std::string name, std::move_only_function<void()> job) {
  kelmora_common::spawn_thread(std::move(name), std::move(job)).detach();
}

}  // namespace kelmora::workspace
