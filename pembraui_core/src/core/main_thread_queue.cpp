#include "pembraui_core/core/platform.hpp"

namespace pembraui_core::core {

MainThreadQueue::MainThreadQueue(kelmora_common::Clock& clock, std::function<void()> wake)
    : clock_(clock), wake_(std::move(wake)) {}

MainThreadQueue::~MainThreadQueue() {
  close();
}

bool MainThreadQueue::post(Runnable runnable) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    posted_.push_back(std::move(runnable));
  }
  if (wake_) wake_();
  return true;
}

bool MainThreadQueue::post_at(Instant deadline, Runnable runnable) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    timed_.push(Timed{deadline, sequence_++, std::make_shared<Runnable>(std::move(runnable))});
  }
  if (wake_) wake_();
  return true;
}

std::size_t MainThreadQueue::run_ready() {
  std::vector<Runnable> batch;
  Instant now = clock_.now();
  {
    std::lock_guard lock(mutex_);
    batch.swap(posted_);
    while (!timed_.empty() && timed_.top().deadline <= now) {
      batch.push_back(std::move(*timed_.top().runnable));
      timed_.pop();
    }
  }
  for (auto& runnable : batch) {
    runnable();
    runnable = nullptr;
  }
  return batch.size();
}

std::optional<Instant> MainThreadQueue::next_deadline() const {
  std::lock_guard lock(mutex_);
  if (timed_.empty()) return std::nullopt;
  return timed_.top().deadline;
}

bool MainThreadQueue::has_ready() const {
  std::lock_guard lock(mutex_);
  return !posted_.empty() || (!timed_.empty() && timed_.top().deadline <= clock_.now());
}

void MainThreadQueue::close() {
  std::vector<Runnable> dropped;
  std::priority_queue<Timed, std::vector<Timed>, std::greater<>> dropped_timed;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(posted_);
    dropped_timed.swap(timed_);
  }
}

}  // namespace pembraui_core::core
