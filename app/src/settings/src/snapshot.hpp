#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace kelmora::settings {

// A process-wide settings value: created from its loader on first use, replaced
// whole by saves, never changed in place. A reader's reference keeps the record it
// got alive across later saves.
template <typename T>
class Snapshot {
 public:
  explicit Snapshot(std::function<T()> loader) : loader_(std::move(loader)) {}

  std::shared_ptr<const T> get() {
    ensure();
    std::shared_lock lock(mutex_);
    return value_;
  }

  void replace(const T& value) {
    auto fresh = std::make_shared<const T>(value);
    ensure();
    std::shared_ptr<const T> old;
    {
      std::unique_lock lock(mutex_);
      old = std::exchange(value_, std::move(fresh));
    }
  }

 private:
  void ensure() {
    std::call_once(created_, [this] {
      auto first = std::make_shared<const T>(loader_());
      std::unique_lock lock(mutex_);
      value_ = std::move(first);
    });
  }

  std::function<T()> loader_;
  std::once_flag created_;
  std::shared_mutex mutex_;
  std::shared_ptr<const T> value_;
};

}  // namespace kelmora::settings
