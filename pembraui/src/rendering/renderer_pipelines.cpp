// The renderer's pipelines, bind group layouts and samplers, made when the renderer is created.

#include "rendering/renderer_state.hpp"

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rendering/shaders.hpp"

namespace pembraui::rendering {

using kelmora_common::Error;
using kelmora_common::Result;

namespace {

using gpu::VertexAttribute;
using gpu::VertexFormat;

// Locations count from `location`: instanced pipelines keep 0 for the quad's corner.
std::vector<VertexAttribute> attributes(
    std::uint32_t location,
    std::initializer_list<std::pair<VertexFormat, std::uint32_t>> formats_and_offsets) {
  // `location` is the function's own copy and rises by one per entry, so the list order must
  // follow the shader's inputs: starting from 1, the third entry gets location 3. Offsets are in
  // bytes from the start of a vertex or instance.
  std::vector<VertexAttribute> out;
  for (const auto& [format, offset] : formats_and_offsets)
    out.push_back({format, offset, location++});
  return out;
}

// One corner per vertex, two floats in 8 bytes at location 0. Pipelines that use it put their
// instance buffer second and number its attributes from 1.
gpu::VertexBufferLayout quad_layout() {
  return {8, gpu::VertexStepMode::Vertex, {{VertexFormat::Float32x2, 0, 0}}};
}

// The cell shaders' constants that tell them every glyph box starts on a whole pixel, and that
// the run's left edge and cell width are whole pixels, the edge less than 2^16 from the
// surface's.
constexpr std::uint32_t kGlyphsOnWholePixelsConstant = 0;
constexpr std::uint32_t kColumnsOnWholePixelsConstant = 1;

}  // namespace

// Fills a `State` with descriptors, layouts and samplers, then compiles the three pipelines wanted
// at once. Device errors are not checked call by call: they gather in one validation scope, read
// at the end. Nothing returns between the push and the pop, and an early return added there would
// leave the scope open.
Result<std::unique_ptr<Renderer>> Renderer::create(Resources& resources, std::uint8_t glyph_mode,
                                                   RendererOptions options) {
  auto& device = *resources.device();
  const auto format = resources.surface_config().format;
  device.push_error_scope(gpu::ErrorFilter::Validation);
  auto state = std::make_unique<State>();
  state->glyph_mode = glyph_mode;
  state->draw_covered_rects = options.draw_covered_rects;
  state->blend_opaque_rects = options.blend_opaque_rects;
  state->draw_bordered_rects_whole = options.draw_bordered_rects_whole;
  state->draw_cells_between_pixels = options.draw_cells_between_pixels;

  // Makes the layout and both shader modules right away but leaves `compiled` null, so the costly
  // step waits for `LazyPipeline::get`. The order of `groups` gives the bind group numbers, and
  // the order of `buffers` the vertex buffer slots, that drawing code has to use.
  auto pipeline = [&](const char* label, std::span<const std::uint32_t> vs,
                      std::span<const std::uint32_t> fs, const char* vs_label,
                      std::vector<std::shared_ptr<gpu::BindGroupLayout>> groups,
                      std::vector<gpu::VertexBufferLayout> buffers, bool blend = true) {
    gpu::RenderPipelineDescriptor d;
    d.label = label;
    // "Rect Shader" draws through the "Rect pipeline layout".
    std::string_view shader_name = vs_label;
    // The 7 is the length of " Shader" with its space: "Cell Shader" becomes "Cell pipeline
    // layout".
    if (shader_name.ends_with(" Shader")) shader_name.remove_suffix(7);
    d.layout = device.create_pipeline_layout(std::string(shader_name) + " pipeline layout", groups);
    d.vertex_module = device.create_shader_module(vs_label, vs);
    d.fragment_module = device.create_shader_module(vs_label, fs);
    d.buffers = std::move(buffers);
    // The pipelines are tied to the surface's format as it is now; a target of another format
    // would need a new renderer.
    d.target_format = format;
    d.blend = blend;
    return LazyPipeline{std::move(d), nullptr};
  };
  // Texture at binding 0 and sampler at 1, the same order in which `texture_for` fills its bind
  // groups. Each call makes a separate layout, one for glyph atlases and one for images.
  auto texture_layout = [&] {
    return device.create_bind_group_layout(
        "texture_bind_group_layout",
        {{0, gpu::BindingType::Texture, gpu::ShaderStage::Fragment, 0},
         {1, gpu::BindingType::Sampler, gpu::ShaderStage::Fragment, 0}});
  };
  using F = VertexFormat;
  // Thirteen attributes at locations 1 to 13, packed without gaps: the last starts at 152 and
  // takes 12 bytes, which gives the stride of 164. The stride is a literal, so a change to
  // `RectInstance` has to be repeated here in both the stride and the offsets.
  const gpu::VertexBufferLayout rect_instances{164, gpu::VertexStepMode::Instance,
                                               attributes(1, {{F::Float32x4, 0},
                                                              {F::Float32x2, 16},
                                                              {F::Float32x4, 24},
                                                              {F::Float32x2, 40},
                                                              {F::Float32x4, 48},
                                                              {F::Float32x4, 64},
                                                              {F::Float32x2, 80},
                                                              {F::Float32x4, 88},
                                                              {F::Float32x2, 104},
                                                              {F::Float32x4, 112},
                                                              {F::Float32x4, 128},
                                                              {F::Float32x2, 144},
                                                              {F::Float32x3, 152}})};
  state->rect_pipeline =
      pipeline("Rect render pipeline", shaders::rect_vertex(), shaders::rect_fragment(),
               "Rect Shader", {resources.uniform_layout()}, {quad_layout(), rect_instances});
  // No quad buffer here: each corner is a full vertex, so locations start at 0.
  state->plain_rect_pipeline =
      pipeline("Plain rect render pipeline", shaders::rect_plain_vertex(),
               shaders::rect_plain_fragment(), "Plain Rect Shader", {resources.uniform_layout()},
               {{sizeof(PlainRectVertex), gpu::VertexStepMode::Vertex,
                 attributes(0, {{F::Float32x2, 0}, {F::Float32x4, 8}})}});
  // Opaque plain rects write their colour: with no blending and no discard, a software
  // rasteriser skips reading the target and drops what a tile held before one covered it.
  state->opaque_plain_rect_pipeline = state->plain_rect_pipeline;
  // The copy shares the layout and shader modules of the blended pipeline. It has to be taken
  // before that one is compiled, or `get` would find the copied `compiled` pointer and return the
  // blending pipeline.
  state->opaque_plain_rect_pipeline.descriptor.label = "Opaque plain rect render pipeline";
  state->opaque_plain_rect_pipeline.descriptor.blend = false;
  state->glyph_texture_layout = texture_layout();
  state->glyph_sampler = device.create_sampler({true});
  // An atlas keeps a bind group for each of these two samplers, so cells on whole pixels can
  // switch sampling without another layout.
  state->texel_sampler = device.create_sampler({false, true});
  // The stride follows `sizeof(GlyphVertex)` but the offsets are written out, so reordering or
  // resizing its fields means editing this list too.
  state->glyph_pipeline =
      pipeline("Glyph Render pipeline", shaders::glyph_vertex(), shaders::glyph_fragment(),
               "Glyph Shader", {resources.uniform_layout(), state->glyph_texture_layout},
               {{sizeof(GlyphVertex), gpu::VertexStepMode::Vertex,
                 attributes(0, {{F::Float32x2, 0},
                                {F::Float32x2, 8},
                                {F::Float32, 16},
                                {F::Float32x4, 20},
                                {F::Sint32, 36}})}});
  // Cell records reach the shaders as two texel buffers, one of four-word texels and one of glyph
  // left edges. Only the fragment stage sees them.
  state->cell_layout = device.create_bind_group_layout(
      "cell_bind_group_layout",
      {{0, gpu::BindingType::TexelBuffer, gpu::ShaderStage::Fragment, 0},
       {1, gpu::BindingType::TexelBuffer, gpu::ShaderStage::Fragment, 0}});
  // All the cell pipelines run the same vertex shader, so they share this layout and can draw
  // ranges of one cell quad buffer.
  const gpu::VertexBufferLayout cell_vertices{sizeof(CellVertex), gpu::VertexStepMode::Vertex,
                                              attributes(0, {{F::Float32x2, 0},
                                                             {F::Float32x2, 8},
                                                             {F::Float32x2, 16},
                                                             {F::Uint32, 24},
                                                             {F::Uint32, 28},
                                                             {F::Uint32, 32}})};
  // Bind groups are uniforms at 0, the glyph atlas at 1 and the cell buffers at 2.
  state->cell_pipeline = pipeline(
      "Cell render pipeline", shaders::cell_vertex(), shaders::cell_fragment(), "Cell Shader",
      {resources.uniform_layout(), state->glyph_texture_layout, state->cell_layout},
      {cell_vertices});
  // Backgrounds sample no atlas, so the cell buffers sit at group 1 here, not at 2 as in the other
  // cell pipelines. Drawing code must bind them by pipeline.
  state->cell_background_pipeline =
      pipeline("Cell background render pipeline", shaders::cell_vertex(),
               shaders::cell_background_fragment(), "Cell Background Shader",
               {resources.uniform_layout(), state->cell_layout}, {cell_vertices});
  state->cell_glyph_pipeline =
      pipeline("Cell glyph render pipeline", shaders::cell_vertex(), shaders::cell_glyph_fragment(),
               "Cell Glyph Shader",
               {resources.uniform_layout(), state->glyph_texture_layout, state->cell_layout},
               {cell_vertices});
  // Without blending, each pixel written replaces what was there, so this suits only runs whose
  // every cell has an opaque background.
  state->cell_opaque_pipeline =
      pipeline("Opaque cell render pipeline", shaders::cell_vertex(),
               shaders::cell_opaque_fragment(), "Opaque Cell Shader",
               {resources.uniform_layout(), state->glyph_texture_layout, state->cell_layout},
               {cell_vertices}, /*blend=*/false);
  // Takes the pipeline by value, so the original keeps its label and has no constants set. Like
  // the opaque plain rect copy, it relies on the source not being compiled yet. Backgrounds get no
  // such variant, as they draw no glyphs.
  const auto on_whole_pixels = [](LazyPipeline variant, const char* label) {
    variant.descriptor.label = label;
    variant.descriptor.fragment_constants = {{kGlyphsOnWholePixelsConstant, 1},
                                             {kColumnsOnWholePixelsConstant, 1}};
    return variant;
  };
  state->cell_whole_pixel_pipeline =
      on_whole_pixels(state->cell_pipeline, "Cell render pipeline, glyphs on whole pixels");
  state->cell_glyph_whole_pixel_pipeline = on_whole_pixels(
      state->cell_glyph_pipeline, "Cell glyph render pipeline, glyphs on whole pixels");
  state->cell_opaque_whole_pixel_pipeline = on_whole_pixels(
      state->cell_opaque_pipeline, "Opaque cell render pipeline, glyphs on whole pixels");
  state->image_texture_layout = texture_layout();
  state->image_sampler = device.create_sampler({true});
  // Per-instance data fills locations 1 to 4; the last attribute starts at 36 and takes 16 bytes,
  // hence the stride of 52, which must match `ImageInstance`.
  state->image_pipeline = pipeline(
      "Image render pipeline", shaders::image_vertex(), shaders::image_fragment(), "Image Shader",
      {resources.uniform_layout(), state->image_texture_layout},
      {quad_layout(),
       {52, gpu::VertexStepMode::Instance,
        attributes(1,
                   {{F::Float32x4, 0}, {F::Float32x4, 16}, {F::Uint32, 32}, {F::Float32x4, 36}})}});
  // Rects, glyphs and images are what every window draws; the cell and plain-rect
  // pipelines wait for their first draw.
  for (auto* eager : {&state->rect_pipeline, &state->glyph_pipeline, &state->image_pipeline}) {
    // Compiling inside the error scope makes a failure in these three fail `create`. The others
    // compile after the scope is popped, so their errors do not show up here.
    eager->get(device);
  }
  // On an error the half-built `state` is destroyed on return, and the caller gets the validation
  // text instead of a renderer.
  if (auto error = device.pop_error_scope()) {
    return std::unexpected(Error("create renderer", error->text()));
  }
  return std::unique_ptr<Renderer>(new Renderer(std::move(state)));
}

}  // namespace pembraui::rendering
