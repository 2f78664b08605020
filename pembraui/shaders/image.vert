#version 450
#extension GL_GOOGLE_include_directive : require
#include "common.glsl"

layout(location = 0) in vec2 vertex_position;
layout(location = 1) in vec4 bounds;
layout(location = 2) in vec4 color;
layout(location = 3) in uint is_icon;
layout(location = 4) in vec4 corner_radius;

layout(location = 0) out vec2 out_tex_coords;
layout(location = 1) flat out vec4 out_color;
layout(location = 2) flat out uint out_is_icon;
layout(location = 3) flat out vec4 out_corner_radius;
layout(location = 4) flat out vec4 out_rect;  // xy half extent, zw centre

void main() {
  vec2 origin = bounds.xy;
  vec2 size = bounds.zw;
  gl_Position = to_clip(vertex_position * size + origin);
  // Corners round at the part of the image inside the viewport.
  vec2 clipped_origin = max(origin, vec2(0.0));
  vec2 clipped_size = max(min(origin + size, uniforms.viewport_size) - clipped_origin, vec2(0.0));
  vec2 rect_corner = clipped_size / 2.0;
  out_rect = vec4(rect_corner, clipped_origin + rect_corner);
  out_tex_coords = vertex_position;
  out_color = color;
  out_is_icon = is_icon;
  out_corner_radius = corner_radius;
}
