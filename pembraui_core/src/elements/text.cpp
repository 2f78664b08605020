#include "pembraui_core/elements/text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kelmora_common/log.hpp"
#include "pembraui_core/text/char_offsets.hpp"
#include "pembraui_core/text_layout/text_frame_paint.hpp"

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
  const Vector2F size = size_for_paint();
  record_origin(origin, ctx);
  // The selection sits behind the glyphs: a layer draws its rects first.
  if (const auto& selection = ctx.current_selection) {
    for (const RectF& rect : selection_rects(selection->start, selection->end)) {
      ctx.scene().push_rect(rect).background = scene::Fill::solid(selection_color_);
    }
  }
  float top = origin.y;
  for (const auto& line : frame_.lines) {
    const RectF bounds{{origin.x, top}, {origin.x + size.x, top + line.height()}};
    text_layout::paint_text_frame(ctx.scene(), line, bounds, {}, color_, nullptr);
    top += line.height();
  }
}

std::optional<Vector2F> Text::snap_point(Vector2F point, bool is_start, SelectionUnit unit,
                                         const WordBoundaryRules& rules) {
  if (unit != SelectionUnit::Word && unit != SelectionUnit::Line) return std::nullopt;
  auto box = bounds();
  if (!box || frame_.lines.empty()) return std::nullopt;
  if (point.y < box->min.y) return is_start ? std::optional(box->min) : std::nullopt;
  if (point.y > box->max.y) return is_start ? std::nullopt : std::optional(point);
  if (point.x < box->min.x || point.x > box->max.x) return std::nullopt;
  float top = box->min.y;
  const text_layout::Line* line = &frame_.lines.back();
  for (const auto& candidate : frame_.lines) {
    if (point.y < top + candidate.height()) {
      line = &candidate;
      break;
    }
    top += candidate.height();
  }
  if (unit == SelectionUnit::Line) {
    return Vector2F{is_start ? box->min.x : box->min.x + line->width, top};
  }
  // The character under the point, then the edge of its word in the snap direction.
  const float x = point.x - box->min.x;
  std::size_t under = line->first_char;
  while (under + 1 < line->end_char && line->x_for_index(under + 1) <= x) ++under;
  const std::u32string chars = text_layout::decode_utf8(text_);
  auto separator = [&](std::size_t i) {
    return text::is_word_separator(chars[i]) &&
           rules.extra_word_chars.find(chars[i]) == std::u32string::npos;
  };
  std::size_t edge = under;
  if (is_start) {
    while (edge > line->first_char && !separator(edge - 1)) --edge;
  } else {
    while (edge < line->end_char && !separator(edge)) ++edge;
  }
  return Vector2F{box->min.x + line->x_for_index(edge), point.y};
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
  if (!box) return PointOrder::Unknown;
  auto inside = [&](Vector2F p) {
    return p.x >= box->min.x && p.x <= box->max.x && p.y >= box->min.y && p.y <= box->max.y;
  };
  const bool a_in = inside(a), b_in = inside(b);
  if (a_in && b_in) {
    auto ia = char_index_at(a), ib = char_index_at(b);
    if (!ia || !ib) return PointOrder::Unknown;
    if (*ia != *ib) return *ia < *ib ? PointOrder::Before : PointOrder::NotBefore;
    return a.x < b.x ? PointOrder::Before : PointOrder::NotBefore;
  }
  // One point outside: its side of the text decides.
  if (b_in) {
    if (a.y < box->min.y) return PointOrder::Before;
    if (a.y > box->max.y) return PointOrder::NotBefore;
    return a.x < box->min.x ? PointOrder::Before : PointOrder::NotBefore;
  }
  if (a_in) {
    if (b.y < box->min.y) return PointOrder::NotBefore;
    return b.y > box->max.y || b.x > box->max.x ? PointOrder::Before : PointOrder::NotBefore;
  }
  return PointOrder::Unknown;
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
