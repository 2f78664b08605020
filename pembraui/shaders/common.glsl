// Shared by every pipeline: the viewport uniform and the pixel-to-clip mapping.
layout(set = 0, binding = 0) uniform Uniforms {
  vec2 viewport_size;
  vec2 padding;
} uniforms;

const float EPSILON = 0.0000001;

// Pixel (0, 0) is the surface's top-left corner and y grows downward; Vulkan's
// clip space already has -1 at the top.
vec4 to_clip(vec2 pixel) {
  return vec4(pixel / uniforms.viewport_size * 2.0 - 1.0, 0.0, 1.0);
}

// Signed distance to a rounded box, negative inside.
float distance_from_rect(vec2 p, vec2 center, vec2 half_extent, float radius) {
  vec2 q = abs(p - center) - half_extent + radius;
  return length(max(q, vec2(0.0))) + min(max(q.x, q.y), 0.0) - radius;
}

// The corner radius of the quadrant p lies in (top-left x, top-right y,
// bottom-left z, bottom-right w).
float quadrant_radius(vec2 p, vec2 center, vec4 radii) {
  bool bottom = p.y >= center.y;
  bool right = p.x >= center.x;
  return bottom ? (right ? radii.w : radii.z) : (right ? radii.y : radii.x);
}
