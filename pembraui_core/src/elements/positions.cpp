#include "pembraui_core/elements/positions.hpp"

#include "kelmora_common/error.hpp"
#include "pembraui_core/core/app.hpp"

namespace pembraui_core::elements {

void SavePosition::paint(Vector2F origin, PaintContext& ctx, AppContext& app) {
  auto size = child_->size();
  if (!size) kelmora_common::fatal("size must be set before paint");
  const RectF bounds = RectF::from_origin_size(origin, *size);
  if (immediately_) {
    ctx.save_position_immediately(position_id_, bounds);
  } else {
    ctx.save_position(position_id_, bounds);
  }
  child_->paint(origin, ctx, app);
}

void RepaintAfter::paint(Vector2F origin, PaintContext& ctx, AppContext& app) {
  child_->paint(origin, ctx, app);
  record_origin(origin, ctx);
  ctx.request_repaint_at(app.clock().now() + delay_);
}

Vector2F ChildView::layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext& app) {
  size_ = ctx.presenter() ? ctx.presenter()->layout_child_view(ctx, view_, min, max, app)
                          : Vector2F{0, 0};
  return *size_;
}

void ChildView::after_layout(AfterLayoutContext& ctx, AppContext& app) {
  if (ctx.presenter()) ctx.presenter()->after_layout_child_view(ctx, view_, app);
}

void ChildView::paint(Vector2F origin, PaintContext& ctx, AppContext& app) {
  record_origin(origin, ctx);
  if (ctx.presenter()) ctx.presenter()->paint_child_view(ctx, view_, origin, app);
}

}  // namespace pembraui_core::elements
