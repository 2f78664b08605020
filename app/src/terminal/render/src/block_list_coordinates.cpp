// Where the block list's text lies: points to text positions and back, and the tops of lines.

#include "kelmora/terminal/render/block_list_element.hpp"

#include <algorithm>

#include "block_list_rows.hpp"
#include "kelmora/terminal/render/text_columns.hpp"

namespace kelmora::terminal::render {

using pembraui_core::core::Vector2F;

namespace {

// The row and the column within it of a display column of a line wrapped at `wrap_cols`.
std::pair<std::size_t, std::size_t> row_of_column(std::size_t column, std::size_t width,
                                                  std::size_t wrap_cols) {
  // A line that fits, or a list that does not wrap (wrap_cols 0), is a single row and keeps its
  // column.
  if (wrap_cols == 0 || width <= wrap_cols) return {0, column};
  const std::size_t rows = rows_of(width, wrap_cols);
  // The position after the last character stays on the last row: with wrap_cols 80 and a
  // 160-column line of two rows, column 160 divides to row 2, is held at row 1 and comes out as
  // column 80 there.
  const std::size_t row = std::min(column / wrap_cols, rows - 1);
  return {row, column - row * wrap_cols};
}

}  // namespace

// Content shorter than the viewport is pushed to its foot: 200 px of content in 600 px start at
// 400, while taller content starts at 0. Painting, hit testing and line tops all begin their walk
// over the items from this value, so they must keep using it together.
float BlockListElement::bottom_align_offset() const {
  const float content = s_.height_tree ? s_.height_tree->total_height() : 0.0f;
  return std::max(0.0f, s_.viewport_height - content);
}

// Turns a point in scene coordinates into a key, line and column. It needs the origin that paint
// records, so before the first paint there is no answer. The item is found by adding up heights
// from the bottom-align offset, and each kind then applies its own insets and padding.
std::optional<TextPosition> BlockListElement::text_position_at(Vector2F point) const {
  if (!paint_record_) return std::nullopt;
  const float x = point.x - paint_record_->position.x;
  const float y = point.y - paint_record_->position.y;
  float start = bottom_align_offset();
  std::size_t index = s_.items.size();
  for (std::size_t i = 0; i < s_.items.size(); ++i) {
    // The lower edge is exclusive, so a point on the border of two items belongs to the lower one
    // and never to both.
    if (y >= start && y < start + s_.items[i].height) {
      index = i;
      break;
    }
    start += s_.items[i].height;
  }
  if (index == s_.items.size()) return std::nullopt;
  const BlockListItem& item = s_.items[index];
  const float local = y - start;
  // For text that does not wrap: a point left of the inset gives column 0, and one past the text
  // gives the line's width, the position after its last character.
  const auto column_in = [&](const model::OutputLine* line, float inset) -> std::size_t {
    if (s_.cell_width <= 0) return 0;
    const std::size_t column = saturating_floor(std::max(x - inset, 0.0f) / s_.cell_width);
    return line ? std::min(column, line_width(*line)) : 0;
  };
  switch (item.kind) {
    case BlockListItemKind::Command: {
      const auto key = static_cast<BlockTextKey>(item.id);
      const float header = header_height(item.id);
      // A point on the header counts as the very start of the block's text, so a drag begun there
      // takes the output from its first character.
      if (local < header) return TextPosition{key, 0, 0};
      // In a listing the position's line is the index of an entry, not a line of the output;
      // text_cell_center reads it back the same way. A point that hits no entry has no position.
      if (auto listing = s_.dir_listings.find(item.id); listing != s_.dir_listings.end()) {
        const DirListingLayout* layout = listing_layout(item.id);
        if (!layout) return std::nullopt;
        // The listing is painted kCommandTextInset px in from the element's left edge.
        auto hit = dir_listing_hit(*layout, x - kCommandTextInset, local - header,
                                   listing->second.entries, s_.listing_view);
        if (!hit) return std::nullopt;
        return TextPosition{key, hit->first, hit->second};
      }
      const Lines* lines = lines_of(key);
      if (!lines) return std::nullopt;
      if (lines->empty()) return TextPosition{key, 0, 0};
      // Rows, not lines: a wrapped line takes several, and the point names one of them.
      const std::size_t wrap_cols = wrap_columns(size_ ? size_->x : 0.0f, s_.cell_width);
      const std::size_t row = saturating_floor((local - header - kBodyTopPadding) / s_.line_height);
      std::size_t first = 0;
      for (std::size_t i = 0; i < lines->size(); ++i) {
        const model::OutputLine& line = (*lines)[i];
        const std::size_t width = line_width(line);
        const std::size_t n = rows_of(width, wrap_cols);
        // The last line also takes the rows below it, so a point under the text still lands on
        // that line.
        if (row < first + n || i + 1 == lines->size()) {
          // The inner min keeps the unsigned subtraction from wrapping round. For a last line of
          // two rows starting at row 3, a point at row 9 gives min(6, 1), its second row.
          const std::size_t in_row = std::min(row - std::min(row, first), n - 1);
          std::size_t column =
              s_.cell_width <= 0
                  ? 0
                  : saturating_floor(std::max(x - kCommandTextInset, 0.0f) / s_.cell_width);
          // A point right of a wrapped row stops at that row's end. With wrap_cols 80, column 90
          // on the second row becomes 80 + 80 = 160, and the return below cuts that to the line's
          // width, say 130.
          if (wrap_cols != 0 && n > 1) column = std::min(column, wrap_cols) + in_row * wrap_cols;
          return TextPosition{key, i, s_.cell_width <= 0 ? 0 : std::min(column, width)};
        }
        first += n;
      }
      return std::nullopt;
    }
    case BlockListItemKind::Agent: {
      const BlockTextKey key = agent_text_key(item.id);
      if (local < kDefaultHeaderHeight) return TextPosition{key, 0, 0};
      const Lines* lines = lines_of(key);
      if (!lines || lines->empty()) return TextPosition{key, 0, 0};
      // Agent text counts one row to a line, without wrapping; a point below it is held on the
      // last line.
      const std::size_t line =
          std::min(saturating_floor((local - kAgentTextTop) / s_.line_height), lines->size() - 1);
      return TextPosition{key, line, column_in(&(*lines)[line], kLooseTextInset)};
    }
    case BlockListItemKind::LooseOutput:
    case BlockListItemKind::Prompt: {
      const BlockTextKey key =
          item.kind == BlockListItemKind::LooseOutput ? kLooseOutputKey : kPromptKey;
      const Lines* lines = lines_of(key);
      // The padding above the text, and an item without lines, answer with the start of the text
      // rather than with nothing.
      if (local - kLoosePadding < 0 || !lines || lines->empty()) return TextPosition{key, 0, 0};
      const std::size_t line =
          std::min(saturating_floor((local - kLoosePadding) / s_.line_height), lines->size() - 1);
      return TextPosition{key, line, column_in(&(*lines)[line], kLooseTextInset)};
    }
    case BlockListItemKind::Other: {
      // An item without text of its own passes the point to the last output line of the nearest
      // command above it. Loose output or a prompt met on the way ends the search without a
      // position; other kinds are stepped over.
      for (std::size_t i = index; i-- > 0;) {
        const BlockListItem& before = s_.items[i];
        if (before.kind == BlockListItemKind::LooseOutput ||
            before.kind == BlockListItemKind::Prompt) {
          return std::nullopt;
        }
        if (before.kind != BlockListItemKind::Command) continue;
        const Lines* lines = lines_of(static_cast<BlockTextKey>(before.id));
        if (!lines || lines->empty()) return std::nullopt;
        const std::size_t column =
            s_.cell_width <= 0
                ? 0
                : saturating_floor(std::max((x - kCommandTextInset) / s_.cell_width, 0.0f));
        return TextPosition{static_cast<BlockTextKey>(before.id), lines->size() - 1, column};
      }
      return std::nullopt;
    }
    case BlockListItemKind::ClearGap:
      return std::nullopt;
  }
  return std::nullopt;
}

// The reverse of text_position_at, but relative to the element's own origin, so a caller that
// needs a scene point adds the painted position. Agent keys match no branch and give nothing.
std::optional<Vector2F> BlockListElement::text_cell_center(const TextPosition& p) const {
  if (s_.items.empty()) return std::nullopt;
  float top = bottom_align_offset();
  for (const BlockListItem& item : s_.items) {
    const bool loose = item.kind == BlockListItemKind::LooseOutput && p.key == kLooseOutputKey;
    const bool prompt = item.kind == BlockListItemKind::Prompt && p.key == kPromptKey;
    if (loose || prompt) {
      return Vector2F{
          kLooseTextInset + static_cast<float>(p.column) * s_.cell_width + s_.cell_width / 2,
          top + kLoosePadding + static_cast<float>(p.line) * s_.line_height + s_.line_height / 2};
    }
    // The sign check matters because ids are unsigned and keys are signed: a huge id cast to a
    // negative key must not pass for the loose output, the prompt or an agent block.
    if (item.kind == BlockListItemKind::Command && static_cast<BlockTextKey>(item.id) == p.key &&
        p.key >= 0) {
      const float header = header_height(item.id);
      if (s_.dir_listings.contains(item.id)) {
        if (const DirListingLayout* layout = listing_layout(item.id)) {
          for (const ListingEntryRect& rect : layout->entries) {
            if (rect.entry_index != p.line) continue;
            return Vector2F{rect.rect.left + kCommandTextInset + 22.0f +
                                static_cast<float>(p.column) * kListingCharAdvance +
                                kListingCharAdvance / 2,
                            top + header + rect.rect.top + (rect.rect.bottom - rect.rect.top) / 2};
          }
        }
      }
      // Rows before the line: earlier lines may have wrapped.
      std::size_t row = p.line;
      std::size_t column = p.column;
      if (const Lines* lines = lines_of(p.key)) {
        const std::size_t wrap_cols = wrap_columns(size_ ? size_->x : 0.0f, s_.cell_width);
        row = 0;
        for (std::size_t i = 0; i < p.line && i < lines->size(); ++i) {
          row += rows_of(line_width((*lines)[i]), wrap_cols);
        }
        if (p.line < lines->size()) {
          const auto [in_row, col] =
              row_of_column(p.column, line_width((*lines)[p.line]), wrap_cols);
          row += in_row;
          column = col;
        }
      }
      return Vector2F{
          kCommandTextInset + static_cast<float>(column) * s_.cell_width + s_.cell_width / 2,
          top + header + kBodyTopPadding + static_cast<float>(row) * s_.line_height +
              s_.line_height / 2};
    }
    top += item.height;
  }
  return std::nullopt;
}

// Puts two positions in reading order: loose output first, then the blocks as the height tree
// lists them, the prompt last. Within one key the line decides, then the column, and equal
// positions keep the order given.
std::pair<TextPosition, TextPosition> BlockListElement::order_positions(
    const TextPosition& first, const TextPosition& second) const {
  if (first.key == second.key) {
    const bool second_before =
        second.line < first.line || (second.line == first.line && second.column < first.column);
    return second_before ? std::pair{second, first} : std::pair{first, second};
  }
  if (first.key == kLooseOutputKey) return {first, second};
  if (second.key == kLooseOutputKey) return {second, first};
  if (first.key == kPromptKey) return {second, first};
  if (second.key == kPromptKey) return {first, second};
  std::optional<std::size_t> a;
  std::optional<std::size_t> b;
  if (s_.height_tree) {
    std::size_t n = 0;
    // An unbounded viewport walks the whole tree. Kind 0 is a command and kind 1 an agent block;
    // other entries get no number.
    for (const model::VisibleItem& item : s_.height_tree->items_in_viewport(0, kInfinity)) {
      if (item.item.kind == model::kEndOfListKind) break;
      std::optional<BlockTextKey> key;
      if (item.item.kind == 0) key = static_cast<BlockTextKey>(item.item.key);
      if (item.item.kind == 1) key = agent_text_key(item.item.key);
      if (!key) continue;
      if (!a && *key == first.key) a = n;
      if (!b && *key == second.key) b = n;
      ++n;
    }
  }
  // If either block is not in the tree, the keys themselves decide.
  const bool first_is_start = a && b ? *a <= *b : first.key <= second.key;
  return first_is_start ? std::pair{first, second} : std::pair{second, first};
}

// The top of a line relative to the element. A command's line counts as one row here even when it
// wraps; the selection code compares these tops with one another, so they all have to come from
// this method.
std::optional<float> BlockListElement::line_top(BlockTextKey key, std::size_t line) const {
  if (s_.items.empty()) return std::nullopt;
  float top = bottom_align_offset();
  const float rows = static_cast<float>(line) * s_.line_height;
  for (const BlockListItem& item : s_.items) {
    if (key == kLooseOutputKey && item.kind == BlockListItemKind::LooseOutput)
      return top + kLoosePadding + rows;
    if (key == kPromptKey && item.kind == BlockListItemKind::Prompt)
      return top + kLoosePadding + rows;
    if (key <= -1001 && item.kind == BlockListItemKind::Agent && agent_text_key(item.id) == key) {
      return top + kAgentTextTop + rows;
    }
    if (key >= 0 && item.kind == BlockListItemKind::Command &&
        static_cast<BlockTextKey>(item.id) == key) {
      const float header = header_height(item.id);
      // The listing layout stores the middle of an entry, so half a line height leads back to its
      // top. A line beyond its centres is placed like ordinary output.
      if (const DirListingLayout* layout = listing_layout(item.id);
          layout && line < layout->centers.size()) {
        return top + header + layout->centers[line] - s_.line_height / 2;
      }
      return top + header + kBodyTopPadding + rows;
    }
    top += item.height;
  }
  return std::nullopt;
}

}  // namespace kelmora::terminal::render
