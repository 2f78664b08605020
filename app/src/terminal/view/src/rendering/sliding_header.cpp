/*
 * Shows as much of its child's lower edge as there is room for, so that the child slides out at
 * the top. Layout works out the hidden part and paint shifts and clips by it.
 */
#include "kelmora/terminal/view/rendering/sliding_header.hpp"

#include <algorithm>

#include "pembraui_core/scene/scene.hpp"

namespace kelmora::terminal::view {

namespace el = pembraui_core::elements;
using pembraui_core::core::AppContext;
using pembraui_core::elements::RectF;
using pembraui_core::core::Vector2F;

Vector2F SlidingHeader::layout(Vector2F min, Vector2F max, el::LayoutContext& ctx,
                               AppContext& app) {
  const Vector2F child = child_->layout(min, max, ctx, app);
  // A child 40 high with room for 15 hides its top 25; negative room hides it all.
  offset_ = std::clamp(child.y - room_, 0.0f, child.y);
  size_ = Vector2F{child.x, child.y - offset_};
  return *size_;
}

void SlidingHeader::paint(Vector2F origin, el::PaintContext& ctx, AppContext& app) {
  if (!size_ || size_->y <= 0) return;
  ctx.scene().push_layer(
      pembraui_core::scene::ClipBounds::within_parent(RectF::from_origin_size(origin, *size_)));
  child_->paint({origin.x, origin.y - offset_}, ctx, app);
  ctx.scene().pop_layer();
}

}  // namespace kelmora::terminal::view
