// Opening windows, focus, rendering and window teardown.

#include <algorithm>
#include <chrono>

#include "kelmora_common/log.hpp"
#include "pembraui_core/core/app.hpp"
#include "pembraui_core/core/window_manager.hpp"

namespace pembraui_core::core {

using kelmora_common::fatal;

namespace {
// `WindowCallbacks` built below and the render and teardown code all log under this one name.
constexpr std::string_view kWindowsAppLog = "pembraui_core::core::app";

// Each callback captures only the window id and looks up everything else through the `AppContext`
// it is called with. It therefore holds no reference to a presenter or window entry that
// `tear_down_window` may already have erased.
WindowCallbacks make_window_callbacks(WindowId id) {
  WindowCallbacks callbacks;
  callbacks.on_standard_action = [id](StandardAction action, AppContext& cx) {
    kelmora_common::log_info(kWindowsAppLog, "Dispatching standard action {}",
                             standard_action_name(action));
    // The chain is collected when the action arrives, so it reflects the focus at that moment. A
    // failed dispatch can only be logged here, since nothing is returned to the caller.
    auto chain = cx.collect_responder_chain(id);
    if (auto result = cx.dispatch_standard_action_in_chain(action, id, chain); !result) {
      kelmora_common::log_error(kWindowsAppLog, "error dispatching standard action: {}",
                                result.error().message());
    }
  };
  callbacks.on_event = [id](const Event& event, AppContext& cx) {
    // The cell keeps the last mouse move so that `render_window` can replay it after a frame. A
    // move replaces the stored event whole, a left mouse-up updates its position and keys, and a
    // modifier change updates the keys alone. Before the first move the cell is empty, and the
    // latter two then store nothing.
    auto cell = cx.last_mouse_event_cell(id);
    if (std::holds_alternative<MouseMoved>(event)) {
      *cell = event;
    } else if (auto* stored = cell->has_value() ? std::get_if<MouseMoved>(&**cell) : nullptr) {
      if (auto* up = std::get_if<LeftMouseUp>(&event)) {
        stored->position = up->position;
        stored->cmd = up->modifiers.cmd;
        stored->shift = up->modifiers.shift;
      } else if (auto* mods = std::get_if<ModifierStateChanged>(&event)) {
        stored->cmd = mods->modifiers.cmd;
        stored->shift = mods->modifiers.shift;
      }
    }
    auto presenter = cx.presenter(id);
    // Without a presenter, as after teardown, the event counts as not handled.
    if (!presenter) return false;
    return cx.dispatch_event(event, id, presenter);
  };
  callbacks.on_resize = [id](PlatformWindow& window, AppContext& cx) {
    // The new bounds are stored before the invalidation and the notifications, so code that reacts
    // to those reads the new rectangle.
    cx.set_window_bounds(id, RectF{window.origin(), window.size()});
    window.invalidate();
    update_window_manager(cx, [](WindowManager& manager, ModelContext<WindowManager>& mcx) {
      manager.refresh_active_window_fullscreen(mcx);
    });
    cx.notify_windowing();
  };
  callbacks.on_render = [id](PlatformWindow& window, AppContext& cx) {
    return cx.render_window(id, window);
  };
  callbacks.on_move = [id](RectF bounds, AppContext& cx) {
    cx.set_window_bounds(id, bounds);
    cx.notify_windowing();
  };
  // The two outcomes of a frame run different hooks. A failed frame leaves the entries in
  // `window_callbacks_` queued, so they still wait for a frame that is drawn.
  callbacks.on_frame_drawn = [id](AppContext& cx) { cx.run_window_hooks(id); };
  callbacks.on_frame_failed = [id](AppContext& cx) { cx.run_window_value_hook(id); };
  return callbacks;
}
}  // namespace

// --- opening ----------------------------------------------------------------------------

WindowId AppContext::prepare_window(const AddWindowOptions& options) {
  // Creates the state that must exist before the platform window does. `open_platform_window` and
  // then `finish_window` complete the window under the returned id; `abandon_window` drops what
  // was set up here.
  WindowId id = next_window_id();
  // An entry is made even when no exact position is asked for, holding nullopt. Teardown relies on
  // the difference: an empty entry means no known position, a missing one means incomplete window
  // data.
  window_bounds_[id] = options.bounds.kind == WindowBounds::Kind::ExactPosition
                           ? std::optional<RectF>(options.bounds.rect)
                           : std::nullopt;
  window_flags_[id] = options.forget_bounds_on_close;
  // Bounds remembered from an earlier closed window are gone from here on, so code that wants them
  // for this window has to read them before this call.
  remembered_bounds_.reset();
  presenters_[id] = std::make_shared<PresenterCell>(std::make_unique<Presenter>(id));
  return id;
}

// On failure the entries from `prepare_window` stay in place and no `windows_` entry is made,
// which leaves exactly the state `abandon_window` clears.
kelmora_common::Result<void> AppContext::open_platform_window(WindowId id,
                                                              AddWindowOptions options) {
  WindowOptions platform_options;
  platform_options.bounds = options.bounds;
  platform_options.hide_title_bar = true;
  platform_options.title = std::move(options.title);
  platform_options.style = options.style;
  platform_options.background_blur_radius_pixels = options.background_blur_radius_pixels;
  platform_options.background_blur_texture = options.background_blur_texture;
  platform_options.window_instance = std::move(options.window_instance);
  platform_options.initial_display_state = options.initial_display_state;
  // An empty function stands in for an absent callback, so `platform_options` gets something
  // callable either way.
  platform_options.platform_callback = options.platform_callback
                                           ? std::move(*options.platform_callback)
                                           : PlatformCallback([](PlatformCallbackRecord) {});
  kelmora_common::Result<void> opened;
  update_window_manager(*this, [&](WindowManager& manager, ModelContext<WindowManager>&) {
    opened = manager.open_window(id, std::move(platform_options), make_window_callbacks(id));
  });
  if (!opened) {
    kelmora_common::log_error(kWindowsAppLog, "error opening window: {}", opened.error().message());
    return std::unexpected(opened.error().context("open window"));
  }
  // Added only once the platform window is open. `finish_window` treats a missing entry as fatal.
  windows_.insert_or_assign(id, Window{});
  return {};
}

// Leaves `windows_` alone, because a window that failed to open was never entered there.
void AppContext::abandon_window(WindowId id) {
  window_bounds_.erase(id);
  window_flags_.erase(id);
  presenters_.erase(id);
  invalidations_.erase(id);
}

void AppContext::finish_window(WindowId id, EntityId root, AnyViewHandle root_handle) {
  auto w = windows_.find(id);
  if (w == windows_.end()) fatal("this window was just inserted and should still exist");
  // The root view is stored before `focus_view`, which runs view code that may look at this
  // window.
  w->second.root_view = std::move(root_handle);
  focus_view(id, root);
  // From here on `update_windows` will ask the platform window to redraw; until a window is in
  // this set, its invalidations only accumulate.
  invalidation_hooks_.insert(id);
}

void AppContext::notify_windowing() {
  window_manager().windowing().notify();
}

// --- focus --------------------------------------------------------------------------------

void AppContext::focus_view(WindowId window_id, EntityId view) {
  // Focusing the view that already has focus returns here, so no blur and focus pair is sent for
  // it.
  auto w = windows_.find(window_id);
  if (w != windows_.end() && w->second.focused_view == view) return;
  if (focus_suspended_window_ == window_id) return;
  // Raised once to match the single `flush_effects` at the end. Both early returns come before
  // this line, and a return added after it would have to flush as well.
  ++pending_updates_;
  // Tells `id` and then its ancestors, nearest first.
  auto tell_chain = [&](EntityId id, bool focused) {
    auto hook = [&](View& v, std::optional<EntityId> descendant, EntityId self) {
      ViewContextBase cx(*this, window_id, self);
      if (focused) {
        v.on_focus(descendant, cx);
      } else {
        v.on_blur(descendant, cx);
      }
    };
    // The view itself is told with no descendant, while its ancestors below are given its id. If
    // the view no longer exists, neither focus observers nor ancestors hear anything.
    auto own = with_view(window_id, id, [&](View& v) { hook(v, std::nullopt, id); });
    if (own == Visit::Missing) return;
    notify_focus_observers(id, focused);
    auto cell = presenter(window_id);
    if (!cell) return;
    auto chain = cell->read([&](const Presenter& p) { return p.responder_chain(id); });
    // The chain runs from the root down to `id`, which has been told already and is skipped. For a
    // chain of root, panel, editor, the loop tells panel and then root.
    for (auto it = chain.rbegin() + 1; it < chain.rend(); ++it) {
      EntityId ancestor = *it;
      with_view(window_id, ancestor, [&](View& v) { hook(v, id, ancestor); });
    }
  };
  if (w != windows_.end()) {
    auto old = w->second.focused_view;
    // The new focus is stored before the old view is told, so a blur handler that asks for the
    // focused view gets the new one.
    w->second.focused_view = view;
    if (old) tell_chain(*old, false);
  }
  platform_->focus_changed(window_id);
  // Blur handlers and the platform call can close the window, so it is looked up again instead of
  // trusting `w`.
  if (windows_.contains(window_id)) tell_chain(view, true);
  flush_effects();
}

// --- rendering ----------------------------------------------------------------------------

ElementBox AppContext::render_view(WindowId window_id, EntityId view) {
  ElementBox tree;
  auto& dependencies = RenderDependencies::current();
  RenderDependencies::Key key{window_id, view};
  // Dependencies from the previous render are dropped first, so that only what this render reads
  // can cause the next one.
  dependencies.forget_view(key);
  dependencies.begin_view(key);
  // If the view is gone the function does not run and an empty `ElementBox` is returned.
  // `end_view` is reached either way, which keeps it paired with `begin_view`.
  with_view(window_id, view, [&](View& v) {
    ViewContextBase cx(*this, window_id, view);
    tree = v.render(cx);
  });
  dependencies.end_view();
  return tree;
}

// Renders, replays the last mouse move against the new layout, and renders again if that changed
// anything, so the frame already shows the result. Without a presenter the scene returned is
// empty.
std::shared_ptr<Scene> AppContext::render_window(WindowId window_id, PlatformWindow& surface) {
  const auto started = std::chrono::steady_clock::now();
  auto scene = std::make_shared<Scene>(surface.scale_factor(), scene_rendering_options_);
  auto cell = presenter(window_id);
  if (!cell) return scene;
  auto& pending = RenderDependencies::current().pending();
  // Three passes are the limit, so views that keep invalidating one another cannot hold up the
  // frame forever. What the last replay invalidates stays recorded for a later render.
  for (int pass = 1; pass <= 3; ++pass) {
    WindowInvalidation record;
    // The record is taken out of the map, so invalidations made while rendering start a new one
    // and are seen by the next pass.
    if (auto node = invalidations_.extract(window_id); !node.empty()) {
      record = std::move(node.mapped());
    }
    // `pending` is shared by all windows. Only this window's keys are consumed, and the others
    // stay for their own renders.
    for (auto it = pending.begin(); it != pending.end();) {
      if (it->window == window_id) {
        record.updated.insert(it->view);
        it = pending.erase(it);
      } else {
        ++it;
      }
    }
    // The first pass presents even with nothing invalidated, because the caller needs a scene.
    // Later passes go on only for updated views or a repaint.
    if (pass > 1 && record.updated.empty() && !record.repaint) {
      // Released views must still lose their element trees at the next render.
      if (!record.removed.empty()) {
        auto& carried = invalidations_[window_id].removed;
        carried.insert(record.removed.begin(), record.removed.end());
      }
      break;
    }
    Vector2F size = surface.size();
    bool skipped = false;
    cell->write([&](Presenter& p) {
      p.render_views(std::move(record), *this);
      // The views are rendered before this check, so their changes are not lost while the window
      // has no area. With a size such as 800 by 0 there is nothing to lay out: `scene` and the
      // frame records keep their earlier values, and the mouse replay is skipped.
      if (size.x == 0 || size.y == 0) {
        kelmora_common::log_debug(kWindowsAppLog,
                                  "Received window_id={} with window size {}. Skipping render",
                                  window_id, vector_debug_text(size));
        skipped = true;
        return;
      }
      scene = p.present(size, surface.scale_factor(), surface.max_texture_dimension(), *this);
      frame_records_[window_id] = p.positions().frame_records();
    });
    if (skipped) break;
    // Elements may have moved under a still mouse, so the last move is sent again. This happens
    // after `write` has returned, since `dispatch_event` is given the same presenter cell.
    auto last = last_mouse_event_cell(window_id);
    if (last->has_value()) {
      if (auto* moved = std::get_if<MouseMoved>(&**last)) {
        Event replay = MouseMoved{moved->position, moved->cmd, moved->shift, true};
        dispatch_event(replay, window_id, cell);
      }
    }
  }
  // How long the views took to render, lay out and paint: what a slow frame costs the UI
  // thread, read by tests and when tracking down a stall.
  // Traced, below the debug level: a frame's render logs nothing at debug level but a
  // window it could not draw.
  kelmora_common::log_at(
      kelmora_common::LogLevel::Trace, kWindowsAppLog, "window {} frame built in {:.1f} ms",
      window_id,
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
          .count());
  return scene;
}

namespace {
// Calls the hook in `slot` with the slot empty; puts it back unless the call
// installed a new one.
template <typename... Args>
void run_slot(UniqueFunction<void(AppContext&, Args...)>& slot, AppContext& cx, Args... args) {
  // The hook runs from a local, so it can install a successor in `slot` without destroying itself
  // mid-call. A hook that merely clears the slot is still put back, because an empty slot reads as
  // unchanged.
  auto hook = std::move(slot);
  slot = nullptr;
  if (!hook) return;
  hook(cx, args...);
  if (!slot) slot = std::move(hook);
}
}  // namespace

void AppContext::run_window_hooks(WindowId window) {
  // This hook is not tied to a window: the first one to draw a frame uses it up. It is cleared
  // before the call, so it may install another for the next frame.
  if (auto once = std::move(window_hook_once_)) {
    window_hook_once_ = nullptr;
    once(*this);
  }
  run_slot(window_hook_, *this, window);
  // The list is taken out before it is run. A callback that queues another for the same window
  // adds to a new list, which waits for the next drawn frame.
  if (auto node = window_callbacks_.extract(window); !node.empty()) {
    for (auto& callback : node.mapped()) callback(*this);
  }
}

// The span points into the stored vector, so it must not be kept across the next render or the
// teardown of this window. It is empty until a frame has been presented.
std::span<const FrameRecord> AppContext::frame_records(WindowId id) const {
  auto it = frame_records_.find(id);
  if (it == frame_records_.end()) return {};
  return it->second;
}

void AppContext::run_window_value_hook(WindowId window) {
  run_slot(window_value_hook_, *this, window);
}

void AppContext::update_windows() {
  // Ids are collected first, so a window found in both sources is invalidated once and the loop
  // does not depend on maps that `invalidate` might change.
  std::set<WindowId> ids;
  for (const auto& key : RenderDependencies::current().pending()) ids.insert(key.window);
  for (const auto& [id, _] : invalidations_) ids.insert(id);
  for (WindowId id : ids) {
    if (!invalidation_hooks_.contains(id)) continue;
    if (auto window = window_manager().platform_window(id)) window->invalidate();
  }
}

// --- teardown -------------------------------------------------------------------------------

void AppContext::tear_down_window(WindowId window_id, AppCallbacks& callbacks) {
  // Raised by two for the two `flush_effects` calls below, one before the close callback and one
  // after it.
  pending_updates_ += 2;
  // The ids are copied because `on_window_closed` may add or remove views while the loop runs.
  std::vector<EntityId> view_ids;
  if (auto* w = window(window_id)) {
    for (const auto& [id, _] : w->views) view_ids.push_back(id);
  }
  for (EntityId id : view_ids) {
    with_view(window_id, id, [&](View& v) {
      ViewContextBase cx(*this, window_id, id);
      v.on_window_closed(cx);
    });
  }
  // Must be read before `remove_window`, while the platform window can still be found. Without
  // one, the state is recorded as normal.
  WindowDisplayState display_state = WindowDisplayState::Normal;
  if (auto platform_window = window_manager().platform_window(window_id)) {
    display_state = platform_window->display_state().value_or(WindowDisplayState::Normal);
  }
  auto bounds = window_bounds_.find(window_id);
  auto flag = window_flags_.find(window_id);
  // Bounds are remembered only if a rectangle is known and the window was not opened with
  // `forget_bounds_on_close`.
  if (bounds != window_bounds_.end() && bounds->second && flag != window_flags_.end() &&
      !flag->second) {
    remembered_bounds_ = bounds->second;
  }
  update_window_manager(*this, [&](WindowManager& manager, ModelContext<WindowManager>& mcx) {
    manager.remove_window(window_id, mcx);
  });
  presenters_.erase(window_id);
  // Callbacks waiting for a frame this window will never draw.
  window_callbacks_.erase(window_id);
  frame_records_.erase(window_id);
  invalidation_hooks_.erase(window_id);
  invalidations_.erase(window_id);
  last_mouse_events_.erase(window_id);
  window_flags_.erase(window_id);
  auto& dependencies = RenderDependencies::current();
  // Rendered views of this window are removed from dependency tracking, and its waiting keys from
  // `pending`, so later model changes do not try to update it.
  for (const auto& key : dependencies.keys_of_window(window_id)) dependencies.forget_view(key);
  std::erase_if(dependencies.pending(), [&](const auto& key) { return key.window == window_id; });

  ClosedWindow closed;
  closed.window_id = window_id;
  closed.display_state = display_state;
  for (EntityId id : view_ids) {
    // Subscriptions and observations move into the closed record, so whoever takes the record
    // decides how long they live. Focus observations are simply dropped.
    if (auto node = subscriptions_.extract(id); !node.empty()) {
      closed.subscriptions[id] = std::move(node.mapped());
    }
    if (auto node = observations_.extract(id); !node.empty()) {
      closed.observations[id] = std::move(node.mapped());
    }
    focus_observations_.erase(id);
    if (auto node = view_windows_.extract(id); !node.empty()) {
      closed.view_windows[id] = node.mapped();
    }
  }
  bool has_bounds = bounds != window_bounds_.end();
  bool has_window = windows_.contains(window_id);
  if (!has_bounds) kelmora_common::log_info(kWindowsAppLog, "missing window bounds!");
  if (!has_window) kelmora_common::log_info(kWindowsAppLog, "missing core window data!");
  std::optional<ClosedWindow> record;
  if (has_window) closed.window = std::move(windows_.extract(window_id).mapped());
  if (has_bounds) closed.bounds = window_bounds_.extract(window_id).mapped();
  // The record is handed on only when complete. If either the window or its bounds entry is
  // missing, the callback still runs but receives nullopt.
  if (has_window && has_bounds) {
    record = std::move(closed);
  } else {
    kelmora_common::log_error(kWindowsAppLog,
                              "Closed a window that was missing underlying window data!");
  }
  flush_effects();
  if (callbacks.on_window_closed) {
    callbacks.on_window_closed(std::move(record), *this);
  } else {
    // Without a callback to take it, the window's views end here, on the main thread.
    record.reset();
  }
  flush_effects();
}

}  // namespace pembraui_core::core
