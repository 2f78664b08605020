#pragma once

// The display list of one window for one frame: ordinary and overlay layers, each
// with a clip, per-kind primitive lists and an index of the regions that take the
// mouse. Elements append to the active layer while they paint; the renderer walks
// `layers()` in order; mouse dispatch asks `covered_at` against the last scene.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "pembraui_core/core/input.hpp"

namespace pembraui_core::scene {

using core::Vector2F;

// A rectangle stored as its min and max corners (unlike `core::RectF`, which holds
// origin and size): clip and hit tests work on corners.
struct RectF {
  Vector2F min;
  Vector2F max;
  static RectF from_origin_size(Vector2F origin, Vector2F size) {
    return {origin, {origin.x + size.x, origin.y + size.y}};
  }
  Vector2F size() const { return {max.x - min.x, max.y - min.y}; }
  friend bool operator==(const RectF&, const RectF&) = default;
};

// True when the rectangles share interior: touching edges do not overlap.
bool overlaps(const RectF& a, const RectF& b);

struct ColorU {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const ColorU&, const ColorU&) = default;
};

using FontId = std::uint64_t;

enum class LayerList : std::uint8_t { Ordinary = 0, Overlay = 1 };
struct ZIndex {
  LayerList list = LayerList::Ordinary;
  std::uint64_t index = 0;
  friend bool operator==(const ZIndex&, const ZIndex&) = default;
};

struct CornerRadius {
  enum class Kind : std::uint32_t { Pixels = 0, Percent = 1 };
  Kind kind = Kind::Pixels;
  float value = 0;
  // The radius in pixels for a quad of the given size.
  float resolve(Vector2F quad_size) const;
  friend bool operator==(const CornerRadius&, const CornerRadius&) = default;
};
// Top-left, top-right, bottom-left, bottom-right.
using CornerRadii = std::array<std::optional<CornerRadius>, 4>;
// All four corners rounded by the same number of pixels.
CornerRadii uniform_corner_radii(float pixels);

struct Fill {
  enum class Kind : std::uint8_t { None = 0, Solid = 1, LinearGradient = 2 };
  Kind kind = Kind::None;
  ColorU start_color;
  ColorU end_color;
  Vector2F start;
  Vector2F end;
  static Fill solid(ColorU color) { return {Kind::Solid, color, {}, {}, {}}; }
  static Fill gradient(ColorU from, ColorU to, Vector2F start, Vector2F end) {
    return {Kind::LinearGradient, from, to, start, end};
  }
  friend bool operator==(const Fill&, const Fill&) = default;
};

struct DropShadow {
  Vector2F offset;
  ColorU color;
  float sigma = 0;
  float spread = 0;
  // Where the blurred quad is drawn for a rect with these bounds.
  RectF shadow_bounds(const RectF& rect) const;
  friend bool operator==(const DropShadow&, const DropShadow&) = default;
};

struct BorderDash {
  enum class Spacing : std::uint8_t { FitSides = 0, Exact = 1 };
  float dash_length = 0;
  float gap_length = 0;
  Spacing spacing = Spacing::FitSides;
  friend bool operator==(const BorderDash&, const BorderDash&) = default;
};

// Top, left, bottom, right.
using BorderSides = std::array<bool, 4>;
inline constexpr BorderSides kAllSides{true, true, true, true};

struct Border {
  Fill fill;
  float width = 0;
  std::optional<BorderDash> dash;
  BorderSides sides{};
  // The width a side draws with: zero for a side whose flag is clear.
  float side_width(std::size_t side) const { return sides[side] ? width : 0.0f; }
  friend bool operator==(const Border&, const Border&) = default;
};

// A decoded image as the renderer uploads it: straight-alpha RGBA8, row-major.
struct ImageData {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};
using ImageHandle = std::shared_ptr<const ImageData>;

struct Rect {
  std::optional<DropShadow> drop_shadow;
  CornerRadii corner_radius{};
  Fill background;
  RectF bounds;
  Border border;
  // A present radius replaces the rect's for that corner; an absent one keeps it.
  void merge_corner_radii(const CornerRadii& radii);
};

struct Image {
  CornerRadii corner_radius{};
  RectF bounds;
  ImageHandle image;
  float opacity = 1;
};

struct Icon {
  RectF bounds;
  ImageHandle image;
  float opacity = 1;
  ColorU color;
};

struct GlyphKey {
  std::uint32_t glyph_id = 0;
  FontId font_id = 0;
  float font_size = 0;
  friend bool operator==(const GlyphKey&, const GlyphKey&) = default;
};

// Window x coordinates between which a glyph fades from opaque (start) to clear (end).
struct Horizontal {
  float start = 0;
  float end = 0;
};

struct Glyph {
  GlyphKey glyph_key;
  Vector2F position;
  std::optional<Horizontal> fade;
  ColorU color;
};

// One cell of a cell run. Flags say what it holds; a cell with neither draws nothing.
struct Cell {
  static constexpr std::uint8_t kBackground = 1;
  static constexpr std::uint8_t kGlyph = 2;
  std::uint32_t glyph_id = 0;
  FontId font_id = 0;
  ColorU background;
  ColorU foreground;
  std::uint8_t flags = 0;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// A rectangle of monospace cells sharing cell size, baseline and font size (a terminal's
// row). It draws as its cells' backgrounds and glyph rects would, in one quad: the
// backgrounds where the layer's rects stood when the run was pushed (under the rects pushed
// after it), the glyphs with the layer's glyphs.
struct CellRun {
  Vector2F origin;
  Vector2F cell_size;
  // From the top of a row to the glyphs' baseline.
  float baseline = 0;
  float font_size = 0;
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;
  // Row-major, columns x rows.
  std::vector<Cell> cells;
  // How many of the layer's rects were pushed before the run.
  std::size_t rect_index = 0;
  Cell& at(std::uint32_t column, std::uint32_t row) { return cells[row * columns + column]; }
  const Cell& at(std::uint32_t column, std::uint32_t row) const {
    return cells[row * columns + column];
  }
  // Where a cell lies, and the glyph its glyph is, as a rect and a glyph of their own would be.
  RectF cell_bounds(std::uint32_t column, std::uint32_t row) const;
  Glyph glyph(std::uint32_t column, std::uint32_t row) const;
};

// The mouse-opaque rectangles of one layer (an R-tree).
class HitRegions {
 public:
  HitRegions();
  ~HitRegions();
  HitRegions(HitRegions&&) noexcept;
  HitRegions& operator=(HitRegions&&) noexcept;
  HitRegions(const HitRegions& other);
  HitRegions& operator=(const HitRegions& other);

  void insert(const RectF& rect);
  // Edges count as inside.
  bool contains(Vector2F point) const;
  std::size_t size() const;
  std::vector<RectF> all() const;

 private:
  struct Tree;
  std::unique_ptr<Tree> tree_;
};

struct Layer {
  std::optional<RectF> clip_bounds;
  HitRegions hit_regions;
  std::vector<Rect> rects;
  std::vector<Image> images;
  std::vector<Glyph> glyphs;
  std::vector<Icon> icons;
  std::vector<CellRun> cell_runs;
  // When set the layer's regions never cover what lies below it.
  bool click_through = false;
};

struct ClipBounds {
  enum class Kind : std::uint32_t { Inherit = 0, Exactly = 1, WithinParent = 2, Unclipped = 3 };
  Kind kind = Kind::Inherit;
  RectF rect;
  static ClipBounds inherit() { return {Kind::Inherit, {}}; }
  static ClipBounds exactly(RectF r) { return {Kind::Exactly, r}; }
  static ClipBounds within_parent(RectF r) { return {Kind::WithinParent, r}; }
  static ClipBounds unclipped() { return {Kind::Unclipped, {}}; }
};

inline constexpr std::array<std::uint8_t, 3> kDefaultRenderingOptions{1, 2, 6};

class Scene {
 public:
  // `rendering_options` are three bytes the renderer interprets; the second is the
  // glyph mode.
  explicit Scene(float scale_factor = 1.0f,
                 std::array<std::uint8_t, 3> rendering_options = kDefaultRenderingOptions);

  // Physical pixels per logical pixel (the window's scale times the UI zoom).
  float scale_factor = 1.0f;

  const std::array<std::uint8_t, 3>& rendering_options() const { return rendering_options_; }

  Layer& push_layer(ClipBounds clip);
  Layer& push_overlay_layer(ClipBounds clip);
  void pop_layer();

  Rect& push_rect(RectF bounds);
  Rect& push_hit_tested_rect(RectF bounds);
  Image& push_image(RectF bounds, ImageHandle image, float opacity, const CornerRadii& radii);
  Icon& push_icon(RectF bounds, ImageHandle image, float opacity, ColorU color);
  Glyph& push_glyph(Vector2F position, std::uint32_t glyph_id, FontId font_id, float font_size,
                    ColorU color);
  // A run of `columns` x `rows` empty cells whose first cell's top-left corner is `origin`.
  CellRun& push_cell_run(Vector2F origin, Vector2F cell_size, float baseline, float font_size,
                         std::uint32_t columns, std::uint32_t rows);

  ZIndex current_z_index() const { return stack_.back(); }
  Layer& active_layer();
  const Layer& layer(ZIndex z) const;
  std::size_t active_depth() const { return stack_.size(); }

  const std::vector<Layer>& ordinary_layers() const { return layers_; }
  const std::vector<Layer>& overlay_layers() const { return overlay_layers_; }
  // Drawing order: every ordinary layer, then every overlay layer.
  std::vector<const Layer*> layers() const;

  // True when a layer drawn after `z`, not click-through, has a region containing
  // `point` (edges included).
  bool covered_at(ZIndex z, Vector2F point) const;

 private:
  Layer& append_layer(LayerList list, ClipBounds clip);
  void record_region(const RectF& bounds);

  std::vector<ZIndex> stack_;
  std::vector<Layer> layers_;
  std::vector<Layer> overlay_layers_;
  std::array<std::uint8_t, 3> rendering_options_;
};

}  // namespace pembraui_core::scene
