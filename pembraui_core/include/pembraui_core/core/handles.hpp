#pragma once

// Counted entity handles. The application context owns every model and view; a
// handle only counts. Dropping the last counted handle records the entity as dropped
// in `RefCounts`; the effect flush releases it later, on the main thread. Handles may
// be cloned and dropped on any thread, so the table is locked; once the application
// is gone a handle's weak link is dead and it counts nothing.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pembraui_core/core/ids.hpp"

namespace pembraui_core::core {

class RefCounts {
 public:
  struct DroppedView {
    WindowId window;
    EntityId view;
    friend auto operator<=>(const DroppedView&, const DroppedView&) = default;
  };
  struct Dropped {
    std::vector<EntityId> models;
    std::vector<DroppedView> views;
    bool empty() const { return models.empty() && views.empty(); }
  };

  // Adds one count, inserting it at 1 when the id has none.
  void increment(EntityId id);
  // Adds one count only while the id still has one (a weak upgrade); false otherwise.
  bool try_increment(EntityId id);
  // As `try_increment`, and refused while the view awaits its release even when a handle
  // made since has counted it again: a view whose last handle went is not revived.
  bool try_increment_view(EntityId id);
  // Subtract one; at zero the entity becomes dropped. Fatal "Expected ref count to
  // be positive" for an id without a count.
  void release_model(EntityId id);
  void release_view(WindowId window, EntityId id);
  bool is_model_dropped(EntityId id) const;
  std::size_t count(EntityId id) const;
  // Both dropped sets, taken under one lock acquisition.
  Dropped take_dropped();

 private:
  void release(EntityId id);
  bool view_dropped(EntityId id) const;  // with the lock held

  mutable std::mutex mutex_;
  std::unordered_map<EntityId, std::size_t> counts_;
  std::set<EntityId> dropped_models_;
  std::set<DroppedView> dropped_views_;
};

namespace detail {
// The counting core shared by every handle kind.
class CountedLink {
 public:
  CountedLink() = default;
  // Takes one count for `id` (inserting it when missing).
  CountedLink(EntityId id, std::weak_ptr<RefCounts> counts, std::optional<WindowId> window);
  // Adopts a count the caller already took.
  static CountedLink adopt(EntityId id, std::weak_ptr<RefCounts> counts,
                           std::optional<WindowId> window);
  CountedLink(const CountedLink& other);
  CountedLink& operator=(const CountedLink& other);
  CountedLink(CountedLink&& other) noexcept;
  CountedLink& operator=(CountedLink&& other) noexcept;
  ~CountedLink();

  EntityId id() const { return id_; }
  const std::optional<WindowId>& window() const { return window_; }
  const std::weak_ptr<RefCounts>& counts() const { return counts_; }
  bool valid() const { return live_; }

 private:
  void release();
  EntityId id_ = 0;
  std::weak_ptr<RefCounts> counts_;
  std::optional<WindowId> window_;  // set for views
  bool live_ = false;
};
}  // namespace detail

template <typename M>
class ModelHandle;
template <typename V>
class ViewHandle;

// A model without its static type; records the type for a checked downcast.
class AnyModelHandle {
 public:
  AnyModelHandle() = default;
  AnyModelHandle(detail::CountedLink link, std::type_index type)
      : link_(std::move(link)), type_(type) {}
  EntityId id() const { return link_.id(); }
  std::type_index type() const { return type_; }
  template <typename M>
  std::optional<ModelHandle<M>> downcast() const {
    if (type_ != typeid(M)) return std::nullopt;
    return ModelHandle<M>(link_);
  }

 private:
  detail::CountedLink link_;
  std::type_index type_ = typeid(void);
};

// A counted reference to a model of type M.
template <typename M>
class ModelHandle {
 public:
  ModelHandle() = default;
  explicit ModelHandle(detail::CountedLink link) : link_(std::move(link)) {}
  EntityId id() const { return link_.id(); }
  bool valid() const { return link_.valid(); }
  AnyModelHandle into_any() const& { return AnyModelHandle(link_, typeid(M)); }
  AnyModelHandle into_any() && { return AnyModelHandle(std::move(link_), typeid(M)); }
  const detail::CountedLink& link() const { return link_; }
  friend bool operator==(const ModelHandle& a, const ModelHandle& b) { return a.id() == b.id(); }

 private:
  detail::CountedLink link_;
};

// A model id without a count; upgraded through the application context.
template <typename M>
class WeakModelHandle {
 public:
  WeakModelHandle() = default;
  explicit WeakModelHandle(EntityId id) : id_(id) {}
  explicit WeakModelHandle(const ModelHandle<M>& handle) : id_(handle.id()) {}
  EntityId id() const { return id_; }

 private:
  EntityId id_ = 0;
};

class AnyViewHandle {
 public:
  AnyViewHandle() = default;
  AnyViewHandle(detail::CountedLink link, std::type_index type)
      : link_(std::move(link)), type_(type) {}
  EntityId id() const { return link_.id(); }
  WindowId window_id() const { return link_.window().value_or(WindowId{}); }
  std::type_index type() const { return type_; }
  template <typename V>
  std::optional<ViewHandle<V>> downcast() const {
    if (type_ != typeid(V)) return std::nullopt;
    return ViewHandle<V>(link_);
  }

 private:
  detail::CountedLink link_;
  std::type_index type_ = typeid(void);
};

// A counted reference to a view of type V in the window it was added to.
template <typename V>
class ViewHandle {
 public:
  ViewHandle() = default;
  explicit ViewHandle(detail::CountedLink link) : link_(std::move(link)) {}
  EntityId id() const { return link_.id(); }
  WindowId window_id() const { return link_.window().value_or(WindowId{}); }
  bool valid() const { return link_.valid(); }
  AnyViewHandle into_any() const& { return AnyViewHandle(link_, typeid(V)); }
  AnyViewHandle into_any() && { return AnyViewHandle(std::move(link_), typeid(V)); }
  const detail::CountedLink& link() const { return link_; }
  friend bool operator==(const ViewHandle& a, const ViewHandle& b) { return a.id() == b.id(); }

 private:
  detail::CountedLink link_;
};

// A view id and its window without a count.
template <typename V>
class WeakViewHandle {
 public:
  WeakViewHandle() = default;
  WeakViewHandle(WindowId window, EntityId id) : window_(window), id_(id) {}
  explicit WeakViewHandle(const ViewHandle<V>& handle)
      : window_(handle.window_id()), id_(handle.id()) {}
  EntityId id() const { return id_; }
  WindowId window_id() const { return window_; }

 private:
  WindowId window_;
  EntityId id_ = 0;
};

}  // namespace pembraui_core::core
