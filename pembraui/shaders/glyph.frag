#version 450

layout(set = 1, binding = 0) uniform texture2D glyph_atlas_texture;
layout(set = 1, binding = 1) uniform sampler glyph_atlas_sampler;

layout(location = 0) in vec2 tex_coords;
layout(location = 1) in float fade_alpha;
layout(location = 2) flat in vec4 color;
layout(location = 3) flat in int is_emoji;

layout(location = 0) out vec4 out_color;

// REC. 601 luma of the text colour.
float glyph_color_brightness(vec3 rgb) {
  return dot(rgb, vec3(0.30, 0.59, 0.11));
}

// Bright text gets its coverage boosted; black text keeps it.
float enhance_contrast(float alpha, float k) {
  return alpha * (k + 1.0) / (alpha * k + 1.0);
}

void main() {
  vec4 texel = texture(sampler2D(glyph_atlas_texture, glyph_atlas_sampler), tex_coords);
  float emoji = float(is_emoji);
  vec4 result = mix(color, texel, emoji);
  float k = glyph_color_brightness(result.rgb);
  result.a *= max(enhance_contrast(texel.r, k), emoji);
  result.a *= clamp(fade_alpha, 0.0, 1.0);
  out_color = result;
}
