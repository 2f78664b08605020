#pragma once

// The application runtime.
//
// `App` is the one object per process that owns everything the user interface
// consists of: a shared cell around one `AppContext` with a borrow flag. Every change
// runs inside an update: borrow the App exclusively, raise `pending_updates`, work on
// the context, end with `flush_effects`. A second borrow while one is active is a
// fatal error, so at most one update runs at a time; code already inside an update
// works on the AppContext it was handed.
//
// What others must hear about (events, notifications, view marks, focus requests,
// actions) is queued as an effect and delivered when the outermost update ends:
// first dropped entities are released, then the effects are delivered front first
// (releasing after each), then the windows with marks are asked to redraw.
//
// While the framework calls into an entity (an update, a subscriber, a handler, a
// hook, a task callback) the entity is out of its table; updating it again
// meanwhile is the fatal "Circular model update" / "Circular view update".
//
// Background work: `spawn_local` runs a job on the BackgroundExecutor and posts its result
// to the main thread through the Dispatcher, where the callback runs with the entity
// on a later loop turn (dropped unrun when the entity is gone). `spawn_timer` is a
// one-shot timer on the dispatcher's clock; a periodic task is a chain of them.
// `spawn_stream_local` delivers each item of a channel in its own update.

#include <array>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <source_location>
#include <span>
#include <string>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "kelmora_common/channel.hpp"
#include "kelmora_common/error.hpp"
#include "kelmora_common/log.hpp"
#include "pembraui_core/core/action.hpp"
#include "pembraui_core/core/executor.hpp"
#include "pembraui_core/core/handles.hpp"
#include "pembraui_core/core/ids.hpp"
#include "pembraui_core/core/input.hpp"
#include "pembraui_core/core/platform.hpp"
#include "pembraui_core/core/presenter.hpp"
#include "pembraui_core/core/view.hpp"

namespace pembraui_core::core {

class App;
class AppContext;
template <typename M>
class ModelContext;
template <typename V>
class ViewContext;

// --- borrow flag ------------------------------------------------------------------

class BorrowFlag {
 public:
  void acquire_mut();
  void release_mut();
  void acquire();
  void release();
  bool borrowed() const { return state_ != 0; }

  // Holds a shared (or exclusive) borrow for its lifetime.
  class Guard {
   public:
    Guard(BorrowFlag& flag, bool exclusive) : flag_(flag), exclusive_(exclusive) {
      exclusive ? flag.acquire_mut() : flag.acquire();
    }
    ~Guard() { exclusive_ ? flag_.release_mut() : flag_.release(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    BorrowFlag& flag_;
    bool exclusive_;
  };

 private:
  int state_ = 0;  // -1 exclusive, > 0 shared readers
};

// A presenter in a cell with a borrow flag, shared by reference count.
class PresenterCell {
 public:
  explicit PresenterCell(std::unique_ptr<Presenter> presenter) : presenter_(std::move(presenter)) {}
  template <typename F>
  decltype(auto) read(F&& f) {
    BorrowFlag::Guard guard(flag_, false);
    return std::forward<F>(f)(static_cast<const Presenter&>(*presenter_));
  }
  template <typename F>
  decltype(auto) write(F&& f) {
    BorrowFlag::Guard guard(flag_, true);
    return std::forward<F>(f)(*presenter_);
  }

 private:
  BorrowFlag flag_;
  std::unique_ptr<Presenter> presenter_;
};

// --- models -----------------------------------------------------------------------

// A model of any type as the model table holds it.
class ModelSlot {
 public:
  virtual ~ModelSlot() = default;
  virtual std::type_index type() const = 0;
  virtual std::string_view type_name_text() const = 0;
  template <typename M>
  M* as() {
    return type() == typeid(M) ? static_cast<M*>(value_ptr()) : nullptr;
  }

 private:
  virtual void* value_ptr() = 0;
};

template <typename M>
class ModelBox final : public ModelSlot {
 public:
  explicit ModelBox(M v) : value(std::move(v)) {}
  std::type_index type() const override { return typeid(M); }
  std::string_view type_name_text() const override { return type_name<M>(); }
  M value;

 private:
  void* value_ptr() override { return &value; }
};

// --- effects and listeners ------------------------------------------------------

struct EntityEventEffect {
  EntityId emitter;
  AnyBox event;
};
struct ModelNotificationEffect {
  EntityId model;
};
struct ViewNotificationEffect {
  WindowId window;
  EntityId view;
};
struct FocusEffect {
  WindowId window;
  EntityId view;
};
struct TypedActionEffect {
  WindowId window;
  EntityId view;
  AnyAction action;
};
struct GlobalActionEffect {
  std::string name;
  std::shared_ptr<AnyBox> argument;
};
using Effect = std::variant<EntityEventEffect, ModelNotificationEffect, ViewNotificationEffect,
                            FocusEffect, TypedActionEffect, GlobalActionEffect>;

// A subscription or observation: who listens, and the callback. `event` is the
// event value for a subscription and null for an observation; `source` is the
// emitter or the observed model.
struct ModelListener {
  EntityId model;
  UniqueFunction<void(ModelSlot&, EntityId source, const AnyBox* event, AppContext&, EntityId self)>
      fn;
};
struct ViewListener {
  WindowId window;
  EntityId view;
  UniqueFunction<void(View&, EntityId source, const AnyBox* event, AppContext&, WindowId,
                      EntityId self)>
      fn;
};
struct GlobalListener {
  UniqueFunction<void(EntityId source, const AnyBox* event, AppContext&)> fn;
};
using Listener = std::variant<ModelListener, ViewListener, GlobalListener>;

struct FocusObservation {
  WindowId window;
  EntityId view;
  UniqueFunction<void(View&, bool focused, AppContext&, WindowId, EntityId)> fn;
};

// --- tasks --------------------------------------------------------------------------

// What reaches a task callback: the output, or why there is none.
struct TaskDelivery {
  enum class Kind : std::uint8_t { Output, Aborted, NoResult };
  Kind kind = Kind::NoResult;
  AnyBox output;
};

using ModelItemFn = UniqueFunction<void(ModelSlot&, AnyBox, AppContext&, EntityId)>;
using ModelDoneFn = UniqueFunction<void(ModelSlot&, AppContext&, EntityId)>;
using ViewItemFn = UniqueFunction<void(View&, AnyBox, AppContext&, WindowId, EntityId)>;
using ViewDoneFn = UniqueFunction<void(View&, AppContext&, WindowId, EntityId)>;

struct ModelTask {
  EntityId model;
  ModelItemFn callback;
};
struct ModelStream {
  EntityId model;
  ModelItemFn item;
  ModelDoneFn done;
};
struct ViewTask {
  WindowId window;
  EntityId view;
  ViewItemFn callback;
};
struct ViewStream {
  WindowId window;
  EntityId view;
  ViewItemFn item;
  ViewDoneFn done;
};
using TaskCallback = std::variant<ModelTask, ModelStream, ViewTask, ViewStream>;

namespace detail {
struct StreamRelay;
struct AbortState {
  std::atomic<bool> aborted{false};
  std::atomic<bool> delivered{false};
  std::mutex mutex;
  UniqueFunction<void()> on_abort;
};
}  // namespace detail

// What a spawn returns. Dropping it does not abort the task.
class SpawnedTaskHandle {
 public:
  SpawnedTaskHandle() = default;
  SpawnedTaskHandle(std::shared_ptr<detail::AbortState> state, std::uint64_t sequence)
      : state_(std::move(state)), sequence_(sequence) {}
  // The task's callback then runs with an empty outcome, unless the result was
  // already on its way.
  void abort() const;
  std::uint64_t sequence() const { return sequence_; }

 private:
  std::shared_ptr<detail::AbortState> state_;
  std::uint64_t sequence_ = 0;
};

// --- windows ------------------------------------------------------------------------

struct Window {
  std::optional<EntityId> focused_view;
  std::unordered_map<EntityId, std::unique_ptr<View>> views;
  std::optional<AnyViewHandle> root_view;
};

// What remains of a window after its teardown, handed to `on_window_closed`.
struct ClosedWindow {
  WindowId window_id;
  Window window;
  std::optional<RectF> bounds;
  std::unordered_map<EntityId, std::vector<Listener>> subscriptions;
  std::unordered_map<EntityId, std::vector<Listener>> observations;
  std::unordered_map<EntityId, WindowId> view_windows;
  WindowDisplayState display_state = WindowDisplayState::Normal;
};

// A global shortcut as the platform reports it.
struct GlobalShortcut {
  std::string keys;
  friend auto operator<=>(const GlobalShortcut&, const GlobalShortcut&) = default;
};

// The application's optional platform callbacks; each may run many times.
struct AppCallbacks {
  UniqueFunction<void(AppContext&)> on_did_become_active;
  UniqueFunction<void(AppContext&)> on_did_resign_active;
  UniqueFunction<void(AppContext&)> on_will_terminate;
  // True cancels the termination.
  UniqueFunction<bool(AppContext&)> on_should_terminate;
  // True keeps the window open.
  UniqueFunction<bool(WindowId, AppContext&)> on_window_should_close;
  UniqueFunction<void(bool reachable, AppContext&)> on_internet_reachability_changed;
  UniqueFunction<void(AppContext&)> on_active_window_changed;
  UniqueFunction<void(AppContext&)> on_new_window_requested;
  UniqueFunction<void(AppContext&)> on_window_moved;
  UniqueFunction<void(AppContext&)> on_window_resized;
  UniqueFunction<void(std::optional<ClosedWindow>, AppContext&)> on_window_closed;
  UniqueFunction<void(AppContext&)> on_system_theme_changed;
  UniqueFunction<void(AppContext&)> on_resumed_from_sleep;
  UniqueFunction<void(AppContext&)> on_about_to_sleep;
};

// Per thread: what each rendered view read, and the (window, view) pairs that must
// render again because something they read was notified.
class RenderDependencies {
 public:
  struct Key {
    WindowId window;
    EntityId view;
    friend auto operator<=>(const Key&, const Key&) = default;
  };
  static RenderDependencies& current();

  void begin_view(Key key) { current_ = key; }
  void end_view() { current_.reset(); }
  void record_read(EntityId entity);
  void forget_view(Key key);
  void entity_notified(EntityId entity);
  std::set<Key>& pending() { return pending_; }
  std::vector<Key> keys_of_window(WindowId window) const;
  bool reads(Key key, EntityId entity) const;

 private:
  std::optional<Key> current_;
  std::map<Key, std::set<EntityId>> by_view_;
  std::map<EntityId, std::set<Key>> by_entity_;
  std::set<Key> pending_;
};

class WindowManager;

// The activation state of the whole application, as the WindowManager records it.
enum class AppActivation : std::uint8_t { Initial = 0, Active = 1, Inactive = 2, Terminating = 3 };

// --- the application context -------------------------------------------------------

class AppContext {
 public:
  AppContext(std::shared_ptr<Dispatcher> dispatcher, std::unique_ptr<PlatformDelegate> platform,
             std::size_t background_workers);
  ~AppContext();
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;

  // ---- update cycle
  std::uint64_t pending_updates() const { return pending_updates_; }
  bool flushing_effects() const { return flushing_; }
  const std::deque<Effect>& effects() const { return effects_; }
  void begin_update() { ++pending_updates_; }
  void flush_effects();
  void push_effect(Effect effect);
  // Queues a model notification unless the back of the queue already is one for it.
  void notify_model(EntityId model);
  void notify_view(WindowId window, EntityId view) {
    push_effect(ViewNotificationEffect{window, view});
  }
  void emit(EntityId emitter, AnyBox event) {
    push_effect(EntityEventEffect{emitter, std::move(event)});
  }
  void invalidate_view(WindowId window, EntityId view);
  void notify_focus_observers(EntityId view, bool focused);

  // ---- models
  template <typename M, typename F>
  ModelHandle<M> add_model(F&& constructor);
  // Registers `value` as the one model of its type; a model registered under the
  // same type before is let go.
  template <typename M>
  ModelHandle<M> register_singleton(M value);
  template <typename M>
  M& singleton();
  template <typename M>
  bool has_singleton() const {
    return singletons_.contains(typeid(M));
  }
  template <typename M>
  const M& singleton() const {
    return const_cast<AppContext*>(this)->singleton<M>();
  }
  template <typename M>
  ModelHandle<M> singleton_handle();
  template <typename M, typename F>
  decltype(auto) update_model(const ModelHandle<M>& handle, F&& f);
  template <typename M>
  const M& read_model(const ModelHandle<M>& handle);
  template <typename M>
  std::optional<ModelHandle<M>> upgrade(const WeakModelHandle<M>& weak);
  bool has_model(EntityId id) const { return models_.contains(id); }

  // ---- views and windows
  template <typename V, typename F>
  ViewHandle<V> add_view(WindowId window, std::optional<EntityId> parent, F&& constructor);
  // Answers none (after a debug line) when the view's window has closed or the view
  // was released: asynchronous callbacks may hold handles that outlived them.
  template <typename V, typename F>
  auto update_view(const ViewHandle<V>& handle, F&& f);
  // Answers null for the same reason when the view's window has closed or the view was
  // released; a read of a view inside its own update is a fatal error.
  template <typename V>
  const V* read_view(const ViewHandle<V>& handle) const;
  template <typename V>
  std::optional<ViewHandle<V>> upgrade(const WeakViewHandle<V>& weak);
  // Opens a window whose root view `constructor` builds. A window the platform
  // refuses to open is an error for the caller; nothing of it is kept.
  template <typename V, typename F>
  kelmora_common::Result<std::pair<WindowId, ViewHandle<V>>> add_window(AddWindowOptions options,
                                                                        F&& constructor);
  template <typename V>
  void register_view_action_type();

  std::vector<WindowId> window_ids() const;
  bool has_window(WindowId id) const { return windows_.contains(id); }
  const Window* window(WindowId id) const;
  std::optional<EntityId> focused_view(WindowId id) const;
  std::optional<EntityId> root_view_id(WindowId id) const;
  bool has_view(WindowId window, EntityId view) const;
  std::optional<EntityId> parent_of(EntityId view) const;
  const std::unordered_set<EntityId>* children_of(EntityId view) const;
  std::optional<WindowId> window_of_view(EntityId view) const;
  // The window recorded for the view, else the handle's own.
  WindowId resolve_view_window(WindowId handle_window, EntityId view) const;
  std::optional<RectF> window_bounds(WindowId id) const;
  void set_window_bounds(WindowId id, RectF bounds) { window_bounds_[id] = bounds; }
  const std::optional<RectF>& remembered_window_bounds() const { return remembered_bounds_; }
  std::shared_ptr<PresenterCell> presenter(WindowId id) const;
  // What the window's last painted frame left in its frame records (empty before the
  // first frame and after the window closed).
  std::span<const FrameRecord> frame_records(WindowId id) const;
  const WindowInvalidation* invalidation(WindowId id) const;
  bool window_has_pending_frame(WindowId id) const;
  void invalidate_window_views(WindowId id);
  void invalidate_all_windows();
  // Renders one view into its element tree (null when the view is missing).
  ElementBox render_view(WindowId window, EntityId view);
  // Reads the window's frame: renders marked views, presents, replays the last mouse
  // position; at most three passes.
  std::shared_ptr<Scene> render_window(WindowId window, PlatformWindow& surface);
  // Asks the platform window of every window with marks to redraw.
  void update_windows();
  void record_read(EntityId entity) { RenderDependencies::current().record_read(entity); }
  std::shared_ptr<std::optional<Event>> last_mouse_event_cell(WindowId window);
  void set_ui_zoom(float zoom) { ui_zoom_ = zoom; }
  float ui_zoom() const { return ui_zoom_; }
  // Forgets the cursor owner and shows the default shape.
  void reset_cursor();
  // The three bytes every new scene carries for the renderer (the second is the
  // glyph mode).
  const std::array<std::uint8_t, 3>& scene_rendering_options() const {
    return scene_rendering_options_;
  }
  const std::optional<std::pair<WindowId, std::uint64_t>>& cursor_request() const {
    return cursor_request_;
  }
  void set_focus_suspended_window(std::optional<WindowId> id) { focus_suspended_window_ = id; }

  // ---- focus
  void focus_view(WindowId window, EntityId view);
  void observe_focus(EntityId observed, FocusObservation observation);

  // ---- listeners
  void subscribe(EntityId emitter, Listener listener);
  void observe(EntityId model, Listener listener);
  std::size_t subscription_count(EntityId emitter) const;
  std::size_t observation_count(EntityId model) const;

  // ---- dispatch
  std::vector<EntityId> collect_responder_chain(WindowId window);
  kelmora_common::Result<std::vector<KeymapContext>> keymap_contexts(
      WindowId window, const std::vector<EntityId>& chain);
  bool dispatch_event(const Event& event, WindowId window,
                      const std::shared_ptr<PresenterCell>& presenter);
  kelmora_common::Result<bool> dispatch_keystroke(WindowId window,
                                                  const std::vector<EntityId>& chain,
                                                  const KeyDown& event, bool composing);
  bool dispatch_typed_action(WindowId window, std::span<const EntityId> chain,
                             const AnyAction& action, kelmora_common::LogLevel level);
  void dispatch_queued_action(WindowId window, EntityId view, const AnyAction& action);
  bool dispatch_named_action(WindowId window, std::span<const EntityId> chain,
                             const std::string& name, const AnyBox& argument,
                             kelmora_common::LogLevel level);
  void dispatch_global_action(const std::string& name, std::source_location location,
                              const AnyBox& argument);
  kelmora_common::Result<bool> dispatch_standard_action_in_chain(
      StandardAction action, WindowId window, const std::vector<EntityId>& chain);
  void after_input_handled(WindowId window, std::span<const EntityId> chain);
  std::pair<bool, bool> apply_dispatch_outcome(const Event& event, WindowId window,
                                               const std::shared_ptr<PresenterCell>& presenter);
  void set_keymap(std::unique_ptr<KeystrokeMatcher> keymap) { keymap_ = std::move(keymap); }
  KeystrokeMatcher& keymap() { return *keymap_; }
  void set_keymap_free(WindowId window, bool free);
  void set_event_observer(UniqueFunction<void(const Event&, AppContext&, PresenterCell&)> observer);
  // Handlers by view type and action name; true stops the parents from seeing it.
  template <typename V, typename F>
  void add_named_action_handler(std::string name, F&& handler);
  void add_global_action_handler(
      std::string name,
      UniqueFunction<void(const AnyBox&, std::source_location, AppContext&)> handler);
  void add_global_shortcut(GlobalShortcut shortcut, std::string action_name, AnyBox argument);
  void dispatch_global_shortcut(const GlobalShortcut& shortcut);

  // ---- tasks
  SpawnedTaskHandle spawn_background(TaskCallback record, UniqueFunction<AnyBox(CancelToken)> work,
                                     std::string_view log_target);
  SpawnedTaskHandle spawn_timer(TaskCallback record, std::chrono::nanoseconds delay);
  // Relays a channel's items to the record's callbacks; answers the task's id.
  TaskId spawn_stream(TaskCallback record,
                      UniqueFunction<std::variant<std::monostate, bool, AnyBox>()> poll,
                      UniqueFunction<void(std::function<void()>)> set_wake);
  kelmora_common::Result<void> relay_stream_item(TaskId task, AnyBox output);
  void complete_task(TaskId task);
  bool has_task(TaskId task) const { return task_callbacks_.contains(task); }
  std::size_t task_count() const { return task_callbacks_.size(); }
  // A new frame of `window` once the clock reaches `deadline`, even when no view is
  // marked. A pending request for the window that falls no later makes it needless
  // (answers none). The answer identifies the request for cancelling.
  std::optional<std::uint64_t> request_repaint_at(WindowId window, Instant deadline);
  void cancel_repaint_request(std::uint64_t request) { repaint_requests_.erase(request); }
  void start_view_timer(std::uint64_t timer_id, WindowId window, EntityId view,
                        std::chrono::nanoseconds delay);
  bool has_view_timer(std::uint64_t timer_id) const { return view_timers_.contains(timer_id); }

  // ---- platform
  PlatformDelegate& platform() { return *platform_; }
  Dispatcher& dispatcher() { return *dispatcher_; }
  const std::shared_ptr<Dispatcher>& shared_dispatcher() const { return dispatcher_; }
  kelmora_common::Clock& clock() { return dispatcher_->clock(); }
  BackgroundExecutor& background_executor() { return *background_; }
  // For work queued from threads that may outlive the app (they hold it weakly).
  const std::shared_ptr<BackgroundExecutor>& shared_background_executor() const {
    return background_;
  }
  std::weak_ptr<App> weak_app() const { return weak_self_; }
  WindowManager& window_manager();
  const WindowManager& window_manager() const;
  void open_url(const std::string& url);
  void set_url_hook(UniqueFunction<std::string(const std::string&, AppContext&)> hook) {
    url_hook_ = std::move(hook);
  }
  void open_path(const std::string& path) { platform_->open_path(path); }
  // The system clipboard, for the application's copy and paste.
  SystemClipboard& clipboard() { return platform_->clipboard(); }
  void request_quit(std::uint8_t mode, std::optional<kelmora_common::Error> error);
  std::optional<kelmora_common::Error> take_termination_error();
  void notify_windowing();

  // ---- window hooks: application callables run after a window's frame. Each is
  // out of its slot while it runs, so it may install a replacement (which then
  // stays) or clear itself.
  // Once, after the next frame drawn by any window.
  void set_window_hook_once(UniqueFunction<void(AppContext&)> hook) {
    window_hook_once_ = std::move(hook);
  }
  // After every drawn frame, with the window.
  void set_window_hook(UniqueFunction<void(AppContext&, WindowId)> hook) {
    window_hook_ = std::move(hook);
  }
  // Once each, after the window's next drawn frame.
  void add_window_callback(WindowId window, UniqueFunction<void(AppContext&)> callback) {
    window_callbacks_[window].push_back(std::move(callback));
  }
  // After every frame that failed, with the window.
  void set_window_value_hook(UniqueFunction<void(AppContext&, WindowId)> hook) {
    window_value_hook_ = std::move(hook);
  }
  // The bodies of a window's frame-drawn and frame-failed callbacks.
  void run_window_hooks(WindowId window);
  void run_window_value_hook(WindowId window);

  // ---- platform callbacks, each inside the caller's update (see App)
  void tear_down_window(WindowId window, AppCallbacks& callbacks);

 private:
  friend class App;
  template <typename M>
  friend class ModelContext;
  template <typename V>
  friend class ViewContext;

  // Taking entities out of their tables and putting them back.
  std::unique_ptr<ModelSlot> take_model(EntityId id);
  void put_model(EntityId id, std::unique_ptr<ModelSlot> model);
  std::unique_ptr<View> take_view(WindowId window, EntityId view);
  // Hands the view back when its window is gone, for the caller to drop.
  std::unique_ptr<View> put_view(WindowId window, EntityId view, std::unique_ptr<View> value);
  enum class Visit : std::uint8_t { Missing, Done, WindowGone };
  // Runs `f` with the view out of its window.
  template <typename F>
  Visit with_view(WindowId window, EntityId view, F&& f) {
    auto value = take_view(window, view);
    if (!value) return Visit::Missing;
    std::forward<F>(f)(*value);
    return put_view(window, view, std::move(value)) ? Visit::WindowGone : Visit::Done;
  }
  template <typename F>
  bool with_model(EntityId id, F&& f) {
    auto value = take_model(id);
    if (!value) return false;
    std::forward<F>(f)(*value);
    put_model(id, std::move(value));
    return true;
  }
  [[noreturn]] void circular_model_update(EntityId id) const;
  void insert_model(std::unique_ptr<ModelSlot> model, EntityId id);
  void insert_view(WindowId window, EntityId id, std::optional<EntityId> parent,
                   std::unique_ptr<View> view);
  detail::CountedLink count_model(EntityId id);
  detail::CountedLink count_view(WindowId window, EntityId id);
  WindowId prepare_window(const AddWindowOptions& options);
  kelmora_common::Result<void> open_platform_window(WindowId id, AddWindowOptions options);
  void abandon_window(WindowId id);
  void finish_window(WindowId id, EntityId root, AnyViewHandle root_handle);
  void register_action_handler(
      std::type_index action, std::type_index view,
      std::function<void(View&, const AnyAction&, AppContext&, WindowId, EntityId)> handler);
  void add_named_handler(
      std::type_index view, std::string name,
      UniqueFunction<bool(View&, const AnyBox&, AppContext&, WindowId, EntityId)> h);
  void deliver_event(EntityEventEffect& effect);
  void deliver_notification(EntityId model);
  bool call_listener(Listener& listener, EntityId source, const AnyBox* event);
  void release_dropped_entities();
  void handle_effect(Effect& effect);
  void store_task(TaskId id, TaskCallback record);
  void on_view_timer(std::uint64_t timer_id, WindowId window, EntityId view);
  void on_repaint_deadline(std::uint64_t request);

  // Update cycle.
  std::uint64_t pending_updates_ = 0;
  bool flushing_ = false;
  std::deque<Effect> effects_;

  // Entities.
  std::unordered_map<EntityId, std::unique_ptr<ModelSlot>> models_;
  std::unordered_set<EntityId> models_in_use_;
  std::unordered_map<std::type_index, AnyModelHandle> singletons_;
  std::unordered_map<WindowId, Window> windows_;
  std::unordered_set<EntityId> views_in_use_;
  std::unordered_map<EntityId, WindowId> view_windows_;
  std::unordered_map<EntityId, EntityId> parents_;
  std::unordered_map<EntityId, std::unordered_set<EntityId>> children_;
  std::shared_ptr<RefCounts> ref_counts_;

  // Windows.
  std::unordered_map<WindowId, std::shared_ptr<PresenterCell>> presenters_;
  std::unordered_map<WindowId, std::vector<FrameRecord>> frame_records_;
  std::unordered_map<WindowId, WindowInvalidation> invalidations_;
  std::unordered_set<WindowId> invalidation_hooks_;
  std::unordered_map<WindowId, std::shared_ptr<std::optional<Event>>> last_mouse_events_;
  std::unordered_map<WindowId, std::optional<RectF>> window_bounds_;
  std::unordered_map<WindowId, bool> window_flags_;
  std::optional<RectF> remembered_bounds_;
  std::optional<WindowId> focus_suspended_window_;
  std::optional<std::pair<WindowId, std::uint64_t>> cursor_request_;
  std::array<std::uint8_t, 3> scene_rendering_options_ = scene::kDefaultRenderingOptions;
  float ui_zoom_ = 1.0f;

  // Listeners.
  std::unordered_map<EntityId, std::vector<Listener>> subscriptions_;
  std::unordered_map<EntityId, std::vector<Listener>> observations_;
  std::unordered_map<EntityId, std::vector<FocusObservation>> focus_observations_;

  // Dispatch.
  using ActionHandlerFn =
      std::function<void(View&, const AnyAction&, AppContext&, WindowId, EntityId)>;
  using NamedHandlerFn =
      UniqueFunction<bool(View&, const AnyBox&, AppContext&, WindowId, EntityId)>;
  using GlobalHandlerFn = UniqueFunction<void(const AnyBox&, std::source_location, AppContext&)>;
  std::unordered_map<std::type_index, std::unordered_map<std::type_index, ActionHandlerFn>>
      action_handlers_;
  std::unordered_map<std::type_index, std::unordered_map<std::string, std::vector<NamedHandlerFn>>>
      named_action_handlers_;
  std::unordered_map<std::string, std::vector<GlobalHandlerFn>> global_action_handlers_;
  std::unique_ptr<KeystrokeMatcher> keymap_;
  std::unordered_set<WindowId> keymap_free_windows_;
  UniqueFunction<void(const Event&, AppContext&, PresenterCell&)> event_observer_;
  std::map<GlobalShortcut, std::pair<std::string, AnyBox>> global_shortcuts_;

  // Tasks and timers.
  std::unordered_map<TaskId, TaskCallback> task_callbacks_;
  TaskId next_task_id_ = 0;
  std::unordered_map<TaskId, std::shared_ptr<detail::StreamRelay>> stream_relays_;
  std::unordered_map<std::uint64_t, std::shared_ptr<std::atomic<bool>>> view_timers_;
  struct RepaintRequest {
    WindowId window;
    Instant deadline;
  };
  std::unordered_map<std::uint64_t, RepaintRequest> repaint_requests_;

  // Window hooks.
  UniqueFunction<void(AppContext&)> window_hook_once_;
  UniqueFunction<void(AppContext&, WindowId)> window_hook_;
  std::unordered_map<WindowId, std::vector<UniqueFunction<void(AppContext&)>>> window_callbacks_;
  UniqueFunction<void(AppContext&, WindowId)> window_value_hook_;

  // Platform.
  std::shared_ptr<Dispatcher> dispatcher_;
  std::unique_ptr<PlatformDelegate> platform_;
  std::shared_ptr<BackgroundExecutor> background_;
  UniqueFunction<std::string(const std::string&, AppContext&)> url_hook_;
  std::optional<kelmora_common::Error> termination_error_;
  std::weak_ptr<App> weak_self_;
};

// The next number of the process-wide spawn sequence.
std::uint64_t next_spawn_sequence();

// --- the App cell ---------------------------------------------------------------------

struct FrameworkModels {
  std::function<void(AppContext&)> fonts;
  std::function<void(AppContext&)> caches;
};

struct AppParts {
  std::unique_ptr<PlatformDelegate> platform;
  std::unique_ptr<Windowing> windowing;
  // 0: one worker per logical processor.
  std::size_t background_workers = 0;
  // The framework singletons that other libraries own, registered around the window
  // manager so that every process numbers them alike: the fonts cache first, then
  // the window manager, then the asset and image caches, then the fallback fonts.
  FrameworkModels framework_models;
};

class App : public std::enable_shared_from_this<App> {
 public:
  // Fails with "constructed off of the main thread" when called on a thread the
  // platform did not mark as its main thread.
  static kelmora_common::Result<std::shared_ptr<App>> create(AppParts parts);
  ~App();

  // One update: exclusive borrow, one counted update, `f(cx)`, flush, release.
  template <typename F>
  decltype(auto) update(F&& f) {
    BorrowFlag::Guard guard(flag_, true);
    cx_->begin_update();
    struct Flush {
      AppContext& cx;
      ~Flush() { cx.flush_effects(); }
    } flush{*cx_};
    return std::forward<F>(f)(*cx_);
  }
  // An exclusive borrow without an update of its own (no flush).
  template <typename F>
  decltype(auto) borrow_mut(F&& f) {
    BorrowFlag::Guard guard(flag_, true);
    return std::forward<F>(f)(*cx_);
  }
  // A shared borrow; fatal during an update.
  template <typename F>
  decltype(auto) read(F&& f) {
    BorrowFlag::Guard guard(flag_, false);
    return std::forward<F>(f)(static_cast<const AppContext&>(*cx_));
  }
  bool borrowed() const { return flag_.borrowed(); }

  void set_callbacks(AppCallbacks callbacks) { callbacks_ = std::move(callbacks); }

  // Entry points of the platform layer, one per thing it reports.
  void on_window_resized();
  void on_window_moved();
  bool on_window_should_close(WindowId window);
  bool on_should_terminate();
  void on_window_will_close(WindowId window);
  void on_app_did_become_active();
  void on_app_did_resign_active();
  void on_app_will_terminate();
  void on_active_window_changed(std::optional<WindowId> window);
  void on_internet_reachability_changed(bool reachable);
  void on_system_theme_changed();
  void on_resumed_from_sleep();
  void on_about_to_sleep();
  void on_global_action(const GlobalShortcut& shortcut);
  // Delivers one task output to its callback, as the posted result of a spawn does.
  void deliver_task_output(TaskId task, TaskDelivery delivery);
  // Delivers a platform event through the window's event callback, in one update.
  bool deliver_window_event(PlatformWindow& window, const Event& event);
  // Renders one frame of the window through its render callback, in one update.
  std::shared_ptr<Scene> draw_window(PlatformWindow& window);
  // What the platform reports once the drawn frame was presented or failed to be,
  // each in one update.
  void frame_drawn(PlatformWindow& window);
  void frame_failed(PlatformWindow& window);
  // The window's new size and position, through its resize and move callbacks.
  void deliver_window_resize(PlatformWindow& window);
  void deliver_window_move(PlatformWindow& window, RectF bounds);
  // The standard action along the window's focused chain, in one update.
  void dispatch_standard_action(WindowId window, StandardAction action);

  // Small steps of the platform's event loop, each one read or one update.
  std::shared_ptr<PlatformWindow> platform_window(WindowId window);
  std::optional<WindowId> key_window();
  // A clipboard paste lands in the key window as the standard action Paste.
  void paste_into_key_window();
  // Once, when the event loop exits, before the will-terminate callback.
  void hide_all_windows();

 private:
  App() = default;
  template <typename Fn, typename... Args>
  auto invoke_callback(Fn& callback, Args... args);
  void set_activation(AppActivation activation);

  BorrowFlag flag_;
  std::unique_ptr<AppContext> cx_;
  AppCallbacks callbacks_;
};

}  // namespace pembraui_core::core

#include "pembraui_core/core/app_impl.hpp"
