#include "pembraui_core/core/handles.hpp"

#include <algorithm>
#include <atomic>

#include "kelmora_common/error.hpp"

namespace pembraui_core::core {

namespace {
std::atomic<EntityId> g_next_entity{0};
std::atomic<std::uint64_t> g_next_window{0};
}  // namespace

EntityId next_entity_id() {
  return g_next_entity.fetch_add(1);
}
WindowId next_window_id() {
  return WindowId{g_next_window.fetch_add(1)};
}

void RefCounts::increment(EntityId id) {
  std::lock_guard lock(mutex_);
  ++counts_[id];
}

bool RefCounts::try_increment(EntityId id) {
  std::lock_guard lock(mutex_);
  if (dropped_models_.contains(id)) return false;
  auto it = counts_.find(id);
  if (it == counts_.end()) return false;
  ++it->second;
  return true;
}

bool RefCounts::try_increment_view(EntityId id) {
  std::lock_guard lock(mutex_);
  if (view_dropped(id)) return false;
  auto it = counts_.find(id);
  if (it == counts_.end()) return false;
  ++it->second;
  return true;
}

bool RefCounts::view_dropped(EntityId id) const {
  return std::ranges::any_of(dropped_views_,
                             [id](const DroppedView& dropped) { return dropped.view == id; });
}

void RefCounts::release(EntityId id) {
  auto it = counts_.find(id);
  if (it == counts_.end() || it->second == 0) {
    kelmora_common::fatal("Expected ref count to be positive");
  }
  --it->second;
}

void RefCounts::release_model(EntityId id) {
  std::lock_guard lock(mutex_);
  release(id);
  if (counts_[id] == 0) {
    counts_.erase(id);
    dropped_models_.insert(id);
  }
}

void RefCounts::release_view(WindowId window, EntityId id) {
  std::lock_guard lock(mutex_);
  release(id);
  if (counts_[id] == 0) {
    counts_.erase(id);
    dropped_views_.insert({window, id});
  }
}

bool RefCounts::is_model_dropped(EntityId id) const {
  std::lock_guard lock(mutex_);
  return dropped_models_.contains(id);
}

std::size_t RefCounts::count(EntityId id) const {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(id);
  return it == counts_.end() ? 0 : it->second;
}

RefCounts::Dropped RefCounts::take_dropped() {
  std::set<EntityId> models;
  std::set<DroppedView> views;
  {
    std::lock_guard lock(mutex_);
    models.swap(dropped_models_);
    views.swap(dropped_views_);
  }
  return {{models.begin(), models.end()}, {views.begin(), views.end()}};
}

namespace detail {

CountedLink::CountedLink(EntityId id, std::weak_ptr<RefCounts> counts,
                         std::optional<WindowId> window)
    : id_(id), counts_(std::move(counts)), window_(window) {
  if (auto table = counts_.lock()) {
    table->increment(id_);
    live_ = true;
  }
}

CountedLink CountedLink::adopt(EntityId id, std::weak_ptr<RefCounts> counts,
                               std::optional<WindowId> window) {
  CountedLink link;
  link.id_ = id;
  link.counts_ = std::move(counts);
  link.window_ = window;
  link.live_ = true;
  return link;
}

CountedLink::CountedLink(const CountedLink& other)
    : id_(other.id_), counts_(other.counts_), window_(other.window_) {
  if (!other.live_) return;
  if (auto table = counts_.lock()) {
    table->increment(id_);
    live_ = true;
  }
}

CountedLink& CountedLink::operator=(const CountedLink& other) {
  if (this != &other) {
    CountedLink copy(other);
    *this = std::move(copy);
  }
  return *this;
}

CountedLink::CountedLink(CountedLink&& other) noexcept
    : id_(other.id_),
      counts_(std::move(other.counts_)),
      window_(other.window_),
      live_(std::exchange(other.live_, false)) {}

CountedLink& CountedLink::operator=(CountedLink&& other) noexcept {
  if (this != &other) {
    release();
    id_ = other.id_;
    counts_ = std::move(other.counts_);
    window_ = other.window_;
    live_ = std::exchange(other.live_, false);
  }
  return *this;
}

CountedLink::~CountedLink() {
  release();
}

void CountedLink::release() {
  if (!live_) return;
  live_ = false;
  // A dead link means the application is gone: nothing left to count.
  auto table = counts_.lock();
  if (!table) return;
  if (window_) {
    table->release_view(*window_, id_);
  } else {
    table->release_model(id_);
  }
}

}  // namespace detail
}  // namespace pembraui_core::core
