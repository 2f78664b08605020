#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
#define CELL_SET 2
#include "cells.glsl"
#include "cell_glyph.glsl"

// Each cell's background and glyph in one pass, for runs whose every cell has an opaque
// background: each pixel is what the two passes give, written without blending, and with
// no discard a software rasteriser may treat the draw as opaque and skip what it covers.
layout(location = 0) flat in vec2 origin;
layout(location = 1) flat in vec2 cell_size;
layout(location = 2) flat in uvec3 run;
layout(location = 3) flat in float inverse_cell_width;

layout(location = 0) out vec4 out_color;

void main() {
  vec2 pixel = gl_FragCoord.xy;
  float left;
  uint i = cell_index(pixel, origin, cell_size, inverse_cell_width, run.x, run.y, run.z, left);
  vec4 glyph;
  uvec4 record = cell_record(i);
  cell_glyph(i, record, pixel, left, glyph);
  vec4 background = unpack_color(record.w);
  out_color = vec4(mix(background.rgb, glyph.rgb, glyph.a), 1.0);
}
