/*
 * Narrows the layout limits passed to a single child and, when clipping is on, confines the
 * child's painting to its own size.
 */
#include "pembraui_core/elements/constrained.hpp"

#include <algorithm>

#include "kelmora_common/error.hpp"

namespace pembraui_core::elements {

ElementPtr ConstrainedBox::exactly(Vector2F size, ElementPtr child) {
  return std::make_unique<ConstrainedBox>(std::move(child), size, size);
}

Vector2F ConstrainedBox::layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext& app) {
  const Vector2F child_max{std::min(max.x, max_.x), std::min(max.y, max_.y)};
  // The minimum is capped by the maximum just computed, so the child never receives a minimum
  // above its maximum. An exact width of 100 under a parent maximum of 60 becomes 60 for both.
  const Vector2F child_min{std::min(std::max(min.x, min_.x), child_max.x),
                           std::min(std::max(min.y, min_.y), child_max.y)};
  return child_->layout(child_min, child_max, ctx, app);
}

void ConstrainedBox::paint(Vector2F origin, PaintContext& ctx, AppContext& app) {
  if (!clip_) {
    child_->paint(origin, ctx, app);
    return;
  }
  const auto size = child_->size();
  if (!size) kelmora_common::fatal("size should exist at paint time");
  ctx.scene().push_layer(scene::ClipBounds::within_parent(RectF::from_origin_size(origin, *size)));
  child_->paint(origin, ctx, app);
  ctx.scene().pop_layer();
}

}  // namespace pembraui_core::elements
