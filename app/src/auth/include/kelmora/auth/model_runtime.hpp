#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kelmora_common/clock.hpp"

// What the sign-in and account models need of an application runtime: one-shot timers
// whose tasks run on the owning (main) thread, short-lived background threads, and an
// effect queue that delivers events and notifications after each operation. The program
// adapts the UI's own timers and executor to TaskRunner; tests drive the models with a
// manual clock through the TimerQueue of kelmora/auth/testing/timer_queue.hpp.
namespace kelmora::auth {

class TaskRunner {
 public:
  virtual ~TaskRunner() = default;
  // Runs `task` on the owning thread once `delay` has passed; a zero delay runs on the
  // next turn, after the current operation. May be called from any thread.
  virtual void run_after(std::chrono::nanoseconds delay, std::move_only_function<void()> task) = 0;
  // Runs `job` on a thread of its own; it must touch nothing but what it was given.
  virtual void spawn(std::string name, std::move_only_function<void()> job) = 0;
  virtual kelmora_common::Clock& clock() = 0;
};

// Subscribers get the model's events and observers its change notifications, in the
// order they were queued, once the outermost operation ends.
template <typename Event>
class ModelEffects {
 public:
  using Subscriber = std::function<void(const Event&)>;
  using Observer = std::function<void()>;

  void subscribe(Subscriber s) { subscribers_.push_back(std::move(s)); }
  void observe(Observer o) { observers_.push_back(std::move(o)); }

  void emit(Event e) { queue_.emplace_back(std::move(e)); }
  // Queued unless the last queued effect already is a notification.
  void notify() {
    if (queue_.empty() || !std::holds_alternative<Notify>(queue_.back())) {
      queue_.emplace_back(Notify{});
    }
  }

  // Brackets one operation; effects are delivered when the outermost one ends.
  class Scope {
   public:
    explicit Scope(ModelEffects& e) : effects_(e) { ++effects_.depth_; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope() {
      if (--effects_.depth_ == 0) effects_.flush();
    }

   private:
    ModelEffects& effects_;
  };

 private:
  struct Notify {};

  void flush() {
    while (!queue_.empty()) {
      auto effect = std::move(queue_.front());
      queue_.erase(queue_.begin());
      // By index: a callback may subscribe or observe in turn.
      if (auto* e = std::get_if<Event>(&effect)) {
        for (std::size_t i = 0; i < subscribers_.size(); ++i) subscribers_[i](*e);
      } else {
        for (std::size_t i = 0; i < observers_.size(); ++i) observers_[i]();
      }
    }
  }

  std::vector<Subscriber> subscribers_;
  std::vector<Observer> observers_;
  std::vector<std::variant<Event, Notify>> queue_;
  int depth_ = 0;
};

}  // namespace kelmora::auth
