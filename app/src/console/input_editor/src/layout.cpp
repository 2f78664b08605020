// Visual lines, keeping the cursor in view, moving between visual lines and mapping
// window points back to character indices.

#include <algorithm>
#include <cmath>

#include "chars.hpp"
#include "console/shell_command.hpp"
#include "input_editor/input_bar_text.hpp"
#include "input_editor/input_editor.hpp"
#include "kelmora_common/error.hpp"
#include "pembraui_core/fonts/font_cache.hpp"
#include "visual_rows.hpp"

namespace kelmora::console::input_editor {

TextMeasure InputEditor::measure(App& app) const {
  auto& services = app.singleton<InputEditorServices>();
  if (!services.layout) {
    // Shaping over the same font store the presenters draw with, so measured carets
    // sit where the glyphs are painted.
    const auto& store = app.singleton<pembraui_core::fonts::FontCache>().store;
    if (!store) kelmora_common::fatal("the input editor needs the font cache's font store");
    services.layout = std::make_shared<pembraui_core::text_layout::TextLayout>(*store);
  }
  return TextMeasure{*services.layout, font_family_, font_size_};
}

std::string InputEditor::displayed_text() const {
  if (!masked_) return text_;
  return std::string(char_count(), '*');
}

bool InputEditor::colours_as_command() const {
  if (!std::holds_alternative<kind::TerminalInput>(kind_) || mentions_enabled_) return false;
  if (text_.size() > kMaxCommandTextBytes) return false;
  if (prompt_mode_) return text_.starts_with('!');
  return console::looks_like_shell_command(text_);
}

detail::VisualRows& InputEditor::rows(App& app) const {
  rows_->update(text_, revision_, wrap_width_, measure(app));
  return *rows_;
}

void InputEditor::scroll_vertically_to(std::size_t line_index) {
  const float pitch = line_pitch(font_size_);
  const float top = static_cast<float>(line_index) * pitch;
  const float h = viewport_height();
  float& offset = *scroll_offset_;
  if (offset > top) {
    offset = top;
  } else if (top + pitch > offset + h) {
    offset = std::max(0.0f, top + pitch - h);
  }
}

void InputEditor::keep_cursor_in_view(App& app) {
  if (text_.empty()) {
    *scroll_offset_ = 0;
    return;
  }
  if (is_multiline()) {
    // The rows a view ending at the cursor shows are shaped first: lines above it that
    // take more rows than estimated would otherwise push the cursor out of view.
    const TextMeasure m = measure(app);
    detail::VisualRows& rows = this->rows(app);
    const std::size_t row = rows.row_of(cursor_, m);
    const std::size_t reach =
        static_cast<std::size_t>(std::ceil(viewport_height() / line_pitch(font_size_))) +
        detail::VisualRows::kRowMargin + 1;
    rows.measure_rows(row - std::min(row, reach), row, row + 1, m);
    scroll_vertically_to(rows.row_of(cursor_, m));
  } else {
    scroll_to_cursor(app);
  }
}

void InputEditor::scroll_to_cursor(App& app) {
  const float x = caret_x(measure(app), displayed_text(), cursor_);
  float v = *visible_extent_;
  if (v > 1000 || v <= 0) v = 200;
  const float margin = std::min(0.1f * v, 20.0f);
  float& o = *scroll_offset_;
  if (o + margin > x) {
    o = std::max(x - margin, 0.0f);
  } else if (x > o + v - 8) {
    o = std::max(x - v + 8, 0.0f);
  }
}

void InputEditor::move_lines(std::int64_t delta, Cx& cx) {
  // A count moves that many lines (3j is three lines down), stopping at the edge.
  const std::int64_t steps = delta < 0 ? -delta : delta;
  for (std::int64_t i = 0; i < steps; ++i) {
    const std::size_t before = cursor_;
    const float offset = *scroll_offset_;
    delta < 0 ? cursor_up_line(cx) : cursor_down_line(cx);
    if (cursor_ == before && *scroll_offset_ == offset) break;
  }
}

void InputEditor::cursor_up_line(Cx& cx) {
  const TextMeasure m = measure(cx.app());
  detail::VisualRows& rows = this->rows(cx.app());
  std::size_t line = rows.row_of(cursor_, m);
  if (line == 0) return;
  // The line above is shaped first: it may take more rows than its estimate said.
  rows.lines(line - 1, line, m);
  line = rows.row_of(cursor_, m);
  const auto lines = rows.lines(line - 1, line + 1, m);
  const auto& here = lines[1];
  const float x = caret_x(m, here.text, cursor_ - here.start);
  const auto& target = lines[0];
  cursor_ = snap_nearer(target.start + column_for_x(m, target.text, x));
  clear_anchors();
  cursor_visible_ = true;
  scroll_vertically_to(line - 1);
  cx.notify();
}

void InputEditor::cursor_down_line(Cx& cx) {
  const TextMeasure m = measure(cx.app());
  detail::VisualRows& rows = this->rows(cx.app());
  const std::size_t line = rows.row_of(cursor_, m);
  if (line + 1 >= rows.row_count()) return;
  const auto lines = rows.lines(line, line + 2, m);
  if (lines.size() < 2) return;
  const auto& here = lines[0];
  const float x = caret_x(m, here.text, cursor_ - here.start);
  const auto& target = lines[1];
  cursor_ = snap_nearer(target.start + column_for_x(m, target.text, x));
  clear_anchors();
  cursor_visible_ = true;
  scroll_vertically_to(line + 1);
  cx.notify();
}

std::optional<std::size_t> InputEditor::offset_for_position(Vector2F point, Cx& cx) {
  auto bounds = cx.element_position(element_id_);
  if (!bounds) return std::nullopt;
  wrap_width_ = bounds->size.x;
  const TextMeasure m = measure(cx.app());
  if (is_multiline()) {
    // Only the row under the point is needed; the rows shown were shaped when drawn.
    detail::VisualRows& rows = this->rows(cx.app());
    const float dy = std::max(0.0f, point.y + *scroll_offset_ - bounds->origin.y);
    auto row = static_cast<std::size_t>(std::floor(dy / line_pitch(font_size_)));
    row = std::min(row, rows.row_count() - 1);
    const auto lines = rows.lines(row, row + 1, m);
    return index_for_point(m, {point.x, bounds->origin.y}, bounds->origin, lines);
  }
  return column_for_offset_x(m, displayed_text(), point.x + *scroll_offset_, bounds->origin.x);
}

}  // namespace kelmora::console::input_editor
