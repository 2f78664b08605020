#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
#define CELL_SET 2
#include "cells.glsl"
#include "cell_glyph.glsl"

// Each cell's background and glyph in one pass, for runs whose backgrounds are all opaque and
// that nothing drawn between the two stages overlaps: blending the glyph over the opaque
// background here gives what the two passes give, with the rasteriser's per-pixel work
// done once.
layout(location = 0) flat in vec2 origin;
layout(location = 1) flat in vec2 cell_size;
layout(location = 2) flat in uvec3 run;
layout(location = 3) flat in float inverse_cell_width;

layout(location = 0) out vec4 out_color;

void main() {
  vec2 pixel = gl_FragCoord.xy;
  float left;
  uint i = cell_index(pixel, origin, cell_size, inverse_cell_width, run.x, run.y, run.z, left);
  uvec4 record = cell_record(i);
  vec4 glyph;
  bool has_glyph = cell_glyph(i, record, pixel, left, glyph);
  if ((record.x & CELL_BACKGROUND) == 0u) {
    if (!has_glyph) discard;
    out_color = glyph;
    return;
  }
  vec4 background = unpack_color(record.w);
  out_color = vec4(mix(background.rgb, glyph.rgb, glyph.a), 1.0);
}
