#include "bounded_column.hpp"

#include <algorithm>
#include <cmath>

namespace kelmora::console::overlays::detail {

Vector2F MaxHeight::layout(Vector2F min, Vector2F max, el::LayoutContext& ctx, AppContext& app) {
  const float cap = std::min(max.y, max_height_);
  Vector2F s = child_->layout({min.x, std::min(min.y, cap)}, {max.x, cap}, ctx, app);
  s.y = std::min(s.y, cap);
  size_ = s;
  return s;
}

void MaxHeight::paint(Vector2F origin, el::PaintContext& ctx, AppContext& app) {
  const Vector2F s = size_.value_or(Vector2F{});
  auto& scene = ctx.scene();
  scene.push_layer(pembraui_core::scene::ClipBounds::within_parent(
      pembraui_core::scene::RectF::from_origin_size(origin, s)));
  child_->paint(origin, ctx, app);
  scene.pop_layer();
}

Vector2F FullWidth::layout(Vector2F min, Vector2F max, el::LayoutContext&, AppContext&) {
  const Vector2F s{std::isfinite(max.x) ? max.x : min.x, std::isfinite(min.y) ? min.y : 0.0f};
  size_ = s;
  return s;
}

void FullWidth::paint(Vector2F origin, el::PaintContext& ctx, AppContext&) {
  record_origin(origin, ctx);
}

}  // namespace kelmora::console::overlays::detail
