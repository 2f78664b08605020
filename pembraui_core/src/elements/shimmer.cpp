/*
 * Draws one line of text with a band of highlight colour that sweeps across its glyphs and starts
 * over after each period. layout() shapes the line and keeps it in state_ with the sweep's start
 * time. paint() reads both back, turns the elapsed time into a band centre and colours each glyph
 * by its distance from that centre.
 */
#include "pembraui_core/elements/shimmer.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kelmora_common/log.hpp"
#include "pembraui_core/core/app.hpp"
#include "pembraui_core/text_layout/text_frame_paint.hpp"
#include "pembraui_core/ui_components/style.hpp"

namespace pembraui_core::elements {

// The centre runs from padding glyphs before the first to padding glyphs after the last: 5 glyphs
// with padding 2 give -2 at fraction 0, 2 at 0.5 and 6 at 1.
std::optional<double> shimmer_band_centre(std::size_t glyph_count, std::uint64_t band_padding,
                                          double fraction) {
  if (glyph_count == 0) return std::nullopt;
  if (glyph_count == 1) return 0.0;
  const double padding = static_cast<double>(band_padding);
  return fraction * (static_cast<double>(glyph_count - 1) + 2 * padding) - padding;
}

double shimmer_intensity(double distance, std::uint64_t band_width) {
  const double width = static_cast<double>(band_width);
  // The negated test also returns 0 for a zero width, before the division below, and for a NaN
  // distance. Inside the band a raised cosine falls from 1 at the centre through 0.5 at half the
  // width.
  if (!(distance < width)) return 0;
  return 0.5 * (1 + std::cos(std::numbers::pi * distance / width));
}

scene::ColorU shimmer_color(scene::ColorU base, scene::ColorU highlight, double intensity) {
  auto channel = [intensity](std::uint8_t from, std::uint8_t to) {
    const double a = from / 255.0;
    const double b = to / 255.0;
    const double v = std::nearbyint((a + intensity * (b - a)) * 255.0);
    return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
  };
  return {channel(base.r, highlight.r), channel(base.g, highlight.g), channel(base.b, highlight.b),
          channel(base.a, highlight.a)};
}

Vector2F ShimmeringText::layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext& app) {
  text_layout::TextLayout* shaper = ctx.text_layout();
  if (!shaper) {
    kelmora_common::log_error("pembraui_core::elements::shimmering_text",
                              "shimmering text laid out without a text layout; it takes no space");
    size_ = min;
    return min;
  }
  const Vector2F size = state_.update([&](ShimmerState& s) {
    // The colours are not part of this key because paint() applies them, so a colour change
    // neither reshapes the line nor restarts the sweep.
    const bool same_text = s.cached_text && *s.cached_text == text_ &&
                           s.cached_font == font_family_ && s.cached_font_size == font_size_;
    if (!s.layout || !same_text || s.cached_max_width != max.x) {
      text_layout::LineStyle style;
      style.font_size = font_size_;
      style.family = font_family_;
      style.line_height_ratio = ui_components::line_height_ratio();
      auto line = shaper->layout_line(text_, style, {});
      // A new width alone keeps the sweep going.
      if (!same_text) s.start = app.clock().now();
      // paint() measures the band in entries of this list, so it must hold one entry per glyph of
      // the current line, in run order.
      s.glyph_chars.clear();
      for (const auto& run : line->runs) {
        for (const auto& glyph : run.glyphs) s.glyph_chars.push_back(glyph.char_index);
      }
      s.cached_text = text_;
      s.cached_font = font_family_;
      s.cached_font_size = font_size_;
      s.cached_max_width = max.x;
      s.layout = std::move(line);
    }
    return Vector2F{std::min(max.x, std::max(min.x, s.layout->width)), s.layout->height()};
  });
  size_ = size;
  return size;
}

void ShimmeringText::paint(Vector2F origin, PaintContext& ctx, AppContext& app) {
  record_origin(origin, ctx);
  if (!size_) return;
  auto [line, start] = state_.update([](ShimmerState& s) { return std::pair{s.layout, s.start}; });
  if (!line) return;
  const core::Instant now = app.clock().now();
  ctx.request_repaint_at(now + kFrameInterval);

  const auto glyph_chars = state_.update([](ShimmerState& s) { return s.glyph_chars; });
  double fraction = 0;
  // A zero period keeps the fraction at 0 and avoids the division. Otherwise whole cycles are
  // dropped: 2.25 periods give 0.25.
  if (period_.count() > 0) {
    const double phase = std::chrono::duration<double>(now - start).count() /
                         std::chrono::duration<double>(period_).count();
    fraction = phase - std::trunc(phase);
  }
  text_layout::ColorMaps colors;
  if (auto centre = shimmer_band_centre(glyph_chars.size(), band_padding_, fraction)) {
    for (std::size_t i = 0; i < glyph_chars.size(); ++i) {
      const double k = shimmer_intensity(std::abs(static_cast<double>(i) - *centre), band_width_);
      // The key is a character range, so glyphs that share a character share one entry and the
      // last of them sets its colour.
      colors.glyph_colors.insert_or_assign({glyph_chars[i], glyph_chars[i] + 1},
                                           shimmer_color(base_color_, highlight_color_, k));
    }
  }
  text_layout::paint_text_frame(ctx.scene(), *line, RectF::from_origin_size(origin, *size_), colors,
                                base_color_, nullptr);
}

}  // namespace pembraui_core::elements
