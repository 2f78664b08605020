#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "kelmora/auth/model_runtime.hpp"
#include "pembraui_core/core/app.hpp"

namespace kelmora::workspace {

// The sign-in and account models' timers on the application's main thread: each task
// runs in an update of its own, posted through the main-thread dispatcher (so a wake-up
// from another thread is safe); background jobs on detached named threads. A task posted
// after the application is gone is dropped.
class AppTaskRunner final : public auth::TaskRunner {
 public:
  explicit AppTaskRunner(pembraui_core::core::AppContext& app);

  void run_after(std::chrono::nanoseconds delay, std::move_only_function<void()> task) override;
  void spawn(std::string name, std::move_only_function<void()> job) override;
  kelmora_common::Clock& clock() override { return dispatcher_->clock(); }

  // The context of the update the current task runs in; null outside a task. Lets a
  // task's callbacks (a "NEWWINDOW" line opening a window) reach the application.
  pembraui_core::core::AppContext* current_context() const { return state_->current; }

 private:
  struct State {
    pembraui_core::core::AppContext* current = nullptr;
  };
  std::shared_ptr<pembraui_core::core::Dispatcher> dispatcher_;
  std::weak_ptr<pembraui_core::core::App> app_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace kelmora::workspace
