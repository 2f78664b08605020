/*
 * Paints the block list and answers what text a selection covers. Painting first records the
 * element's origin and turns the current selection into ordered text positions or a rectangle,
 * then walks the items from top to bottom, adding their heights and handing text rows to the row
 * painter with their marks. The selection methods map points through that recorded origin, so they
 * have nothing to work with until the list has been painted. Flowing text is gathered line by line
 * in reading order, a rectangle row by row as painted. Both must split wrapped lines and apply
 * insets just as painting does, or the copied text would differ from the highlight.
 */
#include "kelmora/terminal/render/block_list_element.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <ranges>

#include "kelmora/terminal/render/links.hpp"
#include "kelmora/terminal/render/text_columns.hpp"
#include "kelmora_common/log.hpp"
#include "pembraui_core/core/presenter.hpp"
#include "pembraui_core/elements/hoverable.hpp"
#include "pembraui_core/text/char_offsets.hpp"
#include "pembraui_core/text_layout/text_layout.hpp"

#include "block_list_rows.hpp"

namespace kelmora::terminal::render {

namespace el = pembraui_core::elements;
namespace sc = pembraui_core::scene;
using pembraui_core::core::Vector2F;

namespace {

// The characters of `spans` that show on the row of columns [from, to).
std::vector<model::ResolvedSpan> cut_row(const std::vector<model::ResolvedSpan>& spans,
                                         std::size_t from, std::size_t to) {
  // Walks all spans while counting columns, so the cut can begin and end inside a span. Columns
  // [2, 4) of "abcdef" give "cd": "b" ends at column 2 and is skipped, and "d" ends at 4 and
  // closes the row.
  std::vector<model::ResolvedSpan> row;
  std::size_t column = 0;
  bool reached_end = false;
  for (const auto& span : spans) {
    // The break further down leaves just the inner loop; this flag ends the outer one too.
    if (reached_end) break;
    // Each piece carries its span's colours and attributes, so a span split over two rows looks
    // the same on both.
    model::ResolvedSpan piece{std::string(), span.fg, span.bg, span.attrs};
    for (std::size_t pos = 0; pos < span.text.size();) {
      const std::size_t start = pos;
      const char32_t c = next_char(span.text, pos);
      const std::size_t right = column + static_cast<std::size_t>(column_width(c));
      column = right;
      if (right <= from) continue;
      piece.text.append(span.text, start, pos - start);
      if (right >= to) {
        reached_end = true;
        break;
      }
    }
    if (!piece.text.empty()) row.push_back(std::move(piece));
  }
  return row;
}

std::optional<ColumnRange> clip_to_row(const std::optional<ColumnRange>& range, std::size_t from,
                                       std::size_t to) {
  if (!range) return std::nullopt;
  // The result counts from the row's first column. A range [70, 100) becomes [70, 80) on the row
  // [0, 80) and [0, 20) on the row [80, 160).
  const std::size_t s = std::max(range->first, from);
  const std::size_t e = std::min(range->second, to);
  if (s >= e) return std::nullopt;
  return ColumnRange{s - from, e - from};
}

bool failed_exit(const BlockStatusEntry& status) {
  if (status.status != 1) return false;
  const std::int32_t code = status.exit_code;
  // Codes 129 to 192 do not count as failures; shells report a command ended by signal n as 128 +
  // n. So 130 after an interrupt is false, while 1 and 193 are true.
  return code != 0 && !(code >= 129 && code <= 192);
}

}  // namespace

// --- painting --------------------------------------------------------------------------------

std::optional<ColumnRange> BlockListElement::selected_range(BlockTextKey key, std::size_t line,
                                                            std::size_t width) const {
  // Decides by height rather than by key: paint has stored the tops of the selection's first and
  // last lines, and a line strictly between them is selected whole, whichever block it is in. That
  // spares a search for the order of blocks on every line.
  if (!selection_) return std::nullopt;
  const auto l = line_top(key, line);
  if (!l) return std::nullopt;
  const float cs = selection_start_top_;
  const float ce = selection_end_top_;
  const auto& [start, end] = *selection_;
  std::optional<ColumnRange> range;
  // Tops are sums of floats, so they are compared with a tolerance of 0.1 px instead of for
  // equality.
  if (*l > cs + 0.1f && *l < ce - 0.1f) {
    range = ColumnRange{0, width};
  } else if (std::fabs(*l - cs) < 0.1f && start.key == key) {
    // The first line runs from the start column to its end, unless the selection ends on the same
    // line. The key is compared as well, so that the columns of one block are not applied to a
    // line of another.
    range = std::fabs(*l - ce) < 0.1f && end.key == key ? ColumnRange{start.column, end.column}
                                                        : ColumnRange{start.column, width};
  } else if (std::fabs(*l - ce) < 0.1f && end.key == key) {
    range = ColumnRange{0, end.column};
  }
  // A selection that has not moved yet, such as [5, 5), marks nothing.
  if (range && range->first >= range->second) return std::nullopt;
  return range;
}

// Links are remembered as a key and a URL, not as columns, so each line of that key is searched
// for the URL when it is painted, and the range follows the text if lines shift.
std::optional<ColumnRange> BlockListElement::link_range(BlockTextKey key,
                                                        const model::OutputLine& line,
                                                        bool selected) const {
  if (selected) {
    if (!s_.selected_link || s_.selected_link->key != key) return std::nullopt;
    return find_link_columns(line, s_.selected_link->url);
  }
  if (!s_.hover || !s_.hover->link || s_.hover->link->first != key) return std::nullopt;
  return find_link_columns(line, s_.hover->link->second);
}

void BlockListElement::paint(Vector2F origin, el::PaintContext& ctx,
                             pembraui_core::core::AppContext& app) {
  // Without a shared cache, glyphs are kept for this one paint only.
  GlyphLookupCache fallback_cache;
  GlyphLookupCache& cache = s_.glyph_cache ? *s_.glyph_cache : fallback_cache;
  // Held for the whole paint because the cache relies on its callers for locking, and
  // CommandHeaderElement::paint takes no lock itself. A std::mutex cannot be locked twice by one
  // thread, so elements painted from here must not lock this cache again.
  std::lock_guard cache_lock(cache.mutex);
  // This has to come before the selection is resolved: text_position_at measures from this record.
  paint_record_ = el::ElementOrigin{ctx.scene().current_z_index(), origin};
  selection_.reset();
  rect_selection_.reset();
  if (ctx.current_selection) {
    const Vector2F start = ctx.current_selection->start;
    const Vector2F end = ctx.current_selection->end;
    const auto a = text_position_at(start);
    const auto b = text_position_at(end);
    // A rectangle is used only when both of its corners have a text position. It is stored as
    // left, right, top, bottom relative to the element, whichever way the pointer was dragged.
    if (a && b && !ctx.current_selection->flow) {
      rect_selection_ =
          RectSelection{std::min(start.x, end.x) - origin.x, std::max(start.x, end.x) - origin.x,
                        std::min(start.y, end.y) - origin.y, std::max(start.y, end.y) - origin.y};
    } else if (a && b) {
      selection_ = order_positions(*a, *b);
      // These tops are what selected_range compares lines with; they are valid for this paint's
      // layout and are worked out anew each time.
      selection_start_top_ =
          line_top(selection_->first.key, selection_->first.line).value_or(-1.0f);
      selection_end_top_ =
          line_top(selection_->second.key, selection_->second.line).value_or(-1.0f);
    }
  }
  const RowPainter painter{ctx.scene(),  s_.fonts.get(), cache,         s_.font_family,
                           s_.font_size, s_.colors,      s_.cell_width, s_.line_height};
  // For loose output and the prompt, where each line is one row. The top passed in is that of the
  // item, so the padding is added here, for the highlight as well as for the row.
  const auto paint_lines = [&](BlockTextKey key, const Lines& lines, float top,
                               const std::optional<OutputCursor>& cursor) {
    for (std::size_t j = 0; j < lines.size(); ++j) {
      const model::OutputLine& line = lines[j];
      RowMarks marks;
      marks.selection =
          rect_selection_
              ? rect_highlight(top + kLoosePadding + static_cast<float>(j) * s_.line_height,
                               kLooseTextInset, line_width(line))
              : selected_range(key, j, line_width(line));
      marks.hovered_link = link_range(key, line, false);
      marks.selected_link = link_range(key, line, true);
      if (cursor && cursor->visible && cursor->line == j) {
        marks.cursor = true;
        marks.cursor_column = cursor->column;
      }
      paint_styled_row(painter, line.spans,
                       {origin.x + kLooseTextInset,
                        origin.y + top + kLoosePadding + static_cast<float>(j) * s_.line_height},
                       marks);
    }
  };
  // The same walk as in text_position_at. Items that paint nothing still add their height,
  // otherwise clicks and text would drift apart.
  float y = bottom_align_offset();
  for (const BlockListItem& item : s_.items) {
    switch (item.kind) {
      case BlockListItemKind::Command:
        paint_command(item, y, origin, ctx, app, painter);
        break;
      case BlockListItemKind::Agent: {
        if (auto it = s_.agent_elements.find(item.id); it != s_.agent_elements.end()) {
          it->second->paint({origin.x, origin.y + y}, ctx, app);
        }
        const BlockTextKey key = agent_text_key(item.id);
        const Lines* lines = lines_of(key);
        // The agent element has drawn its own text by now, so the highlight goes over it as
        // separate rectangles; the selection colour is translucent and the text stays readable.
        if ((selection_ || rect_selection_) && lines) {
          for (std::size_t j = 0; j < lines->size(); ++j) {
            const std::size_t width = line_width((*lines)[j]);
            const auto range =
                rect_selection_
                    ? rect_highlight(y + kAgentTextTop + static_cast<float>(j) * s_.line_height,
                                     kLooseTextInset, width)
                    : selected_range(key, j, width);
            if (!range) continue;
            const float left =
                origin.x + kLooseTextInset + static_cast<float>(range->first) * s_.cell_width;
            const float top = origin.y + y + kAgentTextTop + static_cast<float>(j) * s_.line_height;
            ctx.scene()
                .push_rect(
                    {{left, top},
                     {left + static_cast<float>(range->second - range->first) * s_.cell_width,
                      top + s_.line_height}})
                .background = sc::Fill::solid(kSelectionColor);
          }
        }
        break;
      }
      case BlockListItemKind::LooseOutput:
        paint_lines(kLooseOutputKey, s_.loose_lines, y, std::nullopt);
        break;
      case BlockListItemKind::Prompt:
        if (s_.prompt) {
          paint_lines(kPromptKey, s_.prompt->lines, y,
                      OutputCursor{s_.prompt->cursor_line, s_.prompt->cursor_column,
                                   s_.prompt->cursor_visible});
        }
        break;
      case BlockListItemKind::ClearGap:
      case BlockListItemKind::Other:
        break;
    }
    y += item.height;
  }
  // Comes last, so the tooltip's layer is opened after all the items have been painted.
  paint_tooltip(origin, ctx, app);
}

// Paints one block from back to front: failure tint, header, output, trailer. The y passed in is
// the block's top relative to the element; the origin is added where something is drawn.
void BlockListElement::paint_command(const BlockListItem& item, float y, Vector2F origin,
                                     el::PaintContext& ctx, pembraui_core::core::AppContext& app,
                                     const RowPainter& painter) {
  const std::uint64_t id = item.id;
  const auto key = static_cast<BlockTextKey>(id);
  if (auto status = s_.block_status.find(id);
      status != s_.block_status.end() && failed_exit(status->second)) {
    const float width = size_ ? size_->x : 0.0f;
    ctx.scene()
        .push_rect({{origin.x, origin.y + y}, {origin.x + width, origin.y + y + item.height}})
        .background = sc::Fill::solid({255, 0, 0, 20});
  }
  if (auto header = s_.header_elements.find(id); header != s_.header_elements.end()) {
    header->second->paint({origin.x, origin.y + y}, ctx, app);
  }
  const float header_h = header_height(id);
  const auto out = s_.outputs.find(key);
  float body_h = 0;
  // Any value but 0 shows the output, but only the value 1 gives body_h a height and so moves the
  // trailer below the text. Otherwise the trailer sits directly under the header.
  if (out != s_.outputs.end() && out->second.output_visible != 0 && out->second.lines) {
    const Lines& lines = *out->second.lines;
    if (s_.dir_listings.contains(id)) {
      paint_listing(id, y, header_h, origin, painter);
      // The trailer goes below the rows the output's lines would take.
      if (out->second.output_visible == 1 && !lines.empty()) {
        body_h = static_cast<float>(
                     wrapped_rows(lines, wrap_columns(size_ ? size_->x : 0.0f, s_.cell_width))) *
                     s_.line_height +
                 kBodyTopPadding;
      }
    } else {
      theme::ThemeColors reversed = s_.colors;
      // A reversed screen swaps the two colours for the text and fills the body with the normal
      // foreground, which is the swapped background.
      if (out->second.reverse_screen) {
        std::swap(reversed.background, reversed.foreground);
        const float width = size_ ? size_->x : 0.0f;
        const float body =
            static_cast<float>(output_rows(out->second, wrap_columns(width, s_.cell_width))) *
                s_.line_height +
            kBodyTopPadding;
        ctx.scene()
            .push_rect({{origin.x, origin.y + y + header_h},
                        {origin.x + width, origin.y + y + header_h + body}})
            .background = sc::Fill::solid(color_u(s_.colors.foreground));
      }
      // RowPainter holds its colours by reference, so the copy above has to live as long as this
      // painter. Without a reversed screen it is simply an unchanged copy.
      const RowPainter row_painter{painter.scene,      painter.store,      painter.cache,
                                   painter.family,     painter.font_size,  reversed,
                                   painter.cell_width, painter.line_height};
      const std::size_t wrap_cols = wrap_columns(size_ ? size_->x : 0.0f, s_.cell_width);
      const bool filtering = s_.output_filter && s_.filter_block == id;
      const LineWidths* widths = kept_widths(out->second);
      float t = y + header_h + kBodyTopPadding;
      std::size_t total_rows = 0;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        const model::OutputLine& line = lines[i];
        // Kept widths are read by line index, so they must match the lines one for one; without
        // them each line is measured here.
        const std::size_t width = widths ? (*widths)[i] : line_width(line);
        const std::size_t rows = rows_of(width, wrap_cols);
        // Lines out of view are counted too, since the trailer's place depends on the height of
        // the whole output.
        total_rows += rows;
        const float bottom = t + static_cast<float>(rows) * s_.line_height;
        // One line height of slack on either side. With scroll offset 1000, a viewport of 600 and
        // lines of 16 px, a line is painted if its top is at most 1616 and its bottom at least
        // 984.
        const bool visible = !(t > s_.scroll_offset + s_.viewport_height + s_.line_height ||
                               bottom < s_.scroll_offset - s_.line_height);
        if (visible) {
          const auto selection = selected_range(key, i, width);
          const auto hovered = link_range(key, line, false);
          const auto selected = link_range(key, line, true);
          std::vector<ColumnRange> matches;
          if (filtering) {
            const std::string text = line_plain_text(line);
            // The filter answers in characters, while marks need columns. In "日本x" the match [2,
            // 3) covers columns [4, 5). A match that takes no columns is dropped.
            for (const auto& [s, e] : s_.output_filter(text)) {
              const std::size_t a = display_width_of_chars(text, s);
              const std::size_t b = display_width_of_chars(text, e);
              if (a < b) matches.emplace_back(a, b);
            }
          }
          std::optional<std::size_t> cursor;
          if (out->second.cursor && out->second.cursor->visible && out->second.cursor->line == i) {
            cursor = out->second.cursor->column;
          }
          // A line that does not wrap is one step wide, and at least 1 so that an empty line still
          // has a usable step.
          const std::size_t step = wrap_cols == 0 ? std::max<std::size_t>(width, 1) : wrap_cols;
          for (std::size_t r = 0; r < rows; ++r) {
            const std::size_t from = r * step;
            // A 200-column line wrapped at 80 gives the rows [0, 80), [80, 160) and [160, 200).
            const std::size_t to =
                rows == 1 ? std::max(width, from) : std::min(width, (r + 1) * step);
            RowMarks marks;
            // The rectangle is tested against each painted row by its height, while a flowing
            // selection was found once for the line and is cut to the row here.
            marks.selection = rect_selection_
                                  ? rect_highlight(t + static_cast<float>(r) * s_.line_height,
                                                   kCommandTextInset, to - from)
                                  : clip_to_row(selection, from, to);
            marks.hovered_link = clip_to_row(hovered, from, to);
            marks.selected_link = clip_to_row(selected, from, to);
            for (const ColumnRange& m : matches) {
              if (auto clipped = clip_to_row(m, from, to)) marks.filter_matches.push_back(*clipped);
            }
            // A cursor after the text shows on the last row.
            if (cursor && ((from <= *cursor && *cursor < to) || (r + 1 == rows && *cursor >= to))) {
              marks.cursor = true;
              // Marks count from the row's first column: cursor column 85 on the row [80, 160) is
              // column 5.
              marks.cursor_column = *cursor - from;
            }
            paint_styled_row(row_painter, rows == 1 ? line.spans : cut_row(line.spans, from, to),
                             {origin.x + kCommandTextInset,
                              origin.y + t + static_cast<float>(r) * s_.line_height},
                             marks);
          }
        }
        t = bottom;
      }
      if (out->second.output_visible == 1 && !lines.empty()) {
        body_h = static_cast<float>(total_rows) * s_.line_height + kBodyTopPadding;
      }
    }
  }
  // The trailer follows the height found above. It is painted even when the output is hidden or
  // absent.
  if (auto trailer = s_.trailer_elements.find(id); trailer != s_.trailer_elements.end()) {
    trailer->second->paint({origin.x, origin.y + y + header_h + body_h}, ctx, app);
  }
}

// Places the tooltip centred above its target with a gap of 6 px. A selected link takes
// precedence; the selected listing entry is looked at only when there is none. If the target is
// not found, nothing is painted.
void BlockListElement::paint_tooltip(Vector2F origin, el::PaintContext& ctx,
                                     pembraui_core::core::AppContext& app) {
  if (!s_.link_tooltip) return;
  const Vector2F size = s_.link_tooltip->size().value_or(Vector2F{0, 0});
  const auto place = [&](Vector2F at) {
    // The layer is not clipped, so a tooltip near the top or the side may reach beyond the list.
    // Every push needs the pop that follows.
    ctx.scene().push_layer(sc::ClipBounds::unclipped());
    s_.link_tooltip->paint(at, ctx, app);
    ctx.scene().pop_layer();
  };
  if (s_.selected_link) {
    const BlockTextKey key = s_.selected_link->key;
    const std::string& url = s_.selected_link->url;
    std::optional<std::pair<std::size_t, std::size_t>> found;  // line, start column
    // Stops at the first line that holds the URL and leaves line and start column in `found`; the
    // line is also returned for the conversion below.
    const auto search = [&](const Lines& lines) -> std::optional<std::size_t> {
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (auto columns = find_link_columns(lines[i], url)) {
          found = std::pair{i, columns->first};
          return i;
        }
      }
      return std::nullopt;
    };
    if (key == kPromptKey || key == kLooseOutputKey) {
      if (const Lines* lines = lines_of(key)) search(*lines);
    } else if (const Lines* shown = lines_of(key)) {
      const auto full = s_.shared_lines.find(key);
      // The full output is searched when there is one, because the shown lines may be just a part
      // of it.
      const Lines& all = full != s_.shared_lines.end() && full->second ? *full->second : *shown;
      if (auto m = search(all)) {
        const std::size_t f = all.size();
        const std::size_t n = shown->size();
        found->first = f < n ? *m : (*m >= f - n ? *m - (f - n) : 0);
      }
    }
    if (!found) return;
    const auto p1 = text_cell_center({key, found->first, found->second});
    // The middle of the link is halfway between its first cell and the cell after its last
    // character. The height comes from the first one alone.
    const auto p2 = text_cell_center({key, found->first, found->second + char_count(url)});
    if (!p1 || !p2) return;
    place({origin.x + (p1->x + p2->x) / 2 - size.x / 2,
           origin.y + p1->y - s_.line_height / 2 - 6 - size.y});
    return;
  }
  if (!s_.selected_listing_entry) return;
  const std::uint64_t block = s_.selected_listing_entry->block;
  // Adds up the heights above the block, as painting does, because the entry rectangles are
  // relative to the listing.
  float y = bottom_align_offset();
  bool found_item = false;
  for (const BlockListItem& item : s_.items) {
    if (item.kind == BlockListItemKind::Command && item.id == block) {
      found_item = true;
      break;
    }
    y += item.height;
  }
  const auto listing = s_.dir_listings.find(block);
  const DirListingLayout* layout = listing_layout(block);
  if (!found_item || listing == s_.dir_listings.end() || !layout) return;
  y += header_height(block);
  for (const ListingEntryRect& cell : layout->entries) {
    // An entry index from the layout is checked before it is used on the listing, which is a
    // separate container.
    if (cell.entry_index >= listing->second.entries.size()) continue;
    if (listing->second.entries[cell.entry_index].name != s_.selected_listing_entry->name) continue;
    const float cx = (cell.rect.left + cell.rect.right) / 2;
    const float cy = (cell.rect.top + cell.rect.bottom) / 2;
    // The entry's rectangle lacks the text inset, so it is added here, as in text_cell_center.
    place({origin.x + cx + kCommandTextInset - size.x / 2,
           origin.y + y + cy - (cell.rect.bottom - cell.rect.top) / 2 - 6 - size.y});
    return;
  }
}

namespace {

// The characters of a line whose columns overlap [from, to), both clamped to its width: a
// wide character cut by either edge is taken whole.
std::string cut_columns(const model::OutputLine& line, std::size_t from, std::size_t to) {
  const std::string plain = line_plain_text(line);
  const std::size_t width = line_width(line);
  from = std::min(from, width);
  to = std::min(to, width);
  std::string out;
  std::size_t column = 0;
  for (std::size_t pos = 0; pos < plain.size() && column < to;) {
    const std::size_t at = pos;
    const char32_t c = next_char(plain, pos);
    const std::size_t right = column + static_cast<std::size_t>(column_width(c));
    // In "a日b" the wide character covers columns 1 and 2, so cutting [2, 3) returns it whole,
    // while "a" ends before the cut.
    if (right > from) out.append(plain, at, pos - at);
    column = right;
  }
  return out;
}

// Stands for "to the end" as a column and as a line number. cut_columns lowers it to the line's
// width, and text_between also takes it to mean that the selection goes on after the line.
constexpr std::size_t kLineEnd = std::numeric_limits<std::size_t>::max();

}  // namespace

// The lines that selecting and copying may use. A hidden, missing or empty output gives null, so a
// collapsed block adds nothing to the copied text. The lines stay owned by the list's state.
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
      // When the selection ends under another key, all lines from the start on are taken.
      walk(*lines, start.line, start.column, same ? end.line : kLineEnd,
           same ? end.column : kLineEnd);
    }
    return text;
  }
  if (!s_.height_tree) return text;
  bool inside = false;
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
    // Blocks above the start are passed over. Once inside, each block counts until the end key is
    // met.
    if (!inside && key != start.key) continue;
    const bool first = !inside;
    inside = true;
    const bool last = key == end.key;
    if (const Lines* lines = selection_lines(key)) {
      walk(*lines, first ? start.line : 0, first ? start.column : 0, last ? end.line : kLineEnd,
           last ? end.column : kLineEnd);
    }
    // Checked outside the condition above, so the walk also stops at an end block that has no
    // lines to give.
    if (last) break;
  }
  return text;
}

// Lists the text rows from top to bottom where painting puts them, relative to the element, for
// cutting out a rectangle. The rows point into the lines of the list's state and must not be kept
// beyond a change to them.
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
        // Listings are laid out as entries rather than rows, so they have no part in a rectangle's
        // text.
        if (!lines || s_.dir_listings.contains(item.id)) break;
        // The rows of a wrapped line, as the body paints them.
        float t = y + header_height(item.id) + kBodyTopPadding;
        for (const model::OutputLine& line : *lines) {
          const std::size_t width = line_width(line);
          const std::size_t n = rows_of(width, wrap_cols);
          const std::size_t step = wrap_cols == 0 ? std::max<std::size_t>(width, 1) : wrap_cols;
          for (std::size_t r = 0; r < n; ++r) {
            // The same split as in paint_command; a difference would make the copied columns
            // differ from the highlighted ones.
            const std::size_t from = r * step;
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

// Gives columns counted from the row's start. No value means that the rectangle misses the row; an
// empty range means that it crosses the row where there is no text, and rect_text treats the two
// differently.
std::optional<ColumnRange> BlockListElement::rect_columns(const RectSelection& rect,
                                                          const TextRow& row) const {
  if (s_.cell_width <= 0 || row.top > rect.bottom || row.top + s_.line_height <= rect.top)
    return std::nullopt;
  // Like a drag's end, the right edge's own cell is not taken.
  const auto column = [&](float x) {
    return saturating_floor(std::max(x - row.inset, 0.0f) / s_.cell_width);
  };
  const std::size_t width = row.to - row.from;
  // With cells of 8 px and an inset of 10, edges at 26 and 50 give the columns [2, 5). Both ends
  // are held to the row's width, so an area right of the text becomes an empty range.
  return ColumnRange{std::min(column(rect.left), width), std::min(column(rect.right), width)};
}

std::optional<ColumnRange> BlockListElement::rect_highlight(float row_top, float inset,
                                                            std::size_t width) const {
  if (!rect_selection_) return std::nullopt;
  // The key and the line can be left blank because rect_columns reads just the columns, the top
  // and the inset.
  const auto range = rect_columns(*rect_selection_, {0, nullptr, 0, width, row_top, inset});
  if (!range || range->first >= range->second) return std::nullopt;
  return range;
}

std::optional<std::string> BlockListElement::rect_text(const RectSelection& rect) const {
  std::string text;
  bool any_row = false;
  bool any_text = false;
  for (const TextRow& row : text_rows()) {
    const auto range = rect_columns(rect, row);
    if (!range) continue;
    // The line feed goes in before the row is checked for text, so a short row inside the
    // rectangle becomes a blank line and the rows below keep their place. None follows the last
    // row.
    if (any_row) text += '\n';
    any_row = true;
    if (range->first >= range->second) continue;
    // Columns of the logical line; a wide character cut by an edge is taken whole.
    const std::string piece =
        cut_columns(*row.line, row.from + range->first, row.from + range->second);
    any_text = any_text || !piece.empty();
    text += piece;
  }
  // Blank rows alone do not make a selection.
  if (!any_text) return std::nullopt;
  return text;
}

std::optional<std::vector<el::SelectionFragment>> BlockListElement::get_selection(
    Vector2F start, Vector2F end, el::SelectionMode mode) {
  const auto a = text_position_at(start);
  const auto b = text_position_at(end);
  if (!a || !b || !paint_record_) return std::nullopt;
  // The drag may run upwards; text_between needs the earlier position first.
  const auto [first, last] = order_positions(*a, *b);
  // Within one agent block its own text answers.
  if (first.key == last.key && first.key <= -1001) {
    // Agent keys run downwards from -1001, so the id is recovered by subtraction: -1001 is id 0
    // and -1005 is id 4.
    const auto agent = s_.agent_elements.find(static_cast<std::uint64_t>(-1001 - first.key));
    if (agent != s_.agent_elements.end() && agent->second) {
      // The agent's element gets the points and the mode unchanged. If it is not selectable, the
      // general way below is used.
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

// Moves one end of a selection to the edge of the word or line under it and returns a scene point
// at the centre of that cell, which maps back to the same column. The point comes back unchanged
// for other units and wherever no text is found.
std::optional<Vector2F> BlockListElement::snap_point(Vector2F point, bool is_start,
                                                     el::SelectionUnit unit,
                                                     const el::WordBoundaryRules& rules) {
  if (unit != el::SelectionUnit::Word && unit != el::SelectionUnit::Line) return point;
  const auto position = text_position_at(point);
  if (!position || !paint_record_) return point;
  const Lines* lines = position->key == kPromptKey || position->key == kLooseOutputKey
                           ? lines_of(position->key)
                           : selection_lines(position->key);
  if (!lines || position->line >= lines->size()) return point;
  const model::OutputLine& line = (*lines)[position->line];
  TextPosition snapped = *position;
  if (unit == el::SelectionUnit::Line) {
    // The end of a range is exclusive, so the end of a line is the column after its last
    // character.
    snapped.column = is_start ? 0 : line_width(line);
  } else {
    const std::u32string chars = pembraui_core::text_layout::decode_utf8(line_plain_text(line));
    // The character whose columns hold the position's column.
    std::size_t index = 0;
    // Turns a column into a character index, since wide characters take two columns and marks
    // none. A column past the text leaves the index at the end.
    for (std::size_t column = 0; index < chars.size(); ++index) {
      column += static_cast<std::size_t>(column_width(chars[index]));
      if (column > position->column) break;
    }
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
      // The walk to the right begins with the character under the pointer itself, so it finds out
      // anew whether it is in a word.
      seen_word = false;
      while (index < chars.size()) {
        const bool d = delimiter(chars[index]);
        if (d && seen_word) break;
        seen_word = seen_word || !d;
        ++index;
      }
    }
    // Back from characters to columns, by the same widths as above.
    std::size_t column = 0;
    for (std::size_t i = 0; i < index; ++i)
      column += static_cast<std::size_t>(column_width(chars[i]));
    snapped.column = column;
  }
  // There is no centre for a position in an agent block, so such a point stays where it is.
  const auto center = text_cell_center(snapped);
  if (!center) return point;
  return Vector2F{paint_record_->position.x + center->x, paint_record_->position.y + center->y};
}

// Unknown when either point is not on text. Equal positions have to be sorted out first, as
// order_positions would return the first of them and make a point come before itself.
el::PointOrder BlockListElement::compare_points(Vector2F a, Vector2F b) {
  const auto pa = text_position_at(a);
  const auto pb = text_position_at(b);
  if (!pa || !pb) return el::PointOrder::Unknown;
  if (*pa == *pb) return el::PointOrder::NotBefore;
  return order_positions(*pa, *pb).first == *pa ? el::PointOrder::Before
                                                : el::PointOrder::NotBefore;
}

}  // namespace kelmora::terminal::render
