#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace pembraui_core::elements {

// A shared record behind a lock, read and changed in single steps.
template <typename State>
class SharedState {
 public:
  explicit SharedState(State initial = {})
      : shared_(std::make_shared<Shared>(std::move(initial))) {}
  State get() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->state;
  }
  template <typename F>
  decltype(auto) update(F&& f) const {
    std::lock_guard lock(shared_->mutex);
    return std::forward<F>(f)(shared_->state);
  }

 private:
  struct Shared {
    explicit Shared(State s) : state(std::move(s)) {}
    std::mutex mutex;
    State state;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace pembraui_core::elements
