#version 450
#extension GL_GOOGLE_include_directive : require
#include "common.glsl"

// The plain rects' half of the rect instance: where it is and its one colour.
layout(location = 0) in vec2 vertex_position;
layout(location = 1) in vec4 bounds;
layout(location = 3) in vec4 background_start_color;

layout(location = 0) flat out vec4 out_color;

void main() {
  gl_Position = to_clip(vertex_position * bounds.zw + bounds.xy);
  out_color = background_start_color;
}
