#pragma once

// Mouse interaction around one child: `Hoverable` turns raw mouse events into hover
// changes, clicks and button presses and asks for a cursor while the mouse is over
// it; `EventHandler` hands each kind of raw input to a callback of the view;
// `Dismiss` is the click-outside underlay of pop-ups. All three only record where
// their child was painted and leave layout and drawing to it.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pembraui_core/elements/element.hpp"
#include "pembraui_core/elements/shared_state.hpp"

namespace pembraui_core::elements {

using core::ModifiersState;

// The mouse cursor shapes a window can show.
enum class Cursor : std::uint8_t {
  Arrow = 0,
  IBeam,
  Crosshair,
  OpenHand,
  ClosedHand,
  NotAllowed,
  PointingHand,
  ResizeLeftRight,
  ResizeUpDown,
  DragCopy,
};

// The topmost layer of the active layer's list right now.
ZIndex top_of_active_list(const scene::Scene& scene);
// The rectangle from the origin with the size, when both are known.
std::optional<RectF> element_bounds(const std::optional<ElementOrigin>& origin,
                                    const std::optional<Vector2F>& size);

// A wrapper of one child that records where it painted it: the active z-index and
// origin before, and the topmost layer of the list after the child painted.
class PaintedWrapper : public SingleChildElement {
 public:
  using SingleChildElement::SingleChildElement;
  void paint(Vector2F origin, PaintContext& ctx, AppContext& app) override;
  std::optional<ElementOrigin> origin() const override { return origin_; }
  std::optional<ZIndex> z_index() const override {
    return origin_ ? std::optional(origin_->z_index) : std::nullopt;
  }
  std::optional<RectF> bounds() const override { return element_bounds(origin_, size()); }

 protected:
  // True when a layer above the child's topmost one takes the mouse at `point`.
  bool covered_above_child(EventContext& cx, Vector2F point) const;

  std::optional<ElementOrigin> origin_;
  std::optional<ZIndex> child_max_z_index_;
};

struct MouseState {
  std::optional<std::uint32_t> pending_click;
  std::optional<std::pair<std::uint64_t, core::Instant>> hover_in_timer;
  std::optional<std::pair<std::uint64_t, core::Instant>> hover_out_timer;
  bool is_hovered = false;
  bool is_mouse_over = false;
  bool last_flip_synthetic = false;
};

// The mouse state of one element id, kept by the view across renders and shared
// with every `Hoverable` built for that id.
using MouseStateHandle = SharedState<MouseState>;

class Hoverable : public PaintedWrapper {
 public:
  using HoverFn = std::function<void(bool, EventContext&, AppContext&, Vector2F)>;
  using ClickFn = std::function<void(EventContext&, AppContext&, Vector2F)>;
  using ModifiedFn = std::function<void(EventContext&, AppContext&, Vector2F, ModifiersState)>;

  // The builder sees one consistent snapshot of the state.
  template <typename Builder>
  Hoverable(MouseStateHandle state, Builder&& build)
      : PaintedWrapper(std::forward<Builder>(build)(state.get())), state_(std::move(state)) {}

  Hoverable&& on_hover(HoverFn f) && { return set(on_hover_, std::move(f)); }
  Hoverable&& on_click(ClickFn f) && { return set(on_click_, std::move(f)); }
  Hoverable&& on_modified_click(ModifiedFn f) && { return set(on_modified_click_, std::move(f)); }
  Hoverable&& on_mouse_down(ClickFn f) && { return set(on_mouse_down_, std::move(f)); }
  Hoverable&& on_modified_mouse_down(ModifiedFn f) && {
    return set(on_modified_mouse_down_, std::move(f));
  }
  Hoverable&& on_double_click(ClickFn f) && { return set(on_double_click_, std::move(f)); }
  Hoverable&& on_middle_click(ClickFn f) && { return set(on_middle_click_, std::move(f)); }
  Hoverable&& on_right_click(ClickFn f) && { return set(on_right_click_, std::move(f)); }
  Hoverable&& on_forward_click(ClickFn f) && { return set(on_forward_click_, std::move(f)); }
  Hoverable&& on_back_click(ClickFn f) && { return set(on_back_click_, std::move(f)); }
  Hoverable&& with_hover_in_delay(std::chrono::nanoseconds d) && {
    return set(hover_in_delay_, std::optional(d));
  }
  Hoverable&& with_hover_out_delay(std::chrono::nanoseconds d) && {
    return set(hover_out_delay_, std::optional(d));
  }
  Hoverable&& disabled(bool on) && { return set(disabled_, on); }
  Hoverable&& ignore_synthetic_unhover(bool on) && { return set(ignore_synthetic_unhover_, on); }
  Hoverable&& reset_cursor_on_click(bool on) && { return set(reset_cursor_on_click_, on); }
  Hoverable&& claim_drags_while_pressed(bool on) && { return set(claim_drags_while_pressed_, on); }
  Hoverable&& yield_to_child(bool on) && { return set(yield_to_child_, on); }
  Hoverable&& with_cursor(Cursor c) && { return set(cursor_, std::optional(c)); }

  void paint(Vector2F origin, PaintContext& ctx, AppContext& app) override;
  bool dispatch_event(const Event& event, EventContext& cx, AppContext& app) override;
  // Inside the (clipped) bounds and not covered by a later layer.
  bool is_mouse_over_element(const scene::Scene* scene, Vector2F position) const;

 private:
  template <typename T, typename V>
  Hoverable&& set(T& field, V value) {
    field = std::move(value);
    return std::move(*this);
  }
  bool on_press(const Event& event, EventContext& cx, AppContext& app, bool child_handled);
  bool on_release(const core::LeftMouseUp& up, EventContext& cx, AppContext& app,
                  bool child_handled);
  bool hover_update(const core::MouseMoved& moved, EventContext& cx, AppContext& app);
  bool report(bool hovered, Vector2F position, bool synthetic, EventContext& cx, AppContext& app);

  MouseStateHandle state_;
  HoverFn on_hover_;
  ClickFn on_click_;
  ModifiedFn on_modified_click_;
  ClickFn on_mouse_down_;
  ModifiedFn on_modified_mouse_down_;
  ClickFn on_double_click_;
  ClickFn on_middle_click_;
  ClickFn on_right_click_;
  ClickFn on_forward_click_;
  ClickFn on_back_click_;
  std::optional<std::chrono::nanoseconds> hover_in_delay_;
  std::optional<std::chrono::nanoseconds> hover_out_delay_;
  bool disabled_ = false;
  bool ignore_synthetic_unhover_ = false;
  bool reset_cursor_on_click_ = false;
  bool claim_drags_while_pressed_ = true;
  bool yield_to_child_ = false;
  std::optional<Cursor> cursor_;
};

class EventHandler : public PaintedWrapper {
 public:
  using PositionFn = std::function<bool(EventContext&, AppContext&, Vector2F)>;
  using CountedFn = std::function<bool(EventContext&, AppContext&, Vector2F, std::uint32_t)>;
  using WheelFn =
      std::function<bool(EventContext&, AppContext&, Vector2F, Vector2F, ModifiersState, bool)>;
  using KeyFn = std::function<bool(EventContext&, AppContext&, const core::KeyDown&)>;
  using ModifierKeyFn =
      std::function<bool(EventContext&, AppContext&, core::KeyCode, core::KeyState)>;
  using FilesFn =
      std::function<bool(EventContext&, AppContext&, const std::vector<std::string>&, Vector2F)>;

  explicit EventHandler(ElementPtr child) : PaintedWrapper(std::move(child)) {}

  EventHandler&& on_left_mouse_down(PositionFn f) && { return set(left_down_, std::move(f)); }
  EventHandler&& on_counted_left_mouse_down(CountedFn f) && {
    return set(counted_left_down_, std::move(f));
  }
  EventHandler&& on_left_mouse_up(PositionFn f) && { return set(left_up_, std::move(f)); }
  EventHandler&& on_middle_mouse_down(PositionFn f) && { return set(middle_down_, std::move(f)); }
  EventHandler&& on_right_mouse_down(PositionFn f) && { return set(right_down_, std::move(f)); }
  EventHandler&& on_right_mouse_up(PositionFn f) && { return set(right_up_, std::move(f)); }
  EventHandler&& on_forward_mouse_down(PositionFn f) && { return set(forward_down_, std::move(f)); }
  EventHandler&& on_back_mouse_down(PositionFn f) && { return set(back_down_, std::move(f)); }
  EventHandler&& on_mouse_hover(PositionFn f) && { return set(hover_, std::move(f)); }
  EventHandler&& on_mouse_move(PositionFn f) && { return set(move_, std::move(f)); }
  EventHandler&& on_left_mouse_dragged(PositionFn f) && { return set(dragged_, std::move(f)); }
  EventHandler&& on_scroll_wheel(WheelFn f) && { return set(wheel_, std::move(f)); }
  EventHandler&& on_key_down(KeyFn f) && { return set(key_down_, std::move(f)); }
  EventHandler&& on_modifier_key_changed(ModifierKeyFn f) && {
    return set(modifier_key_, std::move(f));
  }
  EventHandler&& on_drag_and_drop_files(FilesFn f) && { return set(files_, std::move(f)); }
  EventHandler&& hover_accepts_synthetic(bool on) && {
    hover_accepts_synthetic_ = on;
    return std::move(*this);
  }
  EventHandler&& hover_when_covered(bool on) && {
    hover_when_covered_ = on;
    return std::move(*this);
  }
  EventHandler&& handle_after_child(bool on) && {
    handle_after_child_ = on;
    return std::move(*this);
  }

  bool dispatch_event(const Event& event, EventContext& cx, AppContext& app) override;

 private:
  // A callback with the mark that keeps it from being entered twice.
  template <typename F>
  struct Slot {
    F fn;
    bool busy = false;
    explicit operator bool() const { return static_cast<bool>(fn); }
    template <typename... Args>
    bool call(Args&&... args) {
      if (busy) kelmora_common::fatal("EventHandler callback entered again while it runs");
      busy = true;
      bool handled = fn(std::forward<Args>(args)...);
      busy = false;
      return handled;
    }
  };
  template <typename F>
  EventHandler&& set(Slot<F>& slot, F fn) {
    slot = Slot<F>{std::move(fn)};
    return std::move(*this);
  }
  bool inside(EventContext& cx, Vector2F position) const;
  bool call_at(Slot<PositionFn>& slot, EventContext& cx, AppContext& app, Vector2F position);
  bool pointer_move(Vector2F position, bool synthetic, bool child_handled, EventContext& cx,
                    AppContext& app);

  Slot<PositionFn> left_down_;
  Slot<CountedFn> counted_left_down_;
  Slot<PositionFn> left_up_;
  Slot<PositionFn> middle_down_;
  Slot<PositionFn> right_down_;
  Slot<PositionFn> right_up_;
  Slot<PositionFn> forward_down_;
  Slot<PositionFn> back_down_;
  Slot<PositionFn> hover_;
  Slot<PositionFn> move_;
  Slot<PositionFn> dragged_;
  Slot<WheelFn> wheel_;
  Slot<KeyFn> key_down_;
  Slot<ModifierKeyFn> modifier_key_;
  Slot<FilesFn> files_;
  bool hover_accepts_synthetic_ = true;
  bool hover_when_covered_ = true;
  bool handle_after_child_ = false;
};

class Dismiss : public PaintedWrapper {
 public:
  using DismissFn = std::function<void(EventContext&, AppContext&)>;
  explicit Dismiss(ElementPtr child) : PaintedWrapper(std::move(child)) {}
  Dismiss&& on_dismiss(DismissFn f) && {
    on_dismiss_ = std::move(f);
    return std::move(*this);
  }
  // A modal underlay takes every mouse event and hides everything below from the mouse.
  Dismiss&& modal(bool on) && {
    modal_ = on;
    return std::move(*this);
  }

  void paint(Vector2F origin, PaintContext& ctx, AppContext& app) override;
  SelectableElement* as_selectable() override { return nullptr; }
  bool dispatch_event(const Event& event, EventContext& cx, AppContext& app) override;

 private:
  DismissFn on_dismiss_;
  bool modal_ = false;
};

}  // namespace pembraui_core::elements
