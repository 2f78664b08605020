// Text: the glyph atlases and their cache, glyph quads and the records of cell runs' cells.

#include "rendering/renderer_state.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <span>

namespace pembraui::rendering {

using kelmora_common::Error;
using kelmora_common::Result;

namespace {

// Atlases are bounded: past this many the least recently drawn one is emptied and
// refilled (4 MiB each).
constexpr std::size_t kMaxAtlases = 4;

// Bit for bit, as records hold them: a row's records are copied only when built from the
// very same values.
bool same_float(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

}  // namespace

void Renderer::State::ensure_mode(std::uint8_t mode) {
  if (mode == glyph_mode) return;
  atlases.clear();
  glyph_cache.clear();
  current_atlas = 0;
  glyph_mode = mode;
  ++glyph_places;
}

bool Renderer::State::new_atlas(Resources& resources, std::size_t index) {
  GlyphAtlas atlas;
  atlas.texture = resources.device()->create_texture(
      {"Glyph atlas texture", static_cast<std::uint32_t>(kAtlasSize),
       static_cast<std::uint32_t>(kAtlasSize), gpu::TextureFormat::Rgba8Unorm,
       gpu::texture_usage::kCopyDst | gpu::texture_usage::kTextureBinding,
       /*cleared=*/false});
  if (!atlas.texture->valid()) return false;
  atlas.bind_group = resources.device()->create_bind_group(
      glyph_texture_layout,
      {{0, nullptr, atlas.texture, nullptr}, {1, nullptr, nullptr, glyph_sampler}});
  atlas.texel_bind_group = resources.device()->create_bind_group(
      glyph_texture_layout,
      {{0, nullptr, atlas.texture, nullptr}, {1, nullptr, nullptr, texel_sampler}});
  if (index == atlases.size()) {
    atlases.push_back(std::move(atlas));
  } else {
    for (const auto& key : atlases[index].keys) glyph_cache.erase(key);
    atlases[index] = std::move(atlas);
    ++glyph_places;
  }
  return true;
}

Result<std::pair<std::size_t, PixelRect>> Renderer::State::allocate_glyph(Resources& resources,
                                                                          std::int32_t w,
                                                                          std::int32_t h) {
  PixelRect placed;
  if (atlases.empty() && !new_atlas(resources, 0)) {
    return std::unexpected(Error("glyph atlas", "the atlas texture could not be created"));
  }
  switch (atlases[current_atlas].shelf.allocate(w, h, placed)) {
    case AtlasShelf::Outcome::Placed:
      return std::pair{current_atlas, placed};
    case AtlasShelf::Outcome::TooLarge:
      return std::unexpected(
          Error("glyph atlas", "Unable to insert; item is too large to fit into atlas"));
    case AtlasShelf::Outcome::Full:
      break;
  }
  std::optional<std::size_t> next;
  if (atlases.size() < kMaxAtlases) {
    next = atlases.size();
  } else {
    for (std::size_t i = 0; i < atlases.size(); ++i) {
      if (atlases[i].last_used < frame &&
          (!next || atlases[i].last_used < atlases[*next].last_used)) {
        next = i;
      }
    }
  }
  if (!next) return std::unexpected(Error("glyph atlas", "Unable to insert; atlas is full"));
  if (!new_atlas(resources, *next)) {
    return std::unexpected(Error("glyph atlas", "the atlas texture could not be created"));
  }
  current_atlas = *next;
  if (atlases[current_atlas].shelf.allocate(w, h, placed) != AtlasShelf::Outcome::Placed) {
    return std::unexpected(Error("glyph atlas", "Unable to insert; atlas is full"));
  }
  return std::pair{current_atlas, placed};
}

Result<std::optional<CachedGlyph>> Renderer::State::get_or_rasterize(Resources& resources,
                                                                     GlyphRasterizer& fonts,
                                                                     const GlyphCacheKey& key) {
  if (auto it = glyph_cache.find(key); it != glyph_cache.end()) return it->second;
  auto bounds = fonts.raster_bounds(key.key, key.scale, glyph_mode);
  if (!bounds) return std::unexpected(bounds.error());
  const std::int32_t w = bounds->max_x - bounds->min_x;
  const std::int32_t h = bounds->max_y - bounds->min_y;
  // A glyph with no area draws nothing; uploading it would be a GPU error.
  if (w <= 0 || h <= 0) return std::optional<CachedGlyph>{};
  auto raster = fonts.rasterize(key.key, key.scale, key.variant, glyph_mode);
  if (!raster) return std::unexpected(raster.error());
  if (raster->pixels.size() < std::size_t{raster->width} * raster->height * 4) {
    return std::unexpected(Error("rasterize glyph", "the bitmap is shorter than its size"));
  }
  auto place = allocate_glyph(resources, w, h);
  if (!place) return std::unexpected(place.error());
  const auto [atlas_index, rect] = *place;
  // The bitmap goes into exactly the bounds it reported; a raster of another size
  // (subpixel offsets can widen it) is cropped or padded rather than read past.
  // Atlases are not cleared when made, so that only the rows glyphs use take memory:
  // the upload carries a ring of zero texels round the glyph, which is all that linear
  // filtering at the glyph's edges reads besides the glyph. The ring lies in the gaps
  // the shelf keeps between glyphs and rows, or past a shorter glyph in its row.
  const std::int32_t left = std::max(rect.x0 - 1, 0);
  const std::int32_t top = std::max(rect.y0 - 1, 0);
  const std::int32_t right = std::min(rect.x1 + 1, kAtlasSize);
  const std::int32_t bottom = std::min(rect.y1 + 1, kAtlasSize);
  const auto padded_w = static_cast<std::uint32_t>(right - left);
  const auto padded_h = static_cast<std::uint32_t>(bottom - top);
  std::vector<std::uint8_t> pixels(std::size_t(padded_w) * padded_h * 4, 0);
  const std::uint32_t copy_w = std::min<std::uint32_t>(raster->width, w);
  const std::uint32_t copy_h = std::min<std::uint32_t>(raster->height, h);
  const std::size_t inner = (std::size_t(rect.y0 - top) * padded_w + (rect.x0 - left)) * 4;
  for (std::uint32_t row = 0; row < copy_h; ++row) {
    std::memcpy(pixels.data() + inner + std::size_t(row) * padded_w * 4,
                raster->pixels.data() + std::size_t(row) * raster->width * 4, copy_w * 4);
  }
  auto& atlas = atlases[atlas_index];
  resources.queue()->write_texture(atlas.texture, static_cast<std::uint32_t>(left),
                                   static_cast<std::uint32_t>(top), padded_w, padded_h, pixels,
                                   padded_w * 4);
  CachedGlyph cached{};
  cached.uv[0] = static_cast<float>(rect.x0) / kAtlasSize;
  cached.uv[1] = static_cast<float>(rect.y0) / kAtlasSize;
  cached.uv[2] = cached.uv[0] + static_cast<float>(w) / kAtlasSize;
  cached.uv[3] = cached.uv[1] + static_cast<float>(h) / kAtlasSize;
  cached.pixels = rect;
  cached.bounds = *bounds;
  cached.ink = inked_area(raster->pixels, copy_w, copy_h, std::size_t{raster->width} * 4);
  if (cached.ink.x1 <= cached.ink.x0) cached.ink = {0, 0, w, h};
  cached.atlas = atlas_index;
  cached.is_color = raster->is_color;
  atlas.keys.push_back(key);
  glyph_cache.emplace(key, cached);
  return std::optional<CachedGlyph>{cached};
}

std::vector<GlyphBatch> Renderer::State::build_glyph_vertices(
    Resources& resources, GlyphRasterizer& fonts,
    std::initializer_list<std::span<const scene::Glyph>> glyph_lists, float s,
    std::vector<GlyphVertex>& out) {
  for (auto& vertices : per_atlas) vertices.clear();
  for (const auto& glyphs : glyph_lists) {
    for (const auto& glyph : glyphs) {
      const float px = glyph.position.x * s;
      const float py = glyph.position.y * s;
      const std::uint8_t v = subpixel_variant(px);
      auto cached = get_or_rasterize(resources, fonts, {glyph.glyph_key, s, v});
      if (!cached) {
        // Only this glyph is skipped; it is asked for again next frame, which then draws
        // everything, since the frame as kept lacks it.
        glyph_skipped = true;
        kelmora_common::log_warn(kRendererLog,
                                 "Unable to get glyph out of glyph cache: {}, Glyph {{ "
                                 "glyph_key: GlyphKey {{ glyph_id: "
                                 "{}, font_id: {}, font_size: {} }} }}",
                                 cached.error().message(), glyph.glyph_key.glyph_id,
                                 glyph.glyph_key.font_id, glyph.glyph_key.font_size);
        continue;
      }
      if (!*cached) continue;
      const CachedGlyph& c = **cached;
      atlases[c.atlas].last_used = frame;
      GlyphInstance inst{};
      inst.bounds[0] = glyph_box_x(px, v, c);
      inst.bounds[1] = py + static_cast<float>(c.bounds.min_y);
      inst.bounds[2] = static_cast<float>(c.pixels.x1 - c.pixels.x0);
      inst.bounds[3] = static_cast<float>(c.pixels.y1 - c.pixels.y0);
      inst.uv_bounds[0] = c.uv[0];
      inst.uv_bounds[1] = c.uv[1];
      inst.uv_bounds[2] = c.uv[2] - c.uv[0];
      inst.uv_bounds[3] = c.uv[3] - c.uv[1];
      if (glyph.fade) {
        inst.fade_start = glyph.fade->start * s;
        inst.fade_end = glyph.fade->end * s;
      } else {
        inst.fade_start = 0;
        inst.fade_end = -s;
      }
      constexpr float kInv255 = 1.0f / 255.0f;
      inst.color[0] = glyph.color.r * kInv255;
      inst.color[1] = glyph.color.g * kInv255;
      inst.color[2] = glyph.color.b * kInv255;
      inst.color[3] = glyph.color.a * kInv255;
      inst.is_emoji = c.is_color ? 1 : 0;
      if (per_atlas.size() <= c.atlas) per_atlas.resize(c.atlas + 1);
      append_glyph_vertices(inst, per_atlas[c.atlas]);
    }
  }
  std::vector<GlyphBatch> batches;
  for (std::size_t atlas = 0; atlas < per_atlas.size(); ++atlas) {
    const auto& vertices = per_atlas[atlas];
    if (vertices.empty()) continue;
    const auto first = static_cast<std::uint32_t>(out.size());
    out.insert(out.end(), vertices.begin(), vertices.end());
    batches.push_back({atlas, first, static_cast<std::uint32_t>(vertices.size())});
  }
  return batches;
}

CellBackgrounds Renderer::State::build_cell_records(Resources& resources, GlyphRasterizer& fonts,
                                                    const scene::CellRun& run, float s,
                                                    std::optional<std::size_t>& layer_atlas,
                                                    std::vector<CellRecord>& out) {
  CellBackgrounds backgrounds;
  for (std::uint32_t row = 0; row < run.rows; ++row) {
    append_built_cell_row(resources, fonts, run, s, row, layer_atlas, backgrounds, out);
  }
  return backgrounds;
}

void Renderer::State::append_built_cell_row(Resources& resources, GlyphRasterizer& fonts,
                                            const scene::CellRun& run, float s, std::uint32_t row,
                                            std::optional<std::size_t>& layer_atlas,
                                            CellBackgrounds& backgrounds,
                                            std::vector<CellRecord>& out) {
  if (next_built_row == built_rows.size()) built_rows.emplace_back();
  BuiltRow& built = built_rows[next_built_row++];
  const auto first = run.cells.begin() + std::ptrdiff_t{row} * run.columns;
  const std::span<const scene::Cell> cells(first, run.columns);
  const bool same =
      built.complete && built.glyph_places == glyph_places && built.atlas_before == layer_atlas &&
      built.row == row && same_float(built.scale, s) && same_float(built.origin.x, run.origin.x) &&
      same_float(built.origin.y, run.origin.y) && same_float(built.cell_size.x, run.cell_size.x) &&
      same_float(built.cell_size.y, run.cell_size.y) && same_float(built.baseline, run.baseline) &&
      same_float(built.font_size, run.font_size) && std::ranges::equal(built.cells, cells);
  if (same) {
    out.insert(out.end(), built.records.begin(), built.records.end());
    cell_overflow.insert(cell_overflow.end(), built.overflow.begin(), built.overflow.end());
    backgrounds.add(built.backgrounds);
    layer_atlas = built.atlas_after;
    // As building them would have, the rows' glyphs keep their atlas from being reused.
    if (built.glyph_in_record) atlases[*layer_atlas].last_used = frame;
    return;
  }
  built.origin = run.origin;
  built.cell_size = run.cell_size;
  built.baseline = run.baseline;
  built.font_size = run.font_size;
  built.scale = s;
  built.row = row;
  built.cells.assign(cells.begin(), cells.end());
  built.atlas_before = layer_atlas;
  const std::size_t records_before = out.size();
  const std::size_t overflow_before = cell_overflow.size();
  built.backgrounds = {};
  built.complete =
      append_cell_row(resources, fonts, run, s, row, layer_atlas, built.backgrounds, out);
  // Looking glyphs up may have emptied an atlas for reuse, moving glyphs this frame had not
  // used yet (none of those in these records).
  built.glyph_places = glyph_places;
  built.records.assign(out.begin() + std::ptrdiff_t(records_before), out.end());
  built.overflow.assign(cell_overflow.begin() + std::ptrdiff_t(overflow_before),
                        cell_overflow.end());
  built.atlas_after = layer_atlas;
  built.glyph_in_record = std::ranges::any_of(
      built.records, [](const CellRecord& r) { return (r.glyph & CellRecord::kGlyph) != 0; });
  backgrounds.add(built.backgrounds);
}

bool Renderer::State::append_cell_row(Resources& resources, GlyphRasterizer& fonts,
                                      const scene::CellRun& run, float s, std::uint32_t row,
                                      std::optional<std::size_t>& layer_atlas,
                                      CellBackgrounds& backgrounds, std::vector<CellRecord>& out) {
  bool complete = true;
  for (std::uint32_t column = 0; column < run.columns; ++column) {
    const scene::Cell& cell = run.at(column, row);
    CellRecord record{};
    if (cell.flags & scene::Cell::kBackground) {
      record.glyph |= CellRecord::kBackground;
      record.background = pack_color(cell.background);
      backgrounds.any = true;
      backgrounds.all_opaque = backgrounds.all_opaque && cell.background.a == 255;
    }
    backgrounds.filled =
        backgrounds.filled && (cell.flags & scene::Cell::kBackground) && cell.background.a == 255;
    if (cell.flags & scene::Cell::kGlyph) {
      const scene::RectF bounds = run.cell_bounds(column, row);
      const scene::Glyph glyph = run.glyph(column, row);
      const float px = glyph.position.x * s;
      const float py = glyph.position.y * s;
      const std::uint8_t v = subpixel_variant(px);
      auto cached = get_or_rasterize(resources, fonts, {glyph.glyph_key, s, v});
      if (!cached) {
        // The glyph path logs the failure and asks again next frame.
        cell_overflow.push_back(glyph);
        complete = false;
      } else if (*cached) {
        const CachedGlyph& c = **cached;
        float x = glyph_box_x(px, v, c);
        float y = std::floor(py + static_cast<float>(c.bounds.min_y));
        // A box on whole pixels is cut to the glyph's ink: every pixel reads exactly its own
        // texel there, and the texels cut off are clear, so the glyph draws the same. The
        // raster's spare column for subpixel offsets then no longer reaches the next cell,
        // and such a glyph stays in its cell's record instead of becoming a quad of its own.
        PixelRect box = c.pixels;
        if (std::floor(x) == x) {
          x += static_cast<float>(c.ink.x0);
          y += static_cast<float>(c.ink.y0);
          box = {c.pixels.x0 + c.ink.x0, c.pixels.y0 + c.ink.y0, c.pixels.x0 + c.ink.x1,
                 c.pixels.y0 + c.ink.y1};
        }
        const std::int32_t w = box.x1 - box.x0;
        const std::int32_t h = box.y1 - box.y0;
        const bool inside = glyph_covers_only_cell(
            x, y, static_cast<float>(w), static_cast<float>(h),
            {bounds.min.x * s, bounds.min.y * s}, {bounds.max.x * s, bounds.max.y * s});
        // A box the record cannot hold (a huge glyph, a row far off the surface) is
        // drawn as a glyph.
        if (inside && (!layer_atlas || *layer_atlas == c.atlas) && std::fabs(y) < 32768.0f &&
            pack_cell_glyph(x, static_cast<std::int32_t>(y), w, h, box.x0, box.y0, c.is_color,
                            record)) {
          layer_atlas = c.atlas;
          atlases[c.atlas].last_used = frame;
          record.foreground = pack_color(cell.foreground);
          const auto offset =
              cell_glyph_offset(cell_column_left(run, s, 0), run.cell_size.x * s, column, x);
          if (offset) record.glyph_row |= *offset << 24;
          backgrounds.whole_pixel_glyphs = backgrounds.whole_pixel_glyphs && offset.has_value();
        } else {
          cell_overflow.push_back(glyph);
        }
      }
    }
    out.push_back(record);
  }
  return complete;
}

}  // namespace pembraui::rendering
