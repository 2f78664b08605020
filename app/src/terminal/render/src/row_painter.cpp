#include "kelmora/terminal/render/row_painter.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "kelmora/terminal/render/text_columns.hpp"
#include "kelmora_common/utf8.hpp"
#include "kelmora_terminal/grid.hpp"
#include "kelmora_terminal/types.hpp"

namespace kelmora::terminal::render {

namespace sc = pembraui_core::scene;
namespace fonts = pembraui_core::fonts;

namespace {

// The glyph `find` gives in `font`, else in the first of the fallbacks for `first` that has
// one.
template <typename Find>
std::optional<ResolvedGlyph> glyph_in_font_or_fallback(fonts::FontStore& store, fonts::FontId font,
                                                       char32_t first, const Find& find) {
  if (auto glyph = find(font)) return ResolvedGlyph{*glyph, font};
  for (fonts::FontId fallback : store.fallback_fonts(font, first)) {
    if (auto glyph = find(fallback)) return ResolvedGlyph{*glyph, fallback};
  }
  return std::nullopt;
}

// The answer `map` keeps for `key`, else `resolve`'s, kept; a full map starts over.
template <typename Map, typename Resolve>
auto remembered(Map& map, typename Map::key_type key, std::size_t& resolved, const Resolve& resolve)
    -> typename Map::mapped_type {
  if (auto it = map.find(key); it != map.end()) return it->second;
  if (map.size() >= GlyphLookupCache::kCapacity) map.clear();
  ++resolved;
  auto found = resolve();
  map.emplace(std::move(key), found);
  return found;
}

}  // namespace

std::optional<ResolvedGlyph> GlyphLookupCache::glyph_for(fonts::FontStore& store,
                                                         fonts::FontId font, char32_t c) {
  return remembered(entries_, {c, font}, resolved_, [&] {
    return glyph_in_font_or_fallback(store, font, c,
                                     [&](fonts::FontId f) { return store.glyph_for_char(f, c); });
  });
}

std::optional<ResolvedGlyph> GlyphLookupCache::glyph_for_sequence(fonts::FontStore& store,
                                                                  fonts::FontId font,
                                                                  const std::u32string& chars) {
  return remembered(sequences_, {chars, font}, resolved_, [&] {
    return glyph_in_font_or_fallback(store, font, chars.front(), [&](fonts::FontId f) {
      return store.glyph_for_sequence(f, chars);
    });
  });
}

std::optional<ShapedCluster> GlyphLookupCache::shaped_cluster(fonts::FontStore& store,
                                                              fonts::FontId font,
                                                              const std::u32string& chars) {
  return remembered(clusters_, {chars, font}, resolved_, [&]() -> std::optional<ShapedCluster> {
    if (auto glyphs = store.shape_cluster(font, chars)) return ShapedCluster{font, *glyphs};
    for (fonts::FontId fallback : store.fallback_fonts(font, chars.front())) {
      if (auto shaped = store.shape_cluster(fallback, chars)) {
        return ShapedCluster{fallback, *shaped};
      }
    }
    return std::nullopt;
  });
}

namespace {

std::optional<ColumnRange> overlap_of(const std::optional<ColumnRange>& range, std::size_t a,
                                      std::size_t b) {
  if (!range) return std::nullopt;
  const std::size_t s = std::max(range->first, a);
  const std::size_t e = std::min(range->second, b);
  if (s >= e) return std::nullopt;
  return ColumnRange{s, e};
}

// The characters of no columns of their own that follow a character at text[pos] (its
// combining marks, and the rest of a joined emoji sequence), with the character first, and
// where they end; `columns` reads on past them.
std::pair<std::u32string, std::size_t> cluster_at(std::string_view text, std::size_t pos,
                                                  char32_t base,
                                                  kelmora_terminal::ClusterColumns& columns) {
  std::u32string cluster(1, base);
  while (pos < text.size()) {
    std::size_t next = pos;
    const char32_t mark = next_char(text, next);
    kelmora_terminal::ClusterColumns after = columns;
    if (after.next(mark) != 0) break;
    columns = after;
    cluster.push_back(mark);
    pos = next;
  }
  return {std::move(cluster), pos};
}

// Whether a cluster holds a character that needs the ones before it to be drawn: a joined
// pictograph or a skin tone, which alone would be a picture of its own.
bool has_joined_pictograph(std::u32string_view cluster) {
  char32_t last = cluster.front();
  for (const char32_t c : cluster.substr(1)) {
    if (kelmora_terminal::joins_cluster(cluster.front(), last, c)) return true;
    last = c;
  }
  return false;
}

float ascent_at(fonts::FontStore& store, fonts::FontId font, float size) {
  const fonts::FontMetrics m = store.font_metrics(font);
  if (m.units_per_em == 0) return size * 0.8f;
  return m.ascent / static_cast<float>(m.units_per_em) * size;
}

// From a row's top to its baseline when the font's ascent and descent are centred in the
// row, as a line of text centres them.
float centred_baseline(fonts::FontStore& store, fonts::FontId font, float size, float line_height) {
  const fonts::FontMetrics m = store.font_metrics(font);
  if (m.units_per_em == 0) return size * 0.8f;
  const float scale = size / static_cast<float>(m.units_per_em);
  const float ascent = m.ascent * scale;
  return (line_height - (ascent + m.descent * scale)) * 0.5f + ascent;
}

}  // namespace

void paint_styled_row(const RowPainter& p, const std::vector<model::ResolvedSpan>& spans,
                      sc::Vector2F top_left, const RowMarks& marks) {
  namespace attr = kelmora_terminal::attr;
  const float size = p.font_size > 0 ? p.font_size : 14.0f;
  const bool text_line = p.layout == RowLayout::TextLine;
  // The regular face, then bold, italic and bold italic as output first asks for them.
  std::array<fonts::FontId, 4> faces{};
  float baseline = size * 0.8f;
  if (p.store != nullptr) {
    faces[0] = p.store->select_font(p.family, fonts::FontStyle::Normal, fonts::kWeightNormal);
    baseline = text_line ? centred_baseline(*p.store, faces[0], size, p.line_height)
                         : ascent_at(*p.store, faces[0], size);
  }
  // Bold and italic output take the family's faces, on the regular face's baseline.
  const auto face_for = [&](std::uint16_t attrs) {
    const bool bold = (attrs & attr::BOLD) != 0;
    const bool italic = text_line && (attrs & attr::ITALIC) != 0;
    const std::size_t k = (bold ? 1u : 0u) | (italic ? 2u : 0u);
    if (faces[k] == 0 && p.store != nullptr) {
      faces[k] = p.store->select_font(p.family,
                                      italic ? fonts::FontStyle::Italic : fonts::FontStyle::Normal,
                                      bold ? fonts::kWeightBold : fonts::kWeightNormal);
    }
    return faces[k];
  };
  const sc::ColorU foreground = text_colour(p.colors, 229);
  const sc::ColorU background = color_u(p.colors.background);
  const sc::ColorU accent = color_u(p.colors.accent);
  const theme::Rgba link = p.colors.bright[4];
  const auto x_at = [&](std::size_t column) {
    return top_left.x + static_cast<float>(column) * p.cell_width;
  };
  const auto cells = [&](std::size_t a, std::size_t b) {
    return sc::RectF{{x_at(a), top_left.y}, {x_at(b), top_left.y + p.line_height}};
  };
  const auto fill = [&](sc::RectF bounds, sc::ColorU color) {
    p.scene.push_rect(bounds).background = sc::Fill::solid(color);
  };
  // A bar or underline cursor over cells [a, b).
  const auto cursor_mark = [&](std::size_t a, std::size_t b) {
    const sc::RectF box = cells(a, b);
    if (marks.cursor_shape == CursorShape::Bar) {
      fill({box.min, {box.min.x + 2, box.max.y}}, accent);
    } else {
      fill({{box.min.x, box.max.y - 2}, box.max}, accent);
    }
  };
  // A 2 px line across cells [a, b), `offset` below the baseline.
  const auto text_line_bar = [&](std::size_t a, std::size_t b, float offset, sc::ColorU color) {
    const float y = top_left.y + baseline + offset;
    fill({{x_at(a), y}, {x_at(b), y + 2}}, color);
  };
  std::size_t total = 0;
  for (const auto& span : spans) total += display_width(span.text);
  // The row's backgrounds and glyphs go into one cell run, pushed before the row's other
  // rects so that selection, cursor and underlines lie over the backgrounds.
  sc::CellRun* run = nullptr;
  if (total > 0) {
    run = &p.scene.push_cell_run(top_left, {p.cell_width, p.line_height}, baseline, size,
                                 static_cast<std::uint32_t>(total), 1);
  }
  std::size_t column = 0;
  for (const auto& span : spans) {
    const std::size_t start = column;
    const std::size_t end = column + display_width(span.text);
    kelmora_terminal::ClusterColumns columns;
    if (span.bg) {
      for (std::size_t c = column; c < end; ++c) {
        sc::Cell& cell = run->at(static_cast<std::uint32_t>(c), 0);
        cell.flags |= sc::Cell::kBackground;
        cell.background = {span.bg->r, span.bg->g, span.bg->b, span.bg->a};
      }
    }
    for (const ColumnRange& match : marks.filter_matches) {
      if (auto o = overlap_of(match, column, end))
        fill(cells(o->first, o->second), kFilterMatchColor);
    }
    if (auto o = overlap_of(marks.selection, column, end))
      fill(cells(o->first, o->second), kSelectionColor);
    if (auto o = overlap_of(marks.selected_link, column, end)) {
      fill(cells(o->first, o->second), with_alpha(link, 45));
    }
    const fonts::FontId face = face_for(span.attrs);
    const bool underlined = (span.attrs & attr::ANY_UNDERLINE) != 0;
    const sc::ColorU span_color =
        span.fg ? sc::ColorU{span.fg->r, span.fg->g, span.fg->b, span.fg->a} : foreground;
    for (std::size_t pos = 0; pos < span.text.size();) {
      char32_t c = next_char(span.text, pos);
      const std::size_t w = static_cast<std::size_t>(columns.next(c));
      // A whole cluster drawn as one glyph: a joined emoji sequence as the font's one
      // picture of it, a letter and its marks as the one character they compose to, whose
      // glyph places the marks as the font means them where glyphs drawn one over the other
      // may not.
      std::optional<ResolvedGlyph> cluster_glyph;
      std::optional<ShapedCluster> shaped;
      if (w > 0 && p.store != nullptr) {
        kelmora_terminal::ClusterColumns after = columns;
        const auto [cluster, end] = cluster_at(span.text, pos, c, after);
        if (cluster.size() > 1 && has_joined_pictograph(cluster)) {
          // Without one picture the cluster shows its first pictograph alone, in its own
          // cells, rather than the others drawn over the cells after it.
          cluster_glyph = p.cache.glyph_for_sequence(*p.store, face, cluster);
          pos = end;
          columns = after;
        } else if (cluster.size() > 1) {
          if (const auto one = kelmora_common::composed_character(cluster);
              one && p.cache.glyph_for(*p.store, face, *one)) {
            c = *one;
            pos = end;
            columns = after;
          } else if ((shaped = p.cache.shaped_cluster(*p.store, face, cluster))) {
            // Marks that compose to no one character (a caron and a dot below) are set by
            // the font's shaping on their letter, not each at the cell's start beside it.
            cluster_glyph = ResolvedGlyph{shaped->glyphs.front().glyph_id, shaped->font};
            pos = end;
            columns = after;
          }
        }
      }
      const bool selected = overlap_of(marks.selection, column, column + w).has_value();
      const bool linked = overlap_of(marks.hovered_link, column, column + w).has_value() ||
                          overlap_of(marks.selected_link, column, column + w).has_value();
      const bool cursor_here =
          marks.cursor && column <= marks.cursor_column && marks.cursor_column < column + w;
      sc::ColorU glyph_color;
      bool underline = false;
      if (cursor_here && marks.cursor_shape == CursorShape::Block) {
        fill(cells(column, column + w), accent);
        glyph_color = background;
      } else if (selected) {
        glyph_color = foreground;
        underline = linked;
      } else if (linked) {
        glyph_color = color_u(link);
        underline = true;
      } else {
        glyph_color = span_color;
      }
      if (cursor_here && marks.cursor_shape != CursorShape::Block) cursor_mark(column, column + w);
      if (underline) {
        const float y = top_left.y + p.line_height - 2;
        fill({{x_at(column), y}, {x_at(column + w), y + 1}}, glyph_color);
      }
      if (underlined && !underline && !text_line) {
        // An underlined span's bar: two pixels at the foot of the row.
        const float y = top_left.y + p.line_height - 2;
        fill({{x_at(column), y}, {x_at(column + w), y + 2}}, glyph_color);
      }
      if (p.store != nullptr && c != U' ') {
        std::optional<ResolvedGlyph> glyph =
            cluster_glyph ? cluster_glyph : p.cache.glyph_for(*p.store, face, c);
        if (!glyph && text_line) glyph = ResolvedGlyph{0, face};
        if (glyph) {
          sc::Cell* cell =
              column < total ? &run->at(static_cast<std::uint32_t>(column), 0) : nullptr;
          if (cell != nullptr && w > 0 && !(cell->flags & sc::Cell::kGlyph)) {
            cell->flags |= sc::Cell::kGlyph;
            cell->glyph_id = glyph->glyph_id;
            cell->font_id = glyph->font;
            cell->foreground = glyph_color;
          } else {
            // A mark of no width shares its base's cell: it stays a glyph of its own.
            p.scene.push_glyph({x_at(column), top_left.y + baseline}, glyph->glyph_id, glyph->font,
                               size, glyph_color);
          }
          if (shaped) {
            for (const auto& mark : std::span(shaped->glyphs).subspan(1)) {
              p.scene.push_glyph(
                  {x_at(column) + mark.x * size, top_left.y + baseline - mark.y * size},
                  mark.glyph_id, shaped->font, size, glyph_color);
            }
          }
        }
      }
      column += w;
    }
    // A text line's decorations run under and through the whole span, in its colour.
    if (text_line && end > start) {
      if (underlined) text_line_bar(start, end, 2 * size / 13, span_color);
      if ((span.attrs & attr::STRIKETHROUGH) != 0)
        text_line_bar(start, end, -size / 2.5f, span_color);
    }
  }
  if (marks.cursor && marks.cursor_column >= total) {
    if (marks.cursor_shape == CursorShape::Block) {
      fill(cells(marks.cursor_column, marks.cursor_column + 1), accent);
    } else {
      cursor_mark(marks.cursor_column, marks.cursor_column + 1);
    }
  }
}

void paint_glyph_run(const RowPainter& p, sc::Vector2F top_left, std::string_view text,
                     float font_size, sc::ColorU color, std::uint8_t weight) {
  if (p.store == nullptr) return;
  const fonts::FontId font = p.store->select_font(p.family, fonts::FontStyle::Normal, weight);
  const float ascent = ascent_at(*p.store, font, font_size);
  float x = top_left.x;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = next_char(text, pos);
    if (c != U' ') {
      if (auto glyph = p.cache.glyph_for(*p.store, font, c)) {
        p.scene.push_glyph({x, top_left.y + ascent}, glyph->glyph_id, glyph->font, font_size,
                           color);
      }
    }
    x += 0.58f * font_size;
  }
}

}  // namespace kelmora::terminal::render
