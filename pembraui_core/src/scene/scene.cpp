/*
 * Collects what is to be drawn into layers, and keeps for each layer the regions that take pointer
 * hits. Layers live in two lists, ordinary and overlay, and a stack of list-and-index entries says
 * which one is active; the push methods add their primitive to that layer. Pushing a layer works
 * out its clip from the active one, and popping only changes the stack, so the layer and its
 * contents stay in the scene. Hit regions are cut to the layer's clip before they enter a spatial
 * index, which covered_at later queries to see whether a higher layer hides a point.
 */
#include "pembraui_core/scene/scene.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include "kelmora_common/error.hpp"

namespace pembraui_core::scene {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
using BoostPoint = bg::model::point<float, 2, bg::cs::cartesian>;
using BoostBox = bg::model::box<BoostPoint>;

// Defined here so that the Boost types stay out of the class's interface. The special members
// below are defined after it because creating, copying and destroying the tree need the complete
// type.
struct HitRegions::Tree {
  bgi::rtree<BoostBox, bgi::quadratic<16>> rtree;
};

HitRegions::HitRegions() : tree_(std::make_unique<Tree>()) {}
HitRegions::~HitRegions() = default;
// Moving hands over the tree itself, so a moved-from object has none and must be assigned to
// before it is queried or copied.
HitRegions::HitRegions(HitRegions&&) noexcept = default;
HitRegions& HitRegions::operator=(HitRegions&&) noexcept = default;
HitRegions::HitRegions(const HitRegions& other) : tree_(std::make_unique<Tree>(*other.tree_)) {}
HitRegions& HitRegions::operator=(const HitRegions& other) {
  if (this != &other) tree_ = std::make_unique<Tree>(*other.tree_);
  return *this;
}

void HitRegions::insert(const RectF& rect) {
  tree_->rtree.insert(BoostBox({rect.min.x, rect.min.y}, {rect.max.x, rect.max.y}));
}

bool HitRegions::contains(Vector2F point) const {
  // Intersection includes the boundary, so a point on an edge counts as inside.
  auto query = bgi::intersects(BoostPoint(point.x, point.y));
  // Query iterators search lazily, so this stops at the first region found instead of collecting
  // them all.
  return tree_->rtree.qbegin(query) != tree_->rtree.qend();
}

std::size_t HitRegions::size() const {
  return tree_->rtree.size();
}

// The order is that of the tree's nodes, not of insertion, and a region inserted twice comes out
// twice.
std::vector<RectF> HitRegions::all() const {
  std::vector<RectF> out;
  for (const auto& box : tree_->rtree) {
    out.push_back({{box.min_corner().get<0>(), box.min_corner().get<1>()},
                   {box.max_corner().get<0>(), box.max_corner().get<1>()}});
  }
  return out;
}

// The comparisons are strict, so rects that merely touch do not overlap: for x ranges 0 to 10 and
// 10 to 20, 10 < 10 fails. This differs from HitRegions::contains, which counts the edge.
bool overlaps(const RectF& a, const RectF& b) {
  return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
}

CornerRadii uniform_corner_radii(float pixels) {
  CornerRadii out;
  out.fill(CornerRadius{CornerRadius::Kind::Pixels, pixels});
  return out;
}

namespace {

constexpr const char* kPoppedLastLayer = "popped the last layer from active_layer_index_stack";

// Meaningful only for rects that overlap; for disjoint ones the minimum would land beyond the
// maximum, so callers test overlaps first.
RectF intersection(const RectF& a, const RectF& b) {
  return {{std::max(a.min.x, b.min.x), std::max(a.min.y, b.min.y)},
          {std::min(a.max.x, b.max.x), std::min(a.max.y, b.max.y)}};
}

// The smaller coordinate first per axis; a NaN takes the other corner's value.
std::pair<float, float> ordered(float a, float b) {
  if (std::isnan(a)) a = b;
  if (std::isnan(b)) b = a;
  return {std::min(a, b), std::max(a, b)};
}

RectF normalised(const RectF& r) {
  auto [x0, x1] = ordered(r.min.x, r.max.x);
  auto [y0, y1] = ordered(r.min.y, r.max.y);
  return {{x0, y0}, {x1, y1}};
}

}  // namespace

float CornerRadius::resolve(Vector2F quad_size) const {
  // A percentage is taken of the shorter side: 50 on an 80 by 20 quad gives 10.
  if (kind == Kind::Percent) return value / 100.0f * std::min(quad_size.x, quad_size.y);
  return value;
}

// Moves the rect by the offset, then grows it by the spread on each side. An x range of 10 to 20
// with offset 2 and spread 3 becomes 9 to 25.
RectF DropShadow::shadow_bounds(const RectF& rect) const {
  return {{rect.min.x + offset.x - spread, rect.min.y + offset.y - spread},
          {rect.max.x + offset.x + spread, rect.max.y + offset.y + spread}};
}

void Rect::merge_corner_radii(const CornerRadii& radii) {
  for (std::size_t i = 0; i < radii.size(); ++i) {
    // A corner left unset in the argument keeps the radius it already has.
    if (radii[i]) corner_radius[i] = radii[i];
  }
}

Scene::Scene(float scale, std::array<std::uint8_t, 3> rendering_options)
    : scale_factor(scale), rendering_options_(rendering_options) {
  // The stack entry and layer 0 belong together: pop_layer refuses to remove the last entry, so
  // active_layer can read stack_.back() without a check.
  stack_.push_back({LayerList::Ordinary, 0});
  layers_.emplace_back();
}

Layer& Scene::active_layer() {
  const ZIndex z = stack_.back();
  auto& list = z.list == LayerList::Ordinary ? layers_ : overlay_layers_;
  if (z.index >= list.size()) {
    kelmora_common::fatal("active layer index " + std::to_string(z.index) + " out of range " +
                          std::to_string(list.size()));
  }
  return list[z.index];
}

const Layer& Scene::layer(ZIndex z) const {
  const auto& list = z.list == LayerList::Ordinary ? layers_ : overlay_layers_;
  if (z.index >= list.size()) {
    kelmora_common::fatal("layer index " + std::to_string(z.index) + " out of range " +
                          std::to_string(list.size()));
  }
  return list[z.index];
}

Layer& Scene::append_layer(LayerList list_kind, ClipBounds clip) {
  // Read before the new layer goes on the stack, since active_layer would then be the new one. The
  // parent is whichever layer is active, even when an overlay is opened from an ordinary layer.
  const std::optional<RectF> parent = active_layer().clip_bounds;
  Layer layer;
  switch (clip.kind) {
    case ClipBounds::Kind::Inherit:
      layer.clip_bounds = parent;
      break;
    case ClipBounds::Kind::Exactly:
      layer.clip_bounds = clip.rect;
      break;
    case ClipBounds::Kind::WithinParent:
      if (!parent) {
        layer.clip_bounds = clip.rect;
      } else if (overlaps(*parent, clip.rect)) {
        layer.clip_bounds = intersection(*parent, clip.rect);
      } else {
        // Intersecting disjoint rects would give an inverted one, so a default rect stands for a
        // clip with nothing in common with the parent.
        layer.clip_bounds = RectF{};
      }
      break;
    case ClipBounds::Kind::Unclipped:
      break;
  }
  auto& list = list_kind == LayerList::Ordinary ? layers_ : overlay_layers_;
  list.push_back(std::move(layer));
  stack_.push_back({list_kind, list.size() - 1});
  return list.back();
}

Layer& Scene::push_layer(ClipBounds clip) {
  // Stays in the active layer's list, so a layer pushed while an overlay is active is an overlay
  // too.
  return append_layer(stack_.back().list, clip);
}

Layer& Scene::push_overlay_layer(ClipBounds clip) {
  return append_layer(LayerList::Overlay, clip);
}

void Scene::pop_layer() {
  if (stack_.size() <= 1) kelmora_common::fatal(kPoppedLastLayer);
  stack_.pop_back();
}

// Adds the part of bounds inside the active layer's clip as a hit region. Bounds wholly outside
// add none, yet the calling push method still adds its primitive with uncut bounds.
void Scene::record_region(const RectF& bounds) {
  Layer& layer = active_layer();
  RectF region = bounds;
  if (layer.clip_bounds) {
    if (!overlaps(*layer.clip_bounds, bounds)) return;
    region = intersection(*layer.clip_bounds, bounds);
  }
  // The tree needs each box's minimum at or below its maximum, so bounds given with swapped
  // corners are put in order first.
  layer.hit_regions.insert(normalised(region));
}

// Records no hit region, so a rect added this way does not make its layer cover a point.
Rect& Scene::push_rect(RectF bounds) {
  auto& rects = active_layer().rects;
  rects.push_back(Rect{});
  rects.back().bounds = bounds;
  return rects.back();
}

Rect& Scene::push_hit_tested_rect(RectF bounds) {
  record_region(bounds);
  return push_rect(bounds);
}

Image& Scene::push_image(RectF bounds, ImageHandle image, float opacity, const CornerRadii& radii) {
  record_region(bounds);
  auto& images = active_layer().images;
  images.push_back(Image{radii, bounds, std::move(image), opacity});
  return images.back();
}

Icon& Scene::push_icon(RectF bounds, ImageHandle image, float opacity, ColorU color) {
  record_region(bounds);
  auto& icons = active_layer().icons;
  icons.push_back(Icon{bounds, std::move(image), opacity, color});
  return icons.back();
}

Glyph& Scene::push_glyph(Vector2F position, std::uint32_t glyph_id, FontId font_id, float font_size,
                         ColorU color) {
  auto& glyphs = active_layer().glyphs;
  glyphs.push_back(Glyph{{glyph_id, font_id, font_size}, position, std::nullopt, color});
  return glyphs.back();
}

// A cell's right edge uses the same formula as its neighbour's left edge, so adjacent cells meet
// exactly. With origin 5 and width 8, column 2 spans 21 to 29.
RectF CellRun::cell_bounds(std::uint32_t column, std::uint32_t row) const {
  return {{origin.x + static_cast<float>(column) * cell_size.x,
           origin.y + static_cast<float>(row) * cell_size.y},
          {origin.x + static_cast<float>(column + 1) * cell_size.x,
           origin.y + static_cast<float>(row + 1) * cell_size.y}};
}

Glyph CellRun::glyph(std::uint32_t column, std::uint32_t row) const {
  const Cell& cell = at(column, row);
  const RectF bounds = cell_bounds(column, row);
  return Glyph{{cell.glyph_id, cell.font_id, font_size},
               {bounds.min.x, bounds.min.y + baseline},
               std::nullopt,
               cell.foreground};
}

CellRun& Scene::push_cell_run(Vector2F origin, Vector2F cell_size, float baseline, float font_size,
                              std::uint32_t columns, std::uint32_t rows) {
  Layer& layer = active_layer();
  CellRun run;
  run.origin = origin;
  run.cell_size = cell_size;
  run.baseline = baseline;
  run.font_size = font_size;
  run.columns = columns;
  run.rows = rows;
  // One factor is widened first, so the product is not cut to 32 bits.
  run.cells.resize(std::size_t{columns} * rows);
  // Remembers how many rects the layer held when the run was added: rects pushed before it have
  // lower indices, later ones this index or higher.
  run.rect_index = layer.rects.size();
  layer.cell_runs.push_back(std::move(run));
  return layer.cell_runs.back();
}

std::vector<const Layer*> Scene::layers() const {
  std::vector<const Layer*> out;
  out.reserve(layers_.size() + overlay_layers_.size());
  for (const auto& l : layers_) out.push_back(&l);
  for (const auto& l : overlay_layers_) out.push_back(&l);
  return out;
}

// Looks only at layers above z: the later ones in its own list and, for an ordinary layer, all the
// overlays. The layer at z itself does not count, an ordinary layer never covers an overlay, and
// click-through layers are passed over.
bool Scene::covered_at(ZIndex z, Vector2F point) const {
  auto covers = [&](const Layer& l) { return !l.click_through && l.hit_regions.contains(point); };
  if (z.list == LayerList::Ordinary) {
    for (std::size_t i = z.index + 1; i < layers_.size(); ++i) {
      if (covers(layers_[i])) return true;
    }
    return std::any_of(overlay_layers_.begin(), overlay_layers_.end(), covers);
  }
  for (std::size_t i = z.index + 1; i < overlay_layers_.size(); ++i) {
    if (covers(overlay_layers_[i])) return true;
  }
  return false;
}

}  // namespace pembraui_core::scene
