#version 450
#extension GL_GOOGLE_include_directive : require
#include "common.glsl"

layout(set = 1, binding = 0) uniform texture2D image_texture;
layout(set = 1, binding = 1) uniform sampler image_sampler;

layout(location = 0) in vec2 tex_coords;
layout(location = 1) flat in vec4 color;
layout(location = 2) flat in uint is_icon;
layout(location = 3) flat in vec4 corner_radius;
layout(location = 4) flat in vec4 rect;

layout(location = 0) out vec4 out_color;

void main() {
  vec4 texel = texture(sampler2D(image_texture, image_sampler), tex_coords);
  vec4 result;
  if (is_icon == 0u) {
    result = vec4(texel.rgb, texel.a * color.a);
  } else {
    // The icon's red channel is its coverage.
    vec4 coverage = vec4(texel.r, texel.r, texel.r, texel.r);
    result = vec4(color.rgb, coverage.a * color.a);
  }
  vec2 p = gl_FragCoord.xy;
  float radius = quadrant_radius(p, rect.zw, corner_radius);
  if (radius > 0.0) {
    float d = distance_from_rect(p, rect.zw, rect.xy, radius);
    result.a *= 1.0 - clamp(d + 0.5, 0.0, 1.0);
  }
  out_color = result;
}
