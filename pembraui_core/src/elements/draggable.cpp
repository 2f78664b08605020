/*
 * Lets a child be picked up with the mouse and dropped on registered targets. A press on the child
 * moves the shared state from idle to pressed, moving past the threshold starts the drag, and
 * releasing returns it to idle. Painting reads that state to decide where the child or its preview
 * appears, and it records the origin, bounds and z index that later events are checked against. An
 * element must therefore be laid out and painted before it can be pressed. Targets come from
 * records of the window's frame and from saved positions.
 */
#include "pembraui_core/elements/draggable.hpp"

#include <cmath>
#include <limits>

#include "kelmora_common/error.hpp"

namespace pembraui_core::elements {
namespace {

float distance(Vector2F a, Vector2F b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

}  // namespace

Vector2F Draggable::layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext& app) {
  // The preview gets unbounded room, so its size does not depend on the space given to the child.
  if (preview_)
    preview_->layout(
        {0, 0}, {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()},
        ctx, app);
  return child_->layout(min, max, ctx, app);
}

void Draggable::after_layout(AfterLayoutContext& ctx, AppContext& app) {
  if (preview_) preview_->after_layout(ctx, app);
  child_->after_layout(ctx, app);
}

ZIndex Draggable::child_z() const {
  if (!child_max_z_index_) kelmora_common::fatal("child z index should exist");
  return *child_max_z_index_;
}

RectF Draggable::dragged_rect(const DragSnapshot& state, Vector2F pointer) const {
  // The phase is forced to dragging so that the preview is measured even when the caller's
  // snapshot still says pressed, as it does at the start of a drag.
  DragSnapshot dragging = state;
  dragging.phase = DragPhase::Dragging;
  const Element& dragged = dragged_element(dragging, *child_, preview_.get());
  const Vector2F at =
      dragged_origin({drag_bounds_, origin_, axis_}, dragged, pointer, state.grab_offset);
  const auto size = dragged.size();
  if (!size) kelmora_common::fatal("size should be set");
  return RectF::from_origin_size(at, *size);
}

void DropTarget::paint(Vector2F origin, PaintContext& ctx, AppContext& app) {
  child_->paint(origin, ctx, app);
  // Read after the child has painted, since its bounds depend on the origin it was painted at.
  if (auto bounds = child_->bounds(); bounds && data_) {
    ctx.add_frame_record({data_, core::kDropTargetRecord, *bounds});
  }
}

std::shared_ptr<DropTargetData> Draggable::find_target(RectF dragged, EventContext& cx,
                                                       AppContext& app) const {
  std::vector<RegisteredDropTarget> registered;
  for (const core::FrameRecord& record : cx.frame_records()) {
    if (record.kind != core::kDropTargetRecord) continue;
    // The cast relies on the kind check above: records of this kind are added with
    // `DropTargetData` as their handle.
    registered.push_back({std::static_pointer_cast<DropTargetData>(record.handle), record.bounds});
  }
  for (const auto& target : targets_) {
    if (auto bounds = cx.saved_position(target.position_id)) {
      registered.push_back({target.data, *bounds});
    }
  }
  return choose_drop_target(dragged, excludes_, registered, app);
}

void Draggable::paint(Vector2F origin, PaintContext& ctx, AppContext& app) {
  // Kept for `dragged_rect`, which holds the locked axis at this position.
  origin_ = origin;
  drag_bounds_.reset();
  if (const auto* fixed = std::get_if<RectF>(&bounds_source_)) {
    drag_bounds_ = *fixed;
  } else if (const auto* fn = std::get_if<BoundsFn>(&bounds_source_)) {
    drag_bounds_ = (*fn)(ctx);
  }
  const DragSnapshot state = state_.get();
  if (!state.dragging()) {
    child_->paint(origin, ctx, app);
  } else {
    if (paint_original_ || keep_in_place_) child_->paint(origin, ctx, app);
    if (!keep_in_place_) {
      const RectF at = dragged_rect(state, state.position);
      // An unclipped overlay layer lets the dragged picture leave the clip areas of its parents.
      ctx.scene().push_overlay_layer(scene::ClipBounds::unclipped());
      (preview_ ? preview_ : child_)->paint(at.min, ctx, app);
      ctx.scene().pop_layer();
    }
  }
  // Taken after all painting, so it covers the layers the child pushed. `press` compares against
  // it to see whether something else lies on top.
  child_max_z_index_ = top_of_active_list(ctx.scene());
}

bool Draggable::dispatch_event(const Event& event, EventContext& cx, AppContext& app) {
  const bool pressing = std::holds_alternative<core::LeftMouseDown>(event);
  // A press during a drag takes the other path, so if the mouse-up never arrived the element can
  // still be picked up anew. Other events go to `while_dragging`, which does not forward them to
  // the child.
  if (state_.get().dragging() && !pressing) return while_dragging(event, cx, app);
  return while_not_dragging(event, cx, app);
}

bool Draggable::while_dragging(const Event& event, EventContext& cx, AppContext& app) {
  const DragSnapshot state = state_.get();
  if (const auto* dragged = std::get_if<core::LeftMouseDragged>(&event)) {
    const RectF rect = dragged_rect(state, dragged->position);
    auto target = find_target(rect, cx, app);
    if (show_cursors_) {
      // The cursor is requested only when the pointer enters or leaves a target, by comparing with
      // the previous state.
      if (target && !state.over_drop_target) {
        cx.request_cursor(static_cast<std::uint8_t>(Cursor::DragCopy), child_z());
      } else if (!target && state.over_drop_target) {
        cx.request_cursor(static_cast<std::uint8_t>(Cursor::PointingHand), child_z());
      }
    }
    state_.set(DragPhase::Dragging, target != nullptr, dragged->position, state.grab_offset);
    if (on_drag_) on_drag_(cx, app, rect, target);
    cx.notify_current_view();
    return true;
  }
  if (const auto* up = std::get_if<core::LeftMouseUp>(&event)) {
    const RectF rect = dragged_rect(state, up->position);
    // The state is idle before `on_drop_` runs, so the handler sees a finished drag. `rect` comes
    // from the snapshot taken earlier and is unaffected.
    state_.set(DragPhase::Idle, false, up->position, state.grab_offset);
    auto target = find_target(rect, cx, app);
    if (on_drop_) on_drop_(cx, app, rect, target);
    reset_cursor_unless_requested(cx);
    cx.notify_current_view();
    return true;
  }
  return false;
}

bool Draggable::press(const core::LeftMouseDown& down, EventContext& cx) {
  // With `single_press_` set, a press already claimed by another element counts as handled but
  // does not arm this one.
  if (single_press_ && cx.press_claimed()) return true;
  if (!hit_and_uncovered(cx, child_->origin(), child_->size(), child_max_z_index_, down.position)) {
    return false;
  }
  // A child at x 100 pressed at x 130 gives -30. With a preview half as wide this becomes -15; a
  // child without area skips the scaling, which would divide by zero.
  Vector2F grab = child_->origin()->position - down.position;
  // In the preview's size, so the preview hangs from the mouse where the child did.
  const Vector2F child_size = *child_->size();
  if (preview_ && child_size.x > 0 && child_size.y > 0) {
    grab = scale_to_element(preview_.get(), grab, child_size);
  }
  state_.set(DragPhase::Pressed, false, down.position, grab);
  cx.claim_press();
  cx.request_cursor(static_cast<std::uint8_t>(Cursor::PointingHand), child_z());
  return true;
}

bool Draggable::while_not_dragging(const Event& event, EventContext& cx, AppContext& app) {
  const bool child_handled = child_->dispatch_event(event, cx, app);
  const DragSnapshot state = state_.get();
  if (const auto* down = std::get_if<core::LeftMouseDown>(&event)) {
    // `press` comes first in the expression, so it runs even when the child has already handled
    // the event.
    return press(*down, cx) || child_handled;
  }
  if (state.phase != DragPhase::Pressed) return child_handled;
  // Released before the threshold was passed: this was a click, so no drop is reported.
  if (std::holds_alternative<core::LeftMouseUp>(event)) {
    state_.set(DragPhase::Idle, false, state.position, state.grab_offset);
    reset_cursor_unless_requested(cx);
    return true;
  }
  if (const auto* dragged = std::get_if<core::LeftMouseDragged>(&event)) {
    // While pressed, `state.position` is still the point of the press, so slow movement adds up.
    // With a threshold of 5, a distance of exactly 5 does not yet start the drag.
    if (distance(dragged->position, state.position) <= threshold_) return child_handled;
    state_.set(DragPhase::Dragging, false, dragged->position, state.grab_offset);
    if (on_drag_start_) on_drag_start_(cx, app, dragged_rect(state, dragged->position));
    cx.notify_current_view();
    return true;
  }
  return child_handled;
}

}  // namespace pembraui_core::elements
