#version 450
#extension GL_GOOGLE_include_directive : require
#include "common.glsl"

// A corner of a glyph's quad, already snapped and with its fade coverage.
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 tex_coords;
layout(location = 2) in float fade_alpha;
layout(location = 3) in vec4 color;
layout(location = 4) in int is_emoji;

layout(location = 0) out vec2 out_tex_coords;
layout(location = 1) out float out_fade_alpha;
layout(location = 2) flat out vec4 out_color;
layout(location = 3) flat out int out_is_emoji;

void main() {
  gl_Position = to_clip(position);
  out_tex_coords = tex_coords;
  out_fade_alpha = fade_alpha;
  out_color = color;
  out_is_emoji = is_emoji;
}
