/*
 * Wraps a single child element to add page padding, publish the available width, or cover what
 * sticks out on the right. Each wrapper lays out its child first or passes its limits on, and
 * later derives its size and painting from what that layout stored, so layout has to come before
 * paint. The published width sits in a mutex-guarded cell that calls its subscribers when the
 * value changes.
 */
#include "pembraui_core/ui_components/frames.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pembraui_core::ui_components {

using elements::operator+;

namespace {
constexpr float kDefaultPageWidth = 760;
constexpr float kContentWidth = 680;
constexpr float kPageVerticalPadding = 40;
}  // namespace

// --- SettingsPageFrame -----------------------------------------------------------------------

float settings_page_padding(float width) {
  // Above 760 the padding grows so that the content stays 680 wide: 1000 gives 160 on each side.
  // At exactly 760 the fixed 40 also leaves 680, so there is no jump at the switch.
  if (width > kDefaultPageWidth) return (width - kContentWidth) / 2;
  if (width < 500) return 12;
  if (width < 700) return 24;
  return 40;
}

Vector2F SettingsPageFrame::layout(Vector2F, Vector2F max, LayoutContext& ctx, AppContext& app) {
  const float width = width_ > 0 ? width_ : (std::isfinite(max.x) ? max.x : kDefaultPageWidth);
  padding_ = {settings_page_padding(width), kPageVerticalPadding};
  // Padding can exceed a tiny page, so the child's limits stop at zero. An unbounded height is
  // passed on as infinity.
  const Vector2F child_max{std::max(width - 2 * padding_.x, 0.0f),
                           std::isinf(max.y) ? std::numeric_limits<float>::infinity()
                                             : std::max(max.y - 2 * padding_.y, 0.0f)};
  const Vector2F child = child_->layout({0, 0}, child_max, ctx, app);
  return {child.x + 2 * padding_.x, child.y + 2 * padding_.y};
}

// Uses the padding of the latest layout; without a child size there is no frame size either.
std::optional<Vector2F> SettingsPageFrame::size() const {
  auto child = child_->size();
  if (!child) return std::nullopt;
  return Vector2F{child->x + 2 * padding_.x, child->y + 2 * padding_.y};
}

void SettingsPageFrame::paint(Vector2F origin, PaintContext& ctx, AppContext& app) {
  ctx.scene()
      .push_rect(RectF::from_origin_size(origin, size().value_or(Vector2F{0, 0})))
      .background = scene::Fill::solid(background_);
  child_->paint(origin + padding_, ctx, app);
}

std::optional<RectF> SettingsPageFrame::bounds() const {
  auto o = child_->origin();
  auto s = size();
  if (o && s) return RectF::from_origin_size(o->position, *s);
  return child_->bounds();
}

// --- ObservableWidth and WidthPublisher -------------------------------------------------------

double ObservableWidth::get() const {
  std::lock_guard lock(mutex_);
  return width_;
}

bool ObservableWidth::set(double width) {
  std::vector<std::shared_ptr<Listener>> listeners;
  {
    std::lock_guard lock(mutex_);
    if (width_ == width) return false;
    width_ = width;
    // Listeners are copied under the lock but called after it is released, so a listener may call
    // `get`, `subscribe` or `unsubscribe` without deadlocking. One that is unsubscribed in between
    // can still receive this call.
    for (const auto& [id, listener] : listeners_) listeners.push_back(listener);
  }
  for (const auto& listener : listeners) (*listener)(width);
  return true;
}

std::uint64_t ObservableWidth::subscribe(Listener listener) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_id_++;
  listeners_.emplace_back(id, std::make_shared<Listener>(std::move(listener)));
  return id;
}

void ObservableWidth::unsubscribe(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

Vector2F WidthPublisher::layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext& app) {
  // Publishing comes before the child's layout, so a child that reads the cell sees the current
  // width. Infinite and zero widths leave the last one in place.
  if (std::isfinite(max.x) && max.x > 0) cell_->set(max.x);
  return child_->layout(min, max, ctx, app);
}

// --- OverflowCover ---------------------------------------------------------------------------

Vector2F OverflowCover::layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext& app) {
  // Both axes must be bounded for the cover to work; otherwise the child's own size is reported
  // and nothing is covered.
  const bool bounded = std::isfinite(max.x) && max.x >= 1 && std::isfinite(max.y) && max.y >= 1;
  clip_size_ = bounded ? std::optional(max) : std::nullopt;
  const Vector2F child = child_->layout(min, max, ctx, app);
  return clip_size_.value_or(child);
}

std::optional<Vector2F> OverflowCover::size() const {
  return clip_size_ ? clip_size_ : child_->size();
}

void OverflowCover::paint(Vector2F origin, PaintContext& ctx, AppContext& app) {
  child_->paint(origin, ctx, app);
  auto child = child_->size();
  if (!clip_size_ || !child) return;
  // A child 340 wide in a 300 wide clip overflows by 40, and the cover then starts at 300 and is
  // 41 wide. Up to half a unit is ignored as rounding.
  const float overflow = child->x - clip_size_->x;
  if (overflow <= 0.5f) return;
  // Glyphs draw above the rects of their own layer, so the cover takes a layer of its own.
  auto& scene = ctx.scene();
  scene.push_layer(scene::ClipBounds::inherit());
  // Only an opaque background is used as the cover colour; with any lower alpha the rect is fully
  // transparent.
  const ColorU fill = background_.a == 255 ? background_ : ColorU{0, 0, 0, 0};
  scene
      .push_rect(RectF::from_origin_size({origin.x + clip_size_->x, origin.y},
                                         {overflow + 1, clip_size_->y}))
      .background = scene::Fill::solid(fill);
  scene.pop_layer();
}

std::optional<RectF> OverflowCover::bounds() const {
  auto o = child_->origin();
  // The child is painted at this element's own origin, so its recorded position serves for both.
  if (clip_size_ && o) return RectF::from_origin_size(o->position, *clip_size_);
  return child_->bounds();
}

}  // namespace pembraui_core::ui_components
