// A frame's assembly: each layer's rects and cell runs made into draws, then uploaded as changed.

#include "rendering/renderer_state.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <span>

namespace pembraui::rendering {

namespace {

// Appends a draw to a list of draws, extending the last when it is drawn the same way and
// `range` follows its vertices.
void add_draw(std::vector<RectDraw>& draws, InstanceRange range, RectDraw::Kind kind,
              bool whole_pixel_glyphs = false) {
  if (!draws.empty() && draws.back().kind == kind &&
      draws.back().whole_pixel_glyphs == whole_pixel_glyphs &&
      draws.back().range.first + draws.back().range.count == range.first) {
    draws.back().range.count += range.count;
  } else {
    draws.push_back({range, kind, whole_pixel_glyphs});
  }
}

// Differences are looked for in blocks of this many bytes: memcmp is fast, and a block
// written whole costs no more than its changed bytes.
constexpr std::size_t kCompareBlock = 4096;

// The range [first, end) of blocks in which `now` differs from `before`; empty when equal.
std::pair<std::size_t, std::size_t> changed_range(std::span<const std::uint8_t> before,
                                                  std::span<const std::uint8_t> now) {
  const std::size_t common = std::min(before.size(), now.size());
  std::size_t first = 0;
  while (first < common) {
    const std::size_t n = std::min(kCompareBlock, common - first);
    if (std::memcmp(before.data() + first, now.data() + first, n) != 0) break;
    first += n;
  }
  if (first == common && now.size() <= before.size()) return {0, 0};
  std::size_t end = now.size();
  if (now.size() <= before.size()) {
    // Walk back over equal blocks, aligned as the forward walk was.
    while (end > first) {
      const std::size_t start = std::max(first, (end - 1) / kCompareBlock * kCompareBlock);
      if (std::memcmp(before.data() + start, now.data() + start, end - start) != 0) break;
      end = start;
    }
  }
  return {first, end};
}

}  // namespace

bool Renderer::State::drawn_over_between_stages(const scene::Layer& layer,
                                                const scene::CellRun& run) {
  const scene::RectF bounds =
      scene::RectF::from_origin_size(run.origin, {static_cast<float>(run.columns) * run.cell_size.x,
                                                  static_cast<float>(run.rows) * run.cell_size.y});
  for (std::size_t i = run.rect_index; i < layer.rects.size(); ++i) {
    const scene::Rect& rect = layer.rects[i];
    if (scene::overlaps(rect.bounds, bounds)) return true;
    if (rect.drop_shadow && scene::overlaps(rect.drop_shadow->shadow_bounds(rect.bounds), bounds))
      return true;
  }
  const auto over = [&](const auto& item) { return scene::overlaps(item.bounds, bounds); };
  return std::any_of(layer.images.begin(), layer.images.end(), over) ||
         std::any_of(layer.icons.begin(), layer.icons.end(), over);
}

void Renderer::State::find_rect_covers(const scene::Layer& layer, float s) {
  layer_covers.clear();
  if (draw_covered_rects) return;
  const auto area = [](const PixelRect& p) {
    return std::int64_t{p.x1 - p.x0} * std::int64_t{p.y1 - p.y0};
  };
  for (std::size_t i = 0; i < layer.rects.size(); ++i) {
    const scene::Rect& rect = layer.rects[i];
    // Most rects fail here, without an instance being made for them.
    if (rect.background.kind == scene::Fill::Kind::None || rect.background.start_color.a != 255)
      continue;
    const float size =
        (rect.bounds.max.x - rect.bounds.min.x) * (rect.bounds.max.y - rect.bounds.min.y) * s * s;
    if (!(size >= static_cast<float>(kLeastRectCoverPixels))) continue;
    cover_instance.clear();
    build_rect_instances(std::span(&rect, 1), s, cover_instance);
    // The rect's own instance comes after its shadow's; a rect of alpha 1 blends to its own
    // colour, whatever lies below, and so do the quads of a square bordered rect.
    const RectInstance& instance = cover_instance.back();
    const auto edges = plain_rect_edges(instance);
    const bool quads = is_plain_rect(instance) ||
                       (!draw_bordered_rects_whole && is_square_bordered_rect(instance));
    if (!edges || !quads || instance.background_start_color[3] != 1.0f) continue;
    const PixelRect pixels = pixels_centred_inside(*edges);
    if (area(pixels) >= kLeastRectCoverPixels) layer_covers.push_back({i, pixels});
  }
  if (layer_covers.size() > kMostRectCovers) {
    std::nth_element(
        layer_covers.begin(), layer_covers.begin() + kMostRectCovers, layer_covers.end(),
        [&](const LayerCover& a, const LayerCover& b) { return area(a.pixels) > area(b.pixels); });
    layer_covers.resize(kMostRectCovers);
    std::sort(layer_covers.begin(), layer_covers.end(),
              [](const LayerCover& a, const LayerCover& b) { return a.rect < b.rect; });
  }
}

void Renderer::State::append_uncovered_plain_rect(const RectInstance& rect, std::size_t index,
                                                  std::vector<PlainRectVertex>& out) {
  auto later =
      std::upper_bound(layer_covers.begin(), layer_covers.end(), index,
                       [](std::size_t i, const LayerCover& cover) { return i < cover.rect; });
  const auto edges = later == layer_covers.end() ? std::nullopt : plain_rect_edges(rect);
  if (!edges) {
    append_plain_rect_vertices(rect, out);
    return;
  }
  rect_parts.assign(1, *edges);
  bool cut = false;
  for (; later != layer_covers.end(); ++later) {
    cut = cut_out_pixels(rect_parts, later->pixels, kMostRectParts) || cut;
  }
  if (!cut) {
    append_plain_rect_vertices(rect, out);
    return;
  }
  for (const QuadEdges& part : rect_parts) {
    append_plain_quad_vertices(part, rect.background_start_color, out);
  }
}

void Renderer::State::add_rect_draws(const scene::Layer& layer, std::size_t& next, std::size_t end,
                                     float s, LayerDrawData& data) {
  if (end <= next) return;
  layer_rects.clear();
  const std::span<const scene::Rect> part(layer.rects.data() + next, end - next);
  const std::size_t first_rect = next;
  next = end;
  auto range = build_rect_instances(part, s, layer_rects);
  if (!range) return;
  // Only rects pushed before a cover can be cut: the others, a grid of cells over its pane's
  // backdrop, are drawn as they are, at no cost per rect.
  layer_rect_owners.clear();
  const std::size_t last_cover = layer_covers.empty() ? 0 : layer_covers.back().rect;
  for (std::size_t i = 0; i < part.size() && first_rect + i < last_cover; ++i) {
    layer_rect_owners.insert(layer_rect_owners.end(), part[i].drop_shadow ? 2 : 1, first_rect + i);
  }
  for (const RectRun& run : split_rect_runs(layer_rects, *range, !draw_bordered_rects_whole)) {
    const auto begin = layer_rects.begin() + run.range.first;
    const auto stop = begin + run.range.count;
    if (run.plain) {
      auto& vertices = prepared.plain_rects.instances;
      for (auto it = begin; it != stop; ++it) {
        const auto first = static_cast<std::uint32_t>(vertices.size());
        const auto k = static_cast<std::size_t>(it - layer_rects.begin());
        if (!is_plain_rect(*it)) {
          append_square_bordered_rect_vertices(*it, vertices);
        } else if (k < layer_rect_owners.size()) {
          append_uncovered_plain_rect(*it, layer_rect_owners[k], vertices);
        } else {
          append_plain_rect_vertices(*it, vertices);
        }
        // Rects covered whole leave nothing to draw. Opaque and translucent rects draw apart,
        // each in its turn, so the layer's order stays.
        const auto count = static_cast<std::uint32_t>(vertices.size()) - first;
        if (count == 0) continue;
        const auto kind = writes_own_color(it->background_start_color) ? RectDraw::Kind::OpaquePlain
                                                                       : RectDraw::Kind::Plain;
        add_draw(data.rect_draws, {first, count}, kind);
      }
    } else {
      auto& instances = prepared.rects.instances;
      const auto first = static_cast<std::uint32_t>(instances.size());
      instances.insert(instances.end(), begin, stop);
      data.rect_draws.push_back({{first, run.range.count}, RectDraw::Kind::Rects});
    }
  }
}

void Renderer::State::build_layer_rects_and_cells(Resources& resources, GlyphRasterizer& fonts,
                                                  const scene::Layer& layer, float s,
                                                  LayerDrawData& data) {
  std::size_t next_rect = 0;
  std::optional<std::size_t> layer_atlas;
  auto& quads = prepared.cell_quads.instances;
  cell_overflow.clear();
  find_rect_covers(layer, s);
  // How the layer's last cell quad is drawn and the rects added before it: a run that
  // continues it, drawn the same way with no rect pushed between, joins it.
  enum class QuadUse : std::uint8_t { None, Cells, OpaqueCells, Backgrounds, Glyphs };
  QuadUse last_use = QuadUse::None;
  bool last_whole = false;
  std::size_t rects_before_last = 0;
  for (const scene::CellRun& run : layer.cell_runs) {
    add_rect_draws(layer, next_rect, std::min(run.rect_index, layer.rects.size()), s, data);
    if (run.columns == 0 || run.rows == 0 ||
        run.cells.size() < std::size_t{run.columns} * run.rows) {
      continue;
    }
    const CellRange range{0, run.rows, 0, run.columns,
                          static_cast<std::uint32_t>(prepared.cell_records.size())};
    const CellBackgrounds backgrounds =
        build_cell_records(resources, fonts, run, s, layer_atlas, prepared.cell_records);
    QuadUse use = QuadUse::Glyphs;
    if (backgrounds.all_opaque && !drawn_over_between_stages(layer, run)) {
      use = backgrounds.filled ? QuadUse::OpaqueCells : QuadUse::Cells;
    } else if (backgrounds.any) {
      use = QuadUse::Backgrounds;
    }
    // Only grids whose columns start on whole pixels take the variant, so that all the runs
    // of a pane draw alike (and join) whatever their glyphs happen to be.
    const auto on_pixel = [](float v) {
      constexpr float kNear = 1 << 16;
      return std::floor(v) == v && std::fabs(v) < kNear;
    };
    const bool whole = !draw_cells_between_pixels && backgrounds.whole_pixel_glyphs &&
                       on_pixel(run.origin.x * s) && on_pixel(run.cell_size.x * s);
    if (use == last_use && whole == last_whole && next_rect == rects_before_last &&
        extend_cell_range_vertices(std::span(quads).last(kQuadVertices), run, s, range)) {
      continue;
    }
    last_use = use;
    last_whole = whole;
    rects_before_last = next_rect;
    const InstanceRange quad{static_cast<std::uint32_t>(quads.size()), kQuadVertices};
    append_cell_range_vertices(run, s, range, quads);
    // Runs pushed one after another with no rect between draw at once.
    switch (use) {
      case QuadUse::OpaqueCells:
        add_draw(data.rect_draws, quad, RectDraw::Kind::OpaqueCells, whole);
        break;
      case QuadUse::Cells:
        add_draw(data.rect_draws, quad, RectDraw::Kind::Cells, whole);
        break;
      case QuadUse::Backgrounds:
        add_draw(data.rect_draws, quad, RectDraw::Kind::CellBackgrounds, whole);
        add_draw(data.cell_glyph_draws, quad, RectDraw::Kind::Cells, whole);
        break;
      case QuadUse::Glyphs:
      case QuadUse::None:
        add_draw(data.cell_glyph_draws, quad, RectDraw::Kind::Cells, whole);
        break;
    }
  }
  add_rect_draws(layer, next_rect, layer.rects.size(), s, data);
  data.cell_atlas = layer_atlas;
}

template <typename T>
void Renderer::State::upload(Resources& resources, InstanceBuffer<T>& buffer,
                             StreamBuffer<T>& stream, const char* label, std::uint32_t usage) {
  buffer.buffer = nullptr;
  if (buffer.instances.empty()) return;
  if (resources.device_lost()) return;
  auto as_bytes = [](const std::vector<T>& v) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(v.data()),
                                         v.size() * sizeof(T));
  };
  const auto bytes = as_bytes(buffer.instances);
  if (stream.buffer && stream.buffer->size() >= bytes.size()) {
    const auto [first, end] = changed_range(as_bytes(stream.contents), bytes);
    if (first < end) {
      resources.queue()->write_buffer(stream.buffer, first, bytes.subspan(first, end - first));
    }
    std::swap(stream.contents, buffer.instances);
    buffer.buffer = stream.buffer;
    return;
  }
  // Grown by half again, so a frame that draws a little more than the last does not make
  // a buffer each time.
  const std::uint64_t size = std::max<std::uint64_t>(64, (bytes.size() * 3 / 2 + 3) / 4 * 4);
  auto& device = *resources.device();
  device.push_error_scope(gpu::ErrorFilter::Validation);
  auto created = device.create_buffer({label, size, usage | gpu::buffer_usage::kCopyDst, true});
  if (auto error = device.pop_error_scope()) {
    kelmora_common::log_warn(kRendererLog, "Failed to create GPU buffer: {}", error->text());
    return;
  }
  auto range = created->mapped_range();
  if (range.size() < bytes.size()) kelmora_common::fatal("mapped range is shorter than the data");
  std::memcpy(range.data(), bytes.data(), bytes.size());
  created->unmap();
  stream.buffer = created;
  std::swap(stream.contents, buffer.instances);
  buffer.buffer = std::move(created);
}

const PreparedFrame& Renderer::State::prepare_frame(Resources& resources, const scene::Scene& scene,
                                                    GlyphRasterizer& fonts) {
  ensure_mode(scene.rendering_options()[1]);
  prepared.layers.clear();
  prepared.rects.instances.clear();
  prepared.plain_rects.instances.clear();
  prepared.glyphs.instances.clear();
  prepared.images.instances.clear();
  prepared.cell_quads.instances.clear();
  prepared.cell_records.clear();
  next_built_row = 0;
  const float s = scene.scale_factor;
  for (const scene::Layer* layer : scene.layers()) {
    LayerDrawData data;
    data.layer = layer;
    build_layer_rects_and_cells(resources, fonts, *layer, s, data);
    data.glyph_batches = build_glyph_vertices(resources, fonts, {cell_overflow, layer->glyphs}, s,
                                              prepared.glyphs.instances);
    data.images = build_image_instances(resources, *layer, s, prepared.images.instances);
    prepared.layers.push_back(std::move(data));
  }
  built_rows.resize(next_built_row);
  upload(resources, prepared.rects, rect_stream, "Rect instance buffer");
  upload(resources, prepared.plain_rects, plain_rect_stream, "Plain rect vertex buffer");
  upload(resources, prepared.glyphs, glyph_stream, "Glyph vertex buffer");
  upload(resources, prepared.images, image_stream, "Image instance buffer");
  upload(resources, prepared.cell_quads, cell_quad_stream, "Cell quad vertex buffer");
  upload_cell_records(resources, prepared.cell_records);
  return prepared;
}

void Renderer::State::upload_cell_records(Resources& resources,
                                          const std::vector<CellRecord>& records) {
  auto& words = prepared.cell_record_texels;
  auto& lefts = prepared.cell_glyph_lefts;
  words.instances.resize(records.size());
  lefts.instances.resize(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const CellRecord& r = records[i];
    words.instances[i] = {r.glyph, r.glyph_row, r.foreground, r.background};
    lefts.instances[i] = std::bit_cast<std::uint32_t>(r.glyph_x);
  }
  upload(resources, words, cell_record_stream, "Cell record buffer", gpu::buffer_usage::kTexel);
  upload(resources, lefts, cell_glyph_left_stream, "Cell glyph edge buffer",
         gpu::buffer_usage::kTexel);
  if (!words.buffer || !lefts.buffer) return;
  if (words.buffer != cell_bound_records || lefts.buffer != cell_bound_glyph_lefts) {
    gpu::BindGroupEntry record_entry{0, words.buffer, nullptr, nullptr};
    record_entry.texel_format = gpu::TextureFormat::Rgba32Uint;
    gpu::BindGroupEntry left_entry{1, lefts.buffer, nullptr, nullptr};
    left_entry.texel_format = gpu::TextureFormat::R32Uint;
    // The views span whole texels; the buffers grow in steps of four bytes.
    record_entry.size = words.buffer->size() / sizeof(CellRecordTexel) * sizeof(CellRecordTexel);
    cell_bind_group =
        resources.device()->create_bind_group(cell_layout, {record_entry, left_entry});
    cell_bound_records = words.buffer;
    cell_bound_glyph_lefts = lefts.buffer;
  }
}

}  // namespace pembraui::rendering
