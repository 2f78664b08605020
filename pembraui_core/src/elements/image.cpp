#include "pembraui_core/elements/image.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "kelmora_common/log.hpp"
#include "pembraui_core/core/app.hpp"
#include "pembraui_core/elements/constrained.hpp"

namespace pembraui_core::elements {

namespace {

constexpr const char* kImageTarget = "pembraui_core::elements::image";
constexpr const char* kIconTarget = "pembraui_core::elements::icon";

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
  const float v = std::nearbyint(logical * scale);
  if (!(v > 0)) return 0;
  return static_cast<std::uint32_t>(std::min(v, 4294967295.0f));
}

float finite_or(float v, float fallback) {
  return std::isfinite(v) ? v : fallback;
}

const char* fit_name(image_cache::FitType fit) {
  switch (fit) {
    case image_cache::FitType::Cover:
      return "Cover";
    case image_cache::FitType::Contain:
      return "Contain";
    case image_cache::FitType::Stretch:
      return "Stretch";
  }
  return "Contain";
}

// When a source was first seen still loading by an image with a slow-loading element.
// Element trees are rebuilt on every render, so the time is kept here, by source.
struct LoadingStarts {
  std::mutex mutex;
  std::unordered_map<std::string, core::Instant> starts;
};
LoadingStarts& loading_starts() {
  static LoadingStarts map;
  return map;
}
void forget_loading_start(const assets::AssetSource& source) {
  auto& map = loading_starts();
  std::lock_guard lock(map.mutex);
  map.starts.erase(source.key());
}

struct Caches {
  image_cache::ImageCache* images = nullptr;
  assets::AssetCache* assets = nullptr;
  explicit operator bool() const { return images && assets; }
};
Caches caches(AppContext& app) {
  Caches out;
  if (app.has_singleton<ImageCacheModel>())
    out.images = app.singleton<ImageCacheModel>().cache.get();
  if (app.has_singleton<assets::AssetCache>()) out.assets = &app.singleton<assets::AssetCache>();
  return out;
}

// Fits (w, h) into the box by the fit: the scale of Cover is the larger ratio, that of
// Contain the smaller; Stretch takes the box.
Vector2F fitted(float w, float h, Vector2F box, image_cache::FitType fit) {
  if (fit == image_cache::FitType::Stretch) return box;
  const float rx = box.x / w, ry = box.y / h;
  float r = fit == image_cache::FitType::Cover ? std::max(rx, ry) : std::min(rx, ry);
  if (std::isnan(rx)) r = ry;
  return {std::nearbyint(std::max(w * r, 1.0f)), std::nearbyint(std::max(h * r, 1.0f))};
}

}  // namespace

void register_image_caches(AppContext& app) {
  if (!app.has_singleton<assets::AssetCache>()) {
    app.register_singleton(assets::AssetCache::for_app(app));
  }
  if (!app.has_singleton<ImageCacheModel>()) {
    app.register_singleton(ImageCacheModel{std::make_shared<image_cache::ImageCache>()});
  }
}

Vector2F Image::layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext& app) {
  Vector2F size{finite_or(max.x, min.x), finite_or(max.y, min.y)};
  const bool unbounded = !std::isfinite(max.x) || !std::isfinite(max.y);
  if (auto found = caches(app); found && (size_to_image_ || unbounded)) {
    if (auto intrinsic = found.images->image_size(source_, *found.assets)) {
      const float w = static_cast<float>(intrinsic->first);
      const float h = static_cast<float>(intrinsic->second);
      // An unbounded side takes the image's own extent.
      const Vector2F box{finite_or(max.x, w), finite_or(max.y, h)};
      size = fitted(w, h, box, fit_);
    }
  }
  size_ = size;
  for (ElementPtr* e : {&loading_element_, &error_element_, &slow_loading_element_}) {
    if (*e) (*e)->layout(min, max, ctx, app);
  }
  return size;
}

void Image::after_layout(AfterLayoutContext& ctx, AppContext& app) {
  for (ElementPtr* e : {&loading_element_, &error_element_, &slow_loading_element_}) {
    if (*e) (*e)->after_layout(ctx, app);
  }
}

void Image::paint_placeholder(ElementPtr& element, Vector2F origin, PaintContext& ctx,
                              AppContext& app) {
  if (element) element->paint(origin, ctx, app);
}

void Image::drop_placeholders() {
  loading_element_.reset();
  error_element_.reset();
  slow_loading_element_.reset();
}

std::string Image::describe(Vector2F size) const {
  return fmt::format("source={} element_size=({}, {})", source_.debug_text(), size.x, size.y);
}

void Image::paint(Vector2F origin, PaintContext& ctx, AppContext& app) {
  if (!size_) return;
  const Vector2F size = *size_;
  const float scale = ctx.scene().scale_factor;
  const std::uint32_t dw = device_pixels(size.x, scale), dh = device_pixels(size.y, scale);
  if (!std::isfinite(size.x) || !std::isfinite(size.y) || !(size.x > 0) || !(size.y > 0) ||
      dw < 1 || dh < 1) {
    kelmora_common::log_warn(kImageTarget,
                             "image paint with suspicious size {} bounds=({}, {}) fit_type={} "
                             "cache_option={}",
                             describe(size), dw, dh, fit_name(fit_),
                             image_cache::cache_option_debug_text(cache_option_));
  }
  auto found = caches(app);
  if (!found) return;
  image_cache::ImageRequest request{
      dw, dh, fit_, first_frame_only_, cache_option_, ctx.max_texture_dimension};
  auto answer = found.images->image(source_, request, *found.assets);
  using Kind = assets::AssetAnswer<image_cache::CachedImage>::Kind;
  switch (answer.kind) {
    case Kind::Loaded: {
      forget_loading_start(source_);
      drop_placeholders();
      const auto& cached = *answer.value;
      if (!cached.animation) {
        draw(cached.image, origin, ctx);
        return;
      }
      const core::Instant now = app.clock().now();
      const core::Instant start = animation_start_.value_or(now);
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
      // Time saturates instead of wrapping.
      const auto ms = static_cast<std::uint32_t>(std::clamp<long long>(elapsed, 0, UINT32_MAX));
      auto at = cached.animation->frame_at(ms);
      if (!at) {
        kelmora_common::log_error(kImageTarget, "Unable to retrieve current frame from image: {}",
                                  at.error().message());
        return;
      }
      draw(at->image, origin, ctx);
      if (animation_start_) repaint_after(ctx, app, std::chrono::milliseconds(at->remaining_ms));
      return;
    }
    case Kind::Evicted:
      forget_loading_start(source_);
      paint_placeholder(loading_element_, origin, ctx, app);
      return;
    case Kind::Failed:
      forget_loading_start(source_);
      paint_placeholder(error_element_ ? error_element_ : loading_element_, origin, ctx, app);
      return;
    case Kind::Loading:
      break;
  }
  if (!pending_registered_) {
    ctx.asset_waits.insert(assets::AssetCache::wait_key<image_cache::ImageType>(source_));
    pending_registered_ = true;
  }
  if (!slow_loading_element_) {
    paint_placeholder(loading_element_, origin, ctx, app);
    return;
  }
  const core::Instant now = app.clock().now();
  core::Instant first_seen;
  {
    auto& map = loading_starts();
    std::lock_guard lock(map.mutex);
    first_seen = map.starts.try_emplace(source_.key(), now).first->second;
  }
  const auto elapsed = now - first_seen;
  if (elapsed >= slow_loading_after_) {
    paint_placeholder(slow_loading_element_, origin, ctx, app);
  } else {
    paint_placeholder(loading_element_, origin, ctx, app);
    repaint_after(
        ctx, app,
        std::chrono::duration_cast<std::chrono::nanoseconds>(slow_loading_after_ - elapsed));
  }
}

void Image::draw(const scene::ImageHandle& bitmap, Vector2F origin, PaintContext& ctx) {
  const float scale = ctx.scene().scale_factor;
  const Vector2F size = *size_;
  Vector2F desired{static_cast<float>(bitmap->width), static_cast<float>(bitmap->height)};
  if (cache_option_ == image_cache::CacheOption::Original) {
    const Vector2F device{std::nearbyint(size.x * scale), std::nearbyint(size.y * scale)};
    desired = fitted(desired.x, desired.y, device, fit_);
  }
  const Vector2F logical{desired.x / scale, desired.y / scale};
  Vector2F offset{(size.x - logical.x) / 2, (size.y - logical.y) / 2};
  if (top_right_) {
    offset = {size.x - logical.x, 0};
  } else if (top_center_) {
    offset = {(size.x - logical.x) / 2, 0};
  }
  const Vector2F at = origin + offset;
  if (!std::isfinite(at.x) || !std::isfinite(at.y) || !std::isfinite(logical.x) ||
      !std::isfinite(logical.y)) {
    origin_.reset();
    kelmora_common::log_error(
        kImageTarget,
        "invalid image rect before draw_image {} image_size=({}, {}) desired_image_size=({}, {}) "
        "logical_image_size=({}, {}) origin=({}, {}) bounds=({}, {}) fit_type={} cache_option={}",
        describe(size), bitmap->width, bitmap->height, desired.x, desired.y, logical.x, logical.y,
        origin.x, origin.y, device_pixels(size.x, scale), device_pixels(size.y, scale),
        fit_name(fit_), image_cache::cache_option_debug_text(cache_option_));
    return;
  }
  origin_ = ElementOrigin{ctx.scene().current_z_index(), at};
  ctx.scene().push_image(RectF::from_origin_size(at, logical), bitmap, opacity_, radii_);
}

const char* icon_path(IconKind kind) {
  return kIconPaths[static_cast<std::size_t>(kind)];
}

ElementPtr Icon::of(IconKind kind, scene::ColorU color, float size) {
  return ConstrainedBox::exactly({size, size}, std::make_unique<Icon>(icon_path(kind), color));
}

Vector2F Icon::layout(Vector2F min, Vector2F max, LayoutContext&, AppContext&) {
  size_ = Vector2F{finite_or(max.x, min.x), finite_or(max.y, min.y)};
  return *size_;
}

void Icon::paint(Vector2F origin, PaintContext& ctx, AppContext& app) {
  const Vector2F size = size_for_paint();
  const float scale = ctx.scene().scale_factor;
  const std::uint32_t dw = device_pixels(size.x, scale), dh = device_pixels(size.y, scale);
  auto found = caches(app);
  if (dw == 0 || dh == 0 || !found) return;
  const auto source = assets::AssetSource::bundled(path_);
  image_cache::ImageRequest request{dw,
                                    dh,
                                    image_cache::FitType::Contain,
                                    false,
                                    image_cache::CacheOption::BySize,
                                    ctx.max_texture_dimension};
  auto answer = found.images->image(source, request, *found.assets);
  using Kind = assets::AssetAnswer<image_cache::CachedImage>::Kind;
  switch (answer.kind) {
    case Kind::Loaded:
      break;
    case Kind::Evicted:
      kelmora_common::log_warn(kIconTarget, "Unable to render svg because it was evicted");
      return;
    case Kind::Failed:
      kelmora_common::log_warn(kIconTarget, "Unable to render svg: {}", answer.error->message());
      return;
    case Kind::Loading:
      ctx.asset_waits.insert(assets::AssetCache::wait_key<image_cache::ImageType>(source));
      return;
  }
  if (answer.value->animation) {
    kelmora_common::log_info(kIconTarget, "Animated icons are currently not supported");
    return;
  }
  const auto& bitmap = answer.value->image;
  const Vector2F drawn{bitmap->width / scale, bitmap->height / scale};
  const Vector2F at{origin.x + (size.x - drawn.x) / 2, origin.y + (size.y - drawn.y) / 2};
  origin_ = ElementOrigin{ctx.scene().current_z_index(), at};
  ctx.scene().push_icon(RectF::from_origin_size(at, drawn), bitmap, opacity_, color_);
}

void repaint_after(PaintContext& ctx, AppContext& app, std::chrono::nanoseconds delay) {
  const core::Instant now = app.clock().now();
  if (delay > core::Instant::max() - now) {
    kelmora_common::fatal("overflow when adding duration to instant");
  }
  ctx.request_repaint_at(now + delay);
}

}  // namespace pembraui_core::elements
