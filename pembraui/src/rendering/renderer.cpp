// Drawing a prepared frame into its target, presenting it and capturing it.

#include "pembraui/rendering/renderer.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <variant>

#include "rendering/renderer_state.hpp"

namespace pembraui::rendering {

// Turns the vertices and draw lists prepared for a frame into GPU commands, presents the result
// and can read it back as an image. render() runs the frame: it prepares the scene, picks the
// texture to draw into and how much of it to redraw, then records, submits, captures and presents.
// draw_frame() clears the damaged areas and replays the layers over them through draw_layers(),
// leaving out what the rectangle found by opaque_cover() would hide. The State carries the kept
// copy and its stale flag from one frame to the next, and these decide whether a partial redraw is
// allowed.
const std::shared_ptr<gpu::BindGroup>& Renderer::State::atlas_group(std::size_t atlas,
                                                                    bool whole_pixels) const {
  if (atlas >= atlases.size()) kelmora_common::fatal("texture ID should be in atlas");
  return whole_pixels ? atlases[atlas].texel_bind_group : atlases[atlas].bind_group;
}

// Looks for one rectangle of target pixels that a single rect or a stack of cell quads paints
// opaquely, and notes the layer and draw where that painting starts. Everything drawn earlier is
// invisible inside it, so draw_frame() can skip it there. Returns nothing when no candidate
// reaches kLeastCoverPixels.
std::optional<Renderer::State::Cover> Renderer::State::opaque_cover(
    const PreparedFrame& prepared, const scene::Scene& scene, const gpu::Texture& target) const {
  std::optional<Cover> cells;
  std::optional<Cover> rect;
  std::optional<Cover> current;
  const auto keep = [](std::optional<Cover>& best, const Cover& c) {
    // On equal size the later candidate wins, as more draws lie before it and can be skipped.
    if (c.pixels.size() >= kLeastCoverPixels && (!best || c.pixels.size() >= best->pixels.size())) {
      best = c;
    }
  };
  const auto finish = [&] {
    if (current) keep(cells, *current);
    current.reset();
  };
  const bool cells_ready = prepared.cells_ready();
  // upload() swaps this frame's vertices into the streams, so these spans match the GPU buffers.
  // When an upload fails the swap does not happen and the contents may be an earlier frame's,
  // which is why the buffers are checked before a quad is used.
  const std::span<const CellVertex> quads(cell_quad_stream.contents);
  const std::span<const PlainRectVertex> plain(plain_rect_stream.contents);
  for (std::size_t l = 0; l < prepared.layers.size(); ++l) {
    const auto& layer = prepared.layers[l];
    const auto scissor = layer_scissor(layer.layer->clip_bounds, scene.scale_factor, target.width(),
                                       target.height());
    for (std::size_t d = 0; scissor && d < layer.rect_draws.size(); ++d) {
      const auto& draw = layer.rect_draws[d];
      // Widened before adding, so a range near the 32-bit limit cannot wrap and pass the size
      // checks below.
      const std::size_t end = std::size_t{draw.range.first} + draw.range.count;
      if ((draw.kind == RectDraw::Kind::Plain || draw.kind == RectDraw::Kind::OpaquePlain) &&
          prepared.plain_rects.buffer && end <= plain.size()) {
        // A rect of alpha 1 blends to its own colour, whatever lies below.
        for (std::size_t v = draw.range.first; v + kQuadVertices <= end; v += kQuadVertices) {
          // The first vertex speaks for its quad. The test is exact: at any lower alpha the pixels
          // below would show through.
          if (plain[v].color[3] != 1.0f) continue;
          keep(rect, {l, d, pixels_covered_by_quad(plain.subspan(v, kQuadVertices), *scissor)});
        }
      }
      // Any other kind of draw ends the band of cell quads being gathered, as does a range that
      // runs past the vertices.
      if (draw.kind != RectDraw::Kind::OpaqueCells || !cells_ready || end > quads.size()) {
        finish();
        continue;
      }
      for (std::size_t v = draw.range.first; v + kQuadVertices <= end; v += kQuadVertices) {
        const PixelArea pixels = pixels_covered_by_quad(quads.subspan(v, kQuadVertices), *scissor);
        // A quad that covers no pixel within the scissor cannot carry the band on, so the next
        // visible one starts afresh.
        if (pixels.size() == 0) {
          finish();
          continue;
        }
        auto& c = current;
        // Quads of equal width stacked without a gap count as one cover. Pixels 0 to 800 across,
        // rows 0 to 20, followed by the same columns in rows 20 to 40, become one band of rows 0
        // to 40. Its draw index stays that of the first quad, so drawing from the cover on
        // includes every quad in the band.
        if (c && pixels.x0 == c->pixels.x0 && pixels.x1 == c->pixels.x1 &&
            pixels.y0 == c->pixels.y1) {
          c->pixels.y1 = pixels.y1;
          continue;
        }
        finish();
        current = Cover{l, d, pixels};
      }
    }
    // A band does not reach into the next layer, which may be clipped differently.
    finish();
  }
  // A cell cover is preferred even when a rect covers more pixels; the rect serves only when no
  // band of cells was large enough.
  return cells ? cells : rect;
}

// Records one render pass that redraws the damaged areas of the target. The damage must not be
// empty: the bounds below would otherwise stay inverted and their subtraction would wrap. render()
// skips the call in that case.
void Renderer::State::draw_frame(const PreparedFrame& prepared, Resources& resources,
                                 const scene::Scene& scene,
                                 const std::shared_ptr<gpu::Texture>& target,
                                 gpu::CommandEncoder& encoder, const FrameDamage& damage) {
  const float uniforms[4] = {static_cast<float>(target->width()),
                             static_cast<float>(target->height()), 0, 0};
  resources.queue()->write_buffer(
      resources.uniform_buffer(), 0,
      {reinterpret_cast<const std::uint8_t*>(uniforms), sizeof(uniforms)});
  const auto cover = opaque_cover(prepared, scene, *target);
  // With everything to redraw and nothing hidden, a plain full clear is enough and no vertices
  // need to be tested against an area.
  if (damage.whole && !cover) {
    auto pass = encoder.begin_render_pass(target, {0, 0, 0, 0});
    draw_layers(prepared, resources, scene, target, *pass, std::nullopt);
    pass->end();
    return;
  }
  // One pass clears the areas and keeps the pixels between them; each area is then drawn
  // with scissors that reach only it. A pass of its own for each would cost each one the
  // rasteriser's whole start and finish. Where an opaque draw covers part of an area,
  // neither the clear nor what is drawn before it reaches the pixels it covers: a software
  // rasteriser would shade them all only to have that draw write over them.
  const PixelArea all{0, 0, target->width(), target->height()};
  const auto areas = damage.whole ? std::vector<PixelArea>{all} : damage.areas();
  const auto texture_area = [](const PixelArea& a) {
    return gpu::TextureArea{a.x0, a.y0, a.x1 - a.x0, a.y1 - a.y0};
  };
  std::vector<gpu::TextureArea> cleared;
  // Starts inside out so that the first area replaces all four bounds. Areas (0,0)-(10,10) and
  // (20,5)-(30,40) give (0,0)-(30,40).
  PixelArea drawn{UINT32_MAX, UINT32_MAX, 0, 0};
  for (const auto& a : areas) {
    drawn = {std::min(drawn.x0, a.x0), std::min(drawn.y0, a.y0), std::max(drawn.x1, a.x1),
             std::max(drawn.y1, a.y1)};
    for (const auto& part : area_outside(a, cover ? cover->pixels : PixelArea{})) {
      cleared.push_back(texture_area(part));
    }
  }
  auto pass =
      encoder.begin_render_pass_clearing(target, texture_area(drawn), cleared, {0, 0, 0, 0});
  for (const auto& area : areas) {
    // No area means no limit beyond the layers' own clips, which spares draw_layers() the search
    // for vertices that meet it.
    const std::optional<PixelArea> within =
        damage.whole ? std::nullopt : std::optional<PixelArea>(area);
    if (!cover || common_pixels(area, cover->pixels).size() == 0) {
      draw_layers(prepared, resources, scene, target, *pass, within);
      continue;
    }
    // The two steps must keep this order, since later draws may blend over earlier ones. For an
    // area of 100 by 100 with a cover over rows 40 to 100, the draws before the cover touch only
    // rows 0 to 40; then the cover and all that follows are drawn over the full 100 rows.
    for (const auto& part : area_outside(area, cover->pixels)) {
      draw_layers(prepared, resources, scene, target, *pass, part, DrawsBefore{*cover});
    }
    draw_layers(prepared, resources, scene, target, *pass, within, DrawsFrom{*cover});
  }
  pass->end();
}

// Narrows a draw to the vertices whose triangles meet the area, or gives nothing when the draw can
// be skipped. The vertices must be the CPU copy of the buffer being drawn, because the resulting
// range indexes that buffer.
template <typename T>
std::optional<InstanceRange> Renderer::State::reaching(const std::optional<PixelArea>& area,
                                                       const std::vector<T>& vertices,
                                                       InstanceRange range) {
  if (!area) return range;
  return triangles_meeting(std::span<const T>(vertices), range, *area);
}

// Replays the prepared layers into an open pass, bottom layer first. Within a layer the order is
// rect and cell draws, images, cell glyphs held back for this stage, then glyph batches. The span
// selects a part of that sequence: for a cover at layer 2, draw 3, DrawsBefore runs layers 0 and 1
// and draws 0 to 2 of layer 2, while DrawsFrom runs draw 3, the rest of layer 2 and the layers
// above.
void Renderer::State::draw_layers(const PreparedFrame& prepared, Resources& resources,
                                  const scene::Scene& scene,
                                  const std::shared_ptr<gpu::Texture>& target,
                                  gpu::RenderPass& pass_ref, const std::optional<PixelArea>& area,
                                  DrawSpan span) {
  gpu::RenderPass* pass = &pass_ref;
  const auto* before = std::get_if<DrawsBefore>(&span);
  const auto* from = std::get_if<DrawsFrom>(&span);
  resources.bind_quad_buffers(*pass);
  auto& device = *resources.device();
  auto use = [&](LazyPipeline& pipeline, const std::shared_ptr<gpu::Buffer>& instances) {
    pass->set_pipeline(pipeline.get(device));
    pass->set_bind_group(0, resources.uniform_bind_group());
    pass->set_vertex_buffer(1, instances);
  };
  // The vertex pipelines read their one buffer from slot 0, where the instanced ones find
  // the quad's corners; those are bound again after.
  auto use_vertices = [&](LazyPipeline& pipeline, const std::shared_ptr<gpu::Buffer>& vertices) {
    pass->set_pipeline(pipeline.get(device));
    pass->set_bind_group(0, resources.uniform_bind_group());
    pass->set_vertex_buffer(0, vertices);
  };
  for (std::size_t l = 0; l < prepared.layers.size(); ++l) {
    if (before && l > before->cover.layer) break;
    if (from && l < from->cover.layer) continue;
    const auto& layer = prepared.layers[l];
    // The cover's layer is cut at its draw: its rect draws before it, then the rest.
    const bool cut = (before && l == before->cover.layer) || (from && l == from->cover.layer);
    const std::size_t first_draw = from && cut ? from->cover.draw : 0;
    const std::size_t end_draw = before && cut ? before->cover.draw : layer.rect_draws.size();
    auto scissor = layer_scissor(layer.layer->clip_bounds, scene.scale_factor, target->width(),
                                 target->height());
    if (!scissor) continue;
    // Scissor and area are intersected as half-open ranges. A scissor at x 10 with width 50 and an
    // area from 40 to 100 leave 40 to 60, so the width becomes 20. Without an overlap the layer is
    // skipped.
    if (area) {
      const std::uint32_t x0 = std::max(scissor->x, area->x0);
      const std::uint32_t y0 = std::max(scissor->y, area->y0);
      const std::uint32_t x1 = std::min(scissor->x + scissor->width, area->x1);
      const std::uint32_t y1 = std::min(scissor->y + scissor->height, area->y1);
      if (x1 <= x0 || y1 <= y0) continue;
      scissor = Scissor{x0, y0, x1 - x0, y1 - y0};
    }
    pass->set_scissor(scissor->x, scissor->y, scissor->width, scissor->height);
    const bool cells_ready = prepared.cells_ready();
    for (std::size_t d = first_draw; d < end_draw; ++d) {
      const auto& run = layer.rect_draws[d];
      switch (run.kind) {
        case RectDraw::Kind::Plain:
        case RectDraw::Kind::OpaquePlain: {
          const auto part = reaching(area, plain_rect_stream.contents, run.range);
          // The buffer is null when its upload had no data or failed. The break leaves only the
          // switch, so the next run is still tried.
          if (!prepared.plain_rects.buffer || !part) break;
          use_vertices(run.kind == RectDraw::Kind::OpaquePlain ? opaque_plain_rect_pipeline
                                                               : plain_rect_pipeline,
                       prepared.plain_rects.buffer);
          pass->draw(part->count, part->first);
          break;
        }
        case RectDraw::Kind::Rects: {
          const auto part = area
                                ? quads_meeting(std::span<const RectInstance>(rect_stream.contents),
                                                run.range, *area)
                                : std::optional(run.range);
          if (!prepared.rects.buffer || !part) break;
          // An earlier plain rect or cell draw may have put its own vertices in slot 0, so the
          // quad's corners are bound again before an instanced draw.
          resources.bind_quad_buffers(*pass);
          use(rect_pipeline, prepared.rects.buffer);
          // Six indices make the two triangles of a quad; the range counts instances here, not
          // vertices.
          pass->draw_indexed(6, part->first, part->count);
          break;
        }
        case RectDraw::Kind::Cells:
        case RectDraw::Kind::OpaqueCells: {
          const auto part = reaching(area, cell_quad_stream.contents, run.range);
          if (!cells_ready || !part) break;
          // A layer whose runs hold no glyph needs no atlas: its backgrounds are all there is.
          if (layer.cell_atlas) {
            const bool opaque = run.kind == RectDraw::Kind::OpaqueCells;
            use_vertices(run.whole_pixel_glyphs ? (opaque ? cell_opaque_whole_pixel_pipeline
                                                          : cell_whole_pixel_pipeline)
                                                : (opaque ? cell_opaque_pipeline : cell_pipeline),
                         prepared.cell_quads.buffer);
            // The group has to match the pipeline variant chosen above: the whole-pixel pipelines
            // take the atlas's texel group, the others its ordinary one.
            pass->set_bind_group(1, atlas_group(*layer.cell_atlas, run.whole_pixel_glyphs));
            pass->set_bind_group(2, cell_bind_group);
          } else {
            use_vertices(cell_background_pipeline, prepared.cell_quads.buffer);
            // Without an atlas the cell records move from group 2 to group 1, where the background
            // pipeline expects them.
            pass->set_bind_group(1, cell_bind_group);
          }
          pass->draw(part->count, part->first);
          break;
        }
        // Only the backgrounds are drawn at this point. The same quad is also listed in
        // cell_glyph_draws, so its glyphs follow after the images.
        case RectDraw::Kind::CellBackgrounds: {
          const auto part = reaching(area, cell_quad_stream.contents, run.range);
          if (!cells_ready || !part) break;
          use_vertices(cell_background_pipeline, prepared.cell_quads.buffer);
          pass->set_bind_group(1, cell_bind_group);
          pass->draw(part->count, part->first);
          break;
        }
      }
    }
    // The rest of the layer is drawn after the cover, in its own order.
    if (before && cut) break;
    if (layer.images && prepared.images.buffer) {
      resources.bind_quad_buffers(*pass);
      use(image_pipeline, prepared.images.buffer);
      // Each image has its own texture and so needs its own bind group and draw. Image k of the
      // layer is instance first + k of the shared buffer.
      for (std::size_t k = 0; k < layer.images->texture_indices.size(); ++k) {
        const std::size_t index = layer.images->texture_indices[k];
        if (index >= texture_cache.size()) {
          kelmora_common::fatal(
              "texture should not leave cache between generating layer data and drawing");
        }
        const InstanceRange one{layer.images->first + static_cast<std::uint32_t>(k), 1};
        if (area &&
            !quads_meeting(std::span<const ImageInstance>(image_stream.contents), one, *area)) {
          continue;
        }
        pass->set_bind_group(1, texture_cache[index].bind_group);
        pass->draw_indexed(6, one.first, 1);
      }
    }
    if (layer.cell_atlas && !layer.cell_glyph_draws.empty() && cells_ready) {
      // Empty until something is bound, so the first draw that reaches the area sets the pipeline
      // and groups. Later draws set them again only when the glyph variant changes; skipped draws
      // leave them alone.
      std::optional<bool> bound_whole;
      for (const auto& draw : layer.cell_glyph_draws) {
        const auto part = reaching(area, cell_quad_stream.contents, draw.range);
        if (!part) continue;
        if (bound_whole != draw.whole_pixel_glyphs) {
          use_vertices(
              draw.whole_pixel_glyphs ? cell_glyph_whole_pixel_pipeline : cell_glyph_pipeline,
              prepared.cell_quads.buffer);
          pass->set_bind_group(1, atlas_group(*layer.cell_atlas, draw.whole_pixel_glyphs));
          pass->set_bind_group(2, cell_bind_group);
          bound_whole = draw.whole_pixel_glyphs;
        }
        pass->draw(part->count, part->first);
      }
    }
    // The pipeline and vertices are shared by all batches, so only the atlas group changes between
    // them.
    if (!layer.glyph_batches.empty() && prepared.glyphs.buffer) {
      use_vertices(glyph_pipeline, prepared.glyphs.buffer);
      for (const auto& batch : layer.glyph_batches) {
        if (batch.atlas >= atlases.size()) kelmora_common::fatal("texture ID should be in atlas");
        const auto part = reaching(area, glyph_stream.contents, {batch.first, batch.count});
        if (!part) continue;
        pass->set_bind_group(1, atlases[batch.atlas].bind_group);
        pass->draw(part->count, part->first);
      }
    }
  }
}

// Copies the texture into a mappable buffer, waits for the GPU and hands tightly packed pixels to
// the request. It blocks the calling thread for up to kCaptureTimeoutMs. The request is called
// only on success; a failure is logged and the request dropped.
void Renderer::State::capture_frame(Resources& resources,
                                    const std::shared_ptr<gpu::Texture>& texture,
                                    CaptureRequest request) {
  const std::uint32_t w = texture->width();
  const std::uint32_t h = texture->height();
  auto fail = [](const std::string& reason) {
    kelmora_common::log_warn(kRendererLog, "Frame capture failed: {}", reason);
  };
  if (w == 0 || h == 0) {
    fail("Invalid texture dimensions: " + std::to_string(w) + "x" + std::to_string(h));
    return;
  }
  // Texture copies need rows that are a multiple of 256 bytes. A width of 100 takes 400 bytes and
  // is padded to 512; a width of 64 takes exactly 256 and stays so.
  const std::uint32_t padded = (w * 4 + 255) / 256 * 256;
  auto& device = *resources.device();
  auto staging =
      device.create_buffer({"Frame capture staging buffer", std::uint64_t{padded} * h,
                            gpu::buffer_usage::kMapRead | gpu::buffer_usage::kCopyDst, false});
  auto encoder = device.create_command_encoder("Frame capture encoder");
  encoder->copy_texture_to_buffer(texture, staging, padded);
  resources.queue()->submit(encoder->finish());
  // Two levels of optional tell three outcomes apart: outer empty means no answer yet, inner empty
  // means success, and a string is the mapping error. It is shared with the callback so that an
  // answer arriving after the timeout still has somewhere valid to go.
  auto outcome = std::make_shared<std::optional<std::optional<std::string>>>();
  staging->map_read([outcome](std::optional<std::string> error) { *outcome = std::move(error); });
  // Bounded: a GPU that never finishes must not hang the UI thread for good.
  device.poll(true, kCaptureTimeoutMs);
  if (!*outcome) {
    fail("Failed to receive map result: no answer within " + std::to_string(kCaptureTimeoutMs) +
         " ms");
    return;
  }
  if (**outcome) {
    fail("Buffer mapping failed: " + ***outcome);
    return;
  }
  auto range = staging->mapped_range();
  CapturedFrame frame;
  frame.width = w;
  frame.height = h;
  frame.pixels.resize(std::size_t{w} * h * 4);
  for (std::uint32_t row = 0; row < h; ++row) {
    const std::size_t offset = std::size_t{row} * padded;
    if (offset + w * 4 > range.size()) kelmora_common::fatal("captured row runs past the mapping");
    // Drops the padding: rows are read at the padded stride but written w * 4 bytes apart.
    std::memcpy(frame.pixels.data() + std::size_t{row} * w * 4, range.data() + offset, w * 4);
  }
  staging->unmap();
  const auto format = resources.surface_config().format;
  // Swaps blue and red so that the captured frame is in RGBA order whatever the surface uses.
  if (format == gpu::TextureFormat::Bgra8Unorm || format == gpu::TextureFormat::Bgra8UnormSrgb) {
    for (std::size_t i = 0; i + 3 < frame.pixels.size(); i += 4) {
      std::swap(frame.pixels[i], frame.pixels[i + 2]);
    }
  }
  request(std::move(frame));
}

Renderer::Renderer(std::unique_ptr<State> state) : state_(std::move(state)) {}
Renderer::~Renderer() = default;

// Draws and presents one scene. Damage is a hint about what changed since the last frame; it is
// honoured only when the target is known to hold that frame, and otherwise everything is redrawn.
// Errors from preparing, drawing and presenting are caught in separate scopes, each popped before
// the next is pushed.
std::expected<void, RenderError> Renderer::render(Resources& resources, const scene::Scene& scene,
                                                  GlyphRasterizer& glyphs, float configured_width,
                                                  float configured_height,
                                                  std::function<void()> pre_present,
                                                  CaptureRequest capture,
                                                  std::optional<FrameDamage> damage) {
  auto& s = *state_;
  if (configured_width == 0 && configured_height == 0) {
    // This scene is never drawn, so damage given with the next one would be relative to a frame no
    // texture holds. The flag forces a whole redraw.
    s.kept_stale = true;
    return {};
  }
  auto& device = *resources.device();

  device.push_error_scope(gpu::ErrorFilter::Validation);
  s.glyph_skipped = false;
  const PreparedFrame& prepared = s.prepare_frame(resources, scene, glyphs);
  if (auto error = device.pop_error_scope()) {
    s.end_frame();
    return std::unexpected(classify_gpu_error(std::move(*error)));
  }

  auto texture = resources.get_current_texture();
  if (!texture) {
    s.end_frame();
    return std::unexpected(RenderError{RenderError::Kind::SurfaceTexture, texture.error(), {}});
  }

  // With damage known, a frame that changes little goes into the kept copy, over what it
  // holds, and the copy goes to the surface: its textures take turns, so none holds the
  // last frame. A frame that changes most of the window goes straight to the surface:
  // keeping it would cost a whole copy, and output that fills the window redraws it all
  // again next frame; the kept copy is drawn whole once frames change little again.
  // A surface that keeps its contents holds the last frame itself: the frame draws what
  // changed straight into it, however much that is, and the surface presents only that.
  std::shared_ptr<gpu::Texture> target = *texture;
  // Everything is the default, narrowed below only once the target is shown to hold the last
  // frame.
  FrameDamage area = FrameDamage::everything();
  const auto& surface = **texture;
  const bool in_place = resources.surface().keeps_contents();
  std::uint64_t damaged = 0;
  if (damage && !damage->whole) {
    for (const auto& part : damage->areas()) damaged += part.size();
  }
  // Little means under half of the pixels. On a 1000 by 800 surface, 399,999 damaged pixels
  // qualify and 400,000 do not. The sums are 64-bit, so doubling cannot overflow at real window
  // sizes.
  const bool changes_little =
      damage && !damage->whole && damaged * 2 < std::uint64_t{surface.width()} * surface.height();
  if (in_place) {
    s.kept.reset();
    // The last frame is there only if this is the very texture presented last and nothing went
    // wrong since. Damage that reaches past the surface also falls back to a whole redraw.
    if (damage && !damage->whole && !s.kept_stale && s.presented.lock() == *texture &&
        damage->x1 <= surface.width() && damage->y1 <= surface.height()) {
      area = *damage;
    }
  } else if (changes_little && (resources.surface_config().usage & gpu::texture_usage::kCopyDst)) {
    if (s.kept && s.kept->valid() && s.kept->width() == surface.width() &&
        s.kept->height() == surface.height() && s.kept->format() == surface.format()) {
      // A stale copy is still drawn into, but whole, which brings it up to date for the next
      // frame. A newly created one below is likewise drawn whole, since it holds nothing yet.
      if (!s.kept_stale && damage->x1 <= surface.width() && damage->y1 <= surface.height()) {
        area = *damage;
      }
    } else {
      s.kept = device.create_texture(
          {"Kept frame texture", surface.width(), surface.height(), surface.format(),
           gpu::texture_usage::kRenderAttachment | gpu::texture_usage::kCopySrc});
    }
    // If the copy could not be created, the target stays the surface texture and the frame is
    // drawn whole.
    if (s.kept->valid()) target = s.kept;
  }

  // What the present sends of a surface that keeps its contents: the pixels this frame drew.
  // Any other surface presents its whole texture, and records nothing to prepare for it.
  std::array<std::uint32_t, 4> changed{0, 0, 0, 0};
  if (area.whole) {
    changed = {0, 0, surface.width(), surface.height()};
  } else if (!area.empty()) {
    changed = {area.x0, area.y0, area.x1 - area.x0, area.y1 - area.y0};
  }

  std::optional<RenderError> frame_error;
  auto encoder = device.create_command_encoder("Command encoder");
  device.push_error_scope(gpu::ErrorFilter::Validation);
  // Empty damage records no drawing, but the kept copy must still reach the surface, whose current
  // texture may hold an older frame.
  if (!area.empty()) s.draw_frame(prepared, resources, scene, target, *encoder, area);
  if (target != *texture) encoder->copy_texture_to_texture(target, *texture);
  // Whatever the present reads goes with the frame's own commands, in one submission.
  resources.surface().prepare_present(*encoder, changed[0], changed[1], changed[2], changed[3]);
  s.end_frame();
  resources.queue()->submit(encoder->finish());
  if (auto error = device.pop_error_scope()) frame_error = classify_gpu_error(std::move(*error));
  // The copy misses this frame if it went straight to the surface. After an error or a skipped
  // glyph the pixels are not complete either, so the next frame may not build on them, in place or
  // not.
  s.kept_stale = (!in_place && target != s.kept) || frame_error.has_value() || s.glyph_skipped;

  // The capture and the callback come before the present and run even when drawing failed; the
  // frame's error is returned only afterwards, without presenting.
  if (capture) s.capture_frame(resources, *texture, std::move(capture));
  if (pre_present) pre_present();
  if (frame_error) return std::unexpected(*frame_error);

  // A surface that sends its pixels itself sends the areas drawn, not their bounds.
  std::vector<gpu::TextureArea> parts;
  // Two small areas in opposite corners have bounds as large as the window, so they are passed on
  // one by one. Empty damage yields a single part of zero size.
  if (!area.whole && !area.empty()) {
    for (const auto& a : area.areas()) parts.push_back({a.x0, a.y0, a.x1 - a.x0, a.y1 - a.y0});
  } else {
    parts.push_back({changed[0], changed[1], changed[2], changed[3]});
  }
  device.push_error_scope(gpu::ErrorFilter::Validation);
  resources.surface().present_changed(parts);
  // Remembered so that the next frame can tell whether it was given the same texture again and may
  // draw over it.
  if (in_place) s.presented = *texture;
  if (auto error = device.pop_error_scope()) {
    return std::unexpected(classify_gpu_error(std::move(*error)));
  }
  return {};
}

std::size_t Renderer::texture_cache_size() const {
  return state_->texture_cache.size();
}
std::size_t Renderer::glyph_cache_size() const {
  return state_->glyph_cache.size();
}
std::size_t Renderer::glyph_atlas_count() const {
  return state_->atlases.size();
}

}  // namespace pembraui::rendering
