#version 450

// Rects with one solid colour and no border, radius or shadow (cell backgrounds, panels):
// the colour as it is. The rect shader reaches the same colour through an early return,
// but a software rasteriser runs every path of it for every pixel all the same.
layout(location = 0) flat in vec4 color;

layout(location = 0) out vec4 out_color;

void main() {
  out_color = color;
}
