#pragma once

// Glyph rasterising with FreeType for the glyph atlas: hinted coverage masks at a
// third-of-a-pixel horizontal offset, and colour bitmaps (CBDT emoji) scaled from
// their nearest strike. Faces are opened from the font store's sources, so the
// store's own FreeType objects are never touched from here.

#include <functional>
#include <memory>
#include <optional>

#include "kelmora_common/error.hpp"
#include "pembraui/rendering/renderer.hpp"
#include "pembraui_core/fonts/font_store.hpp"

namespace pembraui::rendering {

namespace fonts = pembraui_core::fonts;

using FontSourceLookup = std::function<std::optional<fonts::FontSource>(fonts::FontId)>;

// Where each face of the store came from.
FontSourceLookup font_store_sources(const fonts::FontStore& store);

// Whether a glyph has an outline or an image at all; one without (a space) gets empty
// bounds and is never rendered.
using GlyphBoxLookup = std::function<bool(fonts::FontId, std::uint32_t glyph)>;
// The store's typographic bounds of the glyph.
GlyphBoxLookup font_store_glyph_boxes(const fonts::FontStore& store);

class FreeTypeRasterizer final : public GlyphRasterizer {
 public:
  static kelmora_common::Result<std::unique_ptr<FreeTypeRasterizer>> create(
      FontSourceLookup lookup, GlyphBoxLookup boxes = {});
  ~FreeTypeRasterizer() override;

  kelmora_common::Result<RasterBounds> raster_bounds(const scene::GlyphKey& key, float scale,
                                                     std::uint8_t mode) override;
  // The bitmap always has the size of the offset-0 raster bounds: a rendering that
  // came out wider at its subpixel offset is drawn into those bounds.
  kelmora_common::Result<RasterizedGlyph> rasterize(const scene::GlyphKey& key, float scale,
                                                    std::uint8_t variant,
                                                    std::uint8_t mode) override;

  struct Impl;

 private:
  explicit FreeTypeRasterizer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace pembraui::rendering
