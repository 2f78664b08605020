// Selecting the block list's text: between two positions or in a rectangle, snapped to words.

#include "kelmora/terminal/render/block_list_element.hpp"

#include <algorithm>
#include <limits>

#include "block_list_rows.hpp"
#include "kelmora/terminal/render/text_columns.hpp"
#include "kelmora_terminal/grid.hpp"
#include "pembraui_core/text/char_offsets.hpp"
#include "pembraui_core/text_layout/text_layout.hpp"

namespace kelmora::terminal::render {

namespace el = pembraui_core::elements;
using pembraui_core::core::Vector2F;

namespace {

// The characters of a line whose columns overlap [from, to), both clamped to its width: a
// wide character cut by either edge is taken whole.
std::string cut_columns(const model::OutputLine& line, std::size_t from, std::size_t to) {
  // In "a界b" the columns [2, 3) give "界": it spans columns 1 to 3, so its right edge is past 2,
  // and "b" starts at 3 and ends the loop.
  const std::string plain = line_plain_text(line);
  const std::size_t width = line_width(line);
  // The clamp is what lets callers pass kLineEnd for "up to the end of the line".
  from = std::min(from, width);
  to = std::min(to, width);
  std::string out;
  std::size_t column = 0;
  kelmora_terminal::ClusterColumns columns;
  for (std::size_t pos = 0; pos < plain.size();) {
    const std::size_t at = pos;
    const char32_t c = next_char(plain, pos);
    const auto width = static_cast<std::size_t>(columns.next(c));
    // A mark of no width goes with the character before it.
    if (width > 0 && column >= to) break;
    const std::size_t right = column + width;
    // A mark has the same right edge as the character before it, so both pass or fail this test
    // together.
    if (right > from) out.append(plain, at, pos - at);
    column = right;
  }
  return out;
}

// Stands for "no limit", both as a column, where cut_columns() clamps it, and as a last line,
// where the walk stops at the number of lines.
constexpr std::size_t kLineEnd = std::numeric_limits<std::size_t>::max();

}  // namespace

// Prompt and loose output come from lines_of(); any other key is looked up in the outputs, where a
// hidden or empty output gives null and so adds nothing to a copy. The pointer is borrowed from
// the element's state.
const Lines* BlockListElement::selection_lines(BlockTextKey key) const {
  if (key == kPromptKey || key == kLooseOutputKey) return lines_of(key);
  const auto it = s_.outputs.find(key);
  if (it == s_.outputs.end() || it->second.output_visible == 0 || !it->second.lines ||
      it->second.lines->empty()) {
    return nullptr;
  }
  return it->second.lines.get();
}

std::string BlockListElement::text_between(const TextPosition& start,
                                           const TextPosition& end) const {
  std::string text;
  // Lines [first, last] of one key, the first cut from `from`, the last to `to`; every line
  // but one that ends the selection (`to` not kLineEnd) is followed by a line feed.
  const auto walk = [&](const Lines& lines, std::size_t first, std::size_t from, std::size_t last,
                        std::size_t to) {
    for (std::size_t i = first; i < lines.size() && i <= last; ++i) {
      const std::size_t a = i == first ? from : 0;
      if (i == last && to != kLineEnd) {
        text += cut_columns(lines[i], a, to);
        return;
      }
      text += cut_columns(lines[i], a, kLineEnd);
      text += '\n';
    }
  };
  const bool same = start.key == end.key;
  if (start.key == kPromptKey || start.key == kLooseOutputKey) {
    // The loose output and the prompt never reach into the blocks.
    if (const Lines* lines = lines_of(start.key)) {
      // If the selection ends under another key, the lines are taken to their end.
      walk(*lines, start.line, start.column, same ? end.line : kLineEnd,
           same ? end.column : kLineEnd);
    }
    return text;
  }
  if (!s_.height_tree) return text;
  bool inside = false;
  // Goes through the whole height tree rather than the viewport, so blocks scrolled out of view
  // are copied too.
  for (const model::VisibleItem& item : s_.height_tree->items_in_viewport(0, kInfinity)) {
    if (item.item.kind == model::kEndOfListKind) break;
    BlockTextKey key = 0;
    if (item.item.kind == 0) {
      key = static_cast<BlockTextKey>(item.item.key);
    } else if (item.item.kind == 1) {
      key = agent_text_key(item.item.key);
    } else {
      continue;
    }
    // Items before the starting block are passed over. From there on each block counts, even one
    // without lines, so `start` applies to the starting block alone.
    if (!inside && key != start.key) continue;
    const bool first = !inside;
    inside = true;
    const bool last = key == end.key;
    if (const Lines* lines = selection_lines(key)) {
      walk(*lines, first ? start.line : 0, first ? start.column : 0, last ? end.line : kLineEnd,
           last ? end.column : kLineEnd);
    }
    // When the end lies in the prompt or the loose output, no block matches its key and the walk
    // goes on to the last block.
    if (last) break;
  }
  return text;
}

// Lists the text rows with the positions paint() gives them, so a rectangle copies what it
// highlights; a change to the insets, padding or wrapping in one has to be made in both. The rows
// point into the element's lines and must not outlive them.
std::vector<BlockListElement::TextRow> BlockListElement::text_rows() const {
  std::vector<TextRow> rows;
  const auto unwrapped = [&](BlockTextKey key, const Lines* lines, float top) {
    if (!lines) return;
    for (std::size_t j = 0; j < lines->size(); ++j) {
      rows.push_back({key, &(*lines)[j], 0, line_width((*lines)[j]),
                      top + static_cast<float>(j) * s_.line_height, kLooseTextInset});
    }
  };
  const std::size_t wrap_cols = wrap_columns(size_ ? size_->x : 0.0f, s_.cell_width);
  float y = bottom_align_offset();
  for (const BlockListItem& item : s_.items) {
    switch (item.kind) {
      case BlockListItemKind::Command: {
        const auto key = static_cast<BlockTextKey>(item.id);
        const Lines* lines = selection_lines(key);
        // A listing paints its entries in place of these lines. The break leaves just the switch,
        // so the item's height is still added below.
        if (!lines || s_.dir_listings.contains(item.id)) break;
        // The rows of a wrapped line, as the body paints them.
        float t = y + header_height(item.id) + kBodyTopPadding;
        for (const model::OutputLine& line : *lines) {
          const std::size_t width = line_width(line);
          const std::size_t n = rows_of(width, wrap_cols);
          const std::size_t step = wrap_cols == 0 ? std::max<std::size_t>(width, 1) : wrap_cols;
          for (std::size_t r = 0; r < n; ++r) {
            const std::size_t from = r * step;
            // As in the painted body, `from` and `to` are columns of the logical line: wrapped at
            // 10, a width of 25 ends with the row [20, 25).
            const std::size_t to = n == 1 ? std::max(width, from) : std::min(width, from + step);
            rows.push_back({key, &line, from, to, t, kCommandTextInset});
            t += s_.line_height;
          }
        }
        break;
      }
      case BlockListItemKind::Agent: {
        const BlockTextKey key = agent_text_key(item.id);
        unwrapped(key, lines_of(key), y + kAgentTextTop);
        break;
      }
      case BlockListItemKind::LooseOutput:
        unwrapped(kLooseOutputKey, &s_.loose_lines, y + kLoosePadding);
        break;
      case BlockListItemKind::Prompt:
        unwrapped(kPromptKey, lines_of(kPromptKey), y + kLoosePadding);
        break;
      case BlockListItemKind::ClearGap:
      case BlockListItemKind::Other:
        break;
    }
    y += item.height;
  }
  return rows;
}

// No value means that the rectangle misses the row's height; an empty range means that it crosses
// the row but takes no columns. rect_text() relies on the difference. The cell width is tested
// first because it divides below.
std::optional<ColumnRange> BlockListElement::rect_columns(const RectSelection& rect,
                                                          const TextRow& row) const {
  if (s_.cell_width <= 0 || row.top > rect.bottom || row.top + s_.line_height <= rect.top)
    return std::nullopt;
  // Like a drag's end, the right edge's own cell is not taken.
  const auto column = [&](float x) {
    // With cells of 8 and an inset of 16, edges at 20 and 50 give columns 0 and 4, so [0, 4) is
    // taken. An edge left of the text counts as column 0.
    return saturating_floor(std::max(x - row.inset, 0.0f) / s_.cell_width);
  };
  const std::size_t width = row.to - row.from;
  return ColumnRange{std::min(column(rect.left), width), std::min(column(rect.right), width)};
}

// Wraps the painted row in a TextRow so that highlight and copy share one calculation. The line
// can be null because rect_columns() reads just the columns, top and inset.
std::optional<ColumnRange> BlockListElement::rect_highlight(float row_top, float inset,
                                                            std::size_t width) const {
  if (!rect_selection_) return std::nullopt;
  const auto range = rect_columns(*rect_selection_, {0, nullptr, 0, width, row_top, inset});
  if (!range || range->first >= range->second) return std::nullopt;
  return range;
}

// Crossed rows are joined by line feeds, including those without text: columns [1, 3) of "abcd",
// an empty line and "efgh" give "bc", an empty line and "fg". Nullopt when no row gives any text.
std::optional<std::string> BlockListElement::rect_text(const RectSelection& rect) const {
  std::string text;
  bool any_row = false;
  bool any_text = false;
  for (const TextRow& row : text_rows()) {
    const auto range = rect_columns(rect, row);
    if (!range) continue;
    if (any_row) text += '\n';
    any_row = true;
    if (range->first >= range->second) continue;
    // Columns of the logical line; a wide character cut by an edge is taken whole.
    const std::string piece =
        cut_columns(*row.line, row.from + range->first, row.from + range->second);
    any_text = any_text || !piece.empty();
    text += piece;
  }
  if (!any_text) return std::nullopt;
  return text;
}

std::optional<std::vector<el::SelectionFragment>> BlockListElement::get_selection(
    Vector2F start, Vector2F end, el::SelectionMode mode) {
  const auto a = text_position_at(start);
  const auto b = text_position_at(end);
  // Without a paint there is no origin to measure from or to attach to the fragment.
  if (!a || !b || !paint_record_) return std::nullopt;
  const auto [first, last] = order_positions(*a, *b);
  // Within one agent block its own text answers.
  if (first.key == last.key && first.key <= -1001) {
    // Agent keys run downwards from -1001, so -1001 is id 0 and -1004 is id 3.
    const auto agent = s_.agent_elements.find(static_cast<std::uint64_t>(-1001 - first.key));
    if (agent != s_.agent_elements.end() && agent->second) {
      if (el::SelectableElement* own = agent->second->as_selectable())
        return own->get_selection(start, end, mode);
    }
  }
  std::string text;
  if (mode == el::SelectionMode::Rectangular) {
    const Vector2F o = paint_record_->position;
    auto rect = rect_text({std::min(start.x, end.x) - o.x, std::max(start.x, end.x) - o.x,
                           std::min(start.y, end.y) - o.y, std::max(start.y, end.y) - o.y});
    if (!rect) return std::nullopt;
    text = std::move(*rect);
  } else {
    text = text_between(first, last);
  }
  if (text.empty()) return std::nullopt;
  return std::vector<el::SelectionFragment>{{*paint_record_, std::move(text)}};
}

namespace {

// The index of the character whose columns hold `column` (the character count past the
// line's end).
std::size_t char_at_column(const std::u32string& chars, std::size_t column) {
  // `right` is the column where the current character ends. In "a界b", columns 1 and 2 both give
  // index 1, column 3 gives 2, and column 4 gives 3, the character count.
  std::size_t index = 0;
  kelmora_terminal::ClusterColumns columns;
  for (std::size_t right = 0; index < chars.size(); ++index) {
    right += static_cast<std::size_t>(columns.next(chars[index]));
    if (right > column) break;
  }
  return index;
}

// The column where character `index` starts.
std::size_t column_of_char(const std::u32string& chars, std::size_t index) {
  // Goes the opposite way to char_at_column(): in "a界b", index 2 starts at column 3. An index past
  // the end gives the line's full width.
  std::size_t column = 0;
  kelmora_terminal::ClusterColumns counted;
  for (std::size_t i = 0; i < index && i < chars.size(); ++i)
    column += static_cast<std::size_t>(counted.next(chars[i]));
  return column;
}

}  // namespace

// Null when the key has no lines to select or the line number is past them. The pointer is
// borrowed from the element's state.
const model::OutputLine* BlockListElement::line_at(const TextPosition& position) const {
  const Lines* lines = position.key == kPromptKey || position.key == kLooseOutputKey
                           ? lines_of(position.key)
                           : selection_lines(position.key);
  if (!lines || position.line >= lines->size()) return nullptr;
  return &(*lines)[position.line];
}

std::optional<Vector2F> BlockListElement::window_point(const TextPosition& position) const {
  const auto center = text_cell_center(position);
  if (!center || !paint_record_) return std::nullopt;
  return Vector2F{paint_record_->position.x + center->x, paint_record_->position.y + center->y};
}

// Moves a point to the edge of its word or line and returns it in window coordinates. Other units,
// and points that meet no text, come back unchanged, so the result always holds a value.
std::optional<Vector2F> BlockListElement::snap_point(Vector2F point, bool is_start,
                                                     el::SelectionUnit unit,
                                                     const el::WordBoundaryRules& rules) {
  if (unit != el::SelectionUnit::Word && unit != el::SelectionUnit::Line) return point;
  const auto position = text_position_at(point);
  if (!position || !paint_record_) return point;
  const model::OutputLine* line = line_at(*position);
  if (!line) return point;
  TextPosition snapped = *position;
  if (unit == el::SelectionUnit::Line) {
    snapped.column = is_start ? 0 : line_width(*line);
  } else {
    const std::u32string chars = pembraui_core::text_layout::decode_utf8(line_plain_text(*line));
    std::size_t index = char_at_column(chars, position->column);
    // A separator listed in `extra_word_chars` counts as part of a word.
    const auto delimiter = [&](char32_t c) {
      return pembraui_core::text::is_word_separator(c) &&
             rules.extra_word_chars.find(c) == std::u32string::npos;
    };
    // Blanks next to the pointer are taken up to the next word; a word under the pointer is
    // not left.
    bool seen_word = index < chars.size() && !delimiter(chars[index]);
    if (is_start) {
      while (index > 0) {
        const bool d = delimiter(chars[index - 1]);
        if (d && seen_word) break;
        seen_word = seen_word || !d;
        --index;
      }
    } else {
      // The forward walk reads the character under the pointer itself, so it starts afresh. In
      // "foo  bar" an end on either blank moves past the "r".
      seen_word = false;
      while (index < chars.size()) {
        const bool d = delimiter(chars[index]);
        if (d && seen_word) break;
        seen_word = seen_word || !d;
        ++index;
      }
    }
    snapped.column = column_of_char(chars, index);
  }
  return window_point(snapped).value_or(point);
}

// Gives the two ends of what the finder matches around the point, both on the point's own line. No
// finder, no text at the point, no match or an end that can't be placed gives nullopt.
std::optional<std::pair<Vector2F, Vector2F>> BlockListElement::smart_select(
    Vector2F point, const el::SmartSelectRules& rules) {
  if (!rules.find) return std::nullopt;
  const auto position = text_position_at(point);
  const model::OutputLine* line = position ? line_at(*position) : nullptr;
  if (!line) return std::nullopt;
  const std::string text = line_plain_text(*line);
  const std::u32string chars = pembraui_core::text_layout::decode_utf8(text);
  const std::size_t index = char_at_column(chars, position->column);
  // The finder takes and gives byte offsets; the list's positions count columns.
  std::size_t byte = 0;
  // Steps over `index` characters to find their byte offset; this needs next_char() and
  // decode_utf8() to agree on what one character is. Past the line's end it stops at the text's
  // size.
  for (std::size_t i = 0; i < index && byte < text.size(); ++i) next_char(text, byte);
  const auto range = rules.find(text, byte);
  if (!range) return std::nullopt;
  const auto column_at_byte = [&](std::size_t end) {
    std::size_t count = 0;
    // Counts the characters that start before the byte. In "é x" the match [3, 4) becomes columns
    // [2, 3), since "é" takes two bytes but one column.
    for (std::size_t pos = 0; pos < end && pos < text.size(); ++count) next_char(text, pos);
    return column_of_char(chars, count);
  };
  TextPosition start = *position;
  TextPosition end = *position;
  start.column = column_at_byte(range->first);
  end.column = column_at_byte(range->second);
  const auto a = window_point(start);
  const auto b = window_point(end);
  if (!a || !b) return std::nullopt;
  return std::pair{*a, *b};
}

// Orders points by the text position they fall on, not by their coordinates. Unknown when either
// one meets no text.
el::PointOrder BlockListElement::compare_points(Vector2F a, Vector2F b) {
  const auto pa = text_position_at(a);
  const auto pb = text_position_at(b);
  if (!pa || !pb) return el::PointOrder::Unknown;
  // Tested before ordering: with equal positions the first of the ordered pair equals `pa` either
  // way, and the answer would be Before.
  if (*pa == *pb) return el::PointOrder::NotBefore;
  return order_positions(*pa, *pb).first == *pa ? el::PointOrder::Before
                                                : el::PointOrder::NotBefore;
}

}  // namespace kelmora::terminal::render
