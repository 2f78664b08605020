#pragma once

// The heights the block list measured for its blocks, shared with the terminal view, which
// rebuilds its height tree from them; one wake-up per batch of changes asks it to.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "kelmora_common/channel.hpp"

namespace kelmora::terminal::render {

// Block id (command blocks) or agent block id (agent blocks) to measured height. Bounded:
// past kCapacity entries the oldest-looking ones are forgotten, and those blocks are
// estimated again until they are next on screen.
struct MeasuredHeights {
  static constexpr std::size_t kCapacity = 50000;

  std::mutex mutex;
  std::unordered_map<std::uint64_t, float> heights;

  // Stores `height` under `id`; answers whether that added or changed an entry.
  bool store(std::uint64_t id, float height);
  // Stores every pair under one lock.
  void store_all(const std::vector<std::pair<std::uint64_t, float>>& updates);
  std::optional<float> find(std::uint64_t id);
  std::unordered_map<std::uint64_t, float> copy();

 private:
  void trim_locked(const std::vector<std::pair<std::uint64_t, float>>& keep);
};

// Asks the view for a rebuild of its block heights through its relayout channel; a whole
// layout pass (or several before the view gets to run) costs one request.
class HeightsMeasuredNotifier {
 public:
  explicit HeightsMeasuredNotifier(kelmora_common::Sender<std::monostate> relayout)
      : relayout_(std::move(relayout)) {}
  void changed();
  // The view is about to read the heights: later changes ask again.
  void taken() { pending_.store(false); }

 private:
  kelmora_common::Sender<std::monostate> relayout_;
  std::atomic<bool> pending_{false};
};

}  // namespace kelmora::terminal::render
