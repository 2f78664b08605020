#pragma once

// What the store keeps per face: the FreeType face (glyph lookups, metrics), a
// HarfBuzz font on it at unit scale (shaping in font units) and what it came from.
// A face read from a file is closed once its properties are known and opened again
// when it is first used, so installed fonts that are offered but never drawn keep no
// file mapped.

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <memory>
#include <string>
#include <vector>

#include "pembraui_core/fonts/font_store.hpp"

namespace pembraui_core::fonts {

struct FaceData {
  FT_Face ft = nullptr;  // null while a file face is closed
  hb_font_t* hb = nullptr;
  std::shared_ptr<const FontBytes> bytes;  // keeps memory faces alive
  std::string path;                        // empty for memory faces
  std::uint32_t face_index = 0;
  std::string family;
  int weight = 400;  // CSS weight
  FontStyle style = FontStyle::Normal;
  std::uint16_t units_per_em = 1000;
  bool unreadable = false;  // its file could not be opened again

  FaceData() = default;
  FaceData(const FaceData&) = delete;
  FaceData& operator=(const FaceData&) = delete;
  ~FaceData() {
    if (hb) hb_font_destroy(hb);
    if (ft) FT_Done_Face(ft);
  }
};

}  // namespace pembraui_core::fonts
