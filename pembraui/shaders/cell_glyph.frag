#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
#define CELL_SET 2
#include "cells.glsl"
#include "cell_glyph.glsl"

// Each cell's glyph over what lies below.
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
  if (!cell_glyph(i, cell_record(i), pixel, left, glyph)) discard;
  out_color = glyph;
}
