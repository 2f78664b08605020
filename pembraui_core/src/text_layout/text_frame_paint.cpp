/*
 * Paints one laid-out line into a scene: its glyphs, their underline bars and the decorations of
 * each run. It first decides how an overflowing line is cut, with an ellipsis or a fade, then
 * walks the glyphs from the kept end while counting down the remaining width. That count both
 * places glyphs when the start is cut and decides when to stop. The baseline comes from a rule the
 * caller passes in, which is also used to place background boxes.
 */
#include "pembraui_core/text_layout/text_frame_paint.hpp"

#include <algorithm>
#include <limits>
#include <optional>

namespace pembraui_core::text_layout {

using core::Vector2F;

namespace {

constexpr char32_t kEllipsis = U'\u2026';

// The key pairs index with the largest end, so upper_bound lands on the first range starting after
// index, and the one before it is the only candidate. With ranges 0-3 and 5-8, index 6 finds the
// second, while index 4 steps back to the first and fails on its exclusive end. Just one range is
// tested, so this relies on ranges not overlapping.
std::optional<ColorU> color_at(const ColorRanges& ranges, std::size_t index) {
  auto it = ranges.upper_bound({index, std::numeric_limits<std::size_t>::max()});
  if (it == ranges.begin()) return std::nullopt;
  --it;
  if (index >= it->first.first && index < it->first.second) return it->second;
  return std::nullopt;
}

scene::RectF intersection(const scene::RectF& a, const scene::RectF& b) {
  return {{std::max(a.min.x, b.min.x), std::max(a.min.y, b.min.y)},
          {std::min(a.max.x, b.max.x), std::min(a.max.y, b.max.y)}};
}

struct Ellipsis {
  FontId font = 0;
  std::uint32_t glyph = 0;
  float advance = 0;
};

// The ellipsis glyph of the run's font at the line's size; none when the font lacks
// it or its advance cannot be measured.
std::optional<Ellipsis> find_ellipsis(const Line& line, bool cut_start, fonts::FontStore* store) {
  if (line.runs.empty() || !store) return std::nullopt;
  // Takes the font of the run that is painted first: the last run when the start is cut, else the
  // first.
  const FontId font = cut_start ? line.runs.back().font : line.runs.front().font;
  auto glyph = store->glyph_for_char(font, kEllipsis);
  if (!glyph) return std::nullopt;
  auto advance = store->glyph_advance(font, *glyph);
  const auto metrics = store->font_metrics(font);
  if (!advance || metrics.units_per_em == 0) return std::nullopt;
  // Font units become pixels: an advance of 500 at 1000 units per em and size 14 is 7.
  const float px = advance->x * line.font_size / static_cast<float>(metrics.units_per_em);
  // Written as a negation so that a NaN advance is rejected as well.
  if (!(px > 0)) return std::nullopt;
  return Ellipsis{font, *glyph, px};
}

// Background, dashed underline and strikethrough of a run, drawn once per run.
void paint_decorations(scene::Scene& scene, const Line& line, const GlyphRun& run, Vector2F pen,
                       const scene::RectF& bounds, ColorU default_color, const LineMetrics& metrics,
                       const BaselineRule& rule) {
  const RunStyle& style = run.style;
  // The run must have at least one glyph, which the caller checks.
  const ShapedGlyph& g0 = run.glyphs.front();
  const float fs = line.font_size;
  if (style.background_box || style.background_color) {
    const auto& box = style.background_box;
    const float pad = box ? 0.2f * fs : 0;
    // Height of the background as a multiple of the font size: a box of 120 percent at size 10 is
    // 12 high. Without such a percentage the line's own ratio is used.
    const float e = box && box->kind == BackgroundBox::Kind::Percent
                        ? static_cast<float>(box->height_percent) / 100
                        : line.line_height_ratio;
    LineMetrics boxed = metrics;
    boxed.line_height_ratio = e;
    // The rule is asked again with the box's ratio, since a rule may derive its ascent from the
    // line height.
    const float a = rule(boxed).ascent;
    const scene::RectF rect{{pen.x + g0.x - pad, pen.y + g0.y - a - pad},
                            {pen.x + g0.x + run.width, pen.y + g0.y - a + e * fs}};
    // A box wholly outside the bounds takes the run's other decorations with it.
    if (!scene::overlaps(rect, bounds)) return;
    scene::Rect& drawn = scene.push_hit_tested_rect(intersection(rect, bounds));
    if (box) {
      drawn.corner_radius = scene::uniform_corner_radii(static_cast<float>(box->corner_radius));
      drawn.border.fill = scene::Fill::solid(box->border_color);
      drawn.border.width = box->border_width;
      drawn.border.sides = scene::kAllSides;
    }
    if (style.background_color) drawn.background = scene::Fill::solid(*style.background_color);
  }
  if (style.dashed_underline_color) {
    // The height puts the rect's lower edge level with that of a per-glyph underline bar: at size
    // 13 both end 4 below the baseline.
    const scene::RectF rect =
        scene::RectF::from_origin_size({pen.x + g0.x, pen.y + g0.y}, {run.width, 2 * fs / 13 + 2});
    if (scene::overlaps(rect, bounds)) {
      scene::Rect& drawn = scene.push_rect(intersection(rect, bounds));
      drawn.border.fill = scene::Fill::solid(*style.dashed_underline_color);
      drawn.border.width = 2;
      drawn.border.dash = scene::BorderDash{4, 3, scene::BorderDash::Spacing::Exact};
      drawn.border.sides = {false, false, true, false};
    }
  }
  if (style.strikethrough) {
    const scene::RectF rect =
        scene::RectF::from_origin_size({pen.x + g0.x, pen.y + g0.y - fs / 2.5f}, {run.width, 2});
    if (scene::overlaps(rect, bounds)) {
      // Same order of choice as for glyphs, but without the per-character colour map, because one
      // line spans the whole run.
      const ColorU color = style.color.value_or(style.fallback_color.value_or(default_color));
      scene.push_rect(intersection(rect, bounds)).background = scene::Fill::solid(color);
    }
  }
}

}  // namespace

// Splits the space the line height leaves over evenly above and below the text. Size 10, ratio
// 1.2, ascent 8 and descent 2 leave 2 over, so the baseline lies 9 below the top.
Baseline default_baseline(const LineMetrics& m) {
  return {(m.font_size * m.line_height_ratio - (m.ascent + m.descent)) * 0.5f + m.ascent, m.ascent};
}

void paint_text_frame(scene::Scene& scene, const Line& line, const scene::RectF& bounds,
                      const ColorMaps& colors, ColorU default_color, fonts::FontStore* store,
                      const BaselineRule& baseline_rule) {
  const float available = bounds.max.x - bounds.min.x;
  const float overflow = line.width - available;
  const bool truncates = line.truncation != Truncation::Never;
  const bool cut_start = line.truncation == Truncation::AtStart;
  std::optional<Ellipsis> ellipsis;
  std::optional<scene::Horizontal> fade;
  // Excess up to about a tenth of a pixel is not treated as overflow, so rounding in the width
  // does not cut a line that fits.
  if (truncates && overflow > 0.1f && line.use_ellipsis) {
    ellipsis = find_ellipsis(line, cut_start, store);
  } else if (truncates && overflow >= 0.1f && !line.use_ellipsis) {
    // The fade is three times as wide as the overflow, up to 25: an overflow of 4 fades over 12,
    // one of 10 over 25. Its second coordinate is the edge where the text is cut.
    const float width = std::min(3 * overflow, 25.0f);
    fade = cut_start ? scene::Horizontal{bounds.min.x + width, bounds.min.x}
                     : scene::Horizontal{bounds.max.x - width, bounds.max.x};
  }
  const float ellipsis_advance = ellipsis ? ellipsis->advance : 0;

  const LineMetrics metrics{line.font_size, line.line_height_ratio, line.ascent_ratio, line.ascent,
                            line.descent};
  const Vector2F pen{bounds.min.x, bounds.min.y + baseline_rule(metrics).baseline};
  // The ellipsis has its width set aside from the start, so it still fits once the glyphs run out
  // of room. Without one, the full width is open to glyphs.
  float remaining = ellipsis ? std::max(available - ellipsis_advance, 0.0f) : available;
  const std::size_t run_count = line.runs.size();
  for (std::size_t r = 0; r < run_count; ++r) {
    // When the start is cut, runs and glyphs are taken from the last backwards, so the end of the
    // text is what remains visible.
    const GlyphRun& run = line.runs[cut_start ? run_count - 1 - r : r];
    bool stop = false;
    const std::size_t glyph_count = run.glyphs.size();
    for (std::size_t k = 0; k < glyph_count; ++k) {
      const ShapedGlyph& glyph = run.glyphs[cut_start ? glyph_count - 1 - k : k];
      ColorU color = run.style.color.value_or(run.style.fallback_color.value_or(default_color));
      if (auto override_color = color_at(colors.glyph_colors, glyph.char_index)) {
        color = *override_color;
      }
      // The first glyph that does not fit whole is replaced by the ellipsis, which ends the line.
      // With 100 available, an ellipsis of 10 and 5 remaining, it goes at 85 when the end is cut,
      // right after the 85 already used; when the start is cut it goes at 5, just left of the last
      // glyph drawn at 15.
      if (ellipsis && remaining < glyph.advance) {
        const float x =
            cut_start ? remaining : std::max(available - ellipsis_advance - remaining, 0.0f);
        scene.push_glyph({pen.x + x, pen.y}, ellipsis->glyph, ellipsis->font, line.font_size,
                         default_color);
        return;
      }
      // Without an ellipsis a glyph that crosses the edge is still drawn; painting stops only when
      // no width is left.
      if (remaining <= 0) {
        stop = true;
        break;
      }
      // Subtracted before the position is computed, because when the start is cut the new
      // remainder is the glyph's left edge: from 100, an advance of 8 puts it at 92.
      remaining -= glyph.advance;
      const Vector2F at =
          cut_start ? Vector2F{remaining + ellipsis_advance, glyph.y} : Vector2F{glyph.x, glyph.y};
      scene::Glyph& drawn = scene.push_glyph({pen.x + at.x, pen.y + at.y}, glyph.glyph_id, run.font,
                                             line.font_size, color);
      drawn.fade = fade;
      // The per-character map takes precedence over the run's own underline colour. Each bar is as
      // wide as its glyph's advance, so neighbouring bars join.
      auto bar = color_at(colors.underline_colors, glyph.char_index);
      if (!bar) bar = run.style.glyph_underline_color;
      if (bar) {
        scene
            .push_rect(scene::RectF::from_origin_size(
                {pen.x + at.x, pen.y + at.y + 2 * line.font_size / 13}, {glyph.advance, 2}))
            .background = scene::Fill::solid(*bar);
      }
    }
    // Reached also after the loop stopped early, so a run that was only partly drawn keeps its
    // decorations.
    if (!run.glyphs.empty()) {
      paint_decorations(scene, line, run, pen, bounds, default_color, metrics, baseline_rule);
    }
    if (stop) return;
  }
}

}  // namespace pembraui_core::text_layout
