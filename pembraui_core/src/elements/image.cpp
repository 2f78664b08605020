#include "pembraui_core/elements/image.hpp"

#include <algorithm>
#include <cmath>

#include "kelmora_assets/assets.hpp"
#include "kelmora_common/log.hpp"
#include "pembraui_core/core/app.hpp"

namespace pembraui_core::elements {

namespace {

constexpr const char* kImageTarget = "pembraui_core::elements::image";

const char* const kIconPaths[] = {
    "icons/search.svg",
    "icons/plus.svg",
    "icons/x-close.svg",
    "icons/layout-left.svg",
    "icons/tool.svg",
    "icons/grid.svg",
    "icons/inbox.svg",
    "icons/dots-vertical.svg",
    "icons/arrow-left.svg",
    "icons/arrow-right.svg",
    "icons/terminal.svg",
    "icons/share.svg",
    "icons/copy.svg",
    "icons/edit.svg",
    "icons/arrow-up.svg",
    "icons/arrow-down.svg",
    "icons/folder.svg",
    "icons/git-branch.svg",
    "icons/claude-logo.svg",
    "icons/microphone.svg",
    "icons/message-square.svg",
    "icons/chatgpt-logo.svg",
    "icons/ollama-logo.svg",
    "icons/sliders.svg",
    "icons/settings.svg",
    "icons/code.svg",
    "icons/user.svg",
    "icons/key.svg",
    "icons/server.svg",
    "icons/palette.svg",
    "icons/keyboard.svg",
    "icons/eye.svg",
    "icons/info.svg",
    "icons/chevron-up.svg",
    "icons/chevron-down.svg",
    "icons/minimize.svg",
    "icons/maximize.svg",
    "icons/restore.svg",
    "icons/caption-close.svg",
    "icons/undo-2.svg",
    "icons/check.svg",
    "icons/chevron-right.svg",
    "icons/corner-down-left.svg",
    "icons/history.svg",
};

std::uint32_t device_pixels(float logical, float scale) {
  const float v = std::round(logical * scale);
  if (!(v > 0)) return 0;
  return static_cast<std::uint32_t>(std::min(v, 4294967295.0f));
}

float finite_or(float v, float fallback) {
  return std::isfinite(v) ? v : fallback;
}

}  // namespace

ImageSource ImageSource::bundled(const std::string& path) {
  ImageSource source{"bundled:" + path, nullptr};
  if (auto bytes = kelmora_assets::load_embedded_asset(path)) {
    source.bytes = std::make_shared<const std::vector<std::uint8_t>>(bytes->begin(), bytes->end());
  } else {
    kelmora_common::log_warn(kImageTarget, "{}", bytes.error().message());
  }
  return source;
}

ImageSource ImageSource::from_bytes(std::string key, std::vector<std::uint8_t> bytes) {
  return {std::move(key), std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))};
}

image_cache::ImageCache* Image::cache(AppContext& app) const {
  if (!app.has_singleton<ImageCacheModel>()) return nullptr;
  return app.singleton<ImageCacheModel>().cache.get();
}

Vector2F Image::layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext& app) {
  std::optional<std::pair<std::uint32_t, std::uint32_t>> intrinsic;
  if (auto* images = cache(app); images && source_.bytes) {
    // Decoding here makes the size known at the first layout.
    if (images->image(source_.key, *source_.bytes, {1, 1, fit_, true})) {
      intrinsic = images->image_size(source_.key);
    }
  }
  Vector2F size{finite_or(max.x, min.x), finite_or(max.y, min.y)};
  if (intrinsic && (size_to_image_ || !std::isfinite(max.x) || !std::isfinite(max.y))) {
    const float w = static_cast<float>(intrinsic->first), h = static_cast<float>(intrinsic->second);
    float ratio = 1;
    if (w > 0 && h > 0)
      ratio = std::min({1.0f, finite_or(max.x / w, 1.0f), finite_or(max.y / h, 1.0f)});
    size = {std::max(w * ratio, min.x), std::max(h * ratio, min.y)};
  }
  if (error_element_) error_element_->layout(min, size, ctx, app);
  size_ = size;
  return size;
}

void Image::after_layout(AfterLayoutContext& ctx, AppContext& app) {
  if (error_element_) error_element_->after_layout(ctx, app);
}

void Image::paint(Vector2F origin, PaintContext& ctx, AppContext& app) {
  const Vector2F size = size_for_paint();
  record_origin(origin, ctx);
  auto* images = cache(app);
  if (!images || !source_.bytes) return;
  const float scale = ctx.scene().scale_factor;
  image_cache::ImageRequest request{device_pixels(size.x, scale), device_pixels(size.y, scale),
                                    fit_, first_frame_only_};
  request.max_texture_dimension = ctx.max_texture_dimension;
  auto cached = images->image(source_.key, *source_.bytes, request);
  if (!cached) {
    if (!failed_) kelmora_common::log_warn(kImageTarget, "{}", cached.error().message());
    failed_ = true;
    if (error_element_) error_element_->paint(origin, ctx, app);
    return;
  }
  scene::ImageHandle frame = cached->image;
  if (cached->animation) {
    const core::Instant now = app.clock().now();
    const core::Instant start = animation_start_.value_or(now);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
    // Time saturates instead of wrapping.
    const auto ms = static_cast<std::uint32_t>(std::clamp<long long>(elapsed, 0, UINT32_MAX));
    if (auto at = cached->animation->frame_at(ms)) {
      frame = at->image;
      ctx.request_repaint_at(now + std::chrono::milliseconds(at->remaining_ms));
    }
  }
  // The bitmap is centred in the box (Contain leaves space on one side).
  const Vector2F drawn{frame->width / scale, frame->height / scale};
  const Vector2F at{origin.x + (size.x - drawn.x) / 2, origin.y + (size.y - drawn.y) / 2};
  ctx.scene().push_image(RectF::from_origin_size(at, drawn), frame, opacity_, radii_);
}

const char* icon_path(IconKind kind) {
  return kIconPaths[static_cast<std::size_t>(kind)];
}

ElementPtr Icon::of(IconKind kind, scene::ColorU color, float size) {
  auto icon = std::make_unique<Icon>(icon_path(kind), color);
  icon->square_ = size;
  return icon;
}

Vector2F Icon::layout(Vector2F min, Vector2F max, LayoutContext&, AppContext&) {
  if (square_) {
    size_ = Vector2F{*square_, *square_};
  } else {
    size_ = Vector2F{finite_or(max.x, min.x), finite_or(max.y, min.y)};
  }
  return *size_;
}

void Icon::paint(Vector2F origin, PaintContext& ctx, AppContext& app) {
  const Vector2F size = size_for_paint();
  record_origin(origin, ctx);
  if (!app.has_singleton<ImageCacheModel>()) return;
  auto source = ImageSource::bundled(path_);
  if (!source.bytes) return;
  const float scale = ctx.scene().scale_factor;
  auto cached = app.singleton<ImageCacheModel>().cache->image(
      source.key, *source.bytes,
      {device_pixels(size.x, scale), device_pixels(size.y, scale), image_cache::FitType::Contain});
  if (!cached) return;
  const Vector2F drawn{cached->image->width / scale, cached->image->height / scale};
  const Vector2F at{origin.x + (size.x - drawn.x) / 2, origin.y + (size.y - drawn.y) / 2};
  ctx.scene().push_icon(RectF::from_origin_size(at, drawn), cached->image, opacity_, color_);
}

}  // namespace pembraui_core::elements
