/*
 * Holds the application's models, views and windows and runs the update cycle that connects them.
 * Changes are queued as effects; when the outermost update ends, flush_effects handles them in
 * order, calls listeners, releases entities whose handles are gone, and then calls update_windows.
 * A model or view is taken out of its table while code works on it and put back afterwards, so
 * callbacks can be given the whole AppContext. RenderDependencies, one per thread, links views to
 * the entities they read, so a model notification can mark the views that depend on it.
 */
#include "pembraui_core/core/app.hpp"

#include <algorithm>
#include <atomic>

#include "kelmora_common/log.hpp"
#include "pembraui_core/core/window_manager.hpp"

namespace pembraui_core::core {

using kelmora_common::fatal;
using kelmora_common::LogLevel;

namespace {
std::atomic<std::uint64_t> g_spawn_sequence{0};
}  // namespace

std::uint64_t next_spawn_sequence() {
  // fetch_add returns the old value, so numbering starts at 0 and concurrent callers get different
  // numbers.
  return g_spawn_sequence.fetch_add(1);
}

// --- small pieces ---------------------------------------------------------------------

void BorrowFlag::acquire_mut() {
  // state_ is 0 when free, -1 during a mutable borrow and otherwise the number of shared borrows.
  // A mutable borrow needs 0, so it also conflicts with readers.
  if (state_ != 0) fatal("already borrowed");
  state_ = -1;
}
void BorrowFlag::release_mut() {
  state_ = 0;
}
void BorrowFlag::acquire() {
  if (state_ < 0) fatal("already mutably borrowed");
  ++state_;
}
void BorrowFlag::release() {
  // Must pair with a successful acquire; an extra release would make the count negative and look
  // like a mutable borrow.
  --state_;
}

void ViewContextBase::notify() {
  app_.notify_view(window_, view_);
}

void SpawnedTaskHandle::abort() const {
  if (!state_) return;
  // Set the flag before running the hook, so code that the hook wakes already sees the task as
  // aborted.
  state_->aborted.store(true);
  UniqueFunction<void()> hook;
  {
    std::lock_guard lock(state_->mutex);
    // Take the hook out under the lock but call it after unlocking, so it may use the same state
    // without deadlock.
    hook = std::move(state_->on_abort);
  }
  if (hook) hook();
}

RenderDependencies& RenderDependencies::current() {
  // Each thread has its own instance, so reads recorded on one thread are not seen from another.
  thread_local RenderDependencies dependencies;
  return dependencies;
}

void RenderDependencies::record_read(EntityId entity) {
  // Reads made while no view is current are not tracked.
  if (!current_) return;
  // The two maps mirror each other: by_view_ serves cleanup and reads, by_entity_ serves
  // notifications. Change both together or stale views would be marked.
  by_view_[*current_].insert(entity);
  by_entity_[entity].insert(*current_);
}

// Removes the view from the entity index too, and erases entity entries left without readers so
// the map does not grow with dead ids.
void RenderDependencies::forget_view(Key key) {
  auto node = by_view_.extract(key);
  if (node.empty()) return;
  for (EntityId entity : node.mapped()) {
    auto it = by_entity_.find(entity);
    if (it == by_entity_.end()) continue;
    it->second.erase(key);
    if (it->second.empty()) by_entity_.erase(it);
  }
}

void RenderDependencies::entity_notified(EntityId entity) {
  auto it = by_entity_.find(entity);
  if (it == by_entity_.end()) return;
  // Views are only collected here. pending_ is a set of keys, so a view that reads several
  // notified entities appears once.
  pending_.insert(it->second.begin(), it->second.end());
}

std::vector<RenderDependencies::Key> RenderDependencies::keys_of_window(WindowId window) const {
  std::vector<Key> keys;
  for (const auto& [key, _] : by_view_) {
    if (key.window == window) keys.push_back(key);
  }
  return keys;
}

bool RenderDependencies::reads(Key key, EntityId entity) const {
  auto it = by_view_.find(key);
  return it != by_view_.end() && it->second.contains(entity);
}

// --- construction ---------------------------------------------------------------------

AppContext::AppContext(std::shared_ptr<Dispatcher> dispatcher,
                       std::unique_ptr<PlatformDelegate> platform, std::size_t background_workers)
    : ref_counts_(std::make_shared<RefCounts>()),
      keymap_(std::make_unique<EmptyKeymap>()),
      event_observer_([](const Event&, AppContext&, PresenterCell&) {}),
      dispatcher_(std::move(dispatcher)),
      platform_(std::move(platform)),
      background_(std::make_shared<BackgroundExecutor>(background_workers)),
      url_hook_([](const std::string& url, AppContext&) { return url; }) {}

AppContext::~AppContext() {
  // Entities go first: their destructors may drop handles and spawn work, which the
  // executor (still alive here) refuses once it is shut down below.
  windows_.clear();
  models_.clear();
  singletons_.clear();
  task_callbacks_.clear();
  stream_relays_.clear();
  // Joins the workers, so after this no background job is still running while the remaining
  // members are destroyed.
  background_->shutdown();
  // What views read belongs to this application's windows only.
  RenderDependencies::current() = RenderDependencies();
}

// --- entity tables ----------------------------------------------------------------------

std::unique_ptr<ModelSlot> AppContext::take_model(EntityId id) {
  // Moves the slot out so its code can be given the AppContext without two paths to the same
  // model. A null result means the model is absent or already taken. models_in_use_ lets
  // deliver_notification tell a taken model from a released one. Pair each successful take with
  // put_model.
  auto it = models_.find(id);
  if (it == models_.end()) return nullptr;
  auto model = std::move(it->second);
  models_.erase(it);
  models_in_use_.insert(id);
  return model;
}

void AppContext::put_model(EntityId id, std::unique_ptr<ModelSlot> model) {
  models_in_use_.erase(id);
  models_.insert_or_assign(id, std::move(model));
}

std::unique_ptr<View> AppContext::take_view(WindowId window, EntityId view) {
  auto w = windows_.find(window);
  if (w == windows_.end()) return nullptr;
  auto it = w->second.views.find(view);
  if (it == w->second.views.end()) return nullptr;
  auto value = std::move(it->second);
  // Erasing the entry means has_view and invalidate_window_views do not see this view until
  // put_view restores it.
  w->second.views.erase(it);
  views_in_use_.insert(view);
  return value;
}

// Returns null when the view was stored. If the window closed while the view was out, the view is
// handed back, so the caller owns it and decides when it is destroyed.
std::unique_ptr<View> AppContext::put_view(WindowId window, EntityId view,
                                           std::unique_ptr<View> value) {
  views_in_use_.erase(view);
  auto w = windows_.find(window);
  if (w == windows_.end()) return value;
  w->second.views.insert_or_assign(view, std::move(value));
  return nullptr;
}

void AppContext::circular_model_update(EntityId id) const {
  (void)id;
  fatal("Circular model update");
}

void AppContext::insert_model(std::unique_ptr<ModelSlot> model, EntityId id) {
  models_.insert_or_assign(id, std::move(model));
}

void AppContext::insert_view(WindowId window, EntityId id, std::optional<EntityId> parent,
                             std::unique_ptr<View> view) {
  // The window must exist: at throws std::out_of_range otherwise, before any other table has
  // changed.
  windows_.at(window).views.insert_or_assign(id, std::move(view));
  view_windows_[id] = window;
  if (parent) {
    if (auto cell = presenter(window)) {
      cell->write([&](Presenter& p) { p.set_parent(id, *parent); });
    }
    // parents_ and children_ are two directions of one relation; release_dropped_entities relies
    // on both being filled together.
    parents_[id] = *parent;
    children_[*parent].insert(id);
  }
}

// Ties a handle to the shared reference counts. A model link carries no window, while a view link
// names the window it was counted for.
detail::CountedLink AppContext::count_model(EntityId id) {
  return detail::CountedLink(id, ref_counts_, std::nullopt);
}

detail::CountedLink AppContext::count_view(WindowId window, EntityId id) {
  return detail::CountedLink(id, ref_counts_, window);
}

// The pointer refers into windows_, so it must not be kept past a change that removes the window.
const Window* AppContext::window(WindowId id) const {
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : &it->second;
}

std::vector<WindowId> AppContext::window_ids() const {
  std::vector<WindowId> ids;
  for (const auto& [id, _] : windows_) ids.push_back(id);
  // Sorted because the map's order is not one to rely on; callers such as invalidate_all_windows
  // then visit windows in a stable order.
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::optional<EntityId> AppContext::focused_view(WindowId id) const {
  auto* w = window(id);
  return w ? w->focused_view : std::nullopt;
}

std::optional<EntityId> AppContext::root_view_id(WindowId id) const {
  auto* w = window(id);
  if (!w || !w->root_view) return std::nullopt;
  return w->root_view->id();
}

bool AppContext::has_view(WindowId window_id, EntityId view) const {
  auto* w = window(window_id);
  return w && w->views.contains(view);
}

std::optional<EntityId> AppContext::parent_of(EntityId view) const {
  auto it = parents_.find(view);
  if (it == parents_.end()) return std::nullopt;
  return it->second;
}

const std::unordered_set<EntityId>* AppContext::children_of(EntityId view) const {
  auto it = children_.find(view);
  return it == children_.end() ? nullptr : &it->second;
}

std::optional<WindowId> AppContext::window_of_view(EntityId view) const {
  auto it = view_windows_.find(view);
  if (it == view_windows_.end()) return std::nullopt;
  return it->second;
}

// view_windows_ is the authority on where a view lives; the window stored in a handle or listener
// is used only when the view has no entry there.
WindowId AppContext::resolve_view_window(WindowId handle_window, EntityId view) const {
  return window_of_view(view).value_or(handle_window);
}

std::optional<RectF> AppContext::window_bounds(WindowId id) const {
  auto it = window_bounds_.find(id);
  if (it == window_bounds_.end()) return std::nullopt;
  return it->second;
}

std::shared_ptr<PresenterCell> AppContext::presenter(WindowId id) const {
  auto it = presenters_.find(id);
  return it == presenters_.end() ? nullptr : it->second;
}

const WindowInvalidation* AppContext::invalidation(WindowId id) const {
  auto it = invalidations_.find(id);
  return it == invalidations_.end() ? nullptr : &it->second;
}

// A record may exist and still be empty, so presence alone does not mean there is work for a
// frame.
bool AppContext::window_has_pending_frame(WindowId id) const {
  auto* record = invalidation(id);
  return record && (!record->updated.empty() || !record->removed.empty());
}

void AppContext::invalidate_window_views(WindowId id) {
  auto w = windows_.find(id);
  if (w == windows_.end()) return;
  auto& updated = invalidations_[id].updated;
  // Rebuilt from the current views, which discards ids no longer in the window; the removed set is
  // left alone.
  updated.clear();
  for (const auto& [view, _] : w->second.views) updated.insert(view);
}

void AppContext::invalidate_all_windows() {
  for (WindowId id : window_ids()) invalidate_window_views(id);
}

std::shared_ptr<std::optional<Event>> AppContext::last_mouse_event_cell(WindowId window) {
  auto& cell = last_mouse_events_[window];
  // Created on first request and then shared, so holders of the pointer see later events written
  // to the same cell.
  if (!cell) cell = std::make_shared<std::optional<Event>>();
  return cell;
}

WindowManager& AppContext::window_manager() {
  return singleton<WindowManager>();
}
const WindowManager& AppContext::window_manager() const {
  return singleton<WindowManager>();
}

// --- the update cycle -------------------------------------------------------------------

void AppContext::push_effect(Effect effect) {
  effects_.push_back(std::move(effect));
}

void AppContext::notify_model(EntityId model) {
  // Merges only with the last queued effect, which keeps the order against other effects:
  // notifying A, A, B, A queues A, B, A.
  if (!effects_.empty()) {
    if (auto* back = std::get_if<ModelNotificationEffect>(&effects_.back());
        back && back->model == model) {
      return;
    }
  }
  effects_.emplace_back(std::in_place_type<ModelNotificationEffect>, model);
}

void AppContext::invalidate_view(WindowId window, EntityId view) {
  invalidations_[window].updated.insert(view);
}

// Ends one update. With updates nested two deep, the inner call lowers the count from 2 to 1 and
// returns; the outer one reaches 0 and drains the queue. Updates made by handlers during the drain
// return at the flushing_ test, and their effects are picked up by the loop already running.
void AppContext::flush_effects() {
  --pending_updates_;
  if (pending_updates_ != 0 || flushing_) return;
  flushing_ = true;
  release_dropped_entities();
  while (!effects_.empty()) {
    // Move the effect out and pop it before handling, because handlers may push to the queue while
    // it is being processed.
    Effect effect = std::move(effects_.front());
    effects_.pop_front();
    handle_effect(effect);
    // Release after each effect, so the next one does not run against entities whose last handle
    // has just gone.
    release_dropped_entities();
  }
  // Cleared before update_windows, so an update that finishes inside it can run its own flush.
  flushing_ = false;
  update_windows();
}

void AppContext::handle_effect(Effect& effect) {
  std::visit(
      [&](auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, EntityEventEffect>) {
          deliver_event(e);
        } else if constexpr (std::is_same_v<T, ModelNotificationEffect>) {
          deliver_notification(e.model);
        } else if constexpr (std::is_same_v<T, ViewNotificationEffect>) {
          invalidate_view(e.window, e.view);
        } else if constexpr (std::is_same_v<T, FocusEffect>) {
          focus_view(e.window, e.view);
        } else if constexpr (std::is_same_v<T, TypedActionEffect>) {
          // The final branch takes whatever is left, so a new effect type needs its own branch
          // above or must have the name and argument used there.
          dispatch_queued_action(e.window, e.view, e.action);
        } else {
          dispatch_global_action(e.name, std::source_location::current(),
                                 e.argument ? *e.argument : empty_argument());
        }
      },
      effect);
}

// The result says whether to keep the listener. Model and view listeners return false when their
// target could not be visited, which is how dead ones get removed; plain callbacks are always
// kept. event is null for notifications.
bool AppContext::call_listener(Listener& listener, EntityId source, const AnyBox* event) {
  return std::visit(
      [&](auto& l) -> bool {
        using T = std::decay_t<decltype(l)>;
        if constexpr (std::is_same_v<T, ModelListener>) {
          return with_model(l.model,
                            [&](ModelSlot& model) { l.fn(model, source, event, *this, l.model); });
        } else if constexpr (std::is_same_v<T, ViewListener>) {
          WindowId w = resolve_view_window(l.window, l.view);
          return with_view(w, l.view, [&](View& view) {
                   l.fn(view, source, event, *this, w, l.view);
                 }) == Visit::Done;
        } else {
          l.fn(source, event, *this);
          return true;
        }
      },
      listener);
}

void AppContext::deliver_event(EntityEventEffect& effect) {
  // Take the list out first, since a listener may subscribe to the same emitter and would
  // otherwise change the vector being looped over. New subscribers do not receive the current
  // event. If A has gone, B is alive and B adds C, the list A, B becomes C, B.
  auto node = subscriptions_.extract(effect.emitter);
  if (node.empty()) return;
  std::vector<Listener> kept;
  for (auto& listener : node.mapped()) {
    if (call_listener(listener, effect.emitter, &effect.event)) kept.push_back(std::move(listener));
  }
  // Subscriptions made during the delivery come first, then the earlier ones.
  auto added = subscriptions_.extract(effect.emitter);
  std::vector<Listener> combined =
      added.empty() ? std::vector<Listener>{} : std::move(added.mapped());
  for (auto& listener : kept) combined.push_back(std::move(listener));
  if (!combined.empty()) subscriptions_[effect.emitter] = std::move(combined);
}

void AppContext::deliver_notification(EntityId model) {
  // Runs before the early returns, so views that read the model are marked even when it has no
  // observers.
  RenderDependencies::current().entity_notified(model);
  auto node = observations_.extract(model);
  if (node.empty()) return;
  // A model that is taken out is still alive, hence both tests. If it is in neither table it was
  // released, and its observers are dropped with node.
  if (!models_.contains(model) && !models_in_use_.contains(model)) return;
  for (auto& listener : node.mapped()) {
    if (call_listener(listener, model, nullptr)) {
      // Listeners are put back one at a time, so an observer added during a call lands ahead of
      // the listener that added it and is not called in this round.
      observations_[model].push_back(std::move(listener));
    }
  }
}

// Repeats until nothing is dropped, because destroying an entity can release the last handle to
// others.
void AppContext::release_dropped_entities() {
  for (;;) {
    auto dropped = ref_counts_->take_dropped();
    if (dropped.empty()) return;
    for (EntityId id : dropped.models) {
      // Extract first, then destroy: the model's destructor runs when models_ is already
      // consistent, so it may reach back into the context.
      auto node = models_.extract(id);
      node = {};
      subscriptions_.erase(id);
      observations_.erase(id);
    }
    for (auto [window_id, view] : dropped.views) {
      // The recorded window overrides the one from the handle, so a view that has changed windows
      // is removed from where it now lives.
      if (auto it = view_windows_.find(view); it != view_windows_.end()) {
        window_id = it->second;
        view_windows_.erase(it);
      }
      auto w = windows_.find(window_id);
      // Move focus to the root view before removal, so the window is not left focused on a view
      // that no longer exists.
      if (w != windows_.end() && w->second.focused_view == view && w->second.root_view) {
        focus_view(window_id, w->second.root_view->id());
      }
      subscriptions_.erase(view);
      observations_.erase(view);
      focus_observations_.erase(view);
      if (auto parent = parents_.find(view); parent != parents_.end()) {
        auto siblings = children_.find(parent->second);
        if (siblings != children_.end()) {
          siblings->second.erase(view);
          // Drop the empty set too, so children_of returns null for a parent whose last child has
          // gone.
          if (siblings->second.empty()) children_.erase(siblings);
        }
        parents_.erase(parent);
      }
      children_.erase(view);
      // Look the window up again, as focus_view ran since the first lookup and may have changed
      // the table.
      w = windows_.find(window_id);
      if (w != windows_.end()) {
        // Record the removal before the view is destroyed, so the window's next update knows about
        // it.
        invalidations_[window_id].removed.insert(view);
        auto node = w->second.views.extract(view);
        node = {};
      }
      RenderDependencies::current().forget_view({window_id, view});
    }
  }
}

void AppContext::subscribe(EntityId emitter, Listener listener) {
  subscriptions_[emitter].push_back(std::move(listener));
}

void AppContext::observe(EntityId model, Listener listener) {
  observations_[model].push_back(std::move(listener));
}

std::size_t AppContext::subscription_count(EntityId emitter) const {
  auto it = subscriptions_.find(emitter);
  return it == subscriptions_.end() ? 0 : it->second.size();
}

std::size_t AppContext::observation_count(EntityId model) const {
  auto it = observations_.find(model);
  return it == observations_.end() ? 0 : it->second.size();
}

void AppContext::observe_focus(EntityId observed, FocusObservation observation) {
  focus_observations_[observed].push_back(std::move(observation));
}

void AppContext::notify_focus_observers(EntityId view, bool focused) {
  // Same pattern as deliver_event: the list is detached so observers can register more while
  // running. Any visit result other than Done drops the observation for good.
  auto node = focus_observations_.extract(view);
  if (node.empty()) return;
  for (auto& observation : node.mapped()) {
    WindowId w = resolve_view_window(observation.window, observation.view);
    auto visit = with_view(w, observation.view, [&](View& observer) {
      observation.fn(observer, focused, *this, w, observation.view);
    });
    if (visit == Visit::Done) focus_observations_[view].push_back(std::move(observation));
  }
}

}  // namespace pembraui_core::core
