/*
 * Renders single glyphs through FreeType into straight-alpha RGBA bitmaps and reports the pixel
 * box they need. A key's font id is resolved to a face, which stays open for reuse; the face is
 * sized, the glyph loaded and rendered, and the bitmap converted into a Rendered. Bounds come from
 * a rendering at offset 0, and rasterize() places the shifted rendering inside them, so the
 * subpixel variants of a key share one box. Faces and their glyph slots are shared state used
 * without a lock, so calls on one rasterizer must not overlap.
 */
#include "pembraui/rendering/glyph_rasterizer.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace pembraui::rendering {

using kelmora_common::Error;
using kelmora_common::Result;

namespace {

// A rendered glyph before it is fitted into its bounds: RGBA rows and placement.
struct Rendered {
  // Rows are packed without padding. Coverage glyphs repeat their coverage in all four channels;
  // colour glyphs hold straight alpha.
  std::vector<std::uint8_t> rgba;
  std::int32_t width = 0, height = 0;
  std::int32_t left = 0, top = 0;  // pixels right of the pen, above the baseline
  bool is_color = false;
};

// Subpixel offsets land in quarter-pixel bins: thirds render at 0, 0.25 and 0.75.
float binned_offset(std::uint8_t variant) {
  const float f = static_cast<float>(variant % 3) / 3.0f;
  if (f < 0.125f) return 0;
  if (f < 0.375f) return 0.25f;
  if (f < 0.625f) return 0.5f;
  if (f < 0.875f) return 0.75f;
  return 1;
}

// Box-filtered resize of straight-alpha RGBA, averaging in premultiplied space.
std::vector<std::uint8_t> resize_rgba(const std::vector<std::uint8_t>& src, int sw, int sh, int dw,
                                      int dh) {
  std::vector<std::uint8_t> dst(std::size_t(dw) * dh * 4, 0);
  const double fx = static_cast<double>(sw) / dw;
  const double fy = static_cast<double>(sh) / dh;
  for (int y = 0; y < dh; ++y) {
    const int y0 = static_cast<int>(y * fy);
    // Rounding the end up lets neighbouring boxes share a source row: 5 rows into 2 gives fy = 2.5
    // and boxes 0 to 3 and 2 to 5. The y0 + 1 minimum keeps one row in the box when enlarging.
    const int y1 = std::max(y0 + 1, std::min(sh, static_cast<int>(std::ceil((y + 1) * fy))));
    for (int x = 0; x < dw; ++x) {
      const int x0 = static_cast<int>(x * fx);
      const int x1 = std::max(x0 + 1, std::min(sw, static_cast<int>(std::ceil((x + 1) * fx))));
      double r = 0, g = 0, b = 0, a = 0;
      int n = 0;
      for (int sy = y0; sy < y1 && sy < sh; ++sy) {
        for (int sx = x0; sx < x1 && sx < sw; ++sx) {
          const std::uint8_t* p = &src[(std::size_t(sy) * sw + sx) * 4];
          // Weighting colour by alpha keeps the hidden colour of transparent pixels from bleeding
          // into edges.
          const double pa = p[3] / 255.0;
          r += p[0] * pa;
          g += p[1] * pa;
          b += p[2] * pa;
          a += p[3];
          ++n;
        }
      }
      // A fully transparent box keeps the zeros dst was filled with, which also avoids dividing by
      // a zero weight.
      if (n == 0 || a == 0) continue;
      std::uint8_t* q = &dst[(std::size_t(y) * dw + x) * 4];
      const double alpha = a / n;
      // This equals the sum of the pa values, so dividing by it undoes the premultiplication. One
      // opaque red and one clear pixel give r = 255, alpha = 127.5 and weight = 1: full red at
      // alpha 128.
      const double weight = alpha / 255.0 * n;
      q[0] = static_cast<std::uint8_t>(std::clamp(r / weight, 0.0, 255.0));
      q[1] = static_cast<std::uint8_t>(std::clamp(g / weight, 0.0, 255.0));
      q[2] = static_cast<std::uint8_t>(std::clamp(b / weight, 0.0, 255.0));
      q[3] = static_cast<std::uint8_t>(std::lround(alpha));
    }
  }
  return dst;
}

}  // namespace

struct FreeTypeRasterizer::Impl {
  FT_Library library = nullptr;
  FontSourceLookup lookup;
  GlyphBoxLookup boxes;
  struct Face {
    FT_Face face = nullptr;
    // FT_New_Memory_Face reads the buffer in place, so this share must live as long as the face.
    // It stays null for faces opened from a path.
    std::shared_ptr<const fonts::FontBytes> bytes;
  };
  std::map<fonts::FontId, Face> faces;

  // Faces are closed before the library that made them. The font bytes go last, because the map's
  // entries are destroyed only after this body has run.
  ~Impl() {
    for (auto& [id, f] : faces) FT_Done_Face(f.face);
    if (library) FT_Done_FreeType(library);
  }

  // Returns the cached face or opens and caches it. Failures are not cached, so a later call asks
  // the lookup again. The map keeps ownership; callers must not close the face.
  Result<FT_Face> face_for(fonts::FontId id) {
    if (auto it = faces.find(id); it != faces.end()) return it->second.face;
    auto source = lookup(id);
    if (!source)
      return std::unexpected(Error("rasterize glyph", "unknown font " + std::to_string(id)));
    Face f;
    FT_Error error = 0;
    if (const auto* path = std::get_if<fonts::PathSource>(&*source)) {
      error = FT_New_Face(library, path->path.c_str(), path->face_index, &f.face);
    } else {
      // Bytes sources open face 0. A null buffer takes the error path below instead of being
      // dereferenced.
      f.bytes = std::get<fonts::BytesSource>(*source).bytes;
      error = f.bytes ? FT_New_Memory_Face(library, f.bytes->data(),
                                           static_cast<FT_Long>(f.bytes->size()), 0, &f.face)
                      : 1;
    }
    if (error != 0) {
      return std::unexpected(
          Error("rasterize glyph", "font " + std::to_string(id) + " does not open"));
    }
    faces.emplace(id, f);
    return f.face;
  }

  // Renders one glyph, with an outline moved right by x_offset pixels. The size must be set before
  // the load, and the shift must reach the outline before it is turned into pixels.
  Result<Rendered> render(const scene::GlyphKey& key, float scale, float x_offset) {
    auto face = face_for(key.font_id);
    if (!face) return std::unexpected(face.error());
    FT_Face ft = *face;
    const float pixel_size = key.font_size * scale;
    // The negated test refuses NaN along with zero and negative sizes.
    if (!(pixel_size > 0) || pixel_size > 4096) {
      return std::unexpected(Error("rasterize glyph", "unusable pixel size"));
    }
    const FT_UInt glyph = key.glyph_id & 0xFFFF;
    Rendered out;
    // Faces with nothing but fixed-size bitmaps cannot take an arbitrary size, so they are scaled
    // from a strike, and x_offset does not apply.
    if (!FT_IS_SCALABLE(ft) && ft->num_fixed_sizes > 0) {
      return render_bitmap_strike(ft, glyph, pixel_size);
    }
    // Sizes are 26.6 fixed point, and at 72 dpi one point is one pixel: 13.5 pixels become 864.
    // The zero width means "same as the height".
    if (FT_Set_Char_Size(ft, 0, static_cast<FT_F26Dot6>(std::lround(pixel_size * 64)), 72, 72) !=
        0) {
      return std::unexpected(Error("rasterize glyph", "the size is not available"));
    }
    if (FT_Load_Glyph(ft, glyph, FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT | FT_LOAD_COLOR) != 0) {
      return std::unexpected(Error("rasterize glyph", "Failed to get raster image"));
    }
    FT_GlyphSlot slot = ft->glyph;
    // The shift is in 26.6 units too, so 0.25 pixel is 16. A glyph that loads as a bitmap has no
    // outline to move.
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE && x_offset != 0) {
      FT_Outline_Translate(&slot->outline, static_cast<FT_Pos>(std::lround(x_offset * 64)), 0);
    }
    if (slot->format != FT_GLYPH_FORMAT_BITMAP &&
        FT_Render_Glyph(slot, FT_RENDER_MODE_LIGHT) != 0) {
      return std::unexpected(Error("rasterize glyph", "Failed to get raster image"));
    }
    return convert(slot, 1.0f);
  }

  // Colour emoji fonts carry bitmaps at fixed sizes: take the smallest strike at
  // least as large as wanted (else the largest) and scale it.
  Result<Rendered> render_bitmap_strike(FT_Face ft, FT_UInt glyph, float pixel_size) {
    int best = 0;
    for (int i = 0; i < ft->num_fixed_sizes; ++i) {
      const float ppem = ft->available_sizes[i].y_ppem / 64.0f;
      const float best_ppem = ft->available_sizes[best].y_ppem / 64.0f;
      const bool fits = ppem >= pixel_size;
      const bool best_fits = best_ppem >= pixel_size;
      // For a wanted size of 40 and strikes of 32, 64 and 128, 64 replaces 32 because it fits, and
      // 128 loses to 64 because it is larger. The bitmap is then scaled by 40 / 64 = 0.625.
      if ((fits && (!best_fits || ppem < best_ppem)) || (!fits && !best_fits && ppem > best_ppem)) {
        best = i;
      }
    }
    if (FT_Select_Size(ft, best) != 0 || FT_Load_Glyph(ft, glyph, FT_LOAD_COLOR) != 0) {
      return std::unexpected(Error("rasterize glyph", "Failed to get raster image"));
    }
    const float strike = ft->available_sizes[best].y_ppem / 64.0f;
    return convert(ft->glyph, strike > 0 ? pixel_size / strike : 1.0f);
  }

  // Copies the slot's bitmap into an owned buffer, since the next load on the same face overwrites
  // the slot. A scale other than 1 resizes pixels and placement together.
  Result<Rendered> convert(FT_GlyphSlot slot, float scale) {
    const FT_Bitmap& bm = slot->bitmap;
    Rendered out;
    out.width = static_cast<std::int32_t>(bm.width);
    out.height = static_cast<std::int32_t>(bm.rows);
    out.left = slot->bitmap_left;
    out.top = slot->bitmap_top;
    // A blank glyph such as a space gives an empty Rendered, whose zero size tells callers there
    // is nothing to draw.
    if (out.width == 0 || out.height == 0) return Rendered{};
    out.rgba.resize(std::size_t(out.width) * out.height * 4);
    for (std::int32_t y = 0; y < out.height; ++y) {
      // pitch is the byte distance between rows and can include padding, so it cannot be derived
      // from the width.
      const std::uint8_t* row = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
      for (std::int32_t x = 0; x < out.width; ++x) {
        std::uint8_t* p = &out.rgba[(std::size_t(y) * out.width + x) * 4];
        switch (bm.pixel_mode) {
          case FT_PIXEL_MODE_BGRA: {
            // Premultiplied BGRA to straight RGBA.
            const std::uint8_t* s = row + x * 4;
            const int a = s[3];
            // A channel of 64 at alpha 128 becomes 64 * 255 / 128 = 127. Zero alpha gives 0
            // instead of dividing, and the cap handles a channel larger than its alpha.
            auto unpremultiply = [a](int c) { return a ? std::min(255, c * 255 / a) : 0; };
            p[0] = static_cast<std::uint8_t>(unpremultiply(s[2]));
            p[1] = static_cast<std::uint8_t>(unpremultiply(s[1]));
            p[2] = static_cast<std::uint8_t>(unpremultiply(s[0]));
            p[3] = static_cast<std::uint8_t>(a);
            out.is_color = true;
            break;
          }
          case FT_PIXEL_MODE_MONO: {
            // Eight pixels share a byte, leftmost in the top bit: x = 10 tests 0x20 in byte 1.
            const std::uint8_t v = (row[x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
            p[0] = p[1] = p[2] = p[3] = v;
            break;
          }
          default:
            p[0] = p[1] = p[2] = p[3] = row[x];
            break;
        }
      }
    }
    if (scale != 1.0f) {
      // A strong reduction could round a side to 0; keeping one pixel also keeps resize_rgba from
      // dividing by zero.
      const int w = std::max(1, static_cast<int>(std::lround(out.width * scale)));
      const int h = std::max(1, static_cast<int>(std::lround(out.height * scale)));
      out.rgba = resize_rgba(out.rgba, out.width, out.height, w, h);
      out.left = static_cast<std::int32_t>(std::lround(out.left * scale));
      out.top = static_cast<std::int32_t>(std::lround(out.top * scale));
      out.width = w;
      out.height = h;
    }
    return out;
  }
};

FreeTypeRasterizer::FreeTypeRasterizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr can destroy Impl only where that type is complete.
FreeTypeRasterizer::~FreeTypeRasterizer() = default;

Result<std::unique_ptr<FreeTypeRasterizer>> FreeTypeRasterizer::create(FontSourceLookup lookup,
                                                                       GlyphBoxLookup boxes) {
  auto impl = std::make_unique<Impl>();
  impl->lookup = std::move(lookup);
  impl->boxes = std::move(boxes);
  if (FT_Init_FreeType(&impl->library) != 0) {
    return std::unexpected(Error("create glyph rasterizer", "FreeType failed to initialise"));
  }
  return std::unique_ptr<FreeTypeRasterizer>(new FreeTypeRasterizer(std::move(impl)));
}

// The box is relative to the pen with y growing downwards, hence the negated top. An outline glyph
// with left 1, top 10, width 8 and height 12 spans x 1 to 10, spare column included, and y -10 to
// 2. The unnamed byte does not affect the result.
Result<RasterBounds> FreeTypeRasterizer::raster_bounds(const scene::GlyphKey& key, float scale,
                                                       std::uint8_t) {
  // A glyph without a box gets empty bounds before anything is rendered; an empty lookup turns
  // this check off.
  if (impl_->boxes && !impl_->boxes(key.font_id, key.glyph_id)) return RasterBounds{};
  auto rendered = impl_->render(key, scale, 0);
  if (!rendered) return std::unexpected(rendered.error());
  if (rendered->width == 0 || rendered->height == 0) return RasterBounds{};
  // Outlines get one spare column so that every subpixel offset fits the bounds.
  const std::int32_t spare = rendered->is_color ? 0 : 1;
  return RasterBounds{rendered->left, -rendered->top, rendered->left + rendered->width + spare,
                      -rendered->top + rendered->height};
}

// Renders at offset 0 for the box and again at the variant's offset for the pixels. With empty
// bounds the result has zero size, as the clipping below drops every pixel.
Result<RasterizedGlyph> FreeTypeRasterizer::rasterize(const scene::GlyphKey& key, float scale,
                                                      std::uint8_t variant, std::uint8_t mode) {
  auto bounds = raster_bounds(key, scale, mode);
  if (!bounds) return std::unexpected(bounds.error());
  auto rendered = impl_->render(key, scale, binned_offset(variant));
  if (!rendered) return std::unexpected(rendered.error());
  RasterizedGlyph out;
  out.width = static_cast<std::uint32_t>(bounds->max_x - bounds->min_x);
  out.height = static_cast<std::uint32_t>(bounds->max_y - bounds->min_y);
  out.is_color = rendered->is_color;
  out.pixels.assign(std::size_t(out.width) * out.height * 4, 0);
  // Place the rendering at its own position inside the offset-0 bounds, clipped.
  const std::int32_t dx = rendered->left - bounds->min_x;
  // Both terms count downwards: a top of 10 against min_y = -10 gives 0.
  const std::int32_t dy = -rendered->top - bounds->min_y;
  for (std::int32_t y = 0; y < rendered->height; ++y) {
    const std::int32_t ty = y + dy;
    if (ty < 0 || ty >= static_cast<std::int32_t>(out.height)) continue;
    for (std::int32_t x = 0; x < rendered->width; ++x) {
      const std::int32_t tx = x + dx;
      if (tx < 0 || tx >= static_cast<std::int32_t>(out.width)) continue;
      std::memcpy(&out.pixels[(std::size_t(ty) * out.width + tx) * 4],
                  &rendered->rgba[(std::size_t(y) * rendered->width + x) * 4], 4);
    }
  }
  return out;
}

}  // namespace pembraui::rendering
