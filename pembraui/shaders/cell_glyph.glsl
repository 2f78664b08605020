// A cell's glyph from the atlas, shaded as the glyph pipeline shades a glyph quad placed at the
// same box; none (false) for a pixel outside the box or a cell without a glyph.
layout(set = 1, binding = 0) uniform texture2D glyph_atlas_texture;
layout(set = 1, binding = 1) uniform sampler glyph_atlas_sampler;

const float ATLAS_SIZE = 1024.0;

// Set for runs whose every glyph box starts on a whole pixel: each pixel's centre then lies
// on a texel's, and the sampler bound is nearest, reading the first level alone, so the
// sample is that texel (a software rasteriser takes it for less than a fetch, which looks its
// level up per pixel). Other runs filter every pixel, which at a texel's centre returns that
// texel too. One sampling path a run: a software rasteriser runs both sides of every branch.
layout(constant_id = 0) const bool GLYPHS_ON_WHOLE_PIXELS = false;

float glyph_color_brightness(vec3 rgb) {
  return dot(rgb, vec3(0.30, 0.59, 0.11));
}

float enhance_contrast(float alpha, float k) {
  return alpha * (k + 1.0) / (alpha * k + 1.0);
}

// `record` is the cell's record (its index `i`), `cell_left` the left edge of the cell's column.
bool cell_glyph(uint i, uvec4 record, vec2 pixel, float cell_left, out vec4 result) {
  result = vec4(0.0);
  uint flags = record.x;
  if ((flags & CELL_GLYPH) == 0u) return false;
  uint row = record.y;
  vec2 size = vec2(float((flags >> 3) & 0xffu), float((row >> 16) & 0xffu));
  // On whole pixels the box lies a whole number of pixels right of its cell's edge, which the
  // glyph row holds, and the cell's edge and that sum are whole numbers, exact in float: the
  // box's edge to the bit, without reading the buffer of glyph edges, which a software
  // rasteriser reads per pixel whether or not the pixel uses it.
  float x;
  if (GLYPHS_ON_WHOLE_PIXELS) {
    x = cell_left + float(row >> 24);
  } else {
    x = cell_glyph_left(i);
  }
  vec2 local = pixel - vec2(x, float(int(row << 16) >> 16));
  // The pixels whose centres a quad over the glyph's box would cover.
  if (local.x < 0.0 || local.y < 0.0 || local.x >= size.x || local.y >= size.y) return false;
  vec2 atlas = vec2(float((flags >> 11) & 0x3ffu), float((flags >> 21) & 0x3ffu));
  vec4 texel = texture(sampler2D(glyph_atlas_texture, glyph_atlas_sampler),
                       (atlas + local) / ATLAS_SIZE);
  float emoji = float((flags & CELL_EMOJI) != 0u);
  result = mix(unpack_color(record.z), texel, emoji);
  float k = glyph_color_brightness(result.rgb);
  result.a *= max(enhance_contrast(texel.r, k), emoji);
  return true;
}
