/*
 * Remembers the last laid-out height of each block by id and asks for a new layout when one
 * changes. Each measured child reports after its own layout; the table sits behind a mutex, and
 * only a new or different height reaches the notifier.
 */
#include "kelmora/terminal/view/measured_heights.hpp"

#include <cmath>

namespace kelmora::terminal::view {

bool MeasuredHeights::store(std::uint64_t id, float height) {
  std::lock_guard lock(mutex);
  auto [it, added] = heights.try_emplace(id, height);
  if (added) return true;
  // Storing 40 over 40 reports no change, which keeps a settled layout from asking for another
  // one.
  if (it->second == height) return false;
  it->second = height;
  return true;
}

std::optional<float> MeasuredHeights::find(std::uint64_t id) {
  std::lock_guard lock(mutex);
  if (auto it = heights.find(id); it != heights.end()) return it->second;
  return std::nullopt;
}

void HeightsMeasuredNotifier::changed() {
  // exchange returns the old flag, so of several changes in a row only the first sends while the
  // flag stays set.
  if (!pending_.exchange(true)) (void)relayout_.send({});
}

void MeasuredBlock::after_layout(pembraui_core::elements::AfterLayoutContext& ctx,
                                 pembraui_core::core::AppContext& app) {
  child_->after_layout(ctx, app);
  const auto size = child_->size();
  // A NaN height never equals itself and would count as a change on every layout.
  if (!size || !std::isfinite(size->y)) return;
  if (heights_->store(id_, size->y) && notifier_) notifier_->changed();
}

}  // namespace kelmora::terminal::view
