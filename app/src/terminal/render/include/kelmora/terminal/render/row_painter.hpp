#pragma once

// The block list and a full-screen program's grid paint their text themselves, cell by cell
// on the monospaced grid: each display row goes through `paint_styled_row`, short listing
// texts through `paint_glyph_run`. Glyphs are resolved through a cache that outlives frames;
// it is bounded, so a stream of distinct characters cannot grow it without end.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kelmora/terminal/model/output_style.hpp"
#include "kelmora/theme/colors.hpp"
#include "pembraui_core/fonts/font_store.hpp"
#include "pembraui_core/scene/scene.hpp"

namespace kelmora::terminal::render {

struct ResolvedGlyph {
  std::uint32_t glyph_id = 0;
  pembraui_core::fonts::FontId font = 0;
};

// A letter and its marks as one font shapes them, each glyph placed from the cell's origin.
struct ShapedCluster {
  pembraui_core::fonts::FontId font = 0;
  std::vector<pembraui_core::fonts::PlacedGlyph> glyphs;
};

// (character, requested font) to the glyph that draws it, possibly from a fallback font,
// or the remembered fact that no font has one. Callers hold `mutex` around a whole paint.
class GlyphLookupCache {
 public:
  static constexpr std::size_t kCapacity = 16384;

  std::mutex mutex;

  // On a miss the store resolves the character (its fallbacks included) and the answer,
  // found or not, is kept; a full cache starts over.
  std::optional<ResolvedGlyph> glyph_for(pembraui_core::fonts::FontStore& store,
                                         pembraui_core::fonts::FontId font, char32_t c);
  // The same for a joined character sequence the font draws as one glyph (a family emoji):
  // the requested font, else the fallbacks of its first character.
  std::optional<ResolvedGlyph> glyph_for_sequence(pembraui_core::fonts::FontStore& store,
                                                  pembraui_core::fonts::FontId font,
                                                  const std::u32string& chars);
  // A letter with marks that compose to no one character: shaped by the requested font,
  // else by the first fallback of its first character that draws all of it.
  std::optional<ShapedCluster> shaped_cluster(pembraui_core::fonts::FontStore& store,
                                              pembraui_core::fonts::FontId font,
                                              const std::u32string& chars);
  std::size_t size() const { return entries_.size() + sequences_.size() + clusters_.size(); }
  // Lookups the store answered (misses of the cache).
  std::size_t resolved() const { return resolved_; }

 private:
  struct KeyHash {
    std::size_t operator()(const std::pair<char32_t, pembraui_core::fonts::FontId>& k) const {
      return std::hash<std::uint64_t>{}((k.second << 21) ^ k.first);
    }
  };
  std::unordered_map<std::pair<char32_t, pembraui_core::fonts::FontId>,
                     std::optional<ResolvedGlyph>, KeyHash>
      entries_;
  std::map<std::pair<std::u32string, pembraui_core::fonts::FontId>, std::optional<ResolvedGlyph>>
      sequences_;
  std::map<std::pair<std::u32string, pembraui_core::fonts::FontId>, std::optional<ShapedCluster>>
      clusters_;
  std::size_t resolved_ = 0;
};

using ColumnRange = std::pair<std::size_t, std::size_t>;  // [start, end)

inline constexpr pembraui_core::scene::ColorU kSelectionColor{25, 90, 120, 180};
inline constexpr pembraui_core::scene::ColorU kFilterMatchColor{230, 176, 32, 110};

// How a row's glyphs and lines sit in it.
enum class RowLayout : std::uint8_t {
  // The block list's rows: the baseline at the font's ascent, underlines at the row's foot.
  BlockList,
  // A full-screen program's rows, each laid out as a line of text is: the font's ascent and
  // descent centred in the row, underline and strikethrough placed from the baseline in the
  // text's colour, italic text in the italic face, and a character no font has drawn as the
  // font's missing-glyph box.
  TextLine,
};

// What every row of one paint shares.
struct RowPainter {
  pembraui_core::scene::Scene& scene;
  pembraui_core::fonts::FontStore* store = nullptr;  // none: rectangles only
  GlyphLookupCache& cache;                           // held by the caller
  pembraui_core::fonts::FamilyId family = 0;
  float font_size = 14;  // the terminal font size
  const theme::ThemeColors& colors;
  float cell_width = 8;
  float line_height = 16;
  RowLayout layout = RowLayout::BlockList;
};

// A block fills its cells with the accent colour and draws their glyph in the background
// colour; a bar (the cells' left edge) and an underline (their foot) are 2 px of accent over
// the cells, which keep their glyph.
enum class CursorShape : std::uint8_t { Block, Bar, Underline };

// One row's decorations, columns relative to the row's first column.
struct RowMarks {
  std::optional<ColumnRange> selection;
  bool cursor = false;
  std::size_t cursor_column = 0;
  CursorShape cursor_shape = CursorShape::Block;
  std::optional<ColumnRange> hovered_link;
  std::optional<ColumnRange> selected_link;
  std::vector<ColumnRange> filter_matches;
};

void paint_styled_row(const RowPainter& painter, const std::vector<model::ResolvedSpan>& spans,
                      pembraui_core::scene::Vector2F top_left, const RowMarks& marks);

// A short single-line text; every character advances 0.58 x the font size.
void paint_glyph_run(const RowPainter& painter, pembraui_core::scene::Vector2F top_left,
                     std::string_view text, float font_size, pembraui_core::scene::ColorU color,
                     std::uint8_t weight);

inline pembraui_core::scene::ColorU color_u(theme::Rgba c) {
  return {c.r, c.g, c.b, c.a};
}
inline pembraui_core::scene::ColorU with_alpha(theme::Rgba c, std::uint8_t alpha) {
  return {c.r, c.g, c.b, alpha};
}
// Text in the palette's foreground at `alpha`, raised where it would not read
// (`theme::ui_text`).
inline pembraui_core::scene::ColorU text_colour(const theme::ThemeColors& colors,
                                                std::uint8_t alpha) {
  return color_u(theme::ui_text(colors, colors.foreground, alpha));
}

}  // namespace kelmora::terminal::render
