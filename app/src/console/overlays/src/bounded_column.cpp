/*
 * Places children in boxes that may be smaller than they ask for and draws only what fits. Layout
 * must run before paint: it leaves the box's size in the element, and for the row window also an
 * upward shift, which paint then reads back. The two clipping elements share one painter, while
 * the zero-high one only records where it stands.
 */
#include "bounded_column.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelmora::console::overlays::detail {

namespace {

// Paints `child` moved up by `offset`, clipped to the box at `origin` of `size`.
void paint_clipped(el::Element& child, Vector2F origin, std::optional<Vector2F> size,
                   float offset, el::PaintContext& ctx, AppContext& app) {
  auto& scene = ctx.scene();
  scene.push_layer(pembraui_core::scene::ClipBounds::within_parent(
      pembraui_core::scene::RectF::from_origin_size(origin, size.value_or(Vector2F{}))));
  child.paint({origin.x, origin.y - offset}, ctx, app);
  scene.pop_layer();
}

}  // namespace

Vector2F MaxHeight::layout(Vector2F min, Vector2F max, el::LayoutContext& ctx, AppContext& app) {
  const float cap = std::min(max.y, max_height_);
  // The minimum is cut to the cap as well, or a tall minimum would exceed the maximum given to the
  // child.
  Vector2F s = child_->layout({min.x, std::min(min.y, cap)}, {max.x, cap}, ctx, app);
  s.y = std::min(s.y, cap);
  size_ = s;
  return s;
}

void MaxHeight::paint(Vector2F origin, el::PaintContext& ctx, AppContext& app) {
  paint_clipped(*child_, origin, size_, 0, ctx, app);
}

Vector2F RowWindow::layout(Vector2F min, Vector2F max, el::LayoutContext& ctx, AppContext& app) {
  const Vector2F whole =
      child_->layout({min.x, 0}, {max.x, std::numeric_limits<float>::infinity()}, ctx, app);
  const Vector2F s{whole.x, std::max(min.y, std::min(whole.y, max.y))};
  offset_ = 0;
  if (whole.y > s.y && rows_ > 0) {
    const float row = whole.y / static_cast<float>(rows_);
    // With 10 rows in 300 units and room for 100, row 5 ends at 6 * 30 = 180, so the shift is 80;
    // row 1 ends at 60 and the clamp holds the shift at 0. A `keep_` past the end counts as the
    // last row.
    const float kept_end = static_cast<float>(std::min(keep_, rows_ - 1) + 1) * row;
    offset_ = std::clamp(kept_end - s.y, 0.0f, whole.y - s.y);
  }
  size_ = s;
  return s;
}

void RowWindow::paint(Vector2F origin, el::PaintContext& ctx, AppContext& app) {
  paint_clipped(*child_, origin, size_, offset_, ctx, app);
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
