/*
 * Keeps one entry per changed path, however many events arrive, until the caller collects it with
 * take_due. Time comes in through the arguments, so nothing here reads a clock.
 */
#include "debouncer.hpp"

#include <algorithm>

namespace kelmora::git_status {

void Debouncer::add(const std::filesystem::path& path, Instant now) {
  auto [it, inserted] = pending_.try_emplace(path.string(), Entry{now, now, next_order_});
  if (inserted) {
    ++next_order_;
  } else {
    it->second.last = now;
  }
}

std::vector<std::filesystem::path> Debouncer::take_due(Instant now) {
  std::vector<std::pair<std::uint64_t, std::string>> due;
  for (auto it = pending_.begin(); it != pending_.end();) {
    const Entry& e = it->second;
    if (now - e.last >= timeout_ || now - e.first >= timeout_) {
      due.emplace_back(e.order, it->first);
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  // The map has no useful order; the numbers given out by add are unique and restore first-change
  // order.
  std::sort(due.begin(), due.end());
  std::vector<std::filesystem::path> paths;
  paths.reserve(due.size());
  for (auto& [order, path] : due) paths.emplace_back(std::move(path));
  return paths;
}

}  // namespace kelmora::git_status
