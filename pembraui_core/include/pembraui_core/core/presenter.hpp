#pragma once

// The per-window presenter as the runtime needs it, and the element seam.
//
// The runtime renders views into element trees, hands input events to the root
// view's tree, computes responder chains from the parent links and reads positions
// that elements recorded. Layout and paint belong to the elements and scene code:
// they extend `Element` and override `Presenter::present`; the base presenter here
// produces an empty scene, which is all a headless test needs.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "pembraui_core/core/action.hpp"
#include "pembraui_core/core/ids.hpp"
#include "pembraui_core/core/input.hpp"

namespace pembraui_core::core {

class AppContext;
class EventContext;

// The per-frame result of painting. The scene library fills it with layers and
// primitives; the runtime only creates it with the window's scale factor and the
// application's scene options.
struct Scene {
  float scale_factor = 1.0f;
  std::uint16_t options_word = 0x0201;
  std::uint8_t options_byte = 6;
  virtual ~Scene() = default;
};

// A node of a rendered element tree, as far as event dispatch goes.
class Element {
 public:
  virtual ~Element() = default;
  // Answers whether the element handled the event.
  virtual bool dispatch_event(const Event& event, EventContext& cx, AppContext& app) = 0;
};
using ElementBox = std::unique_ptr<Element>;

// Per window: views to render again, views released since the last render, and
// whether a new frame is wanted although no view is marked.
struct WindowInvalidation {
  std::unordered_set<EntityId> updated;
  std::unordered_set<EntityId> removed;
  bool repaint = false;
};

// A cursor request made while an event travelled through the elements.
struct CursorUnchanged {};
struct CursorReset {};
struct CursorSet {
  std::uint8_t style = 0;
  std::uint64_t region = 0;
};
using CursorRequest = std::variant<CursorUnchanged, CursorReset, CursorSet>;

// The argument of an action dispatched without one.
inline const AnyBox& empty_argument() {
  static const AnyBox empty;
  return empty;
}

struct NamedActionRequest {
  std::string name;
  std::shared_ptr<AnyBox> argument;
};
struct PendingAction {
  EntityId origin = 0;
  std::variant<NamedActionRequest, AnyAction> action;
};

// What the elements asked for while handling one event.
struct DispatchOutcome {
  CursorRequest cursor;
  std::set<EntityId> views_to_notify;
  std::map<std::uint64_t, std::pair<EntityId, std::chrono::nanoseconds>> timers_to_start;
  std::set<std::uint64_t> timers_to_cancel;
  std::vector<PendingAction> actions;
  bool handled = false;
  bool propagation_stopped = false;
};

// The context of one event dispatch: the stack of views the event is in and the
// requests gathered so far.
class EventContext {
 public:
  EventContext(std::unordered_map<EntityId, ElementBox>& trees) : trees_(trees) {}

  // Runs the view's rendered tree on the event with the view on the stack; false
  // when the view has no tree.
  bool dispatch_to_view(EntityId view, const Event& event, AppContext& app);
  // The innermost view the event is in (0 when none).
  EntityId current_view() const { return stack_.empty() ? 0 : stack_.back(); }

  template <typename A>
  void dispatch_typed_action(EntityId view, A action) {
    outcome_.actions.push_back({view, AnyAction::of(std::move(action))});
  }
  void dispatch_named_action(EntityId view, std::string name, AnyBox argument);
  void notify(EntityId view) { outcome_.views_to_notify.insert(view); }
  void start_timer(std::uint64_t timer_id, EntityId view, std::chrono::nanoseconds delay) {
    outcome_.timers_to_start.insert_or_assign(timer_id, std::pair{view, delay});
  }
  void cancel_timer(std::uint64_t timer_id) { outcome_.timers_to_cancel.insert(timer_id); }
  void set_cursor(std::uint8_t style, std::uint64_t region) {
    outcome_.cursor = CursorSet{style, region};
  }
  void reset_cursor() { outcome_.cursor = CursorReset{}; }
  void stop_propagation() { outcome_.propagation_stopped = true; }

  DispatchOutcome take_outcome() { return std::move(outcome_); }

 private:
  std::unordered_map<EntityId, ElementBox>& trees_;
  std::vector<EntityId> stack_;
  DispatchOutcome outcome_;
};

class Presenter {
 public:
  explicit Presenter(WindowId window) : window_(window) {}
  virtual ~Presenter() = default;

  WindowId window_id() const { return window_; }

  // Renders the `updated` views that are not `removed` again and drops the trees
  // of the `removed` ones. A view that renders nothing keeps no tree.
  virtual void render_views(WindowInvalidation invalidation, AppContext& app);
  // Lays out and paints the window into a new scene.
  virtual std::shared_ptr<Scene> present(Vector2F size, float scale_factor,
                                         std::optional<std::uint32_t> max_texture_dimension,
                                         AppContext& app);
  // Delivers the event (positions divided by the application's zoom) to the root
  // view's tree and answers what the elements asked for.
  virtual DispatchOutcome dispatch_event(const Event& event, AppContext& app);

  // From the outermost ancestor to `view`.
  std::vector<EntityId> responder_chain(EntityId view) const;
  void set_parent(EntityId child, EntityId parent) { parents_[child] = parent; }

  // Bounds recorded under a position id by the last paint.
  std::optional<RectF> element_position(const std::string& position_id) const;
  void save_position(const std::string& position_id, RectF bounds) {
    positions_[position_id] = bounds;
  }

  bool has_tree(EntityId view) const { return trees_.contains(view); }
  std::unordered_map<EntityId, ElementBox>& trees() { return trees_; }
  const std::shared_ptr<Scene>& last_scene() const { return last_scene_; }

 protected:
  void set_last_scene(std::shared_ptr<Scene> scene) { last_scene_ = std::move(scene); }

 private:
  WindowId window_;
  std::unordered_map<EntityId, EntityId> parents_;
  std::unordered_map<EntityId, ElementBox> trees_;
  std::unordered_map<std::string, RectF> positions_;
  std::shared_ptr<Scene> last_scene_;
};

}  // namespace pembraui_core::core
