#pragma once

// A glyph set for GPU tests: boxes chosen by id, with coverage that differs from texel to
// texel, so a glyph sampled a pixel off, cut, drawn twice or read from the wrong cell shows.

#include <cstdint>

#include "pembraui/rendering/glyph_rasterizer.hpp"

namespace pembraui::rendering::testing::pattern_glyphs {

enum GlyphId : std::uint32_t {
  kFits = 10,  // well inside an 8 x 16 cell with the baseline at 12
  kFitsOther = 11,
  kWide = 20,      // two cells wide
  kOverhang = 21,  // starts two pixels left of its cell
  kTall = 22,      // rises above its row
  kFlat = 23,      // as wide as its cell and a fifth as tall
  // Filling their 8 x 16 cell, with every coverage level among them: kRamp to kRamp + 7.
  kRamp = 30,
  // Boxes past their cell only by clear texels, as a rasterizer leaves room for subpixel
  // offsets: a clear column past the cell's right edge; a clear column left of the cell and
  // a clear top row.
  kSpareColumn = 40,
  kClearLeft = 41,
};

class PatternGlyphs final : public GlyphRasterizer {
 public:
  kelmora_common::Result<RasterBounds> raster_bounds(const scene::GlyphKey& key, float scale,
                                                     std::uint8_t) override {
    const auto k = [&](int v) { return static_cast<std::int32_t>(static_cast<float>(v) * scale); };
    switch (key.glyph_id) {
      case kWide:
        return RasterBounds{k(0), k(-10), k(14), k(2)};
      case kOverhang:
        return RasterBounds{k(-2), k(-9), k(4), k(1)};
      case kTall:
        return RasterBounds{k(1), k(-15), k(6), k(2)};
      case kFlat:
        return RasterBounds{k(0), k(-3), k(8), k(0)};
      case kSpareColumn:
        return RasterBounds{k(0), k(-10), k(9), k(2)};
      case kClearLeft:
        return RasterBounds{k(-1), k(-11), k(6), k(3)};
      case kRamp:
      case kRamp + 1:
      case kRamp + 2:
      case kRamp + 3:
      case kRamp + 4:
      case kRamp + 5:
      case kRamp + 6:
      case kRamp + 7:
        return RasterBounds{k(0), k(-12), k(8), k(4)};
      default:
        return RasterBounds{k(1), k(-10), k(6), k(2)};
    }
  }
  kelmora_common::Result<RasterizedGlyph> rasterize(const scene::GlyphKey& key, float scale,
                                                    std::uint8_t variant,
                                                    std::uint8_t mode) override {
    auto bounds = raster_bounds(key, scale, mode);
    RasterizedGlyph g;
    g.width = static_cast<std::uint32_t>(bounds->max_x - bounds->min_x);
    g.height = static_cast<std::uint32_t>(bounds->max_y - bounds->min_y);
    g.pixels.resize(std::size_t{g.width} * g.height * 4);
    for (std::uint32_t y = 0; y < g.height; ++y) {
      for (std::uint32_t x = 0; x < g.width; ++x) {
        const bool ramp = key.glyph_id >= kRamp && key.glyph_id < kRamp + 8;
        const auto v = static_cast<std::uint8_t>(
            ramp ? (y * 8 + x + (key.glyph_id - kRamp) * 128 + variant * 37) % 256
                 : 60 + (x * 53 + y * 29 + key.glyph_id * 7 + variant * 31) % 196);
        const bool clear = (key.glyph_id == kSpareColumn && x + 1 == g.width) ||
                           (key.glyph_id == kClearLeft && (x == 0 || y == 0));
        std::fill_n(g.pixels.begin() + (std::size_t{y} * g.width + x) * 4, 4, clear ? 0 : v);
      }
    }
    return g;
  }
};

}  // namespace pembraui::rendering::testing::pattern_glyphs
