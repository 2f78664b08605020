/*
 * Collects the font families that missing characters call for, together with the layouts to
 * invalidate once they arrive. request queues a family by name, take_pending hands the queue to
 * the loader, and record_loaded stores the id that loaded_family and loaded_families answer from.
 * One mutex guards all of this state.
 */
#include "pembraui_core/fonts/fallback_requests.hpp"

#include <algorithm>
#include <utility>

namespace pembraui_core::fonts {

void FallbackRequests::set_family_for_char(FamilyForChar family_for_char) {
  std::lock_guard lock(mutex_);
  family_for_char_ = std::move(family_for_char);
}

bool FallbackRequests::request(char32_t ch, LayoutInvalidation invalidation) {
  FamilyForChar family_for_char;
  {
    std::lock_guard lock(mutex_);
    if (!family_for_char_) return false;
    family_for_char = family_for_char_;
  }
  // Outside the lock: the application's function may take its time.
  auto family = family_for_char(ch);
  if (!family) return false;
  // Another thread may have queued or recorded the family during the call, so both lists are
  // searched only now, under the new lock.
  std::lock_guard lock(mutex_);
  auto loaded = std::find_if(loaded_.begin(), loaded_.end(),
                             [&](const auto& entry) { return entry.first == family->name; });
  if (loaded != loaded_.end()) return false;
  auto it = std::find_if(pending_.begin(), pending_.end(),
                         [&](const PendingFallback& p) { return p.family.name == family->name; });
  if (it == pending_.end()) {
    pending_.push_back({std::move(*family), {}});
    // push_back may move the elements, so the iterator is taken afresh; family has been moved from
    // and is not read again.
    it = std::prev(pending_.end());
  }
  if (std::find(it->invalidations.begin(), it->invalidations.end(), invalidation) ==
      it->invalidations.end()) {
    it->invalidations.push_back(std::move(invalidation));
  }
  return true;
}

std::vector<PendingFallback> FallbackRequests::take_pending() {
  std::lock_guard lock(mutex_);
  // The queue is left empty, so each entry is handed out once.
  return std::exchange(pending_, {});
}

std::size_t FallbackRequests::pending_count() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

std::optional<FamilyId> FallbackRequests::loaded_family(const std::string& name) const {
  std::lock_guard lock(mutex_);
  for (const auto& [loaded, id] : loaded_) {
    if (loaded == name) return id;
  }
  return std::nullopt;
}

void FallbackRequests::record_loaded(const std::string& name, FamilyId family) {
  std::lock_guard lock(mutex_);
  for (auto& entry : loaded_) {
    if (entry.first == name) {
      entry.second = family;
      return;
    }
  }
  loaded_.emplace_back(name, family);
}

std::vector<FamilyId> FallbackRequests::loaded_families() const {
  std::lock_guard lock(mutex_);
  std::vector<FamilyId> out;
  for (const auto& entry : loaded_) out.push_back(entry.second);
  return out;
}

}  // namespace pembraui_core::fonts
