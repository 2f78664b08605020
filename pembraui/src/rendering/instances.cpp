/*
 * Converts scene primitives into the numbers the GPU reads: rect instances, triangle vertices and
 * packed cell records, in physical pixels once the scale is applied. Rects become instances first,
 * and are then split into runs by whether flat-coloured quads can draw them; such quads can also
 * have covered pixels cut out. Several shortcuts hold only where float arithmetic is exact, which
 * is why helpers test for whole numbers and compare with ==. The append functions add to the
 * caller's vector and keep what it already holds. Atlas placement and layer scissors are worked
 * out here as well.
 */
#include "pembraui/rendering/instances.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>

namespace pembraui::rendering {

namespace {

// Colours and quantized opacity share this factor, so the same step out of 255 gives the same
// float in both.
constexpr float kInv255 = 1.0f / 255.0f;

void set_color(float out[4], scene::ColorU c) {
  out[0] = c.r * kInv255;
  out[1] = c.g * kInv255;
  out[2] = c.b * kInv255;
  out[3] = c.a * kInv255;
}

void set2(float out[2], float x, float y) {
  out[0] = x;
  out[1] = y;
}

// Colours and points of a fill; none and solid fills use (0, 0) to (1, 0).
void set_fill(const scene::Fill& fill, float start[2], float start_color[4], float end[2],
              float end_color[4]) {
  switch (fill.kind) {
    case scene::Fill::Kind::None:
      set_color(start_color, {});
      set_color(end_color, {});
      // A unit axis keeps the gradient's length from being zero even though there is nothing to
      // blend.
      set2(start, 0, 0);
      set2(end, 1, 0);
      break;
    case scene::Fill::Kind::Solid:
      set_color(start_color, fill.start_color);
      set_color(end_color, fill.start_color);
      set2(start, 0, 0);
      set2(end, 1, 0);
      break;
    case scene::Fill::Kind::LinearGradient:
      set_color(start_color, fill.start_color);
      set_color(end_color, fill.end_color);
      set2(start, fill.start.x, fill.start.y);
      set2(end, fill.end.x, fill.end.y);
      break;
  }
}

// width and height must already be physical, because percentage radii are taken from them without
// scaling.
void set_radii(float out[4], const scene::CornerRadii& radii, float width, float height,
               float scale) {
  for (std::size_t i = 0; i < 4; ++i) out[i] = resolve_radius(radii[i], width, height, scale);
}

bool all_zero(const float (&v)[4]) {
  return v[0] == 0 && v[1] == 0 && v[2] == 0 && v[3] == 0;
}

// The comparison is exact, so colours one step apart count as different.
bool same(const float (&a)[4], const float (&b)[4]) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
}

// Converting a float outside the target range is undefined, so both ends are handled first, and
// the negated test sends NaN to 0. The limit is the largest float below 2^32.
std::uint32_t saturate_u32(float value) {
  if (!(value > 0)) return 0;
  if (value > 4294967040.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

}  // namespace

// Returns physical pixels. A percentage refers to the shorter side, so 50 on an 80 by 40 rect
// gives 20; other radii are logical and get scaled.
float resolve_radius(const std::optional<scene::CornerRadius>& radius, float width, float height,
                     float scale) {
  if (!radius) return 0;
  if (radius->kind == scene::CornerRadius::Kind::Percent) {
    float side = std::fmin(width, height);  // fmin takes the other side when one is NaN
    return radius->value / 100.0f * side;
  }
  return radius->value * scale;
}

// Adjusts the gap so that a side begins and ends with a whole dash. For length 100, dash 10 and
// gap 5, n is 6: six dashes need a gap of 8, seven need 5, and 5 is nearer the request. Returns 0
// when two dashes and a gap do not fit.
float fit_dash_gap(float length, float dash, float gap) {
  if (2 * dash + gap > length) return 0;
  const float n = std::floor(length / (dash + gap));
  // With n = 1 this divides by zero and becomes infinite, so the comparison below settles on
  // gap_b: length 28, dash 10 and gap 5 give 8.
  const float gap_a = (length - n * dash) / (n - 1);
  const float gap_b = (length - (n + 1) * dash) / n;
  // Length 30 with dash 10 and gap 5 has n = 2; three dashes would leave no gap at all, so two
  // dashes 10 apart are used.
  if (gap_b <= 0 || std::fabs(gap_b - gap) > std::fabs(gap_a - gap)) return gap_a;
  return gap_b;
}

// Rounds down to a step of 1/255: 0.5 scales to 127.5 and becomes 127 / 255. Values out of range
// are clamped, and NaN becomes 0.
float quantize_opacity(float opacity) {
  const float scaled = std::clamp(opacity * 255.0f, 0.0f, 255.0f);
  return std::trunc(std::isnan(scaled) ? 0.0f : scaled) * kInv255;
}

// Picks the nearest third of a pixel: 10.4 gives 1.2 and variant 1. Close to the next pixel it
// wraps, so 10.9 rounds to 3 and gives variant 0. Negative fractions clamp to 0.
std::uint8_t subpixel_variant(float x) {
  const float fraction = x - std::trunc(x);
  const float rounded = std::round(fraction * 3);
  const auto clamped =
      static_cast<std::uint8_t>(std::clamp(std::isnan(rounded) ? 0.0f : rounded, 0.0f, 255.0f));
  return static_cast<std::uint8_t>(clamped % 3);
}

// Appends in scene order and returns where the instances landed, or nullopt for no rects. A rect
// with a drop shadow takes two entries, so the count can exceed the number of rects.
std::optional<InstanceRange> build_rect_instances(std::span<const scene::Rect> rects, float s,
                                                  std::vector<RectInstance>& out) {
  if (rects.empty()) return std::nullopt;
  const auto first = static_cast<std::uint32_t>(out.size());
  for (const scene::Rect& rect : rects) {
    const float ox = rect.bounds.min.x * s;
    const float oy = rect.bounds.min.y * s;
    const float w = rect.bounds.max.x * s - ox;
    const float h = rect.bounds.max.y * s - oy;
    // The shadow goes in ahead of its rect so that, drawn in order, the rect covers it.
    if (rect.drop_shadow) {
      const auto& shadow = *rect.drop_shadow;
      const float spread = shadow.spread * s;
      RectInstance inst{};
      inst.bounds[0] = ox + shadow.offset.x * s - spread;
      inst.bounds[1] = oy + shadow.offset.y * s - spread;
      inst.bounds[2] = w + 2 * spread;
      inst.bounds[3] = h + 2 * spread;
      // Percentage radii resolve against the spread-out size: 50 percent on a 40 by 40 rect with a
      // spread of 5 gives 25, not 20.
      set_radii(inst.corner_radius, rect.corner_radius, inst.bounds[2], inst.bounds[3], s);
      set_color(inst.background_start_color, shadow.color);
      set_color(inst.background_end_color, shadow.color);
      set2(inst.background_start, 0, 0);
      set2(inst.background_end, 1, 0);
      set2(inst.border_start, 0, 0);
      set2(inst.border_end, 1, 0);
      // A sigma above 0 is what makes the plain and bordered tests below reject an instance as a
      // shadow. The spread is already part of the bounds.
      set2(inst.drop_shadow_data, shadow.sigma * s, spread);
      out.push_back(inst);
    }
    RectInstance inst{};
    inst.bounds[0] = ox;
    inst.bounds[1] = oy;
    inst.bounds[2] = w;
    inst.bounds[3] = h;
    set_radii(inst.corner_radius, rect.corner_radius, w, h, s);
    set_fill(rect.background, inst.background_start, inst.background_start_color,
             inst.background_end, inst.background_end_color);
    set_fill(rect.border.fill, inst.border_start, inst.border_start_color, inst.border_end,
             inst.border_end_color);
    // Scene sides are top, left, bottom, right; the instance holds top, right, bottom, left.
    const float bw = rect.border.width * s;
    inst.border_width[0] = rect.border.sides[0] ? bw : 0;
    inst.border_width[1] = rect.border.sides[3] ? bw : 0;
    inst.border_width[2] = rect.border.sides[2] ? bw : 0;
    inst.border_width[3] = rect.border.sides[1] ? bw : 0;
    if (const auto& dash = rect.border.dash) {
      const float d = dash->dash_length * s;
      const float g = dash->gap_length * s;
      inst.dashed_border_data[0] = d;
      if (dash->spacing == scene::BorderDash::Spacing::Exact) {
        inst.dashed_border_data[1] = g;
        inst.dashed_border_data[2] = g;
      } else {
        // The gap is fitted per direction because horizontal and vertical sides differ in length:
        // slot 1 follows the width, slot 2 the height.
        inst.dashed_border_data[1] = fit_dash_gap(w, d, g);
        inst.dashed_border_data[2] = fit_dash_gap(h, d, g);
      }
    }
    out.push_back(inst);
  }
  return InstanceRange{first, static_cast<std::uint32_t>(out.size()) - first};
}

// Holds when one flat-coloured quad can show the instance. Border colours are irrelevant at zero
// width. A shadow with sigma 0 and square corners passes too, as its bounds already include offset
// and spread.
bool is_plain_rect(const RectInstance& r) {
  return r.drop_shadow_data[0] <= 0 && all_zero(r.border_width) && all_zero(r.corner_radius) &&
         same(r.background_start_color, r.background_end_color);
}

// Groups neighbours of the same kind without reordering, since later instances paint over earlier
// ones. Plain, plain, rounded, plain from index 0 gives (first, count) ranges of (0, 2), (2, 1)
// and (3, 1). Indexes past the end of the span are ignored.
std::vector<RectRun> split_rect_runs(std::span<const RectInstance> instances, InstanceRange range,
                                     bool bordered_as_plain) {
  std::vector<RectRun> runs;
  for (std::uint32_t i = range.first; i < range.first + range.count && i < instances.size(); ++i) {
    const bool plain =
        is_plain_rect(instances[i]) || (bordered_as_plain && is_square_bordered_rect(instances[i]));
    if (runs.empty() || runs.back().plain != plain) {
      runs.push_back({{i, 0}, plain});
    }
    ++runs.back().range.count;
  }
  return runs;
}

namespace {

// Two triangles over the unit square. They wind in opposite directions, so culling either facing
// would drop half of each quad.
constexpr float kQuadCorners[kQuadVertices][2] = {{0, 0}, {1, 0}, {0, 1}, {0, 1}, {1, 1}, {1, 0}};

}  // namespace

// Reads just the bounds and the start colour, so the instance should have passed is_plain_rect.
void append_plain_rect_vertices(const RectInstance& rect, std::vector<PlainRectVertex>& out) {
  for (const auto& corner : kQuadCorners) {
    PlainRectVertex v{};
    v.position[0] = corner[0] * rect.bounds[2] + rect.bounds[0];
    v.position[1] = corner[1] * rect.bounds[3] + rect.bounds[1];
    std::copy(std::begin(rect.background_start_color), std::end(rect.background_start_color),
              v.color);
    out.push_back(v);
  }
}

namespace {

// Edges this far out are drawn as they are: a whole pixel there is still an exact float and the
// rasteriser's rounding of a corner stays far below the margin below.
constexpr float kFarthestCutEdge = 65536;
// More than the rasteriser's rounding of a corner anywhere within that reach: its snapping to
// a fraction of a pixel and the float steps of the position's way to clip space and back.
constexpr double kEdgeMargin = 1.0 / 16;

}  // namespace

// Gives nullopt for a rect that is empty, contains NaN or reaches beyond kFarthestCutEdge. The
// condition is negated as a whole because comparisons with NaN are false.
std::optional<QuadEdges> plain_rect_edges(const RectInstance& rect) {
  // The same sums the corners are made with.
  const QuadEdges edges{rect.bounds[0], rect.bounds[1], rect.bounds[2] + rect.bounds[0],
                        rect.bounds[3] + rect.bounds[1]};
  const auto near = [](float v) { return std::fabs(v) <= kFarthestCutEdge; };
  if (!(edges.right > edges.left && edges.bottom > edges.top && near(edges.left) &&
        near(edges.top) && near(edges.right) && near(edges.bottom))) {
    return std::nullopt;
  }
  return edges;
}

// Returns the half-open range of pixels whose centres are inside by at least kEdgeMargin. Edges 10
// and 20 give ceil(9.5625) = 10 and floor(19.4375) + 1 = 20. A left edge at 10.5 gives
// ceil(10.0625) = 11, dropping pixel 10, whose centre lies on the edge.
PixelRect pixels_centred_inside(const QuadEdges& edges) {
  // Pixel i has its centre at i + 0.5.
  const auto first = [](float edge) {
    // Clamping before the cast keeps the conversion within int32 range however large the edge is.
    return static_cast<std::int32_t>(std::clamp(std::ceil(double{edge} + kEdgeMargin - 0.5),
                                                -double{kFarthestCutEdge},
                                                double{kFarthestCutEdge}));
  };
  const auto end = [](float edge) {
    return static_cast<std::int32_t>(std::clamp(std::floor(double{edge} - kEdgeMargin - 0.5) + 1,
                                                -double{kFarthestCutEdge},
                                                double{kFarthestCutEdge}));
  };
  const PixelRect inside{first(edges.left), first(edges.top), end(edges.right), end(edges.bottom)};
  if (inside.x1 <= inside.x0 || inside.y1 <= inside.y0) return {};
  return inside;
}

// Removes the covered pixels from the parts they overlap and reports whether anything was cut. A
// split that would take the list past `most` ends the work; cuts already made stay, so the parts
// still hold all that is not covered.
bool cut_out_pixels(std::vector<QuadEdges>& parts, const PixelRect& covered, std::size_t most) {
  if (covered.x1 <= covered.x0 || covered.y1 <= covered.y0) return false;
  const auto x0 = static_cast<float>(covered.x0), y0 = static_cast<float>(covered.y0);
  const auto x1 = static_cast<float>(covered.x1), y1 = static_cast<float>(covered.y1);
  bool cut = false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const QuadEdges part = parts[i];
    if (!(x0 < part.right && x1 > part.left && y0 < part.bottom && y1 > part.top)) continue;
    // The bands above and below the covered pixels, then the pieces left and right of them.
    std::array<QuadEdges, 4> rest;
    std::size_t n = 0;
    // A part from (0, 0) to (100, 100) cut by (20, 30) to (60, 70) leaves full-width bands at y 0
    // to 30 and 70 to 100, and between them x 0 to 20 and 60 to 100. The pieces do not overlap, so
    // a translucent colour is not blended twice.
    if (y0 > part.top) rest[n++] = {part.left, part.top, part.right, y0};
    if (y1 < part.bottom) rest[n++] = {part.left, y1, part.right, part.bottom};
    const float top = std::max(part.top, y0);
    const float bottom = std::min(part.bottom, y1);
    if (x0 > part.left) rest[n++] = {part.left, top, x0, bottom};
    if (x1 < part.right) rest[n++] = {x1, top, part.right, bottom};
    if (parts.size() - 1 + n > most) return cut;
    cut = true;
    if (n == 0) {
      // The next part slides into slot i, so i steps back to visit it. At i = 0 the unsigned index
      // wraps, and the loop's increment brings it back to 0.
      parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(i--));
      continue;
    }
    // The pieces miss the covered pixels, so the rest of the loop passes over them.
    parts[i] = rest[0];
    parts.insert(parts.end(), rest.begin() + 1, rest.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return cut;
}

// Takes the edges as given instead of adding a size to an origin, so quads that share an edge get
// identical coordinates and no seam opens between them.
void append_plain_quad_vertices(const QuadEdges& edges, const float (&color)[4],
                                std::vector<PlainRectVertex>& out) {
  for (const auto& corner : kQuadCorners) {
    PlainRectVertex v{};
    v.position[0] = corner[0] != 0 ? edges.right : edges.left;
    v.position[1] = corner[1] != 0 ? edges.bottom : edges.top;
    std::copy(std::begin(color), std::end(color), v.color);
    out.push_back(v);
  }
}

// Tells whether opaque flat quads can stand in for the instance. Whole edges and widths mean that
// no pixel is partly border and partly interior. The border colour must be opaque even at zero
// width; split_rect_runs picks up borderless rects through is_plain_rect first.
bool is_square_bordered_rect(const RectInstance& r) {
  const auto whole = [](float v) { return std::floor(v) == v; };
  const auto edges = plain_rect_edges(r);
  if (!edges || !whole(edges->left) || !whole(edges->top) || !whole(edges->right) ||
      !whole(edges->bottom) || !(r.drop_shadow_data[0] <= 0) || r.dashed_border_data[0] > 0 ||
      !all_zero(r.corner_radius) || !same(r.background_start_color, r.background_end_color) ||
      r.background_start_color[3] != 1.0f || !same(r.border_start_color, r.border_end_color) ||
      r.border_start_color[3] != 1.0f) {
    return false;
  }
  // Each quadrant measures the inner edges with its own sides' widths; a border no wider than
  // half the rect keeps every pixel of a quadrant on the side of those edges that the rect as a
  // whole puts it on.
  const float half_width = (edges->right - edges->left) / 2;
  const float half_height = (edges->bottom - edges->top) / 2;
  const auto fits = [&](float width, float half) {
    // A rect 7 pixels wide has a half of 3.5, so side borders of up to 3 pass. Opposite borders
    // can meet but not cross.
    return width >= 0 && whole(width) && width <= half;
  };
  return fits(r.border_width[0], half_height) && fits(r.border_width[1], half_width) &&
         fits(r.border_width[2], half_height) && fits(r.border_width[3], half_width);
}

// Expects is_square_bordered_rect to hold. Top and bottom borders run the full width and the side
// borders fit between them, so no quads overlap. A 100 by 50 rect at the origin with a 2 pixel
// border has its interior from (2, 2) to (98, 48).
void append_square_bordered_rect_vertices(const RectInstance& rect,
                                          std::vector<PlainRectVertex>& out) {
  const auto edges = plain_rect_edges(rect);
  if (!edges) return;
  const auto [left, top, right, bottom] = *edges;
  const float inner_top = top + rect.border_width[0];
  const float inner_right = right - rect.border_width[1];
  const float inner_bottom = bottom - rect.border_width[2];
  const float inner_left = left + rect.border_width[3];
  const auto quad = [&](float l, float t, float r, float b, const float(&color)[4]) {
    // Sides without a border, and an interior squeezed to nothing, produce no vertices.
    if (r > l && b > t) append_plain_quad_vertices({l, t, r, b}, color, out);
  };
  const auto& border = rect.border_start_color;
  quad(left, top, right, inner_top, border);
  quad(left, inner_bottom, right, bottom, border);
  quad(left, inner_top, inner_left, inner_bottom, border);
  quad(inner_right, inner_top, right, inner_bottom, border);
  quad(inner_left, inner_top, inner_right, inner_bottom, rect.background_start_color);
}

void append_glyph_vertices(const GlyphInstance& glyph, std::vector<GlyphVertex>& out) {
  // Linear from 1 at fade_start to 0 at fade_end, in either direction; an empty range cuts
  // hard instead of dividing by zero. Linear in x, so the corners' values interpolate to
  // each pixel's.
  constexpr float kEpsilon = 0.0000001f;
  const float width = std::max(std::abs(glyph.fade_end - glyph.fade_start), kEpsilon);
  const float from = std::min(glyph.fade_start, glyph.fade_end);
  for (const auto& corner : kQuadCorners) {
    GlyphVertex v{};
    v.position[0] = corner[0] * glyph.bounds[2] + glyph.bounds[0];
    // Vertical positions snap to whole pixels; the three subpixel variants already place
    // glyphs horizontally.
    v.position[1] = std::floor(corner[1] * glyph.bounds[3] + glyph.bounds[1]);
    v.uv[0] = glyph.uv_bounds[0] + corner[0] * glyph.uv_bounds[2];
    v.uv[1] = glyph.uv_bounds[1] + corner[1] * glyph.uv_bounds[3];
    const float dist = v.position[0] - from;
    // Fading from 100 to 120, x = 110 gives 0.5 and x = 130 gives -0.5; with the ends swapped they
    // give 0.5 and 1.5. The values stay unclamped because clamping at the corners would bend the
    // ramp between them.
    v.fade_alpha = glyph.fade_end < glyph.fade_start ? dist / width : 1.0f - dist / width;
    std::copy(std::begin(glyph.color), std::end(glyph.color), v.color);
    v.is_emoji = glyph.is_emoji;
    out.push_back(v);
  }
}

// Red lands in the lowest byte: components 1, 2, 3, 4 make 0x04030201.
std::uint32_t pack_color(scene::ColorU c) {
  return std::uint32_t{c.r} | std::uint32_t{c.g} << 8 | std::uint32_t{c.b} << 16 |
         std::uint32_t{c.a} << 24;
}

// Writes a glyph into a cell's record. When a value does not fit its field it returns false and
// leaves the record untouched.
bool pack_cell_glyph(float x, std::int32_t row, std::int32_t width, std::int32_t height,
                     std::int32_t atlas_x, std::int32_t atlas_y, bool emoji, CellRecord& record) {
  constexpr std::int32_t kAtlasSpan = 1 << 10;
  if (width <= 0 || height <= 0 || width > CellRecord::kMaxGlyphSide ||
      height > CellRecord::kMaxGlyphSide || atlas_x < 0 || atlas_y < 0 || atlas_x >= kAtlasSpan ||
      atlas_y >= kAtlasSpan || row < std::numeric_limits<std::int16_t>::min() ||
      row > std::numeric_limits<std::int16_t>::max()) {
    return false;
  }
  // Of the earlier contents only the background flag survives. Width starts at bit 3, atlas_x at
  // bit 11 and atlas_y at bit 21, so a value too wide for its field would spill into the next.
  record.glyph = (record.glyph & CellRecord::kBackground) | CellRecord::kGlyph |
                 (emoji ? CellRecord::kEmoji : 0) | static_cast<std::uint32_t>(width) << 3 |
                 static_cast<std::uint32_t>(atlas_x) << 11 |
                 static_cast<std::uint32_t>(atlas_y) << 21;
  record.glyph_x = x;
  // The row is kept as 16-bit two's complement, so -1 is stored as 0xFFFF. Going through uint16_t
  // stops its sign bits from spreading into the height.
  record.glyph_row = static_cast<std::uint32_t>(static_cast<std::uint16_t>(row)) |
                     static_cast<std::uint32_t>(height) << 16;
  return true;
}

namespace {

// A part's physical bounds: left, top, right, bottom.
std::array<float, 4> cell_range_bounds(const scene::CellRun& run, float s, const CellRange& range) {
  const auto at = [](float origin, std::uint32_t n, float size) {
    return origin + static_cast<float>(n) * size;
  };
  // Edges are computed from the run's origin by one formula, so a range's bottom matches the top
  // of the range beneath it; extend_cell_range_vertices compares them with ==.
  return {cell_column_left(run, s, range.column), at(run.origin.y, range.row, run.cell_size.y) * s,
          at(run.origin.x, range.column + range.columns, run.cell_size.x) * s,
          at(run.origin.y, range.row + range.rows, run.cell_size.y) * s};
}

}  // namespace

float cell_column_left(const scene::CellRun& run, float scale, std::uint32_t column) {
  return (run.origin.x + static_cast<float>(column) * run.cell_size.x) * scale;
}

// Gives the glyph's distance from its cell's left edge, 0 to 255. With part_left 100, cell_width
// 8, column 3 and x 126, the cell starts at 124 and the offset is 2. A fractional or too large
// value, or a glyph starting left of its cell, gives nullopt.
std::optional<std::uint32_t> cell_glyph_offset(float part_left, float cell_width,
                                               std::uint32_t column, float x) {
  // Whole numbers below 2^24 in magnitude are exact in float, and so are their sums and
  // products while they stay below it, however the shader's compiler orders or fuses them.
  constexpr float kExact = 1 << 24;
  const auto whole = [&](float v) { return std::floor(v) == v && std::fabs(v) < kExact; };
  const float column_at = static_cast<float>(column) * cell_width;
  const float cell_left = part_left + column_at;
  if (!whole(part_left) || !whole(cell_width) || !whole(column_at) || !whole(cell_left) ||
      !whole(x)) {
    return std::nullopt;
  }
  const float offset = x - cell_left;
  if (offset < 0 || offset > 255) return std::nullopt;
  return static_cast<std::uint32_t>(offset);
}

// Draws the whole range as one quad. Origin, cell size, first record and extent are the same on
// all six vertices, so interpolation leaves them constant across the quad.
void append_cell_range_vertices(const scene::CellRun& run, float s, const CellRange& range,
                                std::vector<CellVertex>& out) {
  const auto [x, y, right, bottom] = cell_range_bounds(run, s, range);
  for (const auto& corner : kQuadCorners) {
    CellVertex v{};
    v.position[0] = corner[0] != 0 ? right : x;
    v.position[1] = corner[1] != 0 ? bottom : y;
    v.origin[0] = x;
    v.origin[1] = y;
    v.cell_size[0] = run.cell_size.x * s;
    v.cell_size[1] = run.cell_size.y * s;
    v.first_record = range.first;
    v.columns = range.columns;
    v.rows = range.rows;
    out.push_back(v);
  }
}

// Grows an existing quad downwards when the range continues it exactly, and otherwise returns
// false without touching it. The new rows must lie directly beneath, with the same left edge,
// column count and cell size, and their records must follow on.
bool extend_cell_range_vertices(std::span<CellVertex> quad, const scene::CellRun& run, float s,
                                const CellRange& range) {
  if (quad.size() != kQuadVertices) return false;
  const CellVertex& last = quad.front();
  const auto [x, y, right, bottom] = cell_range_bounds(run, s, range);
  const float h = run.cell_size.y * s;
  float quad_right = last.position[0];
  float quad_bottom = last.position[1];
  for (const CellVertex& v : quad) {
    quad_right = std::max(quad_right, v.position[0]);
    quad_bottom = std::max(quad_bottom, v.position[1]);
  }
  // Whole-pixel rows keep (pixel - origin) / height exact, so a pixel's row counted from
  // the quad's top is its row in its own part plus the rows above that part.
  const auto whole = [](float v) { return std::floor(v) == v; };
  // A quad with first_record 0, 80 columns and 3 rows accepts only a range whose first record is
  // 240. That sum is taken in 64 bits so that it cannot wrap into a false match.
  const bool continues =
      last.columns == range.columns && range.rows > 0 && last.origin[0] == x &&
      last.cell_size[0] == run.cell_size.x * s && last.cell_size[1] == h && whole(h) &&
      whole(last.origin[1]) && quad_right == right && quad_bottom == y &&
      last.origin[1] + static_cast<float>(last.rows) * h == y && whole(bottom) &&
      y + static_cast<float>(range.rows) * h == bottom &&
      std::uint64_t{last.first_record} + std::uint64_t{last.columns} * last.rows == range.first;
  if (!continues) return false;
  for (CellVertex& v : quad) {
    if (v.position[1] == quad_bottom) v.position[1] = bottom;
    v.rows += range.rows;
  }
  return true;
}

// Finds the smallest half-open box around texels with a nonzero byte: a single one at (3, 5) gives
// (3, 5) to (4, 6). The result is empty when nothing is inked or the buffer is too short for the
// stated size.
PixelRect inked_area(std::span<const std::uint8_t> pixels, std::uint32_t width,
                     std::uint32_t height, std::size_t row_bytes) {
  // The last row needs its texels but not the padding row_bytes may add. Testing height first
  // keeps height - 1 from wrapping at 0.
  if (row_bytes < std::size_t{width} * 4 ||
      (height > 0 && pixels.size() < (height - 1) * row_bytes + std::size_t{width} * 4)) {
    return {};
  }
  // The box starts inside out, so the first inked texel sets all four sides, and x1 <= x0
  // afterwards means none was found.
  PixelRect ink{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), 0, 0};
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = pixels.data() + y * row_bytes;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t* texel = row + std::size_t{x} * 4;
      if ((texel[0] | texel[1] | texel[2] | texel[3]) == 0) continue;
      const auto tx = static_cast<std::int32_t>(x);
      const auto ty = static_cast<std::int32_t>(y);
      ink = {std::min(ink.x0, tx), std::min(ink.y0, ty), std::max(ink.x1, tx + 1),
             std::max(ink.y1, ty + 1)};
    }
  }
  if (ink.x1 <= ink.x0) return {};
  return ink;
}

bool glyph_covers_only_cell(float x, float y, float width, float height, scene::Vector2F cell_min,
                            scene::Vector2F cell_max) {
  // Pixel i has its centre at i + 0.5: the first pixel at or past `from` and the first
  // one at or past `to` bound the pixels whose centres lie in [from, to).
  auto first_at = [](float edge) { return std::ceil(edge - 0.5f); };
  return first_at(x) >= first_at(cell_min.x) && first_at(x + width) <= first_at(cell_max.x) &&
         first_at(y) >= first_at(cell_min.y) && first_at(y + height) <= first_at(cell_max.y);
}

// Fills rows from left to right with a one-pixel gap between neighbours and between rows. In an
// empty atlas 100 wide, a 60 by 20 piece goes first and a 50 wide one then starts a new row at y =
// 21. placed is written only for Outcome::Placed.
AtlasShelf::Outcome AtlasShelf::allocate(std::int32_t w, std::int32_t h, PixelRect& placed) {
  if (w > width_ || h >= height_) return Outcome::TooLarge;
  const bool fits_row = cursor_x_ + w <= width_ && h < height_ - row_top_;
  if (!fits_row) {
    const std::int32_t new_top = row_top_ + row_height_ + 1;
    if (height_ - new_top <= 0) return Outcome::Full;
    // Closing a row is final: space left in it is not revisited, and the new row stays current
    // even if the request then ends as Full.
    row_top_ = new_top;
    cursor_x_ = 0;
    row_height_ = 0;
    if (w > width_ || h >= height_ - row_top_) return Outcome::Full;
  }
  placed = {cursor_x_, row_top_, cursor_x_ + w, row_top_ + h};
  cursor_x_ += w + 1;
  row_height_ = std::max(row_height_, h);
  return Outcome::Placed;
}

// Turns a logical clip into a pixel rectangle inside the target, or nullopt when nothing remains,
// which includes clips that round to no width. A clip from x 10.2 to 20.6 at scale 2 spans 20.4 to
// 41.2, rounds to 20 and 41, and is 21 wide.
std::optional<Scissor> layer_scissor(const std::optional<scene::RectF>& clip, float scale,
                                     std::uint32_t width, std::uint32_t height) {
  const float fw = static_cast<float>(width);
  const float fh = static_cast<float>(height);
  if (!clip) {
    const std::uint32_t right = saturate_u32(std::round(fw));
    const std::uint32_t bottom = saturate_u32(std::round(fh));
    if (right == 0 || bottom == 0) return std::nullopt;
    return Scissor{0, 0, right, bottom};
  }
  const float min_x = clip->min.x * scale, min_y = clip->min.y * scale;
  const float max_x = clip->max.x * scale, max_y = clip->max.y * scale;
  // The negated test rejects NaN edges as well as clips wholly outside the target.
  if (!(min_x < fw && min_y < fh && max_x > 0 && max_y > 0)) return std::nullopt;
  const std::uint32_t left = saturate_u32(std::round(std::max(min_x, 0.0f)));
  const std::uint32_t top = saturate_u32(std::round(std::max(min_y, 0.0f)));
  const std::uint32_t right = saturate_u32(std::round(std::min(max_x, fw)));
  const std::uint32_t bottom = saturate_u32(std::round(std::min(max_y, fh)));
  // Must come before the unsigned subtractions, which would otherwise wrap to huge sizes.
  if (right <= left || bottom <= top) return std::nullopt;
  return Scissor{left, top, right - left, bottom - top};
}

}  // namespace pembraui::rendering
