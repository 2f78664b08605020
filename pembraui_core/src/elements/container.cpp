/*
 * Draws decorated rectangles and places a single child inside insets or at an alignment. Layout
 * passes reduced or loosened limits down and stores the resulting size, which paint then needs, so
 * layout has to run first. Events and the after-layout step go straight to the child. The same
 * decoration code serves both the plain rectangle and the one behind a container's child.
 */
#include "pembraui_core/elements/container.hpp"

#include <algorithm>
#include <cmath>

#include "kelmora_common/error.hpp"

namespace pembraui_core::elements {

namespace {
enum Side : std::size_t { kTop = 0, kLeft = 1, kBottom = 2, kRight = 3 };
}

void Decoration::apply_to(scene::Rect& rect) const {
  rect.background = background;
  rect.border.fill = border_fill;
  rect.border.width = border_width;
  rect.border.dash = border_dash;
  rect.border.sides = border_sides;
  rect.merge_corner_radii(corner_radius);
  // An unset shadow leaves the one already on the rectangle untouched, unlike the fields above,
  // which are overwritten.
  if (drop_shadow) rect.drop_shadow = drop_shadow;
}

// Takes the whole maximum and ignores the minimum, so the parent has to offer a finite one.
Vector2F Rect::layout(Vector2F, Vector2F max, LayoutContext&, AppContext&) {
  size_ = max;
  return max;
}

void Rect::paint(Vector2F origin, PaintContext& ctx, AppContext&) {
  const Vector2F size = size_for_paint();
  record_origin(origin, ctx);
  decoration_.apply_to(ctx.scene().push_hit_tested_rect(RectF::from_origin_size(origin, size)));
}

Vector2F Container::leading_inset() const {
  return {margin_.left + padding_.left + decoration_.side(kLeft),
          margin_.top + padding_.top + decoration_.side(kTop)};
}

Vector2F Container::total_inset() const {
  return leading_inset() + Vector2F{margin_.right + padding_.right + decoration_.side(kRight),
                                    margin_.bottom + padding_.bottom + decoration_.side(kBottom)};
}

Vector2F Container::layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext& app) {
  const Vector2F inset = total_inset();
  // Clamped at zero so the child never gets a negative limit. With insets of 8 on both sides, a
  // maximum of 100 gives the child 84; a maximum of 10 gives it 0, and the container then reports
  // at least 16.
  auto shrink = [&](Vector2F v) {
    return Vector2F{std::max(v.x - inset.x, 0.0f), std::max(v.y - inset.y, 0.0f)};
  };
  size_ = child_->layout(shrink(min), shrink(max), ctx, app) + inset;
  return *size_;
}

void Container::after_layout(AfterLayoutContext& ctx, AppContext& app) {
  child_->after_layout(ctx, app);
}

void Container::paint(Vector2F origin, PaintContext& ctx, AppContext& app) {
  const Vector2F size = size_for_paint();
  record_origin(origin, ctx);
  const Vector2F deco_origin =
      origin + Vector2F{margin_.left - outset_.left, margin_.top - outset_.top};
  const Vector2F deco_size{size.x - margin_.left - margin_.right + outset_.right,
                           size.y - margin_.top - margin_.bottom + outset_.bottom};
  const RectF deco = RectF::from_origin_size(deco_origin, deco_size);
  decoration_.apply_to(ctx.scene().push_hit_tested_rect(deco));
  child_->paint(origin + leading_inset(), ctx, app);
  if (overlay_) {
    // Painted after the child so that it lies on top, in a layer marked `click_through` because
    // its rectangle would otherwise cover the child for the mouse.
    ctx.scene().push_layer(scene::ClipBounds::inherit()).click_through = true;
    scene::Rect& over = ctx.scene().push_hit_tested_rect(deco);
    over.background = *overlay_;
    over.merge_corner_radii(decoration_.corner_radius);
    ctx.scene().pop_layer();
  }
}

bool Container::dispatch_event(const Event& event, EventContext& cx, AppContext& app) {
  return child_->dispatch_event(event, cx, app);
}

Vector2F Align::layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext& app) {
  const Vector2F child = child_->layout({0, 0}, max, ctx, app);
  // A finite maximum is filled completely. An unbounded one falls back to the child's size, at
  // least the minimum; NaN is tested separately because `std::max` would pass it on.
  auto pick = [](float max_c, float child_c, float min_c) {
    if (std::isfinite(max_c)) return max_c;
    return std::isnan(child_c) ? min_c : std::max(child_c, min_c);
  };
  size_ = Vector2F{pick(max.x, child.x, min.x), pick(max.y, child.y, min.y)};
  return *size_;
}

void Align::after_layout(AfterLayoutContext& ctx, AppContext& app) {
  child_->after_layout(ctx, app);
}

void Align::paint(Vector2F origin, PaintContext& ctx, AppContext& app) {
  if (!size_) kelmora_common::fatal("size should exist at paint time");
  const Vector2F child = child_size_for_paint(*child_);
  // Maps alignment from -1..1 to a fraction of 0..1. For space 100 and child 40, alignment 0 gives
  // 50 - 20 = 30 and alignment 1 gives 60. A child of 140 yields 0, so an oversized child starts
  // at the edge, not before it.
  auto offset = [](float s, float c, float a) {
    const float f = (1 + a) / 2;
    return s * f - std::min(c * f, s * f);
  };
  child_->paint(origin + Vector2F{offset(size_->x, child.x, alignment_.x),
                                  offset(size_->y, child.y, alignment_.y)},
                ctx, app);
}

std::optional<RectF> Align::bounds() const {
  auto o = child_->origin();
  if (!o || !size_) return std::nullopt;
  return RectF::from_origin_size(o->position, *size_);
}

bool Align::dispatch_event(const Event& event, EventContext& cx, AppContext& app) {
  return child_->dispatch_event(event, cx, app);
}

}  // namespace pembraui_core::elements
