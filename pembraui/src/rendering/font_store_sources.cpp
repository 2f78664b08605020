// Reads where each face of the font store came from. The store keeps that in its
// per-face record, which its public header only declares; this one file reads the
// record until the store answers the question itself. Font ids in a scene come
// from this store, so an unknown id is a broken invariant there.

#include "fonts/face_data.hpp"
#include "pembraui/rendering/glyph_rasterizer.hpp"

namespace pembraui::rendering {

FontSourceLookup font_store_sources(const fonts::FontStore& store) {
  return [&store](fonts::FontId id) -> std::optional<fonts::FontSource> {
    const fonts::FaceData& face = store.face(id);
    if (face.bytes) return fonts::BytesSource{face.bytes};
    if (face.path.empty()) return std::nullopt;
    return fonts::PathSource{face.path, face.face_index, false};
  };
}

}  // namespace pembraui::rendering
