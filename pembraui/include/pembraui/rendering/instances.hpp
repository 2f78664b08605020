#pragma once

// The per-instance records of the three pipelines and the CPU-side steps that make
// them from a scene: rect instances with shadows and dash fitting, opacity
// quantisation, subpixel variants, the atlas shelf packer and layer scissors.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pembraui/rendering/damage.hpp"
#include "pembraui_core/scene/scene.hpp"

namespace pembraui::rendering {

namespace scene = pembraui_core::scene;

// Vertex slot 1 of the rect pipeline, physical pixels, straight RGBA in 0..1.
struct RectInstance {
  float bounds[4];  // origin x, origin y, width, height
  float background_start[2];
  float background_start_color[4];
  float background_end[2];
  float background_end_color[4];
  float border_width[4];  // top, right, bottom, left
  float border_start[2];
  float border_start_color[4];
  float border_end[2];
  float border_end_color[4];
  float corner_radius[4];       // top-left, top-right, bottom-left, bottom-right
  float drop_shadow_data[2];    // sigma (> 0 marks a shadow), spread
  float dashed_border_data[3];  // dash, gap along x, gap along y
};
static_assert(sizeof(RectInstance) == 164);

struct ImageInstance {
  float bounds[4];
  float color[4];  // images (0, 0, 0, opacity); icons the tint
  std::uint32_t is_icon;
  float corner_radius[4];
};
static_assert(sizeof(ImageInstance) == 52);

struct GlyphInstance {
  float bounds[4];
  float uv_bounds[4];  // u, v, width, height in the atlas
  float fade_start;
  float fade_end;
  float color[4];
  std::int32_t is_emoji;
};
static_assert(sizeof(GlyphInstance) == 60);

// The many small quads of a frame (cell backgrounds, glyphs) are drawn from vertices, six a
// quad, rather than as instances: a software rasteriser runs its whole vertex pipeline once
// per instance, which cost more than the pixels of a grid of cells.
struct PlainRectVertex {
  float position[2];  // physical pixels
  float color[4];
};
static_assert(sizeof(PlainRectVertex) == 24);

struct GlyphVertex {
  float position[2];  // physical pixels, y on a whole pixel
  float uv[2];
  float fade_alpha;  // unclamped: 1 before the fade starts, 0 where it ends
  float color[4];
  std::int32_t is_emoji;
};
static_assert(sizeof(GlyphVertex) == 40);

// A cell of a cell run as the cell shaders read it: `glyph_x` from a texel buffer of its own,
// the other four words as one texel of another. A software rasteriser reads every buffer a
// shader names for every pixel, whether or not the pixel's branch uses it, so runs whose glyph
// boxes lie on whole pixels do without `glyph_x`.
struct CellRecord {
  static constexpr std::uint32_t kGlyph = 1;
  static constexpr std::uint32_t kBackground = 2;
  static constexpr std::uint32_t kEmoji = 4;
  // The largest glyph box side and the atlas coordinates the packing holds.
  static constexpr std::int32_t kMaxGlyphSide = 255;
  // The flags in the low three bits, then the glyph's width (8 bits) and its atlas pixel
  // (x and y, 10 bits each).
  std::uint32_t glyph;
  float glyph_x;  // physical left edge of the glyph's box, subpixel shift included
  // The box's top physical row (16 bits, signed), its height (8 bits) and, for a box on whole
  // pixels, its distance from the cell's left edge (8 bits, see cell_glyph_offset).
  std::uint32_t glyph_row;
  std::uint32_t foreground;  // RGBA8, red in the low byte
  std::uint32_t background;  // RGBA8, red in the low byte
};
static_assert(sizeof(CellRecord) == 20);

// A part of a run drawn as one quad: its rows [row, row + rows) and columns
// [column, column + columns), row-major from record `first`.
struct CellRange {
  std::uint32_t row = 0;
  std::uint32_t rows = 0;
  std::uint32_t column = 0;
  std::uint32_t columns = 0;
  std::uint32_t first = 0;
};

// The glyph fields of a record for a box of `width` x `height` at (`x`, `row`) whose bitmap
// is at (`atlas_x`, `atlas_y`); false when the packing cannot hold them.
bool pack_cell_glyph(float x, std::int32_t row, std::int32_t width, std::int32_t height,
                     std::int32_t atlas_x, std::int32_t atlas_y, bool emoji, CellRecord& record);

// The left edge of column `column` of the run, in physical pixels, as the left edge of a
// quad of the run's cells from that column.
float cell_column_left(const scene::CellRun& run, float scale, std::uint32_t column);

// The distance in whole pixels from the left edge of a cell to that of its glyph box at `x`,
// for shaders that find the cell's edge as `part_left`, the edge of the quad the cell is
// drawn in, plus `column` cells of `cell_width` and add the distance to it: none unless each
// value is a whole number that a float holds exactly, so that the sum is `x` to the bit, and
// the distance fits a record's 8 bits.
std::optional<std::uint32_t> cell_glyph_offset(float part_left, float cell_width,
                                               std::uint32_t column, float x);

// A corner of a cell run's one quad, carrying the run's physical geometry.
struct CellVertex {
  float position[2];
  float origin[2];
  float cell_size[2];
  std::uint32_t first_record;
  std::uint32_t columns;
  std::uint32_t rows;
};
static_assert(sizeof(CellVertex) == 36);

// A colour as the shaders unpack it: red in the low byte.
std::uint32_t pack_color(scene::ColorU color);

// Appends the six corners of the quad covering a part of a run's cells.
void append_cell_range_vertices(const scene::CellRun& run, float scale, const CellRange& range,
                                std::vector<CellVertex>& out);

// Extends the quad of the last part, its six corners, over `range` of `run` when the part
// continues it downward (same columns and cell size, its first row right under the quad, its
// records right after the quad's) and every pixel finds the same cell in the taller quad,
// which holds when rows start on whole pixels; false, leaving the quad as it is, otherwise.
bool extend_cell_range_vertices(std::span<CellVertex> quad, const scene::CellRun& run, float scale,
                                const CellRange& range);

// Whether every pixel a glyph box [x, x + width) x [y, y + height) covers (those whose centre
// lies inside) also has its centre in the cell [cell_min, cell_max), so a shader that finds
// the cell from the pixel draws the whole glyph.
bool glyph_covers_only_cell(float x, float y, float width, float height, scene::Vector2F cell_min,
                            scene::Vector2F cell_max);

// The two triangles' corners in the order the quad index buffer draws them (0, 1, 2, 2, 3,
// 1 over the corners top-left, top-right, bottom-left, bottom-right).
inline constexpr std::uint32_t kQuadVertices = 6;

// Appends the six corners of a plain rect: its bounds and its one colour.
void append_plain_rect_vertices(const RectInstance& rect, std::vector<PlainRectVertex>& out);

struct PixelRect {
  std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// The edges of a part of a plain rect, physical pixels: it colours the pixels whose centres
// lie in [left, right) x [top, bottom).
struct QuadEdges {
  float left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const QuadEdges&, const QuadEdges&) = default;
};

// A plain rect's edges as its corners lie (origin plus size); none when the rect is empty, not
// finite or so far out that whole pixels are no longer exact floats.
std::optional<QuadEdges> plain_rect_edges(const RectInstance& rect);

// The pixels whose centres lie inside `edges` by more than the rasteriser's rounding of the
// corners: every draw of such a quad colours them, whatever its fill rule decides on the edges.
PixelRect pixels_centred_inside(const QuadEdges& edges);

// Cuts the pixels of `covered` out of the parts, each cut part becoming up to four whose new
// edges lie on whole pixels, so that the parts still colour every other pixel they coloured,
// once. Stops cutting before the parts would pass `most`; whether any part was cut.
bool cut_out_pixels(std::vector<QuadEdges>& parts, const PixelRect& covered, std::size_t most);

// Appends the six corners of a part of a plain rect in its one colour.
void append_plain_quad_vertices(const QuadEdges& edges, const float (&color)[4],
                                std::vector<PlainRectVertex>& out);

// Appends the six corners of a glyph: the position snapped down to a whole pixel row, the
// atlas coordinates and the fade's coverage at each corner.
void append_glyph_vertices(const GlyphInstance& glyph, std::vector<GlyphVertex>& out);

struct InstanceRange {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  friend bool operator==(const InstanceRange&, const InstanceRange&) = default;
};

// Whether a primitive whose corners lie within [min_x, max_x] x [min_y, max_y] (physical
// pixels) can colour a pixel of the area: a pixel is coloured only where its centre lies
// inside a triangle, so a box that misses the area's pixel centres by any margin cannot.
inline bool box_meets_area(float min_x, float min_y, float max_x, float max_y,
                           const PixelArea& area) {
  return max_x > static_cast<float>(area.x0) && min_x < static_cast<float>(area.x1) &&
         max_y > static_cast<float>(area.y0) && min_y < static_cast<float>(area.y1);
}

// The smallest part of `range` that holds every item `meets` accepts; none when it accepts
// none. Drawing that part colours the pixels of an area (its scissor) exactly as drawing
// all of `range`: what is left out reaches none of them, and the order of the rest stays.
template <typename Meets>
std::optional<InstanceRange> part_meeting(InstanceRange range, std::uint32_t step, Meets meets) {
  std::uint32_t first = range.first;
  const std::uint32_t end = range.first + range.count / step * step;
  while (first < end && !meets(first)) first += step;
  if (first >= end) return std::nullopt;
  std::uint32_t last = end - step;
  while (last > first && !meets(last)) last -= step;
  // Vertices after the last whole triangle draw nothing either way.
  const std::uint32_t stop = last + step == end ? range.first + range.count : last + step;
  return InstanceRange{first, stop - first};
}

// The part of a range of triangle-list vertices (anything with a `position` in physical
// pixels) that can colour the area: from the first triangle whose corners' bounds meet it
// to the last. A range that runs past the vertices is kept whole.
template <typename Vertex>
std::optional<InstanceRange> triangles_meeting(std::span<const Vertex> vertices,
                                               InstanceRange range, const PixelArea& area) {
  if (std::size_t{range.first} + range.count > vertices.size()) return range;
  return part_meeting(range, 3, [&](std::uint32_t i) {
    const float* a = vertices[i].position;
    const float* b = vertices[i + 1].position;
    const float* c = vertices[i + 2].position;
    return box_meets_area(std::min({a[0], b[0], c[0]}), std::min({a[1], b[1], c[1]}),
                          std::max({a[0], b[0], c[0]}), std::max({a[1], b[1], c[1]}), area);
  });
}

// The same for instanced quads, each covering its `bounds` (origin and size).
template <typename Instance>
std::optional<InstanceRange> quads_meeting(std::span<const Instance> instances, InstanceRange range,
                                           const PixelArea& area) {
  if (std::size_t{range.first} + range.count > instances.size()) return range;
  return part_meeting(range, 1, [&](std::uint32_t i) {
    const float* b = instances[i].bounds;
    return box_meets_area(std::min(b[0], b[0] + b[2]), std::min(b[1], b[1] + b[3]),
                          std::max(b[0], b[0] + b[2]), std::max(b[1], b[1] + b[3]), area);
  });
}

// Appends the instances of a layer's rects, or of a part of them (those between its cell
// runs), each shadow before its rect.
std::optional<InstanceRange> build_rect_instances(std::span<const scene::Rect> rects, float scale,
                                                  std::vector<RectInstance>& out);

// Whether the instance is one solid colour with no border, corner radius or shadow, so
// that its colour needs no per-pixel work.
bool is_plain_rect(const RectInstance& rect);

// Whether the rect shader colours each pixel of the instance in one of two colours it could be
// drawn in as plain quads: an opaque background of one colour, an opaque border of one colour
// with no dashes, square corners and no shadow, with its edges and border widths on whole
// pixels and no border wider than half the rect. Every pixel centre then lies half a pixel or
// more from the inner edges of the borders, where the shader's antialiasing gives the border
// a weight of exactly 0 or 1.
bool is_square_bordered_rect(const RectInstance& rect);

// Appends the plain quads of such a rect: each bordered side in the border colour (the top and
// bottom ones across the corners) and the inside in the background colour.
void append_square_bordered_rect_vertices(const RectInstance& rect,
                                          std::vector<PlainRectVertex>& out);

// Consecutive instances drawn by the same pipeline, in instance order.
struct RectRun {
  InstanceRange range;
  bool plain = false;
  friend bool operator==(const RectRun&, const RectRun&) = default;
};

// The range cut where plain and other instances alternate; drawing the runs in order
// layers the rects exactly as one draw of the whole range would. With `bordered_as_plain`,
// square bordered rects count as plain.
std::vector<RectRun> split_rect_runs(std::span<const RectInstance> instances, InstanceRange range,
                                     bool bordered_as_plain = false);

// The gap that fits whole dashes along a side of `length`; 0 (solid) when even two
// dashes and a gap do not fit.
float fit_dash_gap(float length, float dash, float gap);

// Opacity quantised to 8 bits by truncation, as a 0..1 float.
float quantize_opacity(float opacity);

// The horizontal third of a pixel a glyph at physical x is rasterised for.
std::uint8_t subpixel_variant(float x);

// The pixel radius of a corner for a quad of the given physical size.
float resolve_radius(const std::optional<scene::CornerRadius>& radius, float width, float height,
                     float scale);

// The smallest rectangle of a `width` x `height` RGBA raster, rows `row_bytes` apart, outside
// of which every texel is clear (all four bytes zero); an empty rectangle when all are.
PixelRect inked_area(std::span<const std::uint8_t> pixels, std::uint32_t width,
                     std::uint32_t height, std::size_t row_bytes);

// Row-by-row packing into one square atlas; glyphs and rows keep a pixel apart.
class AtlasShelf {
 public:
  enum class Outcome : std::uint8_t { Placed, Full, TooLarge };
  explicit AtlasShelf(std::int32_t size) : width_(size), height_(size) {}
  Outcome allocate(std::int32_t w, std::int32_t h, PixelRect& placed);

 private:
  std::int32_t width_, height_;
  std::int32_t cursor_x_ = 0, row_top_ = 0, row_height_ = 0;
};

struct Scissor {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Scissor&, const Scissor&) = default;
};

// The scissor of a layer on a target of `width` x `height`; none when the layer is
// not drawn at all (its clip misses the target or rounds to nothing).
std::optional<Scissor> layer_scissor(const std::optional<scene::RectF>& clip, float scale,
                                     std::uint32_t width, std::uint32_t height);

// The pixels a quad (its corners as triangle-list vertices, anything with a `position` in
// physical pixels) covers whole, within `scissor`: every one of them is shaded by a draw of
// the quad, whatever the fill rule decides at its edges. Empty for vertices that are not one
// quad.
template <typename Vertex>
PixelArea pixels_covered_by_quad(std::span<const Vertex> quad, const Scissor& scissor) {
  if (quad.size() != kQuadVertices) return {};
  float x0 = quad.front().position[0], y0 = quad.front().position[1];
  float x1 = x0, y1 = y0;
  for (const Vertex& v : quad) {
    x0 = std::min(x0, v.position[0]);
    y0 = std::min(y0, v.position[1]);
    x1 = std::max(x1, v.position[0]);
    y1 = std::max(y1, v.position[1]);
  }
  // Pixels wholly inside the bounds, within the scissor (which lies on the target).
  const auto inward = [](float v, bool up, std::uint32_t low, std::uint32_t high) {
    const float rounded = up ? std::ceil(v) : std::floor(v);
    if (!(rounded > static_cast<float>(low))) return low;
    if (!(rounded < static_cast<float>(high))) return high;
    return static_cast<std::uint32_t>(rounded);
  };
  const std::uint32_t right = scissor.x + scissor.width;
  const std::uint32_t bottom = scissor.y + scissor.height;
  const PixelArea covered{inward(x0, true, scissor.x, right), inward(y0, true, scissor.y, bottom),
                          inward(x1, false, scissor.x, right),
                          inward(y1, false, scissor.y, bottom)};
  return covered.size() == 0 ? PixelArea{} : covered;
}

}  // namespace pembraui::rendering
