#version 450
#extension GL_GOOGLE_include_directive : require
#include "common.glsl"

// A corner of a cell run's one quad, with the run's geometry for the fragment shader.
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 origin;
layout(location = 2) in vec2 cell_size;
layout(location = 3) in uint first_record;
layout(location = 4) in uint columns;
layout(location = 5) in uint rows;

layout(location = 0) flat out vec2 out_origin;
layout(location = 1) flat out vec2 out_cell_size;
layout(location = 2) flat out uvec3 out_run;
layout(location = 3) flat out float out_inverse_cell_width;

void main() {
  gl_Position = to_clip(position);
  out_origin = origin;
  out_cell_size = cell_size;
  out_run = uvec3(first_record, columns, rows);
  out_inverse_cell_width = 1.0 / cell_size.x;
}
