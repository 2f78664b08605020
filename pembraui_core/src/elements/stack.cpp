/*
 * Lays children on top of each other, with later children painted above earlier ones, and places
 * those that carry ChildPositioning against the stack, a saved position or the window. layout()
 * sizes the plain children first, since their largest extent becomes the stack's size, and then
 * limits the positioned ones. Their coordinates are worked out in paint(), where the stack's
 * origin is known. paint() also marks which children were drawn, and dispatch_event() passes
 * events to those alone.
 */
#include "pembraui_core/elements/stack.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "kelmora_common/log.hpp"

namespace pembraui_core::elements {

namespace {

constexpr const char* kStackTarget = "pembraui_core::elements::stack";

// Null means the child has no positioning data: it then helps to size the stack and is painted at
// the stack's origin.
const ChildPositioning* positioning_of(const Element& child) {
  return dynamic_cast<const ChildPositioning*>(child.parent_data());
}

float point_of(float start, float end, AnchorPoint point) {
  switch (point) {
    case AnchorPoint::Start:
      return start;
    case AnchorPoint::End:
      return end;
    case AnchorPoint::Center:
      return start + (end - start) * 0.5f;
  }
  return start;
}

// Unlike std::clamp, this accepts lo > hi, in which case hi wins.
float clamp_to(float v, float lo, float hi) {
  return std::min(std::max(v, lo), hi);
}

std::string axis_text(const AxisPosition& p) {
  if (const float* v = std::get_if<float>(&p)) return fmt::format("{}", *v);
  return std::get<std::string>(p);
}

}  // namespace

// Returns the child's start on one axis, or a message when the spec names a position that is not
// saved. d is the child's length and w the window's. For a stack at 100..300, an End anchor, an
// offset of -10 and a 50 long child aligned by its End, x is 300 - 10 - 50 = 240 before the policy
// applies.
AxisPosition position_on_axis(const PositionSpec& spec, Axis axis, float d, const RectF& stack,
                              float w, const SavedPositions& positions) {
  const float p0 = main_of(stack.min, axis), p1 = main_of(stack.max, axis);
  float a0 = p0, a1 = p1;
  if (spec.position_id) {
    auto it = positions.find(*spec.position_id);
    if (it == positions.end()) return "Position not set for " + *spec.position_id;
    a0 = main_of(it->second.min, axis);
    a1 = main_of(it->second.max, axis);
  }
  const bool anchor_scope = spec.scope == PositionScope::Anchor;
  const float m = point_of(a0, a1, spec.anchor_alignment);
  float o = spec.offset;
  if (spec.offset_is_fraction) {
    float length = a1 - a0;
    // Here the fraction is a share of the room the child leaves free: an anchor 200 long, a child
    // of 50 and an offset of 0.5 give 75. The floor of 0 keeps an oversized child from turning the
    // offset around.
    if (anchor_scope && spec.policy == 1) length = std::max(length - d, 0.0f);
    o *= length;
  }
  float x = m + o;
  if (spec.child_alignment == AnchorPoint::End) x -= d;
  if (spec.child_alignment == AnchorPoint::Center) x -= d * 0.5f;
  auto within_window = [&] { return std::min(std::max(x, 0.0f), std::max(w - d, 0.0f)); };
  auto default_rule = [&] {
    // The steps build on each other. With a stack at 350..390, a window of 400 and an 80 long
    // child at 350, the child would end at 430, so it is moved to end with the stack, at 390 - 80
    // = 310. A child of 450 would then start at -60 and is centred in the window instead, at -25.
    float v = clamp_to(x, p0, std::max(p0, p1 - d));
    if (v + d > w) v = p1 - d;
    if (v < 0) v = (w - d) * 0.5f;
    return v;
  };
  switch (spec.policy) {
    case 1:
      // In anchor scope the whole child is kept inside the anchor. In the other scope just its
      // start is held within the stack, and positioned_child_max() limits its length.
      return anchor_scope ? clamp_to(x, a0, std::max(a0, a1 - d)) : clamp_to(x, p0, p1);
    case 2:
      return within_window();
    case 3:
      return anchor_scope ? clamp_to(x, 0, w) : x;
    case 4:
      return anchor_scope ? x : default_rule();
    default:
      return default_rule();
  }
}

// Returns the most length a child may take so that, from its aligned point p, it stays within the
// stack (Parent scope, policy 1) or the window (Anchor scope, policy 3). Other combinations keep
// max, as does a position that is not saved yet.
float positioned_child_max(const PositionSpec& spec, Axis axis, float max, float stack_extent,
                           float window_extent, const SavedPositions* positions) {
  float length = 0, p = 0;
  if (spec.scope == PositionScope::Parent && spec.policy == 1) {
    length = stack_extent;
    p = (spec.offset_is_fraction ? spec.offset * length : spec.offset) +
        point_of(0, length, spec.anchor_alignment);
  } else if (spec.scope == PositionScope::Anchor && spec.policy == 3 && spec.position_id) {
    if (!positions) return max;
    auto it = positions->find(*spec.position_id);
    if (it == positions->end()) return max;
    length = window_extent;
    const float a0 = main_of(it->second.min, axis), a1 = main_of(it->second.max, axis);
    p = (spec.offset_is_fraction ? spec.offset * (a1 - a0) : spec.offset) +
        point_of(a0, a1, spec.anchor_alignment);
  } else {
    return max;
  }
  float available = 0;
  // With a length of 200 and p at 150, a Start child gets 50, an End child 150 and a centred one 2
  // * min(150, 50) = 100, as it grows both ways.
  switch (spec.child_alignment) {
    case AnchorPoint::Start:
      available = length - p;
      break;
    case AnchorPoint::End:
      available = p;
      break;
    case AnchorPoint::Center:
      available = 2 * std::min(p, length - p);
      break;
  }
  return clamp_to(available, 0, length);
}

Vector2F Stack::layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext& app) {
  Vector2F size = min;
  for (auto& entry : children_) {
    // Cleared for every child, so none receives events between this layout and its next paint.
    entry.painted = false;
    if (positioning_of(*entry.element)) continue;
    Vector2F s = entry.element->layout(min, max, ctx, app);
    size = {std::max(size.x, s.x), std::max(size.y, s.y)};
  }
  const Vector2F window = ctx.window_size();
  const Vector2F lower = positioned_within_constraints_ ? min : Vector2F{0, 0};
  const Vector2F upper = positioned_within_constraints_ ? max : window;
  for (auto& entry : children_) {
    const ChildPositioning* positioning = positioning_of(*entry.element);
    if (!positioning) continue;
    // Uses the final size of the plain children, which is why positioned children need a second
    // pass. Their own sizes never enlarge the stack.
    const Vector2F child_max{positioned_child_max(positioning->x, Axis::Horizontal, upper.x, size.x,
                                                  window.x, ctx.saved_positions()),
                             positioned_child_max(positioning->y, Axis::Vertical, upper.y, size.y,
                                                  window.y, ctx.saved_positions())};
    // The minimum is lowered to child_max, which may be smaller, so the child is not given a
    // minimum above its maximum.
    entry.element->layout({std::min(lower.x, child_max.x), std::min(lower.y, child_max.y)},
                          child_max, ctx, app);
  }
  size_ = size;
  return size;
}

void Stack::after_layout(AfterLayoutContext& ctx, AppContext& app) {
  for (auto& entry : children_) entry.element->after_layout(ctx, app);
}

void Stack::paint(Vector2F origin, PaintContext& ctx, AppContext& app) {
  const Vector2F size = size_for_paint();
  record_origin(origin, ctx);
  const RectF bounds = RectF::from_origin_size(origin, size);
  for (auto& entry : children_) {
    // The layer and the stack entry are opened even for a child that ends up skipped; both are
    // closed at the end of the loop body, so the calls stay paired.
    ctx.scene().push_layer(scene::ClipBounds::inherit());
    ctx.begin_stack();
    Vector2F at = origin;
    bool placed = true;
    if (const ChildPositioning* positioning = positioning_of(*entry.element)) {
      const Vector2F child = child_size_for_paint(*entry.element);
      const auto x = position_on_axis(positioning->x, Axis::Horizontal, child.x, bounds,
                                      ctx.window_size().x, ctx.saved_positions());
      const auto y = position_on_axis(positioning->y, Axis::Vertical, child.y, bounds,
                                      ctx.window_size().y, ctx.saved_positions());
      placed = std::holds_alternative<float>(x) && std::holds_alternative<float>(y);
      if (placed) {
        at = {std::get<float>(x), std::get<float>(y)};
      } else {
        // One axis with a position id and silent_if_missing is enough to suppress the warning for
        // both axes.
        const bool silent = (positioning->x.position_id && positioning->x.silent_if_missing) ||
                            (positioning->y.position_id && positioning->y.silent_if_missing);
        if (!silent) {
          kelmora_common::log_warn(
              kStackTarget,
              "Failed to compute position for stack child element. Skipping child. X: {}, Y: {}",
              axis_text(x), axis_text(y));
        }
      }
    }
    if (placed) {
      entry.element->paint(at, ctx, app);
      entry.painted = true;
    }
    ctx.end_stack();
    ctx.scene().pop_layer();
  }
}

bool Stack::dispatch_event(const Event& event, EventContext& cx, AppContext& app) {
  if (dispatch_top_first_) {
    // Reverse paint order, so the topmost child is asked first and the first one to handle the
    // event ends the search.
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
      if (it->painted && it->element->dispatch_event(event, cx, app)) return true;
    }
    return false;
  }
  bool handled = false;
  for (auto& entry : children_) {
    // The dispatch stands left of ||, so later children still get the event after an earlier one
    // has handled it.
    if (entry.painted) handled = entry.element->dispatch_event(event, cx, app) || handled;
  }
  return handled;
}

std::optional<Vector2F> Stack::snap_point(Vector2F point, bool is_start, SelectionUnit unit,
                                          const WordBoundaryRules& rules) {
  // Children are asked in paint order and the first answer wins.
  for (SelectableElement* child : selectable_children()) {
    if (auto snapped = child->snap_point(point, is_start, unit, rules)) return snapped;
  }
  return std::nullopt;
}

std::optional<std::pair<Vector2F, Vector2F>> Stack::smart_select(Vector2F point,
                                                                 const SmartSelectRules& rules) {
  return smart_select_of_children(selectable_children(), point, rules);
}

std::vector<SelectableElement*> Stack::selectable_children() {
  std::vector<SelectableElement*> out;
  for (auto& entry : children_) {
    if (SelectableElement* s = entry.element->as_selectable()) out.push_back(s);
  }
  return out;
}

}  // namespace pembraui_core::elements

namespace pembraui_core::elements {

void Overlay::paint(Vector2F origin, PaintContext& ctx, AppContext& app) {
  // The child goes into an overlay layer with unclipped bounds, so it can draw outside the area
  // its surroundings are clipped to. The layer must be popped after the child has painted.
  ctx.scene().push_overlay_layer(scene::ClipBounds::unclipped());
  child_->paint(origin, ctx, app);
  ctx.scene().pop_layer();
}

}  // namespace pembraui_core::elements
