#include "pembraui_core/elements/resizable.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kelmora_common/error.hpp"
#include "kelmora_common/log.hpp"

namespace pembraui_core::elements {
namespace {

constexpr std::string_view kResizableLog = "pembraui_core::elements::resizable";
constexpr float kHandleThickness = 5;
constexpr float kMaxFinite = std::numeric_limits<float>::max();

bool contains_inclusive(const RectF& r, Vector2F p) {
  return p.x >= r.min.x && p.x <= r.max.x && p.y >= r.min.y && p.y <= r.max.y;
}

float clamp_into(float v, const std::optional<std::pair<float, float>>& bounds) {
  return bounds ? std::clamp(v, bounds->first, bounds->second) : v;
}

}  // namespace

void reset_cursor_unless_requested(EventContext& cx) {
  if (std::holds_alternative<core::CursorUnchanged>(cx.cursor_request())) cx.reset_cursor();
}

bool hit_and_uncovered(EventContext& cx, const std::optional<ElementOrigin>& origin,
                       const std::optional<Vector2F>& size, const std::optional<ZIndex>& max_z,
                       Vector2F point) {
  if (!origin || !size || !max_z) return false;
  auto visible = cx.visible_bounds(origin->z_index, origin->position, *size);
  return visible && contains_inclusive(*visible, point) && !cx.covered_at(*max_z, point);
}

// --- Resizable -------------------------------------------------------------------

Vector2F Resizable::layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext& app) {
  const float size = state_.update([&](ResizeState& s) {
    if (bounds_fn_) {
      auto [lo, hi] = bounds_fn_(ctx.window_size());
      if (lo > hi) {
        kelmora_common::log_error(kResizableLog, "Resizable: min bound is greater than max bound");
        hi = lo;
      }
      s.bounds = std::pair{lo, hi};
    }
    s.size = clamp_into(s.size, s.bounds);
    return s.size;
  });
  Vector2F child_min = min;
  Vector2F child_max = max;
  if (horizontal()) {
    child_min = {std::min(min.x, size), std::min(min.y, kMaxFinite)};
    child_max = {std::min(max.x, size), std::min(max.y, kMaxFinite)};
  } else {
    child_min = {std::min(min.x, kMaxFinite), std::min(min.y, size)};
    child_max = {std::min(max.x, kMaxFinite), std::min(max.y, size)};
  }
  return child_->layout(child_min, child_max, ctx, app);
}

void Resizable::paint(Vector2F origin, PaintContext& ctx, AppContext& app) {
  child_->paint(origin, ctx, app);
  const auto child_size = child_->size();
  if (!child_size) kelmora_common::fatal("size should exist");
  const float o = handle_offset_;
  const float w = child_size->x;
  const float h = child_size->y;
  RectF handle{};
  switch (side_) {
    case ResizeSide::Left:
      handle = RectF::from_origin_size({origin.x - o, origin.y}, {kHandleThickness, h});
      break;
    case ResizeSide::Right:
      handle = RectF::from_origin_size({origin.x + w - kHandleThickness + o, origin.y},
                                       {kHandleThickness, h});
      break;
    case ResizeSide::Top:
      handle = RectF::from_origin_size({origin.x, origin.y - o}, {w, kHandleThickness});
      break;
    case ResizeSide::Bottom:
      handle = RectF::from_origin_size({origin.x, origin.y + h - kHandleThickness + o},
                                       {w, kHandleThickness});
      break;
  }
  ctx.scene().push_hit_tested_rect(handle).background = handle_fill_;
  handle_bounds_ = handle;
  handle_origin_ = ElementOrigin{ctx.scene().current_z_index(), handle.min};
  handle_size_ = handle.size();
  handle_max_z_index_ = top_of_active_list(ctx.scene());
  origin_ = origin;
  drag_shift_ = {0, 0};
}

bool Resizable::drag_to(Vector2F position, EventContext& cx, AppContext& app) {
  const bool changed = state_.update([&](ResizeState& s) {
    const Vector2F last = *s.drag;
    float delta = 0;
    switch (side_) {
      case ResizeSide::Right:
        delta = position.x - last.x;
        break;
      case ResizeSide::Left:
        delta = last.x - position.x;
        break;
      case ResizeSide::Bottom:
        delta = position.y - last.y;
        break;
      case ResizeSide::Top:
        delta = last.y - position.y;
        break;
    }
    if (std::abs(delta) < std::numeric_limits<float>::epsilon()) return false;
    const float old_size = s.size;
    s.size = clamp_into(s.size + delta, s.bounds);
    // The next step is measured from where the edge now is, not from the mouse, so a
    // drag past a bound does not carry over.
    Vector2F edge = position;
    const float growth = s.size - old_size;
    switch (side_) {
      case ResizeSide::Right:
        edge.x = origin_->x + drag_shift_.x + s.size;
        break;
      case ResizeSide::Bottom:
        edge.y = origin_->y + drag_shift_.y + s.size;
        break;
      case ResizeSide::Left:
        drag_shift_.x -= growth;
        edge.x = origin_->x + drag_shift_.x;
        break;
      case ResizeSide::Top:
        drag_shift_.y -= growth;
        edge.y = origin_->y + drag_shift_.y;
        break;
    }
    s.drag = edge;
    return true;
  });
  if (changed && on_resize_) on_resize_(cx, app);
  return true;
}

bool Resizable::hover(Vector2F position, EventContext& cx) {
  bool hovered = false;
  if (!child_->z_index()) {
    kelmora_common::log_warn(kResizableLog, "self.z_index() was None in `Resizable`");
  } else if (!handle_origin_) {
    kelmora_common::log_warn(kResizableLog, "self.origin was None in `Hoverable::is_mouse_in`");
  } else if (!handle_size_) {
    kelmora_common::log_warn(kResizableLog, "self.size() was None in `Hoverable::is_mouse_in`");
  } else if (!handle_max_z_index_) {
    kelmora_common::log_warn(kResizableLog,
                             "self.child_max_z_index was None in `Hoverable::is_mouse_in`");
  } else {
    hovered = hit_and_uncovered(cx, handle_origin_, handle_size_, handle_max_z_index_, position);
  }
  const bool was = handle_hovered_;
  handle_hovered_ = hovered;
  if (hovered && !was) {
    const Cursor shape = horizontal() ? Cursor::ResizeLeftRight : Cursor::ResizeUpDown;
    cx.request_cursor(static_cast<std::uint8_t>(shape), handle_origin_->z_index);
  } else if (!hovered && was) {
    reset_cursor_unless_requested(cx);
  }
  return hovered;
}

bool Resizable::dispatch_event(const Event& event, EventContext& cx, AppContext& app) {
  const bool child_handled = child_->dispatch_event(event, cx, app);
  const bool dragging = state_.get().drag.has_value();
  if (const auto* down = std::get_if<core::LeftMouseDown>(&event)) {
    if (handle_bounds_ && contains_inclusive(*handle_bounds_, down->position)) {
      state_.update([&](ResizeState& s) { s.drag = down->position; });
      if (on_resize_) on_resize_(cx, app);
      return true;
    }
  } else if (std::holds_alternative<core::LeftMouseUp>(event)) {
    if (dragging) {
      state_.update([](ResizeState& s) { s.drag.reset(); });
      reset_cursor_unless_requested(cx);
      if (on_resize_end_) on_resize_end_(cx, app);
      return true;
    }
  } else if (const auto* dragged = std::get_if<core::LeftMouseDragged>(&event)) {
    if (dragging && origin_) return drag_to(dragged->position, cx, app);
  } else if (const auto* moved = std::get_if<core::MouseMoved>(&event)) {
    if (hover(moved->position, cx)) return true;
  }
  return child_handled;
}

// --- DragResize ------------------------------------------------------------------

bool DragResize::on_handle(Vector2F position, const EventContext& cx) const {
  if (!handle_) return true;
  const auto handle = cx.saved_position(*handle_);
  return handle && contains_inclusive(*handle, position);
}

bool DragResize::dispatch_event(const Event& event, EventContext& cx, AppContext& app) {
  const bool child_handled = child_->dispatch_event(event, cx, app);
  const bool active = state_.get().active;
  auto request_resize_cursor = [&] {
    if (child_max_z_index_) {
      cx.request_cursor(static_cast<std::uint8_t>(Cursor::ResizeUpDown), *child_max_z_index_);
    }
  };
  if (const auto* down = std::get_if<core::LeftMouseDown>(&event)) {
    if (!child_handled &&
        hit_and_uncovered(cx, origin_, child_->size(), child_max_z_index_, down->position) &&
        on_handle(down->position, cx)) {
      state_.update([&](DragResizeState& s) {
        s.active = true;
        s.last_y = down->position.y;
      });
      return true;
    }
  } else if (std::holds_alternative<core::LeftMouseUp>(event)) {
    if (active) {
      state_.update([](DragResizeState& s) { s.active = false; });
      if (on_drag_end_) on_drag_end_(cx, app);
      reset_cursor_unless_requested(cx);
      return true;
    }
  } else if (const auto* dragged = std::get_if<core::LeftMouseDragged>(&event)) {
    if (active) {
      request_resize_cursor();
      const float delta = state_.update([&](DragResizeState& s) {
        const float d = dragged->position.y - s.last_y;
        s.last_y = dragged->position.y;
        return d;
      });
      if (on_drag_) on_drag_(delta, cx, app);
      return true;
    }
  } else if (std::holds_alternative<core::MouseMoved>(event)) {
    if (active) {
      request_resize_cursor();
      return true;
    }
  }
  return child_handled;
}

}  // namespace pembraui_core::elements
