#pragma once

// The per-window presenter as the runtime needs it, and the element seam.
//
// The runtime renders views into element trees, hands input events to the root
// view's tree, computes responder chains from the parent links and reads positions
// that elements recorded. Trees whose nodes are layout elements
// (`elements::Element`) are laid out and painted into the frame's scene; any other
// node only takes part in event dispatch.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "pembraui_core/core/action.hpp"
#include "pembraui_core/core/ids.hpp"
#include "pembraui_core/core/input.hpp"
#include "pembraui_core/scene/scene.hpp"

namespace pembraui_core::elements {
class LayoutContext;
class AfterLayoutContext;
class PaintContext;
}  // namespace pembraui_core::elements
namespace pembraui_core::text_layout {
class TextLayout;
}

namespace pembraui_core::core {

class AppContext;
class EventContext;

// The per-frame display list is the scene library's `Scene`: what the presenter
// paints is what the renderer draws.
using Scene = scene::Scene;
using scene::ZIndex;

// A fresh id from the process-wide counter of element timers (hover delays, ...).
std::uint64_t next_timer_id();

// A record an element leaves while it paints, kept until the next frame begins: an
// object of the element's choosing, a word naming its kind and a window rectangle
// (the drop targets that draggables look for are kept so).
struct FrameRecord {
  std::shared_ptr<void> handle;
  std::uint64_t kind = 0;
  scene::RectF bounds;
};
inline constexpr std::uint64_t kDropTargetRecord = 1;

// Positions elements save under string ids while they paint. Scopes nest: a
// position saved in a scope reaches the merged map when its scope closes, unless it
// was recorded immediately. Ids saved as transient disappear when the next frame
// begins; a non-transient save keeps its id until it is overwritten.
class PositionCache {
 public:
  using Map = std::unordered_map<std::string, scene::RectF>;

  void begin_frame();
  void open_scope() { scopes_.emplace_back(); }
  // Fatal "mismatched stack start/end" without an open scope.
  void close_scope();
  std::size_t open_scopes() const { return scopes_.size(); }

  // With no open scope nothing is recorded.
  void record_scoped(const std::string& id, scene::RectF bounds, bool transient = false);
  void record_immediately(const std::string& id, scene::RectF bounds);
  // Writes straight into the merged map.
  void set(const std::string& id, scene::RectF bounds) { merged_[id] = bounds; }

  std::optional<scene::RectF> get(const std::string& id) const;
  const Map& merged() const { return merged_; }

  // Emptied when a frame begins.
  void add_frame_record(FrameRecord record) { frame_records_.push_back(std::move(record)); }
  const std::vector<FrameRecord>& frame_records() const { return frame_records_; }

 private:
  std::vector<FrameRecord> frame_records_;
  std::vector<Map> scopes_;
  Map merged_;
  std::unordered_set<std::string> transient_ids_;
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
  // The view that asked (it owns the cursor until it is no longer painted).
  std::uint64_t region = 0;
  ZIndex z_index;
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
  explicit EventContext(std::unordered_map<EntityId, ElementBox>& trees,
                        std::shared_ptr<const Scene> scene = nullptr,
                        const PositionCache* positions = nullptr)
      : trees_(trees), scene_(std::move(scene)), positions_(positions) {}

  // Runs the view's rendered tree on the event with the view on the stack; false
  // when the view has no tree.
  bool dispatch_to_view(EntityId view, const Event& event, AppContext& app);
  // The innermost view the event is in (0 when none).
  EntityId current_view() const { return stack_.empty() ? 0 : stack_.back(); }

  template <typename A>
  void dispatch_typed_action(EntityId view, A action) {
    outcome_.actions.push_back({view, AnyAction::of(std::move(action))});
  }
  // Fatal with an empty view stack.
  template <typename A>
  void dispatch_typed_action_to_top_view(A action) {
    dispatch_typed_action(top_view("view stack cannot be empty when dispatching typed action"),
                          std::move(action));
  }
  // Marks the view whose element is running for rendering.
  void notify_current_view() {
    notify(top_view("view stack cannot be empty when dispatching event"));
  }
  void dispatch_named_action(EntityId view, std::string name, AnyBox argument);
  void notify(EntityId view) { outcome_.views_to_notify.insert(view); }
  void start_timer(std::uint64_t timer_id, EntityId view, std::chrono::nanoseconds delay) {
    outcome_.timers_to_start.insert_or_assign(timer_id, std::pair{view, delay});
  }
  void cancel_timer(std::uint64_t timer_id) { outcome_.timers_to_cancel.insert(timer_id); }
  void set_cursor(std::uint8_t style, std::uint64_t region) {
    outcome_.cursor = CursorSet{style, region, {}};
  }
  // The element painted at `z` asks for a cursor shape: a request from a strictly
  // higher layer stands, otherwise the later request wins.
  void request_cursor(std::uint8_t style, ZIndex z);
  const CursorRequest& cursor_request() const { return outcome_.cursor; }
  void reset_cursor() { outcome_.cursor = CursorReset{}; }
  // A press taken by one element of this dispatch (single-press draggables share it).
  void claim_press() { press_claimed_ = true; }
  bool press_claimed() const { return press_claimed_; }

  DispatchOutcome take_outcome() { return std::move(outcome_); }

  // The window's last painted scene (none before the first frame).
  const Scene* scene() const { return scene_.get(); }
  // True when a layer painted after `z`, not click-through, takes the mouse at
  // `point`; false without a scene.
  bool covered_at(ZIndex z, Vector2F point) const;
  // The bounds clipped by the clip of the layer they were painted in; none without a
  // scene or when the clip and the bounds do not overlap.
  std::optional<scene::RectF> visible_bounds(ZIndex z, Vector2F origin, Vector2F size) const;
  // Mouse button and wheel events covered above `z` are dropped; every other event
  // comes back unchanged.
  std::optional<Event> event_if_uncovered(const Event& event, ZIndex z) const;
  // A position saved by the last paint.
  std::optional<scene::RectF> saved_position(const std::string& id) const;
  // The records left by the last paint (none without a position cache).
  std::span<const FrameRecord> frame_records() const;

 private:
  EntityId top_view(const char* message) const;

  std::unordered_map<EntityId, ElementBox>& trees_;
  std::shared_ptr<const Scene> scene_;
  const PositionCache* positions_;
  std::vector<EntityId> stack_;
  DispatchOutcome outcome_;
  bool press_claimed_ = false;
};

// Per window: the element tree each view last rendered, the links between embedded
// views, the positions saved by the last paint and the last scene. A frame renders
// the changed views again, then lays out, finishes layout and paints the root
// view's tree into a new scene; events go to the root view's tree.
class Presenter {
 public:
  explicit Presenter(WindowId window);
  virtual ~Presenter();

  WindowId window_id() const { return window_; }

  // Renders the `updated` views that are not `removed` again and drops the trees
  // of the `removed` ones. A view that renders nothing keeps no tree.
  virtual void render_views(WindowInvalidation invalidation, AppContext& app);
  // Lays out and paints the window (`size` in physical pixels) into a new scene.
  virtual std::shared_ptr<Scene> present(Vector2F size, float scale_factor,
                                         std::optional<std::uint32_t> max_texture_dimension,
                                         AppContext& app);
  // Delivers the event (positions divided by the application's zoom) to the root
  // view's tree and answers what the elements asked for.
  virtual DispatchOutcome dispatch_event(const Event& event, AppContext& app);

  // What an element that shows another view calls for it (and present for the root).
  // A view without a tree has size zero and paints nothing.
  Vector2F layout_child_view(elements::LayoutContext& cx, EntityId view, Vector2F min, Vector2F max,
                             AppContext& app);
  void after_layout_child_view(elements::AfterLayoutContext& cx, EntityId view, AppContext& app);
  void paint_child_view(elements::PaintContext& cx, EntityId view, Vector2F origin,
                        AppContext& app);

  // From the outermost ancestor to `view`.
  std::vector<EntityId> responder_chain(EntityId view) const;
  void set_parent(EntityId child, EntityId parent) { parents_[child] = parent; }

  // Bounds recorded under a position id by the last paint.
  std::optional<RectF> element_position(const std::string& position_id) const;
  void save_position(const std::string& position_id, RectF bounds);
  PositionCache& positions() { return positions_; }

  // The view whose tree is outlined in painted frames (a debugging aid).
  void set_highlighted_view(std::optional<EntityId> view) { highlighted_view_ = view; }
  std::uint64_t frame_count() const { return frame_count_; }

  bool has_tree(EntityId view) const { return trees_.contains(view); }
  // Asset loads this window waits for, to be painted again when each is stored.
  std::size_t asset_watcher_count() const { return asset_watchers_.size(); }
  std::unordered_map<EntityId, ElementBox>& trees() { return trees_; }
  const std::shared_ptr<Scene>& last_scene() const { return last_scene_; }
  // Shaping for this window's text (none when no font store is registered).
  text_layout::TextLayout* text_layout(AppContext& app);

 protected:
  void watch_pending_assets(const std::unordered_set<std::string>& waits, AppContext& app);

 private:
  WindowId window_;
  std::optional<EntityId> highlighted_view_;
  std::unordered_map<EntityId, EntityId> parents_;
  std::unordered_map<EntityId, ElementBox> trees_;
  PositionCache positions_;
  std::shared_ptr<Scene> last_scene_;
  std::uint64_t frame_count_ = 0;
  std::unique_ptr<text_layout::TextLayout> text_layout_;
  bool text_layout_checked_ = false;
  std::unordered_set<std::string> asset_watchers_;
};

}  // namespace pembraui_core::core
