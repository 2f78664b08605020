/*
 * Puts a typed layer over a runtime that stores models, views, events and task results in erased
 * form. The contexts wrap typed callbacks in records that carry entity ids, and the runtime later
 * calls each record with an erased slot or view. The wrapper casts it back, builds a fresh context
 * on the stack and runs the callback. The AppContext templates create, read and update the
 * entities: an update takes the entity out of its table, runs the callback, puts it back and then
 * flushes the queued effects. A failed cast is treated as a programming error and ends in fatal.
 */
#pragma once

// Template members of the application runtime and the typed contexts. Included by
// app.hpp only.

#include <concepts>
#include <string>
#include <type_traits>
#include <utility>

namespace pembraui_core::core {

// The two targets tell model work from view work in the log when a result is lost, since both go
// through the same unpack_delivery.
inline constexpr std::string_view kModelContextTarget = "pembraui_core::core::model::context";
inline constexpr std::string_view kViewContextTarget = "pembraui_core::core::view::context";
// Shared by the task, timer and stream casts. Listener casts pass a different text, so the fatal
// message shows which path failed.
inline constexpr std::string_view kSpawnDowncastMessage =
    "this downcast should never fail, as correct typing is statically enforced via the "
    "generic parameters on spawn_local";

namespace detail {

// Chooses between the two invoke_result structs, not their ::type, so the form that F does not
// support is never asked for its type. Work that can be called both ways counts as taking the
// token.
template <typename F>
using WorkResult = std::conditional_t<std::invocable<F, CancelToken>,
                                      std::invoke_result<F, CancelToken>, std::invoke_result<F>>;
// Void has no value to put in an AnyBox or an optional, so it is mapped to monostate. Work
// returning int gives int here; work returning void gives monostate, and its callback receives an
// optional<monostate>.
template <typename F>
using WorkOutput = std::conditional_t<std::is_void_v<typename WorkResult<F>::type>, std::monostate,
                                      typename WorkResult<F>::type>;

// Hides the type of the work and its result so the executor can hold one closure type. The box
// holds exactly WorkOutput<F> for work that returns void or a plain value, and unpack_delivery
// must be given that same type or its cast is fatal.
template <typename F>
UniqueFunction<AnyBox(CancelToken)> erase_work(F&& work) {
  return [work = std::forward<F>(work)](CancelToken token) mutable -> AnyBox {
    // decltype(auto) lets the lambda return whatever the work returns, void included, so both
    // branches below can share one call.
    auto call = [&]() -> decltype(auto) {
      if constexpr (std::invocable<F, CancelToken>) {
        return work(token);
      } else {
        return work();
      }
    };
    if constexpr (std::is_void_v<typename WorkResult<F>::type>) {
      // The work must still run for its side effects; the monostate only marks that it finished.
      call();
      return AnyBox::of(std::monostate{});
    } else {
      return AnyBox::of(call());
    }
  };
}

// The outcome of a task: the output, or none when the task was aborted or its result
// never came. The callbacks below then drop their closure uncalled, so that work timed
// for later (a poll, a refresh) never runs after its task was stopped.
template <typename T>
std::optional<T> unpack_delivery(AnyBox box, std::string_view target) {
  // There are two layers of boxing: the outer box holds a TaskDelivery, and its output field is
  // another box with the T. Each layer has its own check.
  auto* delivery = box.get<TaskDelivery>();
  if (delivery == nullptr) kelmora_common::fatal(kSpawnDowncastMessage);
  switch (delivery->kind) {
    case TaskDelivery::Kind::NoResult:
      // A missing result is logged because the work ended without answering, while an abort is an
      // expected end and stays silent. Callers see nullopt for both.
      kelmora_common::log_error(target, "sender unexpectedly dropped before receiver");
      return std::nullopt;
    case TaskDelivery::Kind::Aborted:
      return std::nullopt;
    case TaskDelivery::Kind::Output:
      break;
  }
  T* value = delivery->output.get<T>();
  if (value == nullptr) kelmora_common::fatal(kSpawnDowncastMessage);
  // Moving out is fine because the box was taken by value and is dropped on return.
  return std::move(*value);
}

// Turns one try_recv into three answers: a boxed item, true for a closed channel, or monostate for
// an open channel with nothing waiting. The bool is never false, so its presence alone means the
// end.
template <typename T>
UniqueFunction<std::variant<std::monostate, bool, AnyBox>()> poll_receiver(
    const std::shared_ptr<kelmora_common::Receiver<T>>& rx) {
  return [rx]() -> std::variant<std::monostate, bool, AnyBox> {
    auto next = rx->try_recv();
    if (next) return AnyBox::of(std::move(*next));
    if (next.error() == kelmora_common::TryRecvError::Closed) return true;
    return std::monostate{};
  };
}

// Must be given the same shared receiver as poll_receiver, otherwise the wake would be set on a
// channel that nobody polls.
template <typename T>
UniqueFunction<void(std::function<void()>)> wake_receiver(
    const std::shared_ptr<kelmora_common::Receiver<T>>& rx) {
  return [rx](std::function<void()> wake) { rx->set_on_send(std::move(wake)); };
}

// The reference points into the box, so the box has to outlive its use. The stream callbacks move
// the item out while their own box parameter is still alive.
template <typename T>
T& item_of(AnyBox& box) {
  T* value = box.get<T>();
  if (value == nullptr) kelmora_common::fatal(kSpawnDowncastMessage);
  return *value;
}

// Takes the fatal text from the caller, so that one cast helper can still report which kind of
// callback met the wrong view type.
template <typename V>
V& view_as(View& view, std::string_view message) {
  V* typed = dynamic_cast<V*>(&view);
  if (typed == nullptr) kelmora_common::fatal(message);
  return *typed;
}

template <typename M>
M& model_as(ModelSlot& slot, std::string_view message) {
  M* typed = slot.as<M>();
  if (typed == nullptr) kelmora_common::fatal(message);
  return *typed;
}

// A null event is fatal too, so only listeners built to receive events may call this. The result
// refers into the emitter's box and is valid only as long as that box.
template <typename T>
const typename T::Event& event_as(const AnyBox* event) {
  const auto* typed = event != nullptr ? event->get<typename T::Event>() : nullptr;
  if (typed == nullptr) kelmora_common::fatal("downcast is type safe");
  return *typed;
}

// A view type's own action type, when it handles one.
template <typename V>
concept HandlesActions = requires(V& view, const typename V::Action& action, ViewContext<V>& cx) {
  // A view type with no nested Action simply fails the concept instead of breaking the build,
  // which lets register_view_action_type be called for any view.
  view.handle_action(action, cx);
};

// Lets a view constructor return either a V or a unique_ptr<V>; the pointer form suits types that
// cannot be moved. The match is exact, so a unique_ptr to a derived type takes the other branch
// and is passed to T's own constructor.
template <typename T, typename F, typename Cx>
auto make_value(F& constructor, Cx& cx) {
  if constexpr (std::is_same_v<std::invoke_result_t<F&, Cx&>, std::unique_ptr<T>>) {
    return constructor(cx);
  } else {
    return std::make_unique<T>(constructor(cx));
  }
}

}  // namespace detail

// --- ModelContext --------------------------------------------------------------------

// The application context as a model update sees it.
template <typename M>
class ModelContext {
 public:
  // Holds a borrowed app and a bare id, with no count on the model, so a context does not keep its
  // model alive. Use it within the callback that received it and take handle() for anything
  // longer.
  ModelContext(AppContext& app, EntityId model) : app_(app), model_(model) {}
  AppContext& app() const { return app_; }
  EntityId model_id() const { return model_; }
  ModelHandle<M> handle() const { return ModelHandle<M>(app_.count_model(model_)); }

  void notify() { app_.notify_model(model_); }
  // The defaulted E delays the lookup of Event until emit is called, so models that declare no
  // Event can still use this context.
  template <typename E = M>
  void emit(typename E::Event event) {
    app_.emit(model_, AnyBox::of(std::move(event)));
  }

  // Runs `work` (optionally taking a CancelToken) on the background executor;
  // `callback(model, std::optional<output>, cx)` runs on the main thread.
  template <typename F, typename C>
  SpawnedTaskHandle spawn_local(F&& work, C&& callback) {
    using T = detail::WorkOutput<F>;
    // The record captures only the callback, not this context, which may be gone when the result
    // arrives. The app and id are handed in again at delivery.
    ModelTask record{
        model_, [cb = std::forward<C>(callback)](ModelSlot& slot, AnyBox out, AppContext& app,
                                                 EntityId id) mutable {
          auto& model = detail::model_as<M>(slot, kSpawnDowncastMessage);
          auto outcome = detail::unpack_delivery<T>(std::move(out), kModelContextTarget);
          // Past this check the outcome holds a value, so the optional passed to the callback is
          // never empty.
          if (!outcome) return;
          ModelContext cx(app, id);
          cb(model, std::move(outcome), cx);
        }};
    return app_.spawn_background(std::move(record), detail::erase_work(std::forward<F>(work)),
                                 kModelContextTarget);
  }

  // `callback(model, std::optional<Instant fired>, cx)` after `delay` on the
  // dispatcher's clock; a zero delay runs on a later loop turn.
  template <typename C>
  SpawnedTaskHandle spawn_timer(std::chrono::nanoseconds delay, C&& callback) {
    // There is no work closure here: the runtime itself supplies the delivery, and its output must
    // be an Instant for the unpacking below to succeed.
    ModelTask record{
        model_, [cb = std::forward<C>(callback)](ModelSlot& slot, AnyBox out, AppContext& app,
                                                 EntityId id) mutable {
          auto& model = detail::model_as<M>(slot, kSpawnDowncastMessage);
          auto outcome = detail::unpack_delivery<Instant>(std::move(out), kModelContextTarget);
          if (!outcome) return;
          ModelContext cx(app, id);
          cb(model, std::move(outcome), cx);
        }};
    return app_.spawn_timer(std::move(record), delay);
  }

  // Each item of `rx` reaches `item(model, T, cx)` in its own update; `done(model, cx)`
  // runs once the channel is closed and drained.
  template <typename T, typename I, typename D>
  TaskId spawn_stream_local(kelmora_common::Receiver<T> rx, I&& item, D&& done) {
    // Both the poll closure and the wake closure need the one receiver, so it moves into shared
    // ownership and lives until the last of them is dropped.
    auto shared = std::make_shared<kelmora_common::Receiver<T>>(std::move(rx));
    ModelStream record{
        model_,
        [item = std::forward<I>(item)](ModelSlot& slot, AnyBox out, AppContext& app,
                                       EntityId id) mutable {
          auto& model = detail::model_as<M>(slot, kSpawnDowncastMessage);
          ModelContext cx(app, id);
          item(model, std::move(detail::item_of<T>(out)), cx);
        },
        [done = std::forward<D>(done)](ModelSlot& slot, AppContext& app, EntityId id) mutable {
          ModelContext cx(app, id);
          done(detail::model_as<M>(slot, kSpawnDowncastMessage), cx);
        }};
    return app_.spawn_stream(std::move(record), detail::poll_receiver(shared),
                             detail::wake_receiver(shared));
  }

  // `f(model, emitter handle, event, cx)` for each event of the emitter.
  template <typename E, typename F>
  void subscribe_to_model(const ModelHandle<E>& emitter, F&& f) {
    // Only the emitter's id is passed on and the listener captures no handle, so a subscription
    // does not keep the emitter alive.
    app_.subscribe(emitter.id(), listener<E, true>(std::forward<F>(f)));
  }
  // `f(model, observed handle, cx)` for each notification of the observed model.
  template <typename E, typename F>
  void observe_model(const ModelHandle<E>& observed, F&& f) {
    app_.observe(observed.id(), listener<E, false>(std::forward<F>(f)));
  }

 private:
  // One body serves events and notifications; kWithEvent decides at compile time whether the
  // callback gets an event and whether a missing one is fatal.
  template <typename E, bool kWithEvent, typename F>
  Listener listener(F&& f) {
    return ModelListener{
        model_, [f = std::forward<F>(f)](ModelSlot& slot, EntityId source, const AnyBox* event,
                                         AppContext& app, EntityId self) mutable {
          // Takes a counted handle for the length of the call. If the source is gone or cannot be
          // found in its table, the call is skipped silently.
          auto handle = app.upgrade(WeakModelHandle<E>(source));
          if (!handle) return;
          auto& model = detail::model_as<M>(slot, "downcast is type safe");
          ModelContext cx(app, self);
          if constexpr (kWithEvent) {
            f(model, *handle, detail::event_as<E>(event), cx);
          } else {
            (void)event;
            f(model, *handle, cx);
          }
        }};
  }

  AppContext& app_;
  EntityId model_;
};

// --- ViewContext ---------------------------------------------------------------------

// The application context as a view update, constructor or hook sees it.
template <typename V>
class ViewContext : public ViewContextBase {
 public:
  ViewContext(AppContext& app, WindowId window, EntityId view)
      : ViewContextBase(app, window, view) {}

  ViewHandle<V> handle() const { return ViewHandle<V>(app().count_view(window_id(), view_id())); }

  // As in ModelContext, the default argument keeps views without an Event type usable.
  template <typename E = V>
  void emit(typename E::Event event) {
    app().emit(view_id(), AnyBox::of(std::move(event)));
  }

  // Adds a child view of this view to this view's window.
  template <typename C, typename F>
  ViewHandle<C> add_view(F&& constructor) {
    // This view becomes the parent. The constructor runs at once, inside the current update, not
    // as a queued effect.
    return app().template add_view<C>(window_id(), view_id(), std::forward<F>(constructor));
  }

  // Queues a focus change to the handle's view, in the window that holds it now.
  template <typename T>
  void focus_child(const ViewHandle<T>& view) {
    // The window is resolved when the effect is queued, because the id stored in the handle may be
    // out of date after the view has moved.
    app().push_effect(
        FocusEffect{app().resolve_view_window(view.window_id(), view.id()), view.id()});
  }
  void focus_self() { app().push_effect(FocusEffect{window_id(), view_id()}); }

  // Queues the action as dispatched by this view; the responder chain decides who
  // handles it.
  template <typename A>
  void dispatch_action(A action) {
    app().push_effect(TypedActionEffect{window_id(), view_id(), AnyAction::of(std::move(action))});
  }

  // Bounds recorded under `position_id` by the last paint of this view's window.
  std::optional<RectF> element_position(const std::string& position_id) const {
    auto cell = app().presenter(window_id());
    if (!cell) return std::nullopt;
    return cell->read([&](const Presenter& p) { return p.element_position(position_id); });
  }

  template <typename F, typename C>
  SpawnedTaskHandle spawn_local(F&& work, C&& callback) {
    using T = detail::WorkOutput<F>;
    // T has to be the type that erase_work boxes. Both are derived from the same F, so change them
    // together.
    return app().spawn_background(
        ViewTask{window_id(), view_id(), task_callback<T>(std::forward<C>(callback))},
        detail::erase_work(std::forward<F>(work)), kViewContextTarget);
  }

  template <typename C>
  SpawnedTaskHandle spawn_timer(std::chrono::nanoseconds delay, C&& callback) {
    return app().spawn_timer(
        ViewTask{window_id(), view_id(), task_callback<Instant>(std::forward<C>(callback))}, delay);
  }

  template <typename T, typename I, typename D>
  TaskId spawn_stream_local(kelmora_common::Receiver<T> rx, I&& item, D&& done) {
    auto shared = std::make_shared<kelmora_common::Receiver<T>>(std::move(rx));
    // The callbacks use the window id given at delivery, not the one current at spawn, so their
    // context follows what the runtime reports for the view.
    ViewStream record{window_id(), view_id(),
                      [item = std::forward<I>(item)](View& view, AnyBox out, AppContext& app,
                                                     WindowId w, EntityId id) mutable {
                        auto& typed = detail::view_as<V>(view, kSpawnDowncastMessage);
                        ViewContext cx(app, w, id);
                        item(typed, std::move(detail::item_of<T>(out)), cx);
                      },
                      [done = std::forward<D>(done)](View& view, AppContext& app, WindowId w,
                                                     EntityId id) mutable {
                        ViewContext cx(app, w, id);
                        done(detail::view_as<V>(view, kSpawnDowncastMessage), cx);
                      }};
    return app().spawn_stream(std::move(record), detail::poll_receiver(shared),
                              detail::wake_receiver(shared));
  }

  // `f(view, emitter handle, event, cx)` for each event of the model.
  template <typename E, typename F>
  void subscribe_to_model(const ModelHandle<E>& emitter, F&& f) {
    app().subscribe(emitter.id(), model_listener<E, true>(std::forward<F>(f)));
  }
  // `f(view, observed handle, cx)` for each notification of the model.
  template <typename E, typename F>
  void observe_model(const ModelHandle<E>& observed, F&& f) {
    app().observe(observed.id(), model_listener<E, false>(std::forward<F>(f)));
  }
  // `f(view, emitter handle, event, cx)` for each event of the other view.
  template <typename E, typename F>
  void subscribe_to_view(const ViewHandle<E>& emitter, F&& f) {
    // Captures the emitter's window id as a starting point only; upgrade resolves it again on each
    // event, so the handle passed to f names the window found at that moment.
    app().subscribe(emitter.id(),
                    ViewListener{window_id(), view_id(),
                                 [f = std::forward<F>(f), window = emitter.window_id()](
                                     View& view, EntityId source, const AnyBox* event,
                                     AppContext& app, WindowId w, EntityId self) mutable {
                                   auto handle = app.upgrade(WeakViewHandle<E>(window, source));
                                   if (!handle) return;
                                   auto& typed = detail::view_as<V>(view, "downcast is type safe");
                                   ViewContext cx(app, w, self);
                                   f(typed, *handle, detail::event_as<E>(event), cx);
                                 }});
  }
  // `f(view, focused, cx)` whenever the other view gains or loses focus.
  template <typename E, typename F>
  void observe_focus(const ViewHandle<E>& observed, F&& f) {
    // Unlike the subscriptions above, the callback gets no handle to the observed view, so there
    // is no upgrade that could skip the call.
    app().observe_focus(
        observed.id(),
        FocusObservation{window_id(), view_id(),
                         [f = std::forward<F>(f)](View& view, bool focused, AppContext& app,
                                                  WindowId w, EntityId self) mutable {
                           ViewContext cx(app, w, self);
                           f(detail::view_as<V>(view, "downcast is type safe"), focused, cx);
                         }});
  }

 private:
  // Shared by spawn_local and spawn_timer, which differ only in T. The view is cast before the
  // outcome is checked, so a wrong view type is fatal even for an aborted task.
  template <typename T, typename C>
  ViewItemFn task_callback(C&& callback) {
    return [cb = std::forward<C>(callback)](View& view, AnyBox out, AppContext& app, WindowId w,
                                            EntityId id) mutable {
      auto& typed = detail::view_as<V>(view, kSpawnDowncastMessage);
      auto outcome = detail::unpack_delivery<T>(std::move(out), kViewContextTarget);
      if (!outcome) return;
      ViewContext cx(app, w, id);
      cb(typed, std::move(outcome), cx);
    };
  }

  // The view counterpart of ModelContext's listener: the source is still a model, but the receiver
  // is found by window and view id.
  template <typename E, bool kWithEvent, typename F>
  Listener model_listener(F&& f) {
    return ViewListener{
        window_id(), view_id(),
        [f = std::forward<F>(f)](View& view, EntityId source, const AnyBox* event, AppContext& app,
                                 WindowId w, EntityId self) mutable {
          auto handle = app.upgrade(WeakModelHandle<E>(source));
          if (!handle) return;
          auto& typed = detail::view_as<V>(view, "downcast is type safe");
          ViewContext cx(app, w, self);
          if constexpr (kWithEvent) {
            f(typed, *handle, detail::event_as<E>(event), cx);
          } else {
            (void)event;
            f(typed, *handle, cx);
          }
        }};
  }
};

// --- AppContext templates --------------------------------------------------------------

template <typename M, typename F>
ModelHandle<M> AppContext::add_model(F&& constructor) {
  // Each function here that raises pending_updates_ makes one matching flush_effects call; keep
  // the two paired when adding a path.
  ++pending_updates_;
  EntityId id = next_entity_id();
  // The id is reserved before the model exists so that its constructor can subscribe, spawn or
  // emit under it. The model itself enters the table only after the constructor returns.
  ModelContext<M> cx(*this, id);
  insert_model(std::make_unique<ModelBox<M>>(constructor(cx)), id);
  // Counted before the flush, so the new model already has a holder while queued effects run.
  ModelHandle<M> handle(count_model(id));
  flush_effects();
  return handle;
}

template <typename M>
ModelHandle<M> AppContext::register_singleton(M value) {
  ++pending_updates_;
  EntityId id = next_entity_id();
  insert_model(std::make_unique<ModelBox<M>>(std::move(value)), id);
  flush_effects();
  ModelHandle<M> handle(count_model(id));
  // The map is keyed by type and its handle keeps the model held. Registering a second value of
  // the same M replaces the stored handle. That handle is consumed here, so the caller gets a
  // newly counted one.
  singletons_.insert_or_assign(typeid(M), std::move(handle).into_any());
  return ModelHandle<M>(count_model(id));
}

// Gives direct mutable access: nothing is taken out of the table, no read is recorded and no
// notification is queued. Use update_model on singleton_handle() when a change needs an update
// context.
template <typename M>
M& AppContext::singleton() {
  auto it = singletons_.find(typeid(M));
  if (it == singletons_.end()) {
    kelmora_common::fatal(std::string("Cannot get singleton model of type ") +
                          std::string(type_name<M>()) + " that was never registered");
  }
  auto model = models_.find(it->second.id());
  M* typed = model != models_.end() && it->second.type() == typeid(M)
                 ? model->second->template as<M>()
                 : nullptr;
  if (typed == nullptr) kelmora_common::fatal("downcast should be type safe");
  return *typed;
}

template <typename M>
ModelHandle<M> AppContext::singleton_handle() {
  auto it = singletons_.find(typeid(M));
  if (it == singletons_.end()) {
    kelmora_common::fatal(std::string("Cannot get singleton model of type ") +
                          std::string(type_name<M>()) + " that was never registered");
  }
  // Checks the count but not the model table, so a handle can be obtained even where singleton()
  // would find no model to return.
  if (!ref_counts_->try_increment(it->second.id())) {
    kelmora_common::fatal("a registered singleton model should never have a refcount of 0");
  }
  // adopt takes over the count that try_increment just added, so nothing more may be added here.
  // Models pass nullopt where a view link carries its window.
  return ModelHandle<M>(detail::CountedLink::adopt(it->second.id(), ref_counts_, std::nullopt));
}

template <typename M, typename F>
decltype(auto) AppContext::update_model(const ModelHandle<M>& handle, F&& f) {
  auto slot = take_model(handle.id());
  // While a model is being updated its slot is out of the table, so a nested update of the same
  // model ends up here. The code below dereferences the slot and relies on this call not
  // returning.
  if (!slot) circular_model_update(handle.id());
  ++pending_updates_;
  auto& model = detail::model_as<M>(*slot, "Downcast is type safe");
  ModelContext<M> cx(*this, handle.id());
  // Runs on return and on an exception alike. The model goes back before the flush, so effects
  // that reach for this model can find it.
  struct Restore {
    AppContext& app;
    EntityId id;
    // Refers to the local above. That local is declared before restore and so destroyed after it,
    // which leaves the slot valid for the move in the destructor.
    std::unique_ptr<ModelSlot>& slot;
    ~Restore() {
      app.put_model(id, std::move(slot));
      app.flush_effects();
    }
  } restore{*this, handle.id(), slot};
  return std::forward<F>(f)(model, cx);
}

template <typename M>
const M& AppContext::read_model(const ModelHandle<M>& handle) {
  auto it = models_.find(handle.id());
  if (it == models_.end()) {
    kelmora_common::fatal(std::string("circular model reference for model type ") +
                          std::string(type_name<M>()));
  }
  // Recorded only once the model is found, so the current reader depends on a model it could
  // really see.
  record_read(handle.id());
  return detail::model_as<M>(*it->second, "downcast should be type safe");
}

template <typename M>
std::optional<ModelHandle<M>> AppContext::upgrade(const WeakModelHandle<M>& weak) {
  // The table is checked first, so a missing model leaves the count untouched. After a successful
  // increment the link must be adopted, or the count would stay raised.
  if (!models_.contains(weak.id()) || !ref_counts_->try_increment(weak.id())) return std::nullopt;
  return ModelHandle<M>(detail::CountedLink::adopt(weak.id(), ref_counts_, std::nullopt));
}

template <typename V>
std::optional<ViewHandle<V>> AppContext::upgrade(const WeakViewHandle<V>& weak) {
  // The new handle carries the resolved window, which can differ from the one in the weak handle.
  WindowId window = resolve_view_window(weak.window_id(), weak.id());
  // A view out of its table for its own update is not handed out: nothing could update it.
  if (!has_view(window, weak.id()) || !ref_counts_->try_increment_view(weak.id())) {
    return std::nullopt;
  }
  return ViewHandle<V>(detail::CountedLink::adopt(weak.id(), ref_counts_, window));
}

template <typename V, typename F>
ViewHandle<V> AppContext::add_view(WindowId window, std::optional<EntityId> parent,
                                   F&& constructor) {
  ++pending_updates_;
  EntityId id = next_entity_id();
  ViewContext<V> cx(*this, window, id);
  auto value = detail::make_value<V>(constructor, cx);
  // Checked after the constructor because that code may have closed the window. It must also come
  // before the invalidations_ lookup, which would create an entry for a window that does not
  // exist.
  if (!windows_.contains(window)) kelmora_common::fatal("Window does not exist");
  insert_view(window, id, parent, std::move(value));
  register_view_action_type<V>();
  invalidations_[window].updated.insert(id);
  ViewHandle<V> handle(count_view(window, id));
  flush_effects();
  return handle;
}

// The answer tells a dropped update from one that ran. A callback returning 7 yields an optional
// holding 7, and a void one yields true; if the view cannot be taken, the results are nullopt and
// false.
template <typename V, typename F>
auto AppContext::update_view(const ViewHandle<V>& handle, F&& f) {
  using R = std::invoke_result_t<F, V&, ViewContext<V>&>;
  using Answer = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;
  // Tested before take_view, since a view already out for its own update would otherwise look like
  // one whose window is gone and be dropped quietly.
  if (views_in_use_.contains(handle.id())) kelmora_common::fatal("Circular view update");
  WindowId window = resolve_view_window(handle.window_id(), handle.id());
  auto view = take_view(window, handle.id());
  if (!view) {
    kelmora_common::log_debug("pembraui_core::core::app",
                              "dropping an update of view {} whose window {} is gone", handle.id(),
                              window);
    return Answer{};
  }
  // Raised only once the view is in hand, so the early return above owes no flush.
  ++pending_updates_;
  auto& typed = detail::view_as<V>(*view, "Downcast is type safe");
  ViewContext<V> cx(*this, window, handle.id());
  struct Restore {
    AppContext& app;
    WindowId window;
    EntityId id;
    std::unique_ptr<View>& view;
    ~Restore() {
      // A view whose window closed meanwhile is dropped after the flush, so what it
      // queued is delivered while it still exists.
      std::unique_ptr<View> homeless = app.put_view(window, id, std::move(view));
      app.flush_effects();
    }
  } restore{*this, window, handle.id(), view};
  if constexpr (std::is_void_v<R>) {
    std::forward<F>(f)(typed, cx);
    return Answer{true};
  } else {
    // The answer is built before restore is destroyed, so effects queued by f are delivered after
    // its result is fixed.
    return Answer{std::forward<F>(f)(typed, cx)};
  }
}

template <typename V>
const V* AppContext::read_view(const ViewHandle<V>& handle) const {
  // A view taken out for its own update cannot be read: the read would see nothing.
  if (views_in_use_.contains(handle.id())) {
    kelmora_common::fatal(std::string("circular view reference for view type ") +
                          std::string(type_name<V>()));
  }
  auto window = windows_.find(resolve_view_window(handle.window_id(), handle.id()));
  // A missing window or view gives null, unlike read_model, where a missing model is fatal.
  // Callers must check the pointer.
  if (window == windows_.end()) return nullptr;
  auto view = window->second.views.find(handle.id());
  if (view == window->second.views.end()) return nullptr;
  RenderDependencies::current().record_read(handle.id());
  const auto* typed = dynamic_cast<const V*>(view->second.get());
  if (typed == nullptr) kelmora_common::fatal("downcast should be type safe");
  return typed;
}

template <typename V, typename F>
kelmora_common::Result<std::pair<WindowId, ViewHandle<V>>> AppContext::add_window(
    AddWindowOptions options, F&& constructor) {
  WindowId window = prepare_window(options);
  // The platform window is opened before any view is built. On failure the prepared id is
  // abandoned and the error returned, with the constructor not run and pending_updates_ not
  // raised.
  if (auto opened = open_platform_window(window, std::move(options)); !opened) {
    abandon_window(window);
    return std::unexpected(opened.error());
  }
  ++pending_updates_;
  EntityId id = next_entity_id();
  ViewContext<V> cx(*this, window, id);
  auto value = detail::make_value<V>(constructor, cx);
  if (!windows_.contains(window)) kelmora_common::fatal("Window does not exist");
  // No parent is given, which makes this the top view of the new window.
  insert_view(window, id, std::nullopt, std::move(value));
  register_view_action_type<V>();
  invalidations_[window].updated.insert(id);
  ViewHandle<V> handle(count_view(window, id));
  flush_effects();
  // Comes after the flush, so the view is in the table and the effects queued by its constructor
  // have had their flush before the window is finished.
  finish_window(window, id, handle.into_any());
  return std::pair{window, std::move(handle)};
}

template <typename V>
void AppContext::register_view_action_type() {
  // Expands to nothing for views that handle no action. It runs for every view added, so the same
  // pair of action and view type is registered repeatedly.
  if constexpr (detail::HandlesActions<V>) {
    using A = typename V::Action;
    register_action_handler(
        typeid(A), typeid(V),
        [](View& view, const AnyAction& action, AppContext& app, WindowId w, EntityId id) {
          // The handler is stored under both type ids, so a failed cast here means it was looked
          // up under the wrong key.
          const A* typed_action = action.get<A>();
          if (typed_action == nullptr) kelmora_common::fatal("Handlers are hashed by action type");
          auto& typed = detail::view_as<V>(view, "Handlers are hashed by view type");
          ViewContext<V> cx(app, w, id);
          typed.handle_action(*typed_action, cx);
        });
  }
}

// Registered per view type, not per view, so state kept inside the handler does not belong to one
// view. The argument arrives still boxed for the handler to unpack, and its bool result is passed
// back to the runtime.
template <typename V, typename F>
void AppContext::add_named_action_handler(std::string name, F&& handler) {
  add_named_handler(
      typeid(V), std::move(name),
      [h = std::forward<F>(handler)](View& view, const AnyBox& argument, AppContext& app,
                                     WindowId w, EntityId id) mutable -> bool {
        ViewContext<V> cx(app, w, id);
        return h(detail::view_as<V>(view, "Handlers are hashed by view type"), argument, cx);
      });
}

}  // namespace pembraui_core::core
