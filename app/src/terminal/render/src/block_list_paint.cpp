// Painting the block list: output rows with their marks, agent blocks, the prompt, the tooltip.

#include "kelmora/terminal/render/block_list_element.hpp"

#include <algorithm>
#include <cmath>

#include "block_list_rows.hpp"
#include "kelmora/terminal/render/links.hpp"
#include "kelmora/terminal/render/text_columns.hpp"
#include "kelmora_terminal/grid.hpp"

namespace kelmora::terminal::render {

namespace el = pembraui_core::elements;
namespace sc = pembraui_core::scene;
using pembraui_core::core::Vector2F;

namespace {

// The characters of `spans` that show on the row of columns [from, to); the marks of no
// width after a character go with it.
std::vector<model::ResolvedSpan> cut_row(const std::vector<model::ResolvedSpan>& spans,
                                         std::size_t from, std::size_t to) {
  // A character belongs to the row when its columns end past `from`, and the row is full once a
  // character reaches `to`. For 25 narrow characters and [10, 20), the ones ending at columns 11
  // to 20 are kept, and the next one ends both loops.
  std::vector<model::ResolvedSpan> row;
  std::size_t column = 0;
  bool full = false;  // the row reached `to`: only marks of its last character still join it
  bool reached_end = false;
  for (const auto& span : spans) {
    if (reached_end) break;
    // Each span gives a piece of its own, so the colours and attributes survive the cut.
    model::ResolvedSpan piece{std::string(), span.fg, span.bg, span.attrs};
    kelmora_terminal::ClusterColumns columns;
    for (std::size_t pos = 0; pos < span.text.size();) {
      const std::size_t start = pos;
      const char32_t c = next_char(span.text, pos);
      const auto width = static_cast<std::size_t>(columns.next(c));
      if (width == 0) {
        // At `column == from` the mark belongs to the last character of the row before, so this
        // row leaves it out.
        if (column > from) piece.text.append(span.text, start, pos - start);
        continue;
      }
      if (full) {
        reached_end = true;
        break;
      }
      column += width;
      if (column <= from) continue;
      piece.text.append(span.text, start, pos - start);
      full = column >= to;
    }
    // A span that lies wholly before the row leaves an empty piece, which is dropped.
    if (!piece.text.empty()) row.push_back(std::move(piece));
  }
  return row;
}

// The result counts from the row's own first column, as the painted row's marks do: [8, 14) on the
// row [10, 20) becomes [0, 4). No range, or one that doesn't touch the row, gives nullopt.
std::optional<ColumnRange> clip_to_row(const std::optional<ColumnRange>& range, std::size_t from,
                                       std::size_t to) {
  if (!range) return std::nullopt;
  const std::size_t s = std::max(range->first, from);
  const std::size_t e = std::min(range->second, to);
  if (s >= e) return std::nullopt;
  return ColumnRange{s - from, e - from};
}

// Decides the red tint behind a command. With status 1, exit codes 1 and 128 count as failed,
// while 0 and 130 do not; any other status is not a failure, whatever its code.
bool failed_exit(const BlockStatusEntry& status) {
  if (status.status != 1) return false;
  const std::int32_t code = status.exit_code;
  return code != 0 && !(code >= 129 && code <= 192);
}

}  // namespace

// Places the line by its top against the tops of the selection's two ends, which paint() stores
// before any row is drawn. `width` is the full width of the logical line, so a wrapped line still
// needs its range clipped to each row.
std::optional<ColumnRange> BlockListElement::selected_range(BlockTextKey key, std::size_t line,
                                                            std::size_t width) const {
  if (!selection_) return std::nullopt;
  const auto l = line_top(key, line);
  if (!l) return std::nullopt;
  const float cs = selection_start_top_;
  const float ce = selection_end_top_;
  const auto& [start, end] = *selection_;
  std::optional<ColumnRange> range;
  // A line strictly between the two ends is taken whole, whichever block it is in. The 0.1 margin
  // keeps float rounding from putting an end's own line in between.
  if (*l > cs + 0.1f && *l < ce - 0.1f) {
    range = ColumnRange{0, width};
  } else if (std::fabs(*l - cs) < 0.1f && start.key == key) {
    // When the selection starts and ends on this line, both columns bound it; otherwise it runs
    // from the start column to the line's end.
    range = std::fabs(*l - ce) < 0.1f && end.key == key ? ColumnRange{start.column, end.column}
                                                        : ColumnRange{start.column, width};
  } else if (std::fabs(*l - ce) < 0.1f && end.key == key) {
    range = ColumnRange{0, end.column};
  }
  // An empty line, or a start column at or past the line's end, has nothing to highlight.
  if (range && range->first >= range->second) return std::nullopt;
  return range;
}

// Hover and selection are kept apart, so one row can carry both marks. The match is by key and
// URL, not by line: a URL found on two lines of the same block is marked on both.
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
  // Serves this one paint when no shared cache is set; it has to outlive the painters below, which
  // are handed `cache`.
  GlyphLookupCache fallback_cache;
  GlyphLookupCache& cache = s_.glyph_cache ? *s_.glyph_cache : fallback_cache;
  // Held until paint() returns, so the agent, header, trailer and tooltip elements painted from
  // here run with the cache locked too.
  std::lock_guard cache_lock(cache.mutex);
  // get_selection() and window_point() add or subtract this position, and give no result until a
  // paint has recorded it.
  paint_record_ = el::ElementOrigin{ctx.scene().current_z_index(), origin};
  // Both are cleared first, so at most one kind of selection is set during a paint and neither
  // outlives the selection it came from.
  selection_.reset();
  rect_selection_.reset();
  if (ctx.current_selection) {
    const Vector2F start = ctx.current_selection->start;
    const Vector2F end = ctx.current_selection->end;
    const auto a = text_position_at(start);
    const auto b = text_position_at(end);
    if (a && b && !ctx.current_selection->flow) {
      // Kept relative to the element, because the row tops given to rect_highlight() leave out
      // `origin`. The drag can go in any direction, hence the min and max on both axes.
      rect_selection_ =
          RectSelection{std::min(start.x, end.x) - origin.x, std::max(start.x, end.x) - origin.x,
                        std::min(start.y, end.y) - origin.y, std::max(start.y, end.y) - origin.y};
    } else if (a && b) {
      // A drag upwards gives its end first; selected_range() needs the earlier position in front.
      // The two tops are worked out once here rather than for every line.
      selection_ = order_positions(*a, *b);
      selection_start_top_ =
          line_top(selection_->first.key, selection_->first.line).value_or(-1.0f);
      selection_end_top_ =
          line_top(selection_->second.key, selection_->second.line).value_or(-1.0f);
    }
  }
  const RowPainter painter{ctx.scene(),  s_.fonts.get(), cache,         s_.font_family,
                           s_.font_size, s_.colors,      s_.cell_width, s_.line_height};
  // Paints lines that don't wrap, one row to a line. The top passed to rect_highlight() must match
  // the painted row without `origin`, and text_rows() repeats the same sums so that the copied
  // text matches the highlight.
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
  // `y` is the top of the current item relative to the element. It grows by the item's height even
  // for kinds that paint nothing, or everything below would shift up.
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
        // The agent element has painted itself by now, so its selection is laid over it as one
        // rectangle per line instead of through row marks.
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
  // Painted after the items so that it lies over them.
  paint_tooltip(origin, ctx, app);
}

// Paints from back to front: the failure tint, the header, the output, then the trailer. `y` is
// the block's top relative to the element, and `body_h` gathers how far the output pushes the
// trailer down.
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
  // Any value but 0 paints the output, but only 1 with at least one line adds to `body_h`;
  // otherwise the trailer sits right under the header.
  if (out != s_.outputs.end() && out->second.output_visible != 0 && out->second.lines) {
    const Lines& lines = *out->second.lines;
    if (s_.dir_listings.contains(id)) {
      // A listing replaces the output's text, so none of the line marks below apply to it.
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
      if (out->second.reverse_screen) {
        // The rows are painted with the swapped colours, while the rectangle behind them takes the
        // unswapped foreground, which is the same colour as the swapped background. It has to be
        // pushed before the rows to lie under them.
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
      const RowPainter row_painter{painter.scene,      painter.store,      painter.cache,
                                   painter.family,     painter.font_size,  reversed,
                                   painter.cell_width, painter.line_height};
      const std::size_t wrap_cols = wrap_columns(size_ ? size_->x : 0.0f, s_.cell_width);
      const bool filtering = s_.output_filter && s_.filter_block == id;
      // Null unless there is exactly one width per line, so indexing it by `i` stays in range;
      // without it each line is measured here.
      const LineWidths* widths = kept_widths(out->second);
      float t = y + header_h + kBodyTopPadding;
      std::size_t total_rows = 0;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        const model::OutputLine& line = lines[i];
        const std::size_t width = widths ? (*widths)[i] : line_width(line);
        const std::size_t rows = rows_of(width, wrap_cols);
        // Counted before the visibility test, because the trailer's place depends on the rows
        // scrolled out of view as well.
        total_rows += rows;
        const float bottom = t + static_cast<float>(rows) * s_.line_height;
        // One row of margin is kept on both sides. With an offset of 1000, a viewport of 600 and
        // rows of 20, a line is skipped when its top is below 1620 or its bottom above 980.
        const bool visible = !(t > s_.scroll_offset + s_.viewport_height + s_.line_height ||
                               bottom < s_.scroll_offset - s_.line_height);
        if (visible) {
          const auto selection = selected_range(key, i, width);
          const auto hovered = link_range(key, line, false);
          const auto selected = link_range(key, line, true);
          std::vector<ColumnRange> matches;
          if (filtering) {
            const std::string text = line_plain_text(line);
            // The filter answers in characters and the marks count columns. If a wide character
            // comes first, a match on characters [1, 2) over a narrow one becomes columns [2, 3).
            // Matches of no width are dropped.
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
          // No wrap width means a single row, so the step is the whole line, and at least 1 for an
          // empty one. Width 25 wrapped at 10 gives the rows [0, 10), [10, 20) and [20, 25).
          const std::size_t step = wrap_cols == 0 ? std::max<std::size_t>(width, 1) : wrap_cols;
          for (std::size_t r = 0; r < rows; ++r) {
            const std::size_t from = r * step;
            const std::size_t to =
                rows == 1 ? std::max(width, from) : std::min(width, (r + 1) * step);
            RowMarks marks;
            // The rectangle is measured against each painted row, while a flowing selection was
            // found once for the logical line and is clipped here.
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
  if (auto trailer = s_.trailer_elements.find(id); trailer != s_.trailer_elements.end()) {
    trailer->second->paint({origin.x, origin.y + y + header_h + body_h}, ctx, app);
  }
}

// Puts the tooltip above the selected link or, when no link is selected, above the selected
// listing entry. A selected link that can't be placed shows no tooltip at all; the listing entry
// is not tried in its stead.
void BlockListElement::paint_tooltip(Vector2F origin, el::PaintContext& ctx,
                                     pembraui_core::core::AppContext& app) {
  if (!s_.link_tooltip) return;
  const Vector2F size = s_.link_tooltip->size().value_or(Vector2F{0, 0});
  const auto place = [&](Vector2F at) {
    // The layer has no clip, so a tooltip above the first row is not cut off at the list's edge.
    ctx.scene().push_layer(sc::ClipBounds::unclipped());
    s_.link_tooltip->paint(at, ctx, app);
    ctx.scene().pop_layer();
  };
  if (s_.selected_link) {
    const BlockTextKey key = s_.selected_link->key;
    const std::string& url = s_.selected_link->url;
    std::optional<std::pair<std::size_t, std::size_t>> found;  // line, start column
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
      // The link is looked for in the full lines when they are kept, since the shown ones may be
      // just their tail.
      const Lines& all = full != s_.shared_lines.end() && full->second ? *full->second : *shown;
      if (auto m = search(all)) {
        const std::size_t f = all.size();
        const std::size_t n = shown->size();
        found->first = f < n ? *m : (*m >= f - n ? *m - (f - n) : 0);
      }
    }
    if (!found) return;
    const auto p1 = text_cell_center({key, found->first, found->second});
    const auto p2 = text_cell_center({key, found->first, found->second + char_count(url)});
    if (!p1 || !p2) return;
    // Centred between the two points, 6 above the row's top. With a cell centre at 100, rows of 20
    // and a tooltip 30 high, its top is at 54 and its bottom at 84, the row starting at 90.
    place({origin.x + (p1->x + p2->x) / 2 - size.x / 2,
           origin.y + p1->y - s_.line_height / 2 - 6 - size.y});
    return;
  }
  if (!s_.selected_listing_entry) return;
  const std::uint64_t block = s_.selected_listing_entry->block;
  // Adds up the heights of the items before the block, as paint() does, and stops before adding
  // the block's own, which leaves `y` at its top.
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
    // The layout refers to entries by index; an index past the present entries is passed over.
    if (cell.entry_index >= listing->second.entries.size()) continue;
    if (listing->second.entries[cell.entry_index].name != s_.selected_listing_entry->name) continue;
    const float cx = (cell.rect.left + cell.rect.right) / 2;
    const float cy = (cell.rect.top + cell.rect.bottom) / 2;
    // Cell rectangles count from the listing's corner, below the header and right of the text
    // inset, so both are added. The first entry with the selected name wins.
    place({origin.x + cx + kCommandTextInset - size.x / 2,
           origin.y + y + cy - (cell.rect.bottom - cell.rect.top) / 2 - 6 - size.y});
    return;
  }
}

}  // namespace kelmora::terminal::render
