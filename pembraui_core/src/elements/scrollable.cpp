#include "pembraui_core/elements/scrollable.hpp"

#include <cmath>
#include <limits>

#include "kelmora_common/error.hpp"
#include "kelmora_common/log.hpp"
#include "pembraui_core/elements/hoverable.hpp"
#include "rect_contains.hpp"

namespace pembraui_core::elements {

namespace {

constexpr const char* kScrollTarget = "pembraui_core::elements::scrollable";
constexpr float kEpsilon = std::numeric_limits<float>::epsilon();
// Pixels per line of a wheel that reports lines.
constexpr float kLinePixels = 40.0f;
constexpr float kMinThumbPixels = 20.0f;

bool inside_rect(const RectF& inner, const RectF& outer) {
  return outer.min.x <= inner.min.x && inner.max.x <= outer.max.x && outer.min.y <= inner.min.y &&
         inner.max.y <= outer.max.y;
}

}  // namespace

ScrollStateHandle::ScrollStateHandle() = default;

float ScrollStateHandle::offset() const {
  return shared_.update([](const Shared& s) { return s.scroll_offset; });
}

void ScrollStateHandle::set_offset(float offset) {
  shared_.update([&](Shared& s) { s.scroll_offset = std::max(offset, 0.0f); });
}

float ScrollStateHandle::extent() const {
  return shared_.update([](const Shared& s) { return s.viewport_extent; });
}

void ScrollStateHandle::scroll_to_position_id(ScrollTarget target) {
  shared_.update([&](Shared& s) { s.target = std::move(target); });
}

ScrollStateHandle::Bar ScrollStateHandle::bar() const {
  return shared_.update([](const Shared& s) { return s.bar; });
}

// --- ClippedScrollable -----------------------------------------------------------------------

Vector2F ClippedScrollable::layout(Vector2F min, Vector2F max, LayoutContext& ctx,
                                   AppContext& app) {
  const float cross_max = cross_of(max, axis_);
  const Vector2F child_max = from_axes(std::numeric_limits<float>::infinity(), cross_max, axis_);
  float main_min = 0;
  if (fill_main_ && std::isfinite(main_of(max, axis_))) main_min = main_of(max, axis_);
  const Vector2F child_min =
      from_axes(main_min, std::isfinite(cross_max) ? cross_max : 0.0f, axis_);
  const Vector2F child = child_->layout(child_min, child_max, ctx, app);
  auto fit = [](float v, float lo, float hi) { return std::min(std::max(v, lo), hi); };
  size_ = Vector2F{fit(child.x, min.x, max.x), fit(child.y, min.y, max.y)};
  if (axis_ == Axis::Horizontal) {
    state_.shared_.update([&](ScrollStateHandle::Shared& s) { s.viewport_extent = size_->x; });
  }
  return *size_;
}

void ClippedScrollable::after_layout(AfterLayoutContext& ctx, AppContext& app) {
  child_->after_layout(ctx, app);
  auto child = child_->size();
  if (!child || !size_) return;
  const float max_offset = std::max(main_of(*child, axis_) - main_of(*size_, axis_), 0.0f);
  state_.shared_.update([&](ScrollStateHandle::Shared& s) {
    s.scroll_offset = std::min(s.scroll_offset, max_offset);
  });
}

void ClippedScrollable::paint_once(Vector2F origin, PaintContext& ctx, AppContext& app) {
  const RectF bounds = RectF::from_origin_size(origin, *size_);
  ctx.scene().push_layer(scene::ClipBounds::exactly(bounds));
  origin_ = ElementOrigin{ctx.scene().current_z_index(), origin};
  ctx.begin_stack();
  const float offset = state_.offset();
  child_->paint(origin - from_axes(offset, 0, axis_), ctx, app);
  ctx.end_stack();
  ctx.scene().pop_layer();
}

void ClippedScrollable::paint(Vector2F origin, PaintContext& ctx, AppContext& app) {
  if (!size_) kelmora_common::fatal("size should be set by paint time");
  const RectF own = RectF::from_origin_size(origin, *size_);
  ctx.scene().push_hit_tested_rect(own);
  std::optional<ScrollTarget> target = state_.shared_.update(
      [](ScrollStateHandle::Shared& s) { return std::exchange(s.target, std::nullopt); });
  if (!target) {
    paint_once(origin, ctx, app);
    return;
  }
  const scene::Scene snapshot = ctx.scene();
  paint_once(origin, ctx, app);
  auto wanted = ctx.position(target->position_id);
  if (!wanted) return;
  auto child_bounds = child_->bounds();
  if (!child_bounds) kelmora_common::fatal("bounds on child should be set");
  if (!inside_rect(*wanted, *child_bounds)) return;
  const float n = main_of(own.min, axis_), o = main_of(own.max, axis_);
  const float p = main_of(wanted->min, axis_), q = main_of(wanted->max, axis_);
  float delta = 0;
  if (q - p > o - n) {
    delta = target->align_start ? p - n : 0;
  } else if (q > o) {
    delta = q - o;
  } else if (n > p) {
    delta = p - n;
  }
  state_.set_offset(state_.offset() + delta);
  ctx.scene() = snapshot;
  paint_once(origin, ctx, app);
}

std::optional<ScrollData> ClippedScrollable::scroll_data() const {
  auto child = child_->size();
  if (!size_ || !child) return std::nullopt;
  return ScrollData{state_.offset(), main_of(*size_, axis_), main_of(*child, axis_)};
}

void ClippedScrollable::scroll(float delta, EventContext& cx) {
  auto child = child_->size();
  if (!child) kelmora_common::fatal("child should be laid out before scrolling");
  if (!size_) kelmora_common::fatal("should be laid out before scrolling");
  const float child_main = main_of(*child, axis_), own_main = main_of(*size_, axis_);
  if (child_main <= own_main) return;
  const float max_offset = child_main - own_main;
  const float current = std::min(state_.offset(), max_offset);
  const float next = std::min(std::max(current - delta, 0.0f), max_offset);
  if (std::fabs(current - next) > kEpsilon) {
    state_.set_offset(next);
    cx.notify_current_view();
  }
}

// --- Scrollable ------------------------------------------------------------------------------

float ScrollbarWidth::pixels() const {
  switch (kind) {
    case Kind::Default:
      return 8.0f;
    case Kind::Hidden:
      return 0.0f;
    case Kind::Custom:
      return custom;
  }
  return 8.0f;
}

Scrollable::Scrollable(ScrollStateHandle state, Axis axis, std::unique_ptr<ScrollableElement> child,
                       ScrollbarWidth width, ScrollbarFills fills)
    : state_(std::move(state)),
      axis_(axis),
      child_(std::move(child)),
      width_(width),
      fills_(fills) {}

Scrollable Scrollable::vertical(ScrollStateHandle state, ElementPtr content, ScrollbarWidth width,
                                ScrollbarFills fills) {
  auto clipped = std::make_unique<ClippedScrollable>(state, Axis::Vertical, std::move(content));
  return Scrollable(std::move(state), Axis::Vertical, std::move(clipped), width, fills);
}

Scrollable Scrollable::horizontal(ScrollStateHandle state, ElementPtr content, ScrollbarWidth width,
                                  ScrollbarFills fills) {
  auto clipped = std::make_unique<ClippedScrollable>(state, Axis::Horizontal, std::move(content));
  return Scrollable(std::move(state), Axis::Horizontal, std::move(clipped), width, fills);
}

Vector2F Scrollable::layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext& app) {
  const float thickness = width_.pixels() + inset_before_ + inset_after_;
  auto floor0 = [](Vector2F v) { return Vector2F{std::max(v.x, 0.0f), std::max(v.y, 0.0f)}; };
  if (overlay_scrollbar_) {
    size_ = child_->layout(floor0(min), floor0(max), ctx, app);
    return *size_;
  }
  const Vector2F less = from_axes(0, thickness, axis_);
  const Vector2F child = child_->layout(floor0(min - less), floor0(max - less), ctx, app);
  size_ = child + less;
  return *size_;
}

void Scrollable::after_layout(AfterLayoutContext& ctx, AppContext& app) {
  child_->after_layout(ctx, app);
  auto data = child_->scroll_data();
  if (!data) kelmora_common::fatal("ScrollData should be some to be scrollable");
  if (!size_) kelmora_common::fatal("size should have been set during layout");
  thumb_size_ratio_ = std::max(data->visible_px / data->total_size,
                               std::min(kMinThumbPixels / main_of(*size_, axis_), 1.0f));
  // Content no longer than the viewport has no thumb to place.
  const float range = data->total_size - data->visible_px;
  thumb_position_ratio_ = range > 0 ? data->scroll_start / range : 0.0f;
}

void Scrollable::paint(Vector2F origin, PaintContext& ctx, AppContext& app) {
  record_origin(origin, ctx);
  child_->paint(origin, ctx, app);
  if (!size_) kelmora_common::fatal("size should have been set during layout");
  const float thickness = width_.pixels() + inset_before_ + inset_after_;
  const float main = main_of(*size_, axis_);
  const Vector2F track_origin = origin + from_axes(0, cross_of(*size_, axis_) - thickness, axis_);
  track_bounds_ = RectF::from_origin_size(track_origin, from_axes(main, thickness, axis_));
  if (overlay_scrollbar_) ctx.scene().push_layer(scene::ClipBounds::exactly(*track_bounds_));
  const ScrollStateHandle::Bar bar = state_.bar();
  scene::Rect& track = ctx.scene().push_hit_tested_rect(*track_bounds_);
  if (bar.thumb_hovered || bar.content_hovered) {
    track.background = overlay_scrollbar_ ? scene::Fill::solid({}) : fills_.track_hover;
  }
  if (!thumb_size_ratio_ || !thumb_position_ratio_) {
    kelmora_common::fatal("thumb ratios should be set by after_layout");
  }
  if (*thumb_size_ratio_ < 1) {
    const float length = main * *thumb_size_ratio_;
    const Vector2F offset =
        from_axes(*thumb_position_ratio_ * (main - length), inset_before_, axis_);
    thumb_bounds_ =
        RectF::from_origin_size(track_origin + offset, from_axes(length, width_.pixels(), axis_));
    scene::Rect& thumb = ctx.scene().push_hit_tested_rect(*thumb_bounds_);
    if (bar.thumb_hovered) {
      thumb.background = fills_.thumb_hover;
    } else if (bar.content_hovered) {
      thumb.background = fills_.thumb;
    }
    const scene::CornerRadius round{scene::CornerRadius::Kind::Percent, 50.0f};
    thumb.corner_radius = {round, round, round, round};
  } else {
    thumb_bounds_ = RectF{};
  }
  if (overlay_scrollbar_) ctx.scene().pop_layer();
  child_max_z_index_ = top_of_active_list(ctx.scene());
}

void Scrollable::move_between(float from, float to, EventContext& cx) {
  auto data = child_->scroll_data();
  if (!data) return;
  const float remaining = data->total_size - data->scroll_start - data->visible_px;
  if ((from < to && remaining <= 0) || (from > to && data->scroll_start <= 0)) return;
  child_->scroll((from - to) / (data->visible_px / data->total_size), cx);
}

bool Scrollable::dispatch_event(const Event& event, EventContext& cx, AppContext& app) {
  const bool child_handled = child_->dispatch_event(event, cx, app);
  if (!child_max_z_index_) kelmora_common::fatal("child_max_z_index should be set by paint");
  const ZIndex top = *child_max_z_index_;
  auto bounds = size_ && origin_ ? std::optional(RectF::from_origin_size(origin_->position, *size_))
                                 : std::nullopt;
  if (auto* wheel = std::get_if<core::ScrollWheel>(&event)) {
    if (wheel->modifiers.ctrl) return child_handled;
    if (!child_->handles_scroll_wheel() || !bounds || !contains(*bounds, wheel->position) ||
        cx.covered_at(top, wheel->position)) {
      return child_handled;
    }
    if (!thumb_size_ratio_) kelmora_common::fatal("should be set at event dispatching time");
    if (*thumb_size_ratio_ < 1.0f) {
      float delta = main_of(wheel->delta, axis_);
      if (!wheel->precise) delta *= kLinePixels;
      child_->scroll(delta, cx);
    }
    return true;
  }
  if (auto* down = std::get_if<core::LeftMouseDown>(&event)) {
    if (cx.covered_at(top, down->position)) return child_handled;
    if (!thumb_bounds_) {
      kelmora_common::log_warn(kScrollTarget,
                               "Expected scrollbar thumb bounds to exist in dispatch_event, but "
                               "got None");
      return child_handled;
    }
    const float at = main_of(down->position, axis_);
    if (contains(*thumb_bounds_, down->position)) {
      state_.update_bar([&](ScrollStateHandle::Bar& b) { b.drag_position = at; });
      return true;
    }
    if (track_bounds_ && contains(*track_bounds_, down->position)) {
      const float centre =
          (main_of(thumb_bounds_->min, axis_) + main_of(thumb_bounds_->max, axis_)) / 2;
      move_between(centre, at, cx);
      return true;
    }
    return child_handled;
  }
  if (std::holds_alternative<core::LeftMouseUp>(event)) {
    const bool dragging = state_.update_bar(
        [](ScrollStateHandle::Bar& b) { return std::exchange(b.drag_position, {}).has_value(); });
    return dragging || child_handled;
  }
  if (auto* drag = std::get_if<core::LeftMouseDragged>(&event)) {
    auto from = state_.bar().drag_position;
    if (!from) return child_handled;
    const float to = main_of(drag->position, axis_);
    move_between(*from, to, cx);
    state_.update_bar([&](ScrollStateHandle::Bar& b) { b.drag_position = to; });
    return true;
  }
  if (auto* moved = std::get_if<core::MouseMoved>(&event)) {
    if (state_.bar().drag_position) return child_handled;
    const bool covered = cx.covered_at(top, moved->position);
    auto child_bounds = child_->bounds();
    const bool thumb = thumb_bounds_ && contains(*thumb_bounds_, moved->position) && !covered;
    const bool content = child_bounds && contains(*child_bounds, moved->position) && !covered;
    const bool changed = state_.update_bar([&](ScrollStateHandle::Bar& b) {
      const bool was = b.thumb_hovered != thumb || b.content_hovered != content;
      b.thumb_hovered = thumb;
      b.content_hovered = content;
      return was;
    });
    if (changed) cx.notify_current_view();
    return child_handled || thumb;
  }
  return child_handled;
}

}  // namespace pembraui_core::elements
