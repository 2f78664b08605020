#version 450
#extension GL_GOOGLE_include_directive : require
#include "common.glsl"

layout(location = 0) in vec2 vertex_position;
layout(location = 1) in vec4 bounds;
layout(location = 2) in vec2 background_start;
layout(location = 3) in vec4 background_start_color;
layout(location = 4) in vec2 background_end;
layout(location = 5) in vec4 background_end_color;
layout(location = 6) in vec4 border_width;
layout(location = 7) in vec2 border_start;
layout(location = 8) in vec4 border_start_color;
layout(location = 9) in vec2 border_end;
layout(location = 10) in vec4 border_end_color;
layout(location = 11) in vec4 corner_radius;
layout(location = 12) in vec2 drop_shadow_data;
layout(location = 13) in vec3 dashed_border_data;

layout(location = 0) flat out vec4 out_background_points;
layout(location = 1) flat out vec4 out_background_start_color;
layout(location = 2) flat out vec4 out_background_end_color;
layout(location = 3) flat out vec4 out_border_width;
layout(location = 4) flat out vec4 out_border_points;
layout(location = 5) flat out vec4 out_border_start_color;
layout(location = 6) flat out vec4 out_border_end_color;
layout(location = 7) flat out vec4 out_rect;  // xy half extent, zw centre
layout(location = 8) flat out vec4 out_corner_radius;
layout(location = 9) flat out vec2 out_drop_shadow_data;
layout(location = 10) flat out vec3 out_dashed_border_data;

void main() {
  vec2 origin = bounds.xy;
  vec2 size = bounds.zw;
  gl_Position = to_clip(vertex_position * size + origin);
  out_background_points = vec4(background_start * size + origin, background_end * size + origin);
  out_background_start_color = background_start_color;
  out_background_end_color = background_end_color;
  out_border_width = border_width;
  out_border_points = vec4(border_start * size + origin, border_end * size + origin);
  out_border_start_color = border_start_color;
  out_border_end_color = border_end_color;
  vec2 rect_corner = size / 2.0;
  out_rect = vec4(rect_corner, origin + rect_corner);
  out_corner_radius = corner_radius;
  out_drop_shadow_data = drop_shadow_data;
  out_dashed_border_data = dashed_border_data;
}
