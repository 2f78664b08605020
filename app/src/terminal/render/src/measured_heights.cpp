/*
 * Keeps one measured height per id behind a mutex, which the storing and reading methods take
 * themselves. Storing can run trim_locked to bound the map, and reads hand out copies, so nothing
 * refers into the map once the lock is released.
 */
#include "kelmora/terminal/render/measured_heights.hpp"

#include <algorithm>

namespace kelmora::terminal::render {

bool MeasuredHeights::store(std::uint64_t id, float height) {
  std::lock_guard lock(mutex);
  auto [it, added] = heights.try_emplace(id, height);
  // Storing the same height again reports no change.
  if (!added && it->second == height) return false;
  it->second = height;
  // Overwriting an id cannot grow the map, so only a new one may need a trim.
  if (added) trim_locked({{id, height}});
  return true;
}

void MeasuredHeights::store_all(const std::vector<std::pair<std::uint64_t, float>>& updates) {
  std::lock_guard lock(mutex);
  for (const auto& [id, height] : updates) heights[id] = height;
  trim_locked(updates);
}

std::optional<float> MeasuredHeights::find(std::uint64_t id) {
  std::lock_guard lock(mutex);
  if (auto it = heights.find(id); it != heights.end()) return it->second;
  return std::nullopt;
}

std::unordered_map<std::uint64_t, float> MeasuredHeights::copy() {
  std::lock_guard lock(mutex);
  return heights;
}

// The caller must already hold the mutex. Entries go in the map's unspecified order, not by age.
void MeasuredHeights::trim_locked(const std::vector<std::pair<std::uint64_t, float>>& keep) {
  if (heights.size() <= kCapacity) return;
  // Down to three quarters at once, so trimming is rare; what was just stored stays.
  const std::size_t target = kCapacity / 4 * 3;
  for (auto it = heights.begin(); it != heights.end() && heights.size() > target;) {
    const bool kept =
        std::ranges::any_of(keep, [&](const auto& p) { return p.first == it->first; });
    it = kept ? std::next(it) : heights.erase(it);
  }
}

void HeightsMeasuredNotifier::changed() {
  // Only the call that turns the flag from false to true sends; calls made while it is set add
  // nothing.
  if (!pending_.exchange(true)) (void)relayout_.send({});
}

}  // namespace kelmora::terminal::render
