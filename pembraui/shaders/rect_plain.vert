#version 450
#extension GL_GOOGLE_include_directive : require
#include "common.glsl"

// A corner of a plain rect: where it is and the rect's one colour.
layout(location = 0) in vec2 position;
layout(location = 1) in vec4 color;

layout(location = 0) flat out vec4 out_color;

void main() {
  gl_Position = to_clip(position);
  out_color = color;
}
