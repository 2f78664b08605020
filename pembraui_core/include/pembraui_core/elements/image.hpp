#pragma once

// Images in the scene: `Image` draws a decoded asset (still, animated or SVG) at its
// size with a fit, corner radii and opacity, and shows a placeholder while it has
// none; `Icon` draws a bundled SVG tinted with a colour.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "pembraui_core/elements/element.hpp"
#include "pembraui_core/image_cache/image_cache.hpp"

namespace pembraui_core::elements {

// The image cache as a framework singleton.
struct ImageCacheModel {
  std::shared_ptr<image_cache::ImageCache> cache;
};

// Registers the asset cache (over the program's embedded assets) and the image cache
// as singletons unless they are registered already.
void register_image_caches(AppContext& app);

class Image : public ElementBase {
 public:
  explicit Image(assets::AssetSource source) : source_(std::move(source)) {}
  Image&& with_fit(image_cache::FitType fit) && {
    fit_ = fit;
    return std::move(*this);
  }
  Image&& with_cache_option(image_cache::CacheOption option) && {
    cache_option_ = option;
    return std::move(*this);
  }
  Image&& with_corner_radii(scene::CornerRadii radii) && {
    radii_ = radii;
    return std::move(*this);
  }
  Image&& with_opacity(float opacity) && {
    opacity_ = opacity;
    return std::move(*this);
  }
  // Layout takes the image's own size, fitted into the space, instead of all of it.
  Image&& size_to_image(bool on) && {
    size_to_image_ = on;
    return std::move(*this);
  }
  Image&& first_frame_only(bool on) && {
    first_frame_only_ = on;
    return std::move(*this);
  }
  // Drawn at the top edge (centred across, or at the right) instead of centred.
  Image&& top_center(bool on) && {
    top_center_ = on;
    return std::move(*this);
  }
  Image&& top_right(bool on) && {
    top_right_ = on;
    return std::move(*this);
  }
  // Shown while the image is not available (and on failure without an error element).
  Image&& with_loading_placeholder(ElementPtr element) && {
    loading_element_ = std::move(element);
    return std::move(*this);
  }
  // Shown when the image cannot be loaded or decoded.
  Image&& with_error_placeholder(ElementPtr element) && {
    error_element_ = std::move(element);
    return std::move(*this);
  }
  // Replaces the loading element once the source has been loading for `after`.
  Image&& with_slow_loading_placeholder(ElementPtr element, std::chrono::nanoseconds after) && {
    slow_loading_element_ = std::move(element);
    slow_loading_after_ = after;
    return std::move(*this);
  }
  // Animations play from this instant; without one only the first frame shows.
  Image&& with_animation_start(core::Instant start) && {
    animation_start_ = start;
    return std::move(*this);
  }

  Vector2F layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext& app) override;
  void after_layout(AfterLayoutContext& ctx, AppContext& app) override;
  void paint(Vector2F origin, PaintContext& ctx, AppContext& app) override;

 private:
  void draw(const scene::ImageHandle& bitmap, Vector2F origin, PaintContext& ctx);
  void paint_placeholder(ElementPtr& element, Vector2F origin, PaintContext& ctx, AppContext& app);
  void drop_placeholders();
  std::string describe(Vector2F size) const;

  assets::AssetSource source_;
  image_cache::FitType fit_ = image_cache::FitType::Contain;
  image_cache::CacheOption cache_option_ = image_cache::CacheOption::BySize;
  scene::CornerRadii radii_{};
  float opacity_ = 1;
  bool size_to_image_ = false;
  bool first_frame_only_ = false;
  bool top_center_ = false;
  bool top_right_ = false;
  bool pending_registered_ = false;
  ElementPtr loading_element_;
  ElementPtr error_element_;
  ElementPtr slow_loading_element_;
  std::chrono::nanoseconds slow_loading_after_{0};
  std::optional<core::Instant> animation_start_;
};

// Asks for the window to be painted again no later than `delay` from now (the
// earliest request of a paint wins).
void repaint_after(PaintContext& ctx, AppContext& app, std::chrono::nanoseconds delay);

enum class IconKind : std::uint8_t {
  Search,
  Plus,
  XClose,
  LayoutLeft,
  Tool,
  Grid,
  Inbox,
  DotsVertical,
  ArrowLeft,
  ArrowRight,
  Terminal,
  Share,
  Copy,
  Edit,
  ArrowUp,
  ArrowDown,
  Folder,
  GitBranch,
  ClaudeLogo,
  Microphone,
  MessageSquare,
  ChatgptLogo,
  OllamaLogo,
  Sliders,
  Settings,
  Code,
  User,
  Key,
  Server,
  Palette,
  Keyboard,
  Eye,
  Info,
  ChevronUp,
  ChevronDown,
  Minimize,
  Maximize,
  Restore,
  CaptionClose,
  Undo2,
  Check,
  ChevronRight,
  CornerDownLeft,
  History,
};
// The bundled asset path of a built-in icon.
const char* icon_path(IconKind kind);

class Icon : public ElementBase {
 public:
  Icon(std::string path, scene::ColorU color, float opacity = 1)
      : path_(std::move(path)), color_(color), opacity_(opacity) {}
  // A built-in icon in a square of `size`, narrower where the space offered is.
  static ElementPtr of(IconKind kind, scene::ColorU color, float size);

  Vector2F layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext& app) override;
  void after_layout(AfterLayoutContext&, AppContext&) override {}
  void paint(Vector2F origin, PaintContext& ctx, AppContext& app) override;

 private:
  std::string path_;
  scene::ColorU color_;
  float opacity_;
};

}  // namespace pembraui_core::elements
