#pragma once

// Painting one laid-out line into the scene's active layer: a glyph per visible
// character and the run decorations (background boxes and colours, dashed
// underlines, strikethroughs, per-character underline bars), with the overflow of a
// line cut at either end by an ellipsis or a fading edge.

#include <cstddef>
#include <functional>
#include <map>
#include <utility>

#include "pembraui_core/scene/scene.hpp"
#include "pembraui_core/text_layout/text_layout.hpp"

namespace pembraui_core::text_layout {

// Half-open character ranges [first, second) mapped to colours.
using ColorRanges = std::map<std::pair<std::size_t, std::size_t>, ColorU>;

struct ColorMaps {
  ColorRanges glyph_colors;      // replaces the colour of the glyphs in a range
  ColorRanges underline_colors;  // draws a bar under each glyph in a range
};

struct LineMetrics {
  float font_size = 0;
  float line_height_ratio = 1;
  float ascent_ratio = 0.8f;
  float ascent = 0;
  float descent = 0;
};
struct Baseline {
  float baseline = 0;  // from the top of the line box
  float ascent = 0;
};
// The default centres the glyph box (ascent + descent) in the line box.
using BaselineRule = std::function<Baseline(const LineMetrics&)>;
Baseline default_baseline(const LineMetrics& metrics);

// `bounds` holds the line's top-left corner and the width it may take; `store` finds
// the ellipsis glyph (none: lines are cut without one).
void paint_text_frame(scene::Scene& scene, const Line& line, const scene::RectF& bounds,
                      const ColorMaps& colors, ColorU default_color, fonts::FontStore* store,
                      const BaselineRule& baseline_rule = default_baseline);

}  // namespace pembraui_core::text_layout
