/*
 * Shows a child of any height through a window of fixed size, shifted by an offset and clipped.
 * Scrolling changes a position shared under a lock, in which no offset means staying at the end.
 * Layout has to come before painting and before metrics are asked for, as both need its size.
 */
#include "kelmora/terminal/view/rendering/scroll_viewport.hpp"

#include <algorithm>
#include <limits>

namespace kelmora::terminal::view {

namespace scene = pembraui_core::scene;
using pembraui_core::core::Vector2F;

Vector2F TerminalScrollViewport::layout(Vector2F min, Vector2F max,
                                        pembraui_core::elements::LayoutContext& ctx,
                                        pembraui_core::core::AppContext& app) {
  size_ = Vector2F{std::max(max.x, 0.0f), std::max(max.y, 0.0f)};
  // Unbounded height lets the child take its full height. Its result is not used: the scroll range
  // comes from content_height_.
  child_->layout(min, {max.x, std::numeric_limits<float>::infinity()}, ctx, app);
  return *size_;
}

void TerminalScrollViewport::paint(Vector2F origin, pembraui_core::elements::PaintContext& ctx,
                                   pembraui_core::core::AppContext& app) {
  origin_ = pembraui_core::elements::ElementOrigin{ctx.scene().current_z_index(), origin};
  const Vector2F size = size_.value_or(Vector2F{0, 0});
  ctx.scene().push_layer(
      scene::ClipBounds::within_parent(scene::RectF::from_origin_size(origin, size)));
  child_->paint({origin.x, origin.y - offset_}, ctx, app);
  ctx.scene().pop_layer();
}

// Content shorter than the viewport gives 0, so it cannot be scrolled.
float TerminalScrollViewport::greatest_offset(float viewport_height) const {
  return std::max(content_height_ - viewport_height, 0.0f);
}

std::optional<ScrollMetrics> TerminalScrollViewport::scroll_metrics() const {
  if (!size_) return std::nullopt;
  const float greatest = greatest_offset(size_->y);
  std::lock_guard lock(position_->mutex);
  const float offset =
      position_->offset && *position_->offset < greatest ? *position_->offset : greatest;
  return ScrollMetrics{offset, size_->y, content_height_};
}

std::optional<pembraui_core::elements::ScrollData> TerminalScrollViewport::scroll_data() const {
  const auto metrics = scroll_metrics();
  if (!metrics) return std::nullopt;
  return pembraui_core::elements::ScrollData{metrics->offset, metrics->viewport_height,
                                             metrics->content_height};
}

void TerminalScrollViewport::scroll(float delta, pembraui_core::core::EventContext& cx) {
  scroll_by(delta, &cx);
  if (on_user_scroll_) on_user_scroll_(cx);
}

// A positive delta moves towards the start. The stored offset is first held to the range, as the
// content may have shrunk: with 700 stored and 500 the greatest, a delta of 30 gives 470.
void TerminalScrollViewport::scroll_by(float delta, pembraui_core::core::EventContext* cx) {
  const float greatest = greatest_offset(size_ ? size_->y : 1.0f);
  {
    std::lock_guard lock(position_->mutex);
    const float current = position_->offset ? std::min(*position_->offset, greatest) : greatest;
    const float next = std::clamp(current - delta, 0.0f, greatest);
    // Within 2 of the end the offset is dropped, so the view follows new content again.
    position_->offset = next >= greatest - 2.0f ? std::nullopt : std::optional(next);
  }
  // Runs after the lock is released, so notifying the view cannot wait on it.
  if (cx != nullptr && cx->current_view() != 0) cx->notify_current_view();
}

}  // namespace kelmora::terminal::view
