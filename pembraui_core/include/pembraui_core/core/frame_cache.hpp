#pragma once

// The caching policy of per-frame layout results (the text layout cache keeps one of
// these for single lines and one for wrapped lines, keyed by the full layout request):
// an entry survives as long as it is asked for at least once in every frame. Two
// generations: looking a key up moves it from the previous frame's map into the
// current one; `finish_frame` swaps them and drops what the frame did not use.
//
// The value is built outside every lock, so building may itself use the cache.
// Whenever both locks are held, the current generation's is taken first. With a
// capacity, a current generation that reaches it ends its frame early, so a caller that
// never ends frames (or asks for endless distinct keys in one) stays bounded.

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pembraui_core::core {

template <typename Key, typename Value, typename Hash = std::hash<Key>>
class FrameCache {
 public:
  using Shared = std::shared_ptr<const Value>;

  // No capacity (zero): bounded by what each frame uses.
  explicit FrameCache(std::size_t capacity = 0) : capacity_(capacity) {}

  // The cached value of `key`, or `build(key)` (returning Shared) stored for it.
  template <typename Build>
  Shared get_or_build(const Key& key, Build&& build) {
    {
      std::shared_lock current(current_mutex_);
      if (auto it = current_.find(key); it != current_.end()) return it->second;
    }
    {
      std::unique_lock current(current_mutex_);
      std::lock_guard previous(previous_mutex_);
      if (auto it = current_.find(key); it != current_.end()) return it->second;
      if (auto node = previous_.extract(key); !node.empty()) {
        Shared value = node.mapped();
        current_.insert(std::move(node));
        return value;
      }
    }
    Shared value = std::forward<Build>(build)(key);
    std::unique_lock current(current_mutex_);
    if (capacity_ != 0 && current_.size() >= capacity_ && !current_.contains(key)) {
      std::lock_guard previous(previous_mutex_);
      std::swap(current_, previous_);
      current_.clear();
    }
    current_.insert_or_assign(key, value);
    return value;
  }

  void evict(const Key& key) {
    std::unique_lock current(current_mutex_);
    std::lock_guard previous(previous_mutex_);
    current_.erase(key);
    previous_.erase(key);
  }

  void finish_frame() {
    std::unique_lock current(current_mutex_);
    std::lock_guard previous(previous_mutex_);
    std::swap(current_, previous_);
    current_.clear();
  }

  // Both generations.
  std::size_t size() {
    std::shared_lock current(current_mutex_);
    std::lock_guard previous(previous_mutex_);
    return current_.size() + previous_.size();
  }

 private:
  std::size_t capacity_;
  mutable std::shared_mutex current_mutex_;
  std::mutex previous_mutex_;
  std::unordered_map<Key, Shared, Hash> current_;
  std::unordered_map<Key, Shared, Hash> previous_;
};

// Removes a leading U+FEFF from `text` and lowers each run's start and end character
// index by one (never below zero). `Run` has `start` and `end` members.
template <typename Run>
void strip_leading_bom(std::string& text, std::vector<Run>& runs) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (!std::string_view(text).starts_with(kBom)) return;
  text.erase(0, kBom.size());
  for (auto& run : runs) {
    if (run.start > 0) --run.start;
    if (run.end > 0) --run.end;
  }
}

}  // namespace pembraui_core::core
