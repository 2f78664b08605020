#pragma once

// What one frame changed against the frame drawn before it, so that a frame which moves
// little (a cursor blink) redraws only the pixels that can differ.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "pembraui_core/scene/scene.hpp"

namespace pembraui::rendering {

namespace scene = pembraui_core::scene;

// Pixels [x0, x1) x [y0, y1) of a target.
struct PixelArea {
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::uint64_t size() const { return x1 > x0 && y1 > y0 ? std::uint64_t{x1 - x0} * (y1 - y0) : 0; }
  friend bool operator==(const PixelArea&, const PixelArea&) = default;
};

// The pixels both areas hold; empty when they do not meet.
PixelArea common_pixels(const PixelArea& a, const PixelArea& b);

// The pixels of `area` outside `hole`, in at most four areas that do not overlap: the rows
// above and below the hole across the area, then the columns left and right of the hole
// beside it. All of `area` when the hole misses it; none when the hole covers it.
std::vector<PixelArea> area_outside(const PixelArea& area, const PixelArea& hole);

// A region of the target in physical pixels, or the whole target.
struct FrameDamage {
  // Most separate areas a frame redraws one by one; more are joined.
  static constexpr std::size_t kMaxParts = 4;

  bool whole = true;
  // When not whole, the pixels [x0, x1) x [y0, y1); empty when nothing changed.
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  // Changes that lie apart (an echoed key, a clock in a header across the window): the
  // areas inside those bounds that need drawing, so that the pixels between them are
  // not drawn again. None: all of the bounds.
  std::array<PixelArea, kMaxParts> parts{};
  std::uint8_t part_count = 0;

  static FrameDamage everything() { return {}; }
  static FrameDamage nothing() { return {false, 0, 0, 0, 0}; }
  bool empty() const { return !whole && (x1 <= x0 || y1 <= y0); }
  // The areas to draw: the parts, or the bounds as one.
  std::vector<PixelArea> areas() const;
  friend bool operator==(const FrameDamage&, const FrameDamage&) = default;
};

// The drawn content of a frame (layers, clips and primitives, not the mouse regions),
// kept to compare the next frame with.
class DrawnFrame {
 public:
  // An image or icon as drawn. The image is held weakly, so that the frame keeps no
  // image alive; a new image never compares equal, even at a freed one's address.
  struct Picture {
    scene::RectF bounds;
    std::weak_ptr<const scene::ImageData> image;
    float opacity = 1;
    scene::CornerRadii corner_radius{};
    scene::ColorU color;
  };

  // Keeps `scene`, drawn on a `width` x `height` target, reusing the memory of the frame
  // kept before.
  void record(const scene::Scene& scene, std::uint32_t width, std::uint32_t height);
  // After a frame that may not have been drawn as recorded: the next damage is whole.
  void forget() { recorded_ = false; }

  // The pixels of a `width` x `height` target on which `scene` may differ from the
  // recorded frame. Whole when nothing is recorded or the target, the scale or the
  // rendering options differ; else the bounds of what each primitive list of each layer
  // gained or lost (a cell run counting as one primitive), and of all that a layer added,
  // taken out or given another clip draws, within its clip, grown to cover what their
  // drawing can reach (shadows, glyph ink, smoothing).
  FrameDamage damage_to(const scene::Scene& scene, std::uint32_t width, std::uint32_t height) const;

 private:
  struct KeptLayer {
    std::optional<scene::RectF> clip;
    std::vector<scene::Rect> rects;
    std::vector<Picture> images;
    std::vector<scene::Glyph> glyphs;
    std::vector<Picture> icons;
    std::vector<scene::CellRun> cell_runs;
  };
  static bool same_layer(const KeptLayer& kept, const scene::Layer& now);

  bool recorded_ = false;
  float scale_ = 1;
  std::array<std::uint8_t, 3> options_{};
  std::uint32_t width_ = 0, height_ = 0;
  std::size_t layer_count_ = 0;
  // The first layer_count_ are the recorded frame's; the rest keep their memory.
  std::vector<KeptLayer> layers_;
};

}  // namespace pembraui::rendering
