/*
 * Adapts a font store to the two lookups the rasterizer takes; both closures hold the store by
 * reference, so it must outlive them.
 */
#include "pembraui/rendering/glyph_rasterizer.hpp"

namespace pembraui::rendering {

FontSourceLookup font_store_sources(const fonts::FontStore& store) {
  return [&store](fonts::FontId id) -> std::optional<fonts::FontSource> {
    return store.font_source(id);
  };
}

GlyphBoxLookup font_store_glyph_boxes(const fonts::FontStore& store) {
  return [&store](fonts::FontId id, std::uint32_t glyph) {
    return store.typographic_bounds(id, glyph).has_value();
  };
}

}  // namespace pembraui::rendering
