#pragma once

// The renderer's state and the records a frame is prepared into, shared by its source files.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "kelmora_common/log.hpp"
#include "pembraui/rendering/instances.hpp"
#include "pembraui/rendering/renderer.hpp"

namespace pembraui::rendering {

constexpr const char* kRendererLog = "pembraui::rendering::renderer";
constexpr std::int32_t kAtlasSize = 1024;

struct TextureCacheEntry {
  std::shared_ptr<gpu::BindGroup> bind_group;
  std::weak_ptr<const scene::ImageData> image;
  std::uint64_t last_used = 0;
};

struct GlyphCacheKey {
  scene::GlyphKey key;
  float scale = 1;
  std::uint8_t variant = 0;
};

inline bool floats_equal(float a, float b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}

struct GlyphKeyEqual {
  bool operator()(const GlyphCacheKey& a, const GlyphCacheKey& b) const {
    return a.key.glyph_id == b.key.glyph_id && a.key.font_id == b.key.font_id &&
           a.variant == b.variant && floats_equal(a.key.font_size, b.key.font_size) &&
           floats_equal(a.scale, b.scale);
  }
};

struct GlyphKeyHash {
  static std::size_t hash_float(float f) {
    if (std::isnan(f)) return 0x7fc00000u;
    if (f == 0) return 0;
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
  }
  std::size_t operator()(const GlyphCacheKey& k) const {
    std::size_t h = std::hash<std::uint64_t>{}(k.key.font_id);
    auto mix = [&](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
    mix(k.key.glyph_id);
    mix(hash_float(k.key.font_size));
    mix(hash_float(k.scale));
    mix(k.variant);
    return h;
  }
};

struct CachedGlyph {
  float uv[4];  // u min, v min, u max, v max
  PixelRect pixels;
  RasterBounds bounds;
  // Where in `pixels`, from its corner, the glyph's texels are not all clear: the whole box
  // when none is.
  PixelRect ink;
  std::size_t atlas = 0;
  bool is_color = false;
};

struct GlyphAtlas {
  std::shared_ptr<gpu::Texture> texture;
  std::shared_ptr<gpu::BindGroup> bind_group;
  // The texture with the sampler of the cells whose glyph boxes lie on whole pixels.
  std::shared_ptr<gpu::BindGroup> texel_bind_group;
  AtlasShelf shelf{kAtlasSize};
  std::vector<GlyphCacheKey> keys;
  std::uint64_t last_used = 0;
};

struct GlyphBatch {
  std::size_t atlas = 0;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

struct ImageData {
  std::vector<std::size_t> texture_indices;
  std::uint32_t first = 0;
};

// A run of a layer's rects: plain ones as a range of vertices, the others as a range of rect
// instances, cell runs' backgrounds as a range of cell quad vertices.
struct RectDraw {
  // OpaquePlain: plain rects of alpha 1, written without blending. Cells: backgrounds and
  // glyphs at once, for runs nothing drawn later in the layer overlaps; OpaqueCells: the same
  // for runs whose every cell has an opaque background.
  enum class Kind : std::uint8_t { Rects, Plain, OpaquePlain, CellBackgrounds, Cells, OpaqueCells };
  InstanceRange range;
  Kind kind = Kind::Rects;
  // The columns of the cells drawn start on whole pixels, and so does every glyph box.
  bool whole_pixel_glyphs = false;
};

struct LayerDrawData {
  std::vector<RectDraw> rect_draws;
  // The atlas every cell glyph of the layer's runs is in, and the cell quads whose glyphs
  // draw at the glyph stage.
  std::optional<std::size_t> cell_atlas;
  std::vector<RectDraw> cell_glyph_draws;
  std::vector<GlyphBatch> glyph_batches;
  std::optional<ImageData> images;
  const scene::Layer* layer = nullptr;
};

template <typename T>
struct InstanceBuffer {
  std::vector<T> instances;
  std::shared_ptr<gpu::Buffer> buffer;
};

// A cell record as the cell shaders read it but for the glyph's left edge, a texel of four
// unsigned words.
using CellRecordTexel = std::array<std::uint32_t, 4>;

struct PreparedFrame {
  std::vector<LayerDrawData> layers;
  InstanceBuffer<RectInstance> rects;
  InstanceBuffer<PlainRectVertex> plain_rects;
  InstanceBuffer<GlyphVertex> glyphs;
  InstanceBuffer<ImageInstance> images;
  InstanceBuffer<CellVertex> cell_quads;
  std::vector<CellRecord> cell_records;
  // The records as the cell shaders read them, from two texel buffers.
  InstanceBuffer<CellRecordTexel> cell_record_texels;
  InstanceBuffer<std::uint32_t> cell_glyph_lefts;

  // Whether the cell quads and the records they read reached the device.
  bool cells_ready() const {
    return cell_quads.buffer && cell_record_texels.buffer && cell_glyph_lefts.buffer;
  }
};

// A vertex buffer kept from frame to frame: a frame writes only the part that differs from
// what the buffer holds, so a frame like the last one (a cursor blink, a hover) uploads
// almost nothing and a steady one nothing at all.
template <typename T>
struct StreamBuffer {
  std::shared_ptr<gpu::Buffer> buffer;
  std::vector<T> contents;
};

// A pipeline compiled when a frame first draws with it, unless it was compiled before. On a
// CPU adapter every compiled pipeline keeps a megabyte or two of shader code for the life of
// the window, and most windows never draw with some of them (rows of opaque cells, cell
// backgrounds or glyphs drawn apart).
struct LazyPipeline {
  gpu::RenderPipelineDescriptor descriptor;
  std::shared_ptr<gpu::RenderPipeline> compiled;

  const std::shared_ptr<gpu::RenderPipeline>& get(gpu::Device& device) {
    if (!compiled) {
      compiled = device.create_render_pipeline(descriptor);
      kelmora_common::log_debug(kRendererLog, "compiled the {}", descriptor.label);
    }
    return compiled;
  }
};

// What the cells of a run, or of a part of one, hold that decides how the run draws.
struct CellBackgrounds {
  bool any = false;
  bool all_opaque = true;
  // Every cell has an opaque background.
  bool filled = true;
  // Every glyph box held in a record starts on a whole pixel.
  bool whole_pixel_glyphs = true;

  void add(const CellBackgrounds& part) {
    any = any || part.any;
    all_opaque = all_opaque && part.all_opaque;
    filled = filled && part.filled;
    whole_pixel_glyphs = whole_pixel_glyphs && part.whole_pixel_glyphs;
  }
};

struct Renderer::State {
  LazyPipeline rect_pipeline;
  LazyPipeline plain_rect_pipeline;
  LazyPipeline opaque_plain_rect_pipeline;

  LazyPipeline image_pipeline;
  std::shared_ptr<gpu::BindGroupLayout> image_texture_layout;
  std::shared_ptr<gpu::Sampler> image_sampler;
  std::vector<TextureCacheEntry> texture_cache;
  std::uint64_t frame = 0;

  LazyPipeline glyph_pipeline;
  std::shared_ptr<gpu::BindGroupLayout> glyph_texture_layout;
  std::shared_ptr<gpu::Sampler> glyph_sampler;
  // Nearest, from the first level alone: where every pixel's centre is a texel's centre, a
  // sample is that texel, and a software rasteriser takes it for less than a fetch, which
  // names a level it looks up per pixel.
  std::shared_ptr<gpu::Sampler> texel_sampler;
  std::vector<GlyphAtlas> atlases;
  std::size_t current_atlas = 0;
  std::unordered_map<GlyphCacheKey, CachedGlyph, GlyphKeyHash, GlyphKeyEqual> glyph_cache;
  std::uint8_t glyph_mode = 2;

  StreamBuffer<RectInstance> rect_stream;
  StreamBuffer<PlainRectVertex> plain_rect_stream;
  StreamBuffer<GlyphVertex> glyph_stream;
  StreamBuffer<ImageInstance> image_stream;
  // The last frame as drawn, when frames come with their damage and change little; none
  // until the first such frame.
  std::shared_ptr<gpu::Texture> kept;
  // The kept frame is not the last scene as given (a frame failed, drew nothing or lacks a
  // glyph): the next frame draws all of it.
  bool kept_stale = false;
  // On a surface that keeps its contents, the texture the last frame was presented from:
  // another one (a new size, a rebuilt surface) holds nothing of it.
  std::weak_ptr<gpu::Texture> presented;
  // Set when a glyph of this frame could not be drawn.
  bool glyph_skipped = false;
  // Reused from frame to frame (cleared, keeping their memory): a frame of a large grid
  // otherwise allocates megabytes afresh, and the page faults cost more than filling them.
  PreparedFrame prepared;
  std::vector<RectInstance> layer_rects;
  std::vector<std::vector<GlyphVertex>> per_atlas;
  // A layer's cell glyphs that leave their cell or miss the layer's atlas, drawn as glyphs.
  std::vector<scene::Glyph> cell_overflow;
  // A large rect of the layer being built drawn as opaque plain quads (its index in the layer's
  // rects) and the pixels it surely colours. It writes its own colours there over whatever
  // plain rects pushed before it, or anything drawn between, left, so those rects' parts there
  // are left out: drawn only to be drawn over, they cost a software rasteriser all the same.
  struct LayerCover {
    std::size_t rect = 0;
    PixelRect pixels;
  };
  std::vector<LayerCover> layer_covers;
  // The index in the layer's rects of each instance in `layer_rects` up to the last cover's.
  std::vector<std::size_t> layer_rect_owners;
  std::vector<RectInstance> cover_instance;
  std::vector<QuadEdges> rect_parts;
  bool draw_covered_rects = false;
  bool blend_opaque_rects = false;
  bool draw_bordered_rects_whole = false;
  bool draw_cells_between_pixels = false;

  LazyPipeline cell_pipeline;
  LazyPipeline cell_background_pipeline;
  LazyPipeline cell_glyph_pipeline;
  LazyPipeline cell_opaque_pipeline;
  // The same three for cells whose columns and glyph boxes all start on whole pixels.
  LazyPipeline cell_whole_pixel_pipeline;
  LazyPipeline cell_glyph_whole_pixel_pipeline;
  LazyPipeline cell_opaque_whole_pixel_pipeline;
  std::shared_ptr<gpu::BindGroupLayout> cell_layout;
  StreamBuffer<CellVertex> cell_quad_stream;
  StreamBuffer<CellRecordTexel> cell_record_stream;
  StreamBuffer<std::uint32_t> cell_glyph_left_stream;
  // Both buffers, bound again whenever either is made anew.
  std::shared_ptr<gpu::BindGroup> cell_bind_group;
  std::shared_ptr<gpu::Buffer> cell_bound_records;
  std::shared_ptr<gpu::Buffer> cell_bound_glyph_lefts;
  // Counts the times glyphs already cached lost their place in the atlases (an atlas emptied
  // for reuse, the glyph mode changed): records built before then may point at other glyphs.
  std::uint64_t glyph_places = 0;

  // A row of a run's cells as its records were last built, with what they were built from. A frame
  // mostly like the last one (a key echoed, a clock ticking, the same frame drawn again) finds most
  // rows as they were and copies their records, where building them looks every glyph up again: a
  // large grid's rows cost about a millisecond a frame.
  struct BuiltRow {
    scene::Vector2F origin;
    scene::Vector2F cell_size;
    float baseline = 0;
    float font_size = 0;
    float scale = 0;
    std::uint32_t row = 0;
    std::vector<scene::Cell> cells;
    std::optional<std::size_t> atlas_before;
    std::uint64_t glyph_places = 0;
    // Set when every glyph was looked up: a failed one is asked for again.
    bool complete = false;
    std::vector<CellRecord> records;
    std::vector<scene::Glyph> overflow;
    CellBackgrounds backgrounds;
    std::optional<std::size_t> atlas_after;
    bool glyph_in_record = false;
  };
  // In the order the frame builds them; the next frame compares its k-th row with the k-th of
  // these.
  std::vector<BuiltRow> built_rows;
  std::size_t next_built_row = 0;

  // ---- glyphs ----

  void ensure_mode(std::uint8_t mode);

  bool new_atlas(Resources& resources, std::size_t index);

  // Space for a w x h bitmap: the current atlas, else a new one, else the least
  // recently drawn atlas not used by this frame, emptied.
  kelmora_common::Result<std::pair<std::size_t, PixelRect>> allocate_glyph(Resources& resources,
                                                                           std::int32_t w,
                                                                           std::int32_t h);

  // The cached glyph, none for an empty glyph (a space), or an error.
  kelmora_common::Result<std::optional<CachedGlyph>> get_or_rasterize(Resources& resources,
                                                                      GlyphRasterizer& fonts,
                                                                      const GlyphCacheKey& key);

  // The left edge of a glyph's box, in physical pixels, for its pen at `px`: the raster of
  // the pen's subpixel variant `v` already holds the pen's third of a pixel. Glyph quads and
  // cell runs place glyphs alike through it.
  static float glyph_box_x(float px, std::uint8_t v, const CachedGlyph& c) {
    return px - static_cast<float>(v) / 3.0f + static_cast<float>(c.bounds.min_x);
  }

  std::vector<GlyphBatch> build_glyph_vertices(
      Resources& resources, GlyphRasterizer& fonts,
      std::initializer_list<std::span<const scene::Glyph>> glyph_lists, float s,
      std::vector<GlyphVertex>& out);

  // ---- cell runs ----

  // Appends a record per cell of the run, row after row. A glyph goes into its record when its
  // box covers only its own cell's pixels and it lies in the layer's atlas (the first one a
  // cell glyph of the layer used); any other is added to `cell_overflow` to be drawn as a
  // glyph.
  CellBackgrounds build_cell_records(Resources& resources, GlyphRasterizer& fonts,
                                     const scene::CellRun& run, float s,
                                     std::optional<std::size_t>& layer_atlas,
                                     std::vector<CellRecord>& out);

  // The records of a row of the run: those of the same row of the last frame when it was
  // built from the same cells in the same place, else built anew (and kept for the next
  // frame).
  void append_built_cell_row(Resources& resources, GlyphRasterizer& fonts,
                             const scene::CellRun& run, float s, std::uint32_t row,
                             std::optional<std::size_t>& layer_atlas, CellBackgrounds& backgrounds,
                             std::vector<CellRecord>& out);

  // Appends the records of a row of the run; false when a glyph could not be looked up.
  bool append_cell_row(Resources& resources, GlyphRasterizer& fonts, const scene::CellRun& run,
                       float s, std::uint32_t row, std::optional<std::size_t>& layer_atlas,
                       CellBackgrounds& backgrounds, std::vector<CellRecord>& out);

  // Whether a rect pushed after the run, or an image or icon, overlaps it: those draw between
  // the backgrounds and the glyphs.
  static bool drawn_over_between_stages(const scene::Layer& layer, const scene::CellRun& run);

  // ---- a layer's rects ----

  // Whether a plain rect of this colour is written without blending. Blended over any pixel
  // with a source alpha of 1, it gives source x 1 + destination x 0 in every channel, which is
  // the source itself: a unorm target stores the same rounded value either way, since the
  // factors 1 and 0 are exact, and the alpha written is 1 both ways.
  bool writes_own_color(const float (&color)[4]) const {
    return !blend_opaque_rects && color[3] == 1.0f;
  }

  // Covers smaller than this save less than the parts drawn round them cost.
  static constexpr std::int64_t kLeastRectCoverPixels = 64 * 64;
  // Only the largest covers of a layer are looked for under, so that a layer of many rects
  // costs little more than before.
  static constexpr std::size_t kMostRectCovers = 16;
  // A rect is cut into no more parts than this; past it, the rest is drawn whole.
  static constexpr std::size_t kMostRectParts = 8;

  // Finds the layer's covers: its rects drawn as opaque plain quads over an area large enough
  // to be worth drawing round.
  void find_rect_covers(const scene::Layer& layer, float s);

  // Appends a plain instance of the layer's rect `index` but for the pixels that covers pushed
  // after it draw over.
  void append_uncovered_plain_rect(const RectInstance& rect, std::size_t index,
                                   std::vector<PlainRectVertex>& out);

  // Adds the layer's rects [*next, end) to its draws.
  void add_rect_draws(const scene::Layer& layer, std::size_t& next, std::size_t end, float s,
                      LayerDrawData& data);

  // The layer's rects and cell runs, in the order they were pushed.
  void build_layer_rects_and_cells(Resources& resources, GlyphRasterizer& fonts,
                                   const scene::Layer& layer, float s, LayerDrawData& data);

  // ---- images ----

  std::size_t texture_for(Resources& resources, const scene::ImageHandle& image);

  std::optional<ImageData> build_image_instances(Resources& resources, const scene::Layer& layer,
                                                 float s, std::vector<ImageInstance>& out);

  void end_frame();

  // ---- frames ----

  // Fills `buffer.buffer` from `buffer.instances`, which then hold the previous frame's
  // records (their memory serves the next frame).
  template <typename T>
  void upload(Resources& resources, InstanceBuffer<T>& buffer, StreamBuffer<T>& stream,
              const char* label, std::uint32_t usage = gpu::buffer_usage::kVertex);

  const PreparedFrame& prepare_frame(Resources& resources, const scene::Scene& scene,
                                     GlyphRasterizer& fonts);

  // Puts the frame's cell records where the cell shaders read them.
  void upload_cell_records(Resources& resources, const std::vector<CellRecord>& records);

  // ---- drawing ----

  // The atlas as the glyph quads sample it, or as cells on whole pixels do.
  const std::shared_ptr<gpu::BindGroup>& atlas_group(std::size_t atlas,
                                                     bool whole_pixels = false) const;

  // Pixels an opaque draw writes whole (from rect draw `draw` of layer `layer` on): the clear
  // and every draw before it are drawn over there unseen.
  struct Cover {
    std::size_t layer = 0;
    std::size_t draw = 0;
    PixelArea pixels;
  };
  // Covers smaller than this save less than drawing what lies around them in parts costs.
  static constexpr std::uint64_t kLeastCoverPixels = 128 * 128;

  // The largest area that opaque cell quads drawn one after another in a layer cover
  // together (the rows of a grid, in one quad or stacked in several); without one, the
  // largest opaque plain rect (a window's backdrop), which spares the clear under it. None
  // when neither is worth drawing around.
  std::optional<Cover> opaque_cover(const PreparedFrame& prepared, const scene::Scene& scene,
                                    const gpu::Texture& target) const;

  void draw_frame(const PreparedFrame& prepared, Resources& resources, const scene::Scene& scene,
                  const std::shared_ptr<gpu::Texture>& target, gpu::CommandEncoder& encoder,
                  const FrameDamage& damage = FrameDamage::everything());

  // The part of a draw that can reach the pass's area; all of it for a whole pass. A
  // software rasteriser runs every vertex of a draw and bins every triangle whatever the
  // scissor keeps, so a pass over a cell or two would otherwise cost as much vertex and
  // set-up work as a whole frame.
  template <typename T>
  static std::optional<InstanceRange> reaching(const std::optional<PixelArea>& area,
                                               const std::vector<T>& vertices, InstanceRange range);

  // Which of the frame's draws a call draws: all of them, those before a cover's, or the
  // cover's and all after it.
  struct AllDraws {};
  struct DrawsBefore {
    Cover cover;
  };
  struct DrawsFrom {
    Cover cover;
  };
  using DrawSpan = std::variant<AllDraws, DrawsBefore, DrawsFrom>;

  // Every layer's draws (or those of `span`), each layer within its clip and, given an area,
  // within that too.
  void draw_layers(const PreparedFrame& prepared, Resources& resources, const scene::Scene& scene,
                   const std::shared_ptr<gpu::Texture>& target, gpu::RenderPass& pass_ref,
                   const std::optional<PixelArea>& area, DrawSpan span = AllDraws{});

  void capture_frame(Resources& resources, const std::shared_ptr<gpu::Texture>& texture,
                     CaptureRequest request);
};

}  // namespace pembraui::rendering
