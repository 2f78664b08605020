#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
#define CELL_SET 1
#include "cells.glsl"

// Each cell's background, as a plain rect of its colour would draw it; a cell without one
// leaves what lies below.
layout(location = 0) flat in vec2 origin;
layout(location = 1) flat in vec2 cell_size;
layout(location = 2) flat in uvec3 run;
layout(location = 3) flat in float inverse_cell_width;

layout(location = 0) out vec4 out_color;

void main() {
  float left;
  uint i = cell_index(gl_FragCoord.xy, origin, cell_size, inverse_cell_width, run.x, run.y, run.z,
                      left);
  uvec4 record = cell_record(i);
  if ((record.x & CELL_BACKGROUND) == 0u) discard;
  out_color = unpack_color(record.w);
}
