#include "pembraui/rendering/damage.hpp"

#include <algorithm>
#include <cmath>
#include <span>

namespace pembraui::rendering {

namespace {

// Edge smoothing reaches a little past a primitive's bounds.
constexpr float kSmoothingPixels = 2;
// Glyph ink is measured from the pen position: ligatures and wide glyphs reach several
// cells to either side, accents and descenders above and below the line.
constexpr float kGlyphReachX = 4;
constexpr float kGlyphReachAbove = 2;
constexpr float kGlyphReachBelow = 1;
// Past this many changed areas a frame is drawn within their bounds.
constexpr std::size_t kMostAreasToJoin = 24;

bool same(const scene::Rect& a, const scene::Rect& b) {
  return a.bounds == b.bounds && a.background == b.background && a.border == b.border &&
         a.corner_radius == b.corner_radius && a.drop_shadow == b.drop_shadow;
}
using Picture = DrawnFrame::Picture;

bool same_image(const std::weak_ptr<const scene::ImageData>& a, const scene::ImageHandle& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}
bool same(const Picture& a, const scene::Image& b) {
  return a.bounds == b.bounds && same_image(a.image, b.image) && a.opacity == b.opacity &&
         a.corner_radius == b.corner_radius;
}
bool same(const Picture& a, const scene::Icon& b) {
  return a.bounds == b.bounds && same_image(a.image, b.image) && a.opacity == b.opacity &&
         a.color == b.color;
}
Picture picture(const scene::Image& image) {
  return {image.bounds, image.image, image.opacity, image.corner_radius, {}};
}
Picture picture(const scene::Icon& icon) {
  return {icon.bounds, icon.image, icon.opacity, {}, icon.color};
}
bool same(const scene::Glyph& a, const scene::Glyph& b) {
  const bool same_fade =
      a.fade.has_value() == b.fade.has_value() &&
      (!a.fade || (a.fade->start == b.fade->start && a.fade->end == b.fade->end));
  return a.glyph_key == b.glyph_key && a.position == b.position && a.color == b.color && same_fade;
}

bool same_geometry(const scene::CellRun& a, const scene::CellRun& b) {
  return a.origin == b.origin && a.cell_size == b.cell_size && a.baseline == b.baseline &&
         a.font_size == b.font_size && a.columns == b.columns && a.rows == b.rows &&
         a.rect_index == b.rect_index && a.cells.size() == b.cells.size();
}
bool same(const scene::CellRun& a, const scene::CellRun& b) {
  return same_geometry(a, b) && a.cells == b.cells;
}

// Logical-pixel bounds that hold everything a primitive draws.
scene::RectF reach(const scene::Rect& rect) {
  if (!rect.drop_shadow) return rect.bounds;
  const auto shadow = rect.drop_shadow->shadow_bounds(rect.bounds);
  return {{std::min(rect.bounds.min.x, shadow.min.x), std::min(rect.bounds.min.y, shadow.min.y)},
          {std::max(rect.bounds.max.x, shadow.max.x), std::max(rect.bounds.max.y, shadow.max.y)}};
}
scene::RectF reach(const Picture& picture) {
  return picture.bounds;
}
scene::RectF reach(const scene::Image& image) {
  return image.bounds;
}
scene::RectF reach(const scene::Icon& icon) {
  return icon.bounds;
}
scene::RectF reach(const scene::Glyph& glyph) {
  const float em = glyph.glyph_key.font_size;
  return {{glyph.position.x - kGlyphReachX * em, glyph.position.y - kGlyphReachAbove * em},
          {glyph.position.x + kGlyphReachX * em, glyph.position.y + kGlyphReachBelow * em}};
}

// A run's cells, and the ink of glyphs that leave their cell, reaching as far as a glyph
// pushed at the cell's baseline would.
scene::RectF reach(const scene::CellRun& run) {
  const float em = run.font_size;
  const float right = run.origin.x + static_cast<float>(run.columns) * run.cell_size.x;
  const float bottom = run.origin.y + static_cast<float>(run.rows) * run.cell_size.y;
  const float first_baseline = run.origin.y + run.baseline;
  const float last_baseline =
      first_baseline + static_cast<float>(run.rows > 0 ? run.rows - 1 : 0) * run.cell_size.y;
  return {{std::min(run.origin.x, run.origin.x - kGlyphReachX * em),
           std::min(run.origin.y, first_baseline - kGlyphReachAbove * em)},
          {std::max(right, right + kGlyphReachX * em),
           std::max(bottom, last_baseline + kGlyphReachBelow * em)}};
}

// Bounds grown in logical pixels; empty while min > max.
struct Bounds {
  float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  bool empty() const { return !(x0 <= x1 && y0 <= y1); }
  void add(const scene::RectF& r) {
    x0 = std::min(x0, std::min(r.min.x, r.max.x));
    y0 = std::min(y0, std::min(r.min.y, r.max.y));
    x1 = std::max(x1, std::max(r.min.x, r.max.x));
    y1 = std::max(y1, std::max(r.min.y, r.max.y));
  }
};

// Adds the reach of what differs between `before` and `now`: the run between their
// common start and common end, on both sides. Whatever lies outside every such run is
// covered by the same primitives in the same order in both frames.
// How many primitives the two lists share at their start and at their end.
struct CommonEnds {
  std::size_t start = 0;
  std::size_t end = 0;
};
template <typename Kept, typename T>
CommonEnds common_ends(std::span<const Kept> before, std::span<const T> now) {
  CommonEnds ends;
  const std::size_t common = std::min(before.size(), now.size());
  while (ends.start < common && same(before[ends.start], now[ends.start])) ++ends.start;
  while (ends.end < common - ends.start &&
         same(before[before.size() - 1 - ends.end], now[now.size() - 1 - ends.end])) {
    ++ends.end;
  }
  return ends;
}

template <typename Kept, typename T>
bool same_list(std::span<const Kept> before, std::span<const T> now) {
  if (before.size() != now.size()) return false;
  for (std::size_t i = 0; i < now.size(); ++i) {
    if (!same(before[i], now[i])) return false;
  }
  return true;
}

template <typename Kept, typename T>
void add_changes(std::span<const Kept> before, std::span<const T> now, std::vector<Bounds>& out) {
  const auto [start, end] = common_ends(before, now);
  Bounds changed;
  for (std::size_t i = start; i < before.size() - end; ++i) changed.add(reach(before[i]));
  for (std::size_t i = start; i < now.size() - end; ++i) changed.add(reach(now[i]));
  if (!changed.empty()) out.push_back(changed);
}

bool translucent(const scene::Cell& cell) {
  return (cell.flags & scene::Cell::kBackground) != 0 && cell.background.a != 255;
}

// Adds what differs between two runs of the same place and size: each changed cell with
// the reach of its glyph before and after.
void add_cell_changes(const scene::CellRun& a, const scene::CellRun& b, Bounds& out) {
  for (std::uint32_t row = 0; row < b.rows; ++row) {
    for (std::uint32_t column = 0; column < b.columns; ++column) {
      const scene::Cell& was = a.at(column, row);
      const scene::Cell& is = b.at(column, row);
      if (was == is) continue;
      // A translucent background makes the run draw in two passes, which blend its glyphs
      // a level apart from the one pass of an opaque run: all of it changes.
      if (translucent(was) || translucent(is)) {
        out.add(reach(a));
        out.add(reach(b));
        return;
      }
      out.add(b.cell_bounds(column, row));
      out.add(reach(a.glyph(column, row)));
      out.add(reach(b.glyph(column, row)));
    }
  }
}

// A run that kept its place and size changes only where its cells did: a blinking block
// cursor or a redrawn character repaints its cell and its glyph's reach, not its row. Each
// run's changes are an area of their own.
template <>
void add_changes<scene::CellRun, scene::CellRun>(std::span<const scene::CellRun> before,
                                                 std::span<const scene::CellRun> now,
                                                 std::vector<Bounds>& out) {
  const auto [start, end] = common_ends(before, now);
  const std::size_t changed_before = before.size() - end - start;
  const std::size_t changed_now = now.size() - end - start;
  bool in_place = changed_before == changed_now;
  for (std::size_t i = start; in_place && i < start + changed_now; ++i) {
    in_place = same_geometry(before[i], now[i]) &&
               now[i].cells.size() == std::size_t{now[i].columns} * now[i].rows;
  }
  if (!in_place) {
    Bounds changed;
    for (std::size_t i = start; i < before.size() - end; ++i) changed.add(reach(before[i]));
    for (std::size_t i = start; i < now.size() - end; ++i) changed.add(reach(now[i]));
    if (!changed.empty()) out.push_back(changed);
    return;
  }
  for (std::size_t i = start; i < start + changed_now; ++i) {
    Bounds changed;
    add_cell_changes(before[i], now[i], changed);
    if (!changed.empty()) out.push_back(changed);
  }
}

}  // namespace

void DrawnFrame::record(const scene::Scene& scene, std::uint32_t width, std::uint32_t height) {
  recorded_ = true;
  scale_ = scene.scale_factor;
  options_ = scene.rendering_options();
  width_ = width;
  height_ = height;
  const auto layers = scene.layers();
  if (layers_.size() < layers.size()) layers_.resize(layers.size());
  layer_count_ = layers.size();
  for (std::size_t i = 0; i < layers.size(); ++i) {
    KeptLayer& kept = layers_[i];
    kept.clip = layers[i]->clip_bounds;
    kept.rects.assign(layers[i]->rects.begin(), layers[i]->rects.end());
    kept.glyphs.assign(layers[i]->glyphs.begin(), layers[i]->glyphs.end());
    kept.images.clear();
    for (const auto& image : layers[i]->images) kept.images.push_back(picture(image));
    kept.icons.clear();
    for (const auto& icon : layers[i]->icons) kept.icons.push_back(picture(icon));
    // Assigned one by one, so that each kept run reuses its cells' memory.
    const auto& runs = layers[i]->cell_runs;
    kept.cell_runs.resize(runs.size());
    for (std::size_t r = 0; r < runs.size(); ++r) kept.cell_runs[r] = runs[r];
  }
}

PixelArea common_pixels(const PixelArea& a, const PixelArea& b) {
  const PixelArea both{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1),
                       std::min(a.y1, b.y1)};
  return both.size() == 0 ? PixelArea{} : both;
}

std::vector<PixelArea> area_outside(const PixelArea& area, const PixelArea& hole) {
  if (area.size() == 0) return {};
  const PixelArea inside = common_pixels(area, hole);
  if (inside.size() == 0) return {area};
  std::vector<PixelArea> parts;
  const auto keep = [&](PixelArea part) {
    if (part.size() != 0) parts.push_back(part);
  };
  keep({area.x0, area.y0, area.x1, inside.y0});
  keep({area.x0, inside.y1, area.x1, area.y1});
  keep({area.x0, inside.y0, inside.x0, inside.y1});
  keep({inside.x1, inside.y0, area.x1, inside.y1});
  return parts;
}

std::vector<PixelArea> FrameDamage::areas() const {
  if (part_count == 0) return {PixelArea{x0, y0, x1, y1}};
  return {parts.begin(), parts.begin() + part_count};
}

namespace {

PixelArea joined(const PixelArea& a, const PixelArea& b) {
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

bool overlap(const PixelArea& a, const PixelArea& b) {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

// Joins overlapping areas, then the pair whose join adds the fewest pixels, until at most
// `limit` are left: no pixel is drawn twice, and few passes draw little more than changed.
void join_areas(std::vector<PixelArea>& areas, std::size_t limit) {
  for (;;) {
    std::size_t best_a = 0, best_b = 0;
    std::uint64_t best_cost = UINT64_MAX;
    for (std::size_t a = 0; a < areas.size(); ++a) {
      for (std::size_t b = a + 1; b < areas.size(); ++b) {
        const std::uint64_t both = joined(areas[a], areas[b]).size();
        const std::uint64_t apart = areas[a].size() + areas[b].size();
        const std::uint64_t cost = overlap(areas[a], areas[b]) ? 0 : both - std::min(both, apart);
        if (cost < best_cost) {
          best_cost = cost;
          best_a = a;
          best_b = b;
        }
      }
    }
    if (best_cost == UINT64_MAX || (best_cost > 0 && areas.size() <= limit)) return;
    areas[best_a] = joined(areas[best_a], areas[best_b]);
    areas.erase(areas.begin() + static_cast<std::ptrdiff_t>(best_b));
  }
}

// A layer's list of one kind of primitive; none for a layer that is not there.
template <typename T, typename L>
std::span<const T> list_of(const L* layer, std::vector<T> L::*list) {
  return layer ? std::span<const T>(layer->*list) : std::span<const T>{};
}

}  // namespace

bool DrawnFrame::same_layer(const KeptLayer& kept, const scene::Layer& now) {
  return kept.clip == now.clip_bounds &&
         same_list<scene::Rect, scene::Rect>(kept.rects, now.rects) &&
         same_list<Picture, scene::Image>(kept.images, now.images) &&
         same_list<Picture, scene::Icon>(kept.icons, now.icons) &&
         same_list<scene::Glyph, scene::Glyph>(kept.glyphs, now.glyphs) &&
         same_list<scene::CellRun, scene::CellRun>(kept.cell_runs, now.cell_runs);
}

FrameDamage DrawnFrame::damage_to(const scene::Scene& scene, std::uint32_t width,
                                  std::uint32_t height) const {
  if (!recorded_ || width != width_ || height != height_ || scene.scale_factor != scale_ ||
      scene.rendering_options() != options_) {
    return FrameDamage::everything();
  }
  const auto layers = scene.layers();
  const std::span<const KeptLayer> kept(layers_.data(), layer_count_);
  const float s = scale_;
  const auto clamp_to = [](float v, std::uint32_t limit) {
    return static_cast<std::uint32_t>(std::clamp(v, 0.0f, static_cast<float>(limit)));
  };
  // An area for what each primitive list of each layer changed (for cell runs, each run).
  std::vector<PixelArea> areas;
  std::vector<Bounds> changed;
  bool unbounded = false;
  // What a layer drew before (or nothing) against what it draws now (or nothing); both
  // sides have the same clip, as nothing of a layer is drawn outside it.
  const auto add_layer = [&](const KeptLayer* before, const scene::Layer* now) {
    const std::optional<scene::RectF>& clip = now ? now->clip_bounds : before->clip;
    changed.clear();
    add_changes<scene::Rect, scene::Rect>(list_of(before, &KeptLayer::rects),
                                          list_of(now, &scene::Layer::rects), changed);
    add_changes<Picture, scene::Image>(list_of(before, &KeptLayer::images),
                                       list_of(now, &scene::Layer::images), changed);
    add_changes<Picture, scene::Icon>(list_of(before, &KeptLayer::icons),
                                      list_of(now, &scene::Layer::icons), changed);
    add_changes<scene::Glyph, scene::Glyph>(list_of(before, &KeptLayer::glyphs),
                                            list_of(now, &scene::Layer::glyphs), changed);
    add_changes<scene::CellRun, scene::CellRun>(list_of(before, &KeptLayer::cell_runs),
                                                list_of(now, &scene::Layer::cell_runs), changed);
    for (Bounds& part : changed) {
      if (clip) {
        part.x0 = std::max(part.x0, clip->min.x);
        part.y0 = std::max(part.y0, clip->min.y);
        part.x1 = std::min(part.x1, clip->max.x);
        part.y1 = std::min(part.y1, clip->max.y);
        if (part.empty()) continue;
      }
      const float x0 = part.x0 * s - kSmoothingPixels, y0 = part.y0 * s - kSmoothingPixels;
      const float x1 = part.x1 * s + kSmoothingPixels, y1 = part.y1 * s + kSmoothingPixels;
      // Anything not finite (a primitive at infinity, NaN bounds) cannot be bounded.
      if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) {
        unbounded = true;
        return;
      }
      const PixelArea area{clamp_to(std::floor(x0), width), clamp_to(std::floor(y0), height),
                           clamp_to(std::ceil(x1), width), clamp_to(std::ceil(y1), height)};
      if (area.size() > 0) areas.push_back(area);
    }
  };
  // Layers are paired in drawing order, so that every pixel outside the changed areas is
  // drawn by the same layers with the same primitives in the same order as before. The
  // layers both frames draw alike at their start and end pair first, so a layer added or
  // taken out (a popup, a list item of its own) leaves the rest paired with their own; then,
  // from both ends of what is left, layers with the same clip pair and count what their
  // primitives changed. A layer left unpaired counts everything it draws.
  std::size_t b0 = 0, n0 = 0, b1 = kept.size(), n1 = layers.size();
  while (b0 < b1 && n0 < n1 && same_layer(kept[b0], *layers[n0])) ++b0, ++n0;
  while (b0 < b1 && n0 < n1 && same_layer(kept[b1 - 1], *layers[n1 - 1])) --b1, --n1;
  for (; b0 < b1 && n0 < n1 && kept[b0].clip == layers[n0]->clip_bounds; ++b0, ++n0) {
    add_layer(&kept[b0], layers[n0]);
  }
  for (; b0 < b1 && n0 < n1 && kept[b1 - 1].clip == layers[n1 - 1]->clip_bounds; --b1, --n1) {
    add_layer(&kept[b1 - 1], layers[n1 - 1]);
  }
  for (; b0 < b1; ++b0) add_layer(&kept[b0], nullptr);
  for (; n0 < n1; ++n0) add_layer(nullptr, layers[n0]);
  if (unbounded) return FrameDamage::everything();
  if (areas.empty()) return FrameDamage::nothing();
  PixelArea bounds = areas.front();
  for (const auto& area : areas) bounds = joined(bounds, area);
  FrameDamage damage{false, bounds.x0, bounds.y0, bounds.x1, bounds.y1};
  // Many changes (output scrolling by) are drawn as their bounds; so are parts that would
  // leave little of the bounds undrawn.
  if (areas.size() > kMostAreasToJoin) return damage;
  join_areas(areas, FrameDamage::kMaxParts);
  std::uint64_t parts_size = 0;
  for (const auto& area : areas) parts_size += area.size();
  if (areas.size() > 1 && parts_size * 4 < bounds.size() * 3) {
    std::copy(areas.begin(), areas.end(), damage.parts.begin());
    damage.part_count = static_cast<std::uint8_t>(areas.size());
  }
  return damage;
}

}  // namespace pembraui::rendering
