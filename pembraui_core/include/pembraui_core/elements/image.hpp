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

// Where an image's bytes come from: a key that names the source exactly and the
// bytes (bundled assets are read from the program).
struct ImageSource {
  std::string key;
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  static ImageSource bundled(const std::string& path);
  static ImageSource from_bytes(std::string key, std::vector<std::uint8_t> bytes);
};

class Image : public ElementBase {
 public:
  explicit Image(ImageSource source) : source_(std::move(source)) {}
  Image&& with_fit(image_cache::FitType fit) && {
    fit_ = fit;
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
  // Shown when the image cannot be decoded.
  Image&& with_error_placeholder(ElementPtr element) && {
    error_element_ = std::move(element);
    return std::move(*this);
  }
  // Animations play from this instant (the paint time when unset).
  Image&& with_animation_start(core::Instant start) && {
    animation_start_ = start;
    return std::move(*this);
  }

  Vector2F layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext& app) override;
  void after_layout(AfterLayoutContext& ctx, AppContext& app) override;
  void paint(Vector2F origin, PaintContext& ctx, AppContext& app) override;

 private:
  image_cache::ImageCache* cache(AppContext& app) const;

  ImageSource source_;
  image_cache::FitType fit_ = image_cache::FitType::Contain;
  scene::CornerRadii radii_{};
  float opacity_ = 1;
  bool size_to_image_ = false;
  bool first_frame_only_ = false;
  ElementPtr error_element_;
  bool failed_ = false;
  std::optional<core::Instant> animation_start_;
};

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
  // A built-in icon in a square of `size`.
  static ElementPtr of(IconKind kind, scene::ColorU color, float size);

  Vector2F layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext& app) override;
  void after_layout(AfterLayoutContext&, AppContext&) override {}
  void paint(Vector2F origin, PaintContext& ctx, AppContext& app) override;

 private:
  std::string path_;
  scene::ColorU color_;
  float opacity_;
  std::optional<float> square_;
};

}  // namespace pembraui_core::elements
