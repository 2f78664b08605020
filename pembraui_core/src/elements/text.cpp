/*
 * Shapes a string into one line or a wrapped frame, paints it, and answers questions about points
 * on it for selection, clicks and hover. Positions in the text are character indices;
 * byte_offsets_ turns them into bytes of text_. layout() must run before paint(), which stops the
 * program otherwise. paint() records the origin that hit testing and selection then rely on, so
 * most of those queries give no answer before the first paint. selected_spans() is the shared step
 * behind both the selected text and the selection rectangles.
 */
#include "pembraui_core/elements/text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kelmora_common/error.hpp"
#include "kelmora_common/log.hpp"
#include "pembraui_core/text/char_offsets.hpp"
#include "pembraui_core/text_layout/text_frame_paint.hpp"

namespace pembraui_core::elements {

Text::Text(std::string text, text_layout::LineStyle style, scene::ColorU color,
           std::vector<text_layout::StyleRun> runs)
    : text_(std::move(text)), style_(style), color_(color), runs_(std::move(runs)) {
  // Only the offsets: the characters themselves are decoded again where shaping needs
  // them, and a tree of many texts is built on every redraw.
  byte_offsets_.reserve(text_.size() + 1);
  // Each entry is the byte where a character starts: "aéb" gives 0, 1, 3. ASCII bytes skip the
  // decoder, which otherwise moves pos past the whole character.
  for (std::size_t pos = 0; pos < text_.size();) {
    byte_offsets_.push_back(pos);
    if (static_cast<unsigned char>(text_[pos]) < 0x80) {
      ++pos;
    } else {
      text::decode_utf8(text_, pos);
    }
  }
  // The extra entry for the end of the text lets the character count serve as an exclusive end
  // index.
  byte_offsets_.push_back(text_.size());
}

Vector2F Text::layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext&) {
  text_layout::TextLayout* layout = ctx.text_layout();
  if (!layout) {
    kelmora_common::log_error("pembraui_core::elements::text",
                              "text laid out without a text layout; it takes no space");
    laid_out_ = {};
    size_ = min;
    return min;
  }
  // Kept for paint(), which needs the fonts but has no text layout to ask.
  font_store_ = &layout->store();
  // A NaN height means no limit. Without this the comparisons against it would all be false, and
  // the text would count as not fitting.
  const float max_height = std::isnan(max.y) ? std::numeric_limits<float>::infinity() : max.y;
  float width = 0, height = 0;
  if (soft_wrap_) {
    auto frame = layout->layout_wrapped(text_, style_, runs_, max.x, max_height);
    width = frame->width;
    height = frame->height();
    laid_out_ = std::move(frame);
  } else if (auto line = fitted_line(*layout, max_height)) {
    width = line->width;
    height = line->height();
    laid_out_ = std::move(line);
  } else {
    // A single line that does not fit at any permitted size leaves nothing to draw: the height
    // becomes 0 while the width still honours min.x.
    laid_out_ = {};
  }
  // The text's own height, whatever the minimum: the parent places a shorter text.
  size_ = Vector2F{std::min(max.x, std::max(min.x, width)), std::min(height, max_height)};
  return *size_;
}

// Presents a single line and a wrapped frame alike. The span points into laid_out_, so it must not
// be kept across another layout().
std::span<const text_layout::Line> Text::lines() const {
  if (const auto* line = std::get_if<text_layout::SharedLine>(&laid_out_)) return {line->get(), 1};
  if (const auto* frame = std::get_if<text_layout::SharedFrame>(&laid_out_)) {
    return (*frame)->lines;
  }
  return {};
}

// A single line, or a text with its own baseline rule, uses the default placement; other wrapped
// texts use the frame's. Painting, selection and hit testing all go through here, which keeps the
// drawn glyphs and the reported indices in agreement.
text_layout::LinePlacement Text::placement() const {
  const auto* frame = std::get_if<text_layout::SharedFrame>(&laid_out_);
  return frame && !baseline_rule_ ? (*frame)->placement() : text_layout::LinePlacement{};
}

float Text::line_x(const text_layout::Line& line) const {
  return placement().line_offset(line);
}

text_layout::SharedLine Text::fitted_line(text_layout::TextLayout& layout, float max_height) const {
  constexpr float kSlack = 0.001f;
  // The slack absorbs float rounding, so a line exactly as high as its box is not rejected.
  if (style_.font_size * style_.line_height_ratio - max_height <= kSlack) {
    return layout.layout_line(text_, style_, runs_, line_options_);
  }
  if (!autofit_min_font_size_) return nullptr;
  // The line's height follows from its size alone, so only the chosen size is shaped.
  std::optional<float> kept;
  // Tries sizes upwards from the minimum in steps of 1 and keeps the last that fits. With a
  // minimum of 10, a font size of 14, a line height ratio of 1.5 and a height of 18.2, size 12
  // needs 18 and fits, 13 needs 19.5 and ends the search, so 12 is kept.
  for (float size = *autofit_min_font_size_; size < style_.font_size; size += 1) {
    if (size * style_.line_height_ratio - max_height > kSlack) break;
    kept = size;
  }
  // Reached when even the minimum size is too high, or when the minimum is not below the normal
  // font size.
  if (!kept) return nullptr;
  text_layout::LineStyle smaller = style_;
  smaller.font_size = *kept;
  return layout.layout_line(text_, smaller, runs_, line_options_);
}

namespace {

// The rows of the window the active layer shows: its clip within the window (a window
// without a height clips nothing).
std::pair<float, float> visible_rows(PaintContext& ctx) {
  constexpr float kAll = std::numeric_limits<float>::infinity();
  // Infinite bounds stand for no limit; the window and then the clip narrow them, and each is
  // optional.
  float top = -kAll, bottom = kAll;
  if (const float height = ctx.window_size().y; height > 0) top = 0, bottom = height;
  if (const auto& clip = ctx.scene().active_layer().clip_bounds) {
    top = std::max(top, clip->min.y);
    bottom = std::min(bottom, clip->max.y);
  }
  return {top, bottom};
}

}  // namespace

void Text::paint(Vector2F origin, PaintContext& ctx, AppContext&) {
  // Must come before the selection is drawn, as selection_rects() works from the recorded origin.
  record_origin(origin, ctx);
  if (!size_) kelmora_common::fatal("layout() should have been called before paint()");
  const Vector2F size = *size_;
  for (const PositionMarker& marker : position_markers_) {
    float top = origin.y;
    for (const auto& line : lines()) {
      const std::size_t c = marker.char_index;
      // The range is half open, so a marker on a line separator or past the text matches no line
      // and saves nothing. Markers are handled apart from the glyphs below, so those on lines
      // scrolled out of view are saved too.
      if (c >= line.first_char && c < line.end_char) {
        const float left = origin.x + line_x(line);
        ctx.save_position(marker.position_id,
                          {{left + line.x_for_index(c), top},
                           {left + line.x_for_index(c + 1), top + line.height()}});
        break;
      }
      top += line.height();
    }
  }
  // The selection sits behind the glyphs: a layer draws its rects first.
  if (const auto& selection = ctx.current_selection; selection && selectable_) {
    const SelectionMode mode = selection->flow ? SelectionMode::Linear : SelectionMode::Rectangular;
    for (const RectF& rect : selection_rects(selection->start, selection->end, mode)) {
      ctx.scene().push_rect(rect).background = scene::Fill::solid(selection_color_);
    }
  }
  // Lines wholly above or below what can be seen draw no glyphs: a long reply in a
  // scrolled list would otherwise push every glyph it has on every frame.
  const auto [seen_top, seen_bottom] = visible_rows(ctx);
  float top = origin.y;
  for (const auto& line : lines()) {
    const float bottom = top + line.height();
    // Both comparisons include equality, so a line that just touches the edge of the visible rows
    // is still drawn.
    if (bottom >= seen_top && top <= seen_bottom) {
      const float dx = line_x(line);
      const RectF bounds{{origin.x + dx, top}, {origin.x + size.x, bottom}};
      text_layout::paint_text_frame(
          ctx.scene(), line, bounds, {}, color_, font_store_,
          baseline_rule_ ? baseline_rule_ : text_layout::default_baseline);
    }
    // Skipped lines must advance top as well, or the lines after them would be drawn too high.
    top = bottom;
  }
}

namespace {

// The character whose glyph starts at or before x (relative to the line start).
std::size_t char_at_x(const text_layout::Line& line, float x) {
  // The result stays on the line: an x left of it gives the first character and an x beyond it the
  // last. An empty line gives first_char, which is then not a character of that line.
  std::size_t under = line.first_char;
  while (under + 1 < line.end_char && line.x_for_index(under + 1) <= x) ++under;
  return under;
}

}  // namespace

std::pair<std::size_t, float> Text::line_at(float y) const {
  float top = origin_->position.y;
  for (std::size_t i = 0; i + 1 < lines().size(); ++i) {
    if (y < top + lines()[i].height()) return {i, top};
    top += lines()[i].height();
  }
  return {lines().size() - 1, top};
}

float Text::line_top(std::size_t line) const {
  float top = origin_->position.y;
  for (std::size_t i = 0; i < line; ++i) top += lines()[i].height();
  return top;
}

std::optional<Vector2F> Text::snap_point(Vector2F point, bool is_start, SelectionUnit unit,
                                         const WordBoundaryRules& rules) {
  if (unit != SelectionUnit::Word && unit != SelectionUnit::Line) return std::nullopt;
  auto box = bounds();
  if (!box || lines().empty()) return std::nullopt;
  // A start above the text snaps to the text's top left corner, and an end below it is returned
  // unchanged. The opposite cases give no answer, which lets a parent such as Stack go on to its
  // next child.
  if (point.y < box->min.y) return is_start ? std::optional(box->min) : std::nullopt;
  if (point.y > box->max.y) return is_start ? std::nullopt : std::optional(point);
  if (point.x < box->min.x || point.x > box->max.x) return std::nullopt;
  const auto [index, top] = line_at(point.y);
  const text_layout::Line& line = lines()[index];
  if (unit == SelectionUnit::Line) {
    const float left = box->min.x + line_x(line);
    return Vector2F{is_start ? left : left + line.width, top};
  }
  // The character under the point, then the edge of its word in the snap direction.
  const float left = box->min.x + line_x(line);
  const std::size_t under = char_at_x(line, point.x - left);
  // The whole text is decoded, not just the line, because line and glyph indices count characters
  // from the start of the text.
  const std::u32string chars = text_layout::decode_utf8(text_);
  auto separator = [&](std::size_t i) {
    return text::is_word_separator(chars[i]) &&
           rules.extra_word_chars.find(chars[i]) == std::u32string::npos;
  };
  // In "foo bar" with the point on 'a' (5), the start moves back to 4 and the end forward to 7. On
  // the space (3), the start goes to 0 and the end stays at 3, so the word before it is taken. The
  // walk stops at the line's ends, so a word split by wrapping is cut there.
  std::size_t edge = under;
  if (is_start) {
    while (edge > line.first_char && !separator(edge - 1)) --edge;
  } else {
    while (edge < line.end_char && !separator(edge)) ++edge;
  }
  return Vector2F{left + line.x_for_index(edge), point.y};
}

std::optional<std::pair<Vector2F, Vector2F>> Text::smart_select(Vector2F point,
                                                                const SmartSelectRules& rules) {
  auto box = bounds();
  if (!box || lines().empty() || !rules.find) return std::nullopt;
  if (point.x < box->min.x || point.x > box->max.x || point.y < box->min.y ||
      point.y > box->max.y) {
    return std::nullopt;
  }
  const auto [index, top] = line_at(point.y);
  const text_layout::Line& line = lines()[index];
  // An empty line has no character to start the search from.
  if (line.first_char >= line.end_char) return std::nullopt;
  const float left = box->min.x + line_x(line);
  const std::size_t under = char_at_x(line, point.x - left);
  // The rules see the line's own characters; their byte range comes back relative to it.
  const std::size_t line_byte = byte_offsets_[line.first_char];
  const std::string_view line_text(text_.data() + line_byte,
                                   byte_offsets_[line.end_char] - line_byte);
  auto found = rules.find(line_text, byte_offsets_[under] - line_byte);
  // The range comes from a caller's function, so it is checked before use: a reversed range or one
  // past the line would lead the lookup below out of the line's offsets.
  if (!found || found->first > found->second || found->second > line_text.size()) {
    return std::nullopt;
  }
  // Turns a byte of the line back into a character index by searching the sorted offsets. For a
  // line "é!" with offsets 0, 2, 3, byte 2 gives index 1, while byte 1 lies inside a character and
  // gives none. The search covers the offset of end_char, and the check above bounds byte by the
  // line's size, so it always finds an entry to dereference.
  auto to_char = [&](std::size_t byte) -> std::optional<std::size_t> {
    auto it = std::lower_bound(
        byte_offsets_.begin() + static_cast<std::ptrdiff_t>(line.first_char),
        byte_offsets_.begin() + static_cast<std::ptrdiff_t>(line.end_char) + 1, line_byte + byte);
    if (*it != line_byte + byte) return std::nullopt;
    return static_cast<std::size_t>(it - byte_offsets_.begin());
  };
  auto start = to_char(found->first), end = to_char(found->second);
  if (!start || !end) return std::nullopt;
  // A wrapped text answers on its line's middle, so the points stay on that line.
  const float y = lines().size() == 1 ? point.y : top + line.height() / 2;
  return std::pair{Vector2F{left + line.x_for_index(*start), y},
                   Vector2F{left + line.x_for_index(*end), y}};
}

std::optional<std::size_t> Text::char_index_at(Vector2F point) const {
  // The origin is needed to turn the point into coordinates relative to the text.
  if (!origin_) return std::nullopt;
  return placement().char_index_at(lines(), point - origin_->position);
}

std::optional<std::size_t> Text::char_under(Vector2F point) const {
  if (!origin_) return std::nullopt;
  return placement().char_under(lines(), point - origin_->position);
}

// Expects start <= end, with end at most the character count. In "aéb", 1 to 2 takes 2 bytes from
// byte 1, which is "é".
std::string Text::text_between(std::size_t start, std::size_t end) const {
  const std::size_t from = byte_offsets_[start];
  return text_.substr(from, byte_offsets_[end] - from);
}

// Lists the selected character range of each line touched by the selection. The points may come in
// either order. Nothing is returned without an origin or lines, or when a linear selection has a
// point with no character index.
std::optional<std::vector<Text::LineSpan>> Text::selected_spans(Vector2F a, Vector2F b,
                                                                SelectionMode mode) const {
  if (!origin_ || lines().empty()) return std::nullopt;
  std::vector<LineSpan> spans;
  if (mode == SelectionMode::Rectangular) {
    // The same columns on every line from the first point's line to the second's.
    std::size_t first = line_at(a.y).first, last = line_at(b.y).first;
    if (first > last) std::swap(first, last);
    const float left = std::min(a.x, b.x) - origin_->position.x;
    const float right = std::max(a.x, b.x) - origin_->position.x;
    for (std::size_t i = first; i <= last; ++i) {
      const auto& line = lines()[i];
      const float dx = line_x(line);
      // The edges are moved by the line's own offset, so the columns match on screen even where
      // lines are aligned differently. A rectangle never includes line breaks, hence the false.
      spans.push_back({i, line.index_for_x(left - dx), line.index_for_x(right - dx), false});
    }
    return spans;
  }
  auto ia = char_index_at(a), ib = char_index_at(b);
  if (!ia || !ib) return std::nullopt;
  const std::size_t start = std::min(*ia, *ib), end = std::max(*ia, *ib);
  for (std::size_t i = 0; i < lines().size(); ++i) {
    const auto& line = lines()[i];
    const std::size_t from = std::max(start, line.first_char);
    const std::size_t to = std::min(end, line.end_char);
    // Past the line end: into the separator or the lines below (a wrapped line's end
    // is the next line's start, so ending there stays on this line).
    const bool past_end = i + 1 < lines().size() && start <= line.end_char && end > line.end_char;
    // A line without selected characters is still listed when the selection crosses its break,
    // such as an empty line in the middle, so that the break can be shown.
    if (from < to || past_end) spans.push_back({i, std::min(from, to), to, past_end});
  }
  return spans;
}

std::optional<std::vector<SelectionFragment>> Text::get_selection(Vector2F start, Vector2F end,
                                                                  SelectionMode mode) {
  auto spans = selected_spans(start, end, mode);
  if (!spans || spans->empty()) return std::nullopt;
  std::string selected;
  if (mode == SelectionMode::Linear) {
    // Separators between the lines are part of a flowing selection.
    auto ia = char_index_at(start), ib = char_index_at(end);
    // The indices can be dereferenced because selected_spans() has already failed if either was
    // missing. Selecting 1 to 5 in the example above yields "bc", the newline and "d".
    selected = text_between(std::min(*ia, *ib), std::max(*ia, *ib));
  } else {
    bool any = false;
    for (const LineSpan& span : *spans) {
      if (&span != &spans->front()) selected += '\n';
      selected += text_between(span.start, span.end);
      any = any || span.start < span.end;
    }
    // Without this check a rectangle beside several short lines would return a string of bare
    // newlines.
    if (!any) return std::nullopt;
  }
  if (selected.empty()) return std::nullopt;
  return std::vector<SelectionFragment>{{*origin_, std::move(selected)}};
}

// Tells whether a comes before b in reading order, as far as this text can judge. With both points
// outside it, the answer is Unknown.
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
    // Two points on the same character index are told apart by x; equal points count as NotBefore.
    return a.x < b.x ? PointOrder::Before : PointOrder::NotBefore;
  }
  // One point outside: its side of the text decides.
  if (b_in) {
    // Above or below is decided before left or right, so a point above the text comes first even
    // when it lies far to the right.
    if (a.y < box->min.y) return PointOrder::Before;
    if (a.y > box->max.y) return PointOrder::NotBefore;
    return a.x < box->min.x ? PointOrder::Before : PointOrder::NotBefore;
  }
  // The mirror case: b above the text, or beside it on the left, comes before a; b below it or on
  // the right comes after.
  if (a_in) {
    if (b.y < box->min.y) return PointOrder::NotBefore;
    return b.y > box->max.y || b.x > box->max.x ? PointOrder::Before : PointOrder::NotBefore;
  }
  return PointOrder::Unknown;
}

// Gives one rectangle for the selected characters of each span and a second one for a selected
// line break, so a line can yield two, or just the break's.
std::vector<RectF> Text::selection_rects(Vector2F start, Vector2F end, SelectionMode mode) {
  std::vector<RectF> out;
  auto spans = selected_spans(start, end, mode);
  if (!spans) return out;
  for (const LineSpan& span : *spans) {
    const auto& line = lines()[span.line];
    // Spans may start on any line, so the top is summed afresh from the origin for each one.
    const float top = line_top(span.line);
    const float left = origin_->position.x + line_x(line);
    if (span.start < span.end) {
      out.push_back({{left + line.x_for_index(span.start), top},
                     {left + line.x_for_index(span.end), top + line.height()}});
    }
    // The line break itself shows as half a font size of selection after the line.
    if (span.past_end) {
      out.push_back({{left + line.width, top},
                     {left + line.width + line.font_size / 2, top + line.height()}});
    }
  }
  return out;
}

// Returns false on every path, even after a handler has run, so other elements go on to receive
// the event.
bool Text::dispatch_event(const Event& event, EventContext& cx, AppContext& app) {
  if (!origin_) return false;
  auto passed = cx.event_if_uncovered(event, origin_->z_index);
  if (!passed) return false;
  if (const auto* down = std::get_if<core::LeftMouseDown>(&*passed)) {
    // A double or triple click reports a higher count and so does not run the click handlers
    // again.
    if (down->click_count != 1 || clickable_ranges_.empty()) return false;
    const auto index = char_under(down->position);
    if (!index) return false;
    for (const ClickableRange& range : clickable_ranges_) {
      // The end is exclusive. The loop goes on after a match, so overlapping ranges each run their
      // handler.
      if (range.start <= *index && *index < range.end && range.handler) {
        range.handler(down->modifiers, cx, app);
      }
    }
  } else if (const auto* dragged = std::get_if<core::LeftMouseDragged>(&*passed)) {
    update_hover(dragged->position, cx, app);
  } else if (const auto* moved = std::get_if<core::MouseMoved>(&*passed)) {
    update_hover(moved->position, cx, app);
  }
  return false;
}

void Text::update_hover(Vector2F position, EventContext& cx, AppContext& app) {
  if (hoverable_ranges_.empty()) return;
  const bool uncovered = !cx.covered_at(origin_->z_index, position);
  // With the pointer off the text there is no index, so every range still marked as hovered is
  // told that it has been left.
  const auto index = char_under(position);
  for (const HoverableRange& range : hoverable_ranges_) {
    const bool now = uncovered && index && range.start <= *index && *index < range.end;
    {
      std::lock_guard lock(range.state->mutex);
      // Handlers and cursor changes happen on a change of state alone; moving within a range stops
      // here.
      if (range.state->hovered == now) continue;
      range.state->hovered = now;
    }
    // Outside the lock: the handler may read the same state.
    if (range.handler) range.handler(now, cx, app);
    if (range.cursor == HoverableRange::kNoCursor) continue;
    if (now) {
      cx.request_cursor(range.cursor, origin_->z_index);
    } else if (std::holds_alternative<core::CursorUnchanged>(cx.cursor_request())) {
      cx.reset_cursor();
    }
  }
}

}  // namespace pembraui_core::elements
