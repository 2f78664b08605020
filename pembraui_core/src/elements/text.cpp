#include "pembraui_core/elements/text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kelmora_common/log.hpp"

namespace pembraui_core::elements {

namespace {
constexpr float kInf = std::numeric_limits<float>::infinity();
}

Text::Text(std::string text, text_layout::LineStyle style, scene::ColorU color,
           std::vector<text_layout::StyleRun> runs)
    : text_(std::move(text)), style_(style), color_(color), runs_(std::move(runs)) {
  text_layout::decode_utf8(text_, &byte_offsets_);
}

Vector2F Text::layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext&) {
  text_layout::TextLayout* layout = ctx.text_layout();
  if (!layout) {
    kelmora_common::log_error("pembraui_core::elements::text",
                              "text laid out without a text layout; it takes no space");
    frame_ = {};
    size_ = min;
    return min;
  }
  frame_ = layout->layout_wrapped(text_, style_, runs_, soft_wrap_ ? max.x : kInf,
                                  std::isnan(max.y) ? kInf : max.y);
  auto fit = [](float v, float lo, float hi) { return std::max(lo, std::min(v, hi)); };
  size_ = Vector2F{fit(frame_.width, min.x, max.x), fit(frame_.height(), min.y, max.y)};
  return *size_;
}

void Text::paint(Vector2F origin, PaintContext& ctx, AppContext&) {
  size_for_paint();
  record_origin(origin, ctx);
  float top = origin.y;
  for (const auto& line : frame_.lines) {
    // The glyphs' box is centred in the line height.
    const float baseline = top + (line.height() - line.ascent - line.descent) / 2 + line.ascent;
    for (const auto& run : line.runs) {
      for (const auto& glyph : run.glyphs) {
        ctx.scene().push_glyph({origin.x + glyph.x, baseline + glyph.y}, glyph.glyph_id, run.font,
                               line.font_size, color_);
      }
    }
    top += line.height();
  }
}

std::optional<std::size_t> Text::char_index_at(Vector2F point) const {
  if (!origin_ || frame_.lines.empty()) return std::nullopt;
  float top = origin_->position.y;
  if (point.y < top) return frame_.lines.front().first_char;
  for (const auto& line : frame_.lines) {
    if (point.y < top + line.height()) return line.index_for_x(point.x - origin_->position.x);
    top += line.height();
  }
  return frame_.lines.back().end_char;
}

std::optional<std::pair<std::size_t, std::size_t>> Text::ordered_range(Vector2F a,
                                                                       Vector2F b) const {
  auto start = char_index_at(a);
  auto end = char_index_at(b);
  if (!start || !end) return std::nullopt;
  return std::pair{std::min(*start, *end), std::max(*start, *end)};
}

std::optional<std::vector<SelectionFragment>> Text::get_selection(Vector2F start, Vector2F end,
                                                                  SelectionMode) {
  auto range = ordered_range(start, end);
  if (!range || range->first == range->second) return std::nullopt;
  const std::size_t from = byte_offsets_[range->first];
  return std::vector<SelectionFragment>{
      {*origin_, text_.substr(from, byte_offsets_[range->second] - from)}};
}

PointOrder Text::compare_points(Vector2F a, Vector2F b) {
  auto box = bounds();
  auto inside = [&](Vector2F p) {
    return box && p.x >= box->min.x && p.x <= box->max.x && p.y >= box->min.y && p.y <= box->max.y;
  };
  if (!inside(a) || !inside(b)) return PointOrder::Unknown;
  return *char_index_at(a) < *char_index_at(b) ? PointOrder::Before : PointOrder::NotBefore;
}

std::vector<RectF> Text::selection_rects(Vector2F start, Vector2F end) {
  std::vector<RectF> out;
  auto range = ordered_range(start, end);
  if (!range) return out;
  float top = origin_->position.y;
  for (const auto& line : frame_.lines) {
    const std::size_t from = std::max(range->first, line.first_char);
    const std::size_t to = std::min(range->second, line.end_char);
    if (from < to) {
      out.push_back({{origin_->position.x + line.x_for_index(from), top},
                     {origin_->position.x + line.x_for_index(to), top + line.height()}});
    }
    top += line.height();
  }
  return out;
}

}  // namespace pembraui_core::elements
