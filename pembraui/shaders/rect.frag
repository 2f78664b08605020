#version 450
#extension GL_GOOGLE_include_directive : require
#include "common.glsl"

layout(location = 0) flat in vec4 background_points;
layout(location = 1) flat in vec4 background_start_color;
layout(location = 2) flat in vec4 background_end_color;
layout(location = 3) flat in vec4 border_width;  // top, right, bottom, left
layout(location = 4) flat in vec4 border_points;
layout(location = 5) flat in vec4 border_start_color;
layout(location = 6) flat in vec4 border_end_color;
layout(location = 7) flat in vec4 rect;
layout(location = 8) flat in vec4 corner_radius;
layout(location = 9) flat in vec2 drop_shadow_data;
layout(location = 10) flat in vec3 dashed_border_data;

layout(location = 0) out vec4 out_color;

const float PI = 3.141592653589793;

// Projects p onto the line from start to end; the gradient extrapolates past its
// ends. Coincident points give the start colour instead of dividing by zero.
vec4 derive_color(vec2 p, vec2 start, vec2 end, vec4 start_color, vec4 end_color) {
  vec2 line = end - start;
  float length_squared = dot(line, line);
  float t = length_squared > EPSILON ? dot(p - start, line) / length_squared : 0.0;
  return mix(start_color, end_color, t);
}

float gaussian(float x, float sigma) {
  return exp(-(x * x) / (2.0 * sigma * sigma)) / (sqrt(2.0 * PI) * sigma);
}

float erf_approx(float x) {
  float a = abs(x);
  float d = 1.0 + (0.278393 + (0.230389 + 0.078108 * a * a) * a) * a;
  d = d * d;
  return sign(x) - sign(x) / (d * d);
}

float rounded_box_shadow_x(float x, float y, float sigma, float radius, vec2 half_size) {
  float delta = min(half_size.y - radius - abs(y), 0.0);
  float curved = half_size.x - radius + sqrt(max(0.0, radius * radius - delta * delta));
  float k = sqrt(0.5) / sigma;
  return (0.5 + 0.5 * erf_approx((x + curved) * k)) - (0.5 + 0.5 * erf_approx((x - curved) * k));
}

// Four Gaussian samples across y of the blurred rounded box.
float rounded_box_shadow(vec2 box_min, vec2 box_max, vec2 p, float sigma, float radius) {
  vec2 center = (box_min + box_max) / 2.0;
  vec2 half_size = (box_max - box_min) / 2.0;
  vec2 q = p - center;
  float low = q.y - half_size.y;
  float high = q.y + half_size.y;
  float start = clamp(-3.0 * sigma, low, high);
  float end = clamp(3.0 * sigma, low, high);
  float step_size = (end - start) / 4.0;
  float y = start + step_size * 0.5;
  float value = 0.0;
  for (int i = 0; i < 4; i++) {
    value += rounded_box_shadow_x(q.x, q.y - y, sigma, radius, half_size) * gaussian(y, sigma) *
             step_size;
    y += step_size;
  }
  return value;
}

// Remainder truncated toward zero, as a float remainder operator does.
float trunc_mod(float x, float y) {
  return x - y * trunc(x / y);
}

void main() {
  vec2 p = gl_FragCoord.xy;
  vec2 rect_corner = rect.xy;
  vec2 rect_center = rect.zw;
  vec4 background = derive_color(p, background_points.xy, background_points.zw,
                                 background_start_color, background_end_color);
  vec4 border = derive_color(p, border_points.xy, border_points.zw, border_start_color,
                             border_end_color);

  // Plain fills (cell backgrounds) need none of the distance work below.
  if (drop_shadow_data.x <= 0.0 && border_width == vec4(0.0) && corner_radius == vec4(0.0)) {
    out_color = background;
    return;
  }

  bool bottom = p.y >= rect_center.y;
  bool right = p.x >= rect_center.x;
  float outer_radius = quadrant_radius(p, rect_center, corner_radius);
  float vertical_width = right ? border_width.y : border_width.w;
  float horizontal_width = bottom ? border_width.z : border_width.x;
  vec2 inner_half = rect_corner - vec2(vertical_width, horizontal_width);
  float inner_radius = max(0.0, outer_radius - horizontal_width);
  float outer_distance = distance_from_rect(p, rect_center, rect_corner, outer_radius);
  float inner_distance = distance_from_rect(p, rect_center, inner_half, inner_radius);

  if (drop_shadow_data.x > 0.0) {
    float sigma = drop_shadow_data.x;
    float spread = drop_shadow_data.y;
    vec2 box_min = rect_center - rect_corner + spread;
    vec2 box_max = rect_center + rect_corner - spread;
    background.a *= rounded_box_shadow(box_min, box_max, p, sigma, outer_radius);
  } else {
    float border_alpha = border.a;
    border_alpha *= clamp(inner_distance + 0.5, 0.0, 1.0);
    border_alpha *= inner_distance > outer_distance ? 1.0 : 0.0;

    float dash = dashed_border_data.x;
    if (dash > 0.0) {
      vec2 top_left = rect_center - rect_corner;
      vec2 bottom_right = rect_center + rect_corner;
      bool on_horizontal = p.y <= top_left.y + border_width.x || p.y >= bottom_right.y - border_width.z;
      bool on_vertical = p.x <= top_left.x + border_width.w || p.x >= bottom_right.x - border_width.y;
      float along_x = trunc_mod(p.x - top_left.x, dash + dashed_border_data.y);
      float along_y = trunc_mod(p.y - top_left.y, dash + dashed_border_data.z);
      bool in_dash = (on_horizontal && along_x < dash) || (on_vertical && along_y < dash);
      border_alpha *= in_dash ? 1.0 : 0.0;
    }

    float alpha = border_alpha + background.a * (1.0 - border_alpha);
    vec3 color = (border.rgb * border_alpha + background.rgb * background.a * (1.0 - border_alpha)) /
                 (alpha + EPSILON);
    background = vec4(color, alpha);
  }

  if (outer_radius > 0.0) {
    background.a *= 1.0 - clamp(outer_distance + 0.5, 0.0, 1.0);
  }
  out_color = background;
}
