#include "pembraui/rendering/glyph_rasterizer.hpp"

namespace pembraui::rendering {

FontSourceLookup font_store_sources(const fonts::FontStore& store) {
  return [&store](fonts::FontId id) -> std::optional<fonts::FontSource> {
    return store.font_source(id);
  };
}

}  // namespace pembraui::rendering
