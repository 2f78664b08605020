#version 450
#extension GL_GOOGLE_include_directive : require
#include "common.glsl"

layout(location = 0) in vec2 vertex_position;
layout(location = 1) in vec4 bounds;
layout(location = 2) in vec4 uv_bounds;
layout(location = 3) in float fade_start;
layout(location = 4) in float fade_end;
layout(location = 5) in vec4 color;
layout(location = 6) in int is_emoji;

layout(location = 0) out vec2 out_tex_coords;
layout(location = 1) out float out_fade_alpha;
layout(location = 2) flat out vec4 out_color;
layout(location = 3) flat out int out_is_emoji;

void main() {
  vec2 pixel = vertex_position * bounds.zw + bounds.xy;
  // Vertical positions snap to whole pixels; the three subpixel variants already
  // place glyphs horizontally.
  pixel.y = floor(pixel.y);
  // Linear from 1 at fade_start to 0 at fade_end, in either direction. An empty
  // range cuts hard instead of dividing by zero.
  float width = max(abs(fade_end - fade_start), EPSILON);
  float dist = pixel.x - min(fade_start, fade_end);
  out_fade_alpha = fade_end < fade_start ? dist / width : 1.0 - dist / width;
  gl_Position = to_clip(pixel);
  out_tex_coords = uv_bounds.xy + vertex_position * uv_bounds.zw;
  out_color = color;
  out_is_emoji = is_emoji;
}
