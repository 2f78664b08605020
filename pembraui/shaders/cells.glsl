// The per-cell records of the cell runs drawn this frame, and how a pixel finds its cell.

// The cell runs' records, one texel a cell: the glyph word, the glyph row, the foreground and
// the background in one texel buffer, the glyph's left edge (a float's bits) in another. A
// software rasteriser reads a texel's four words with one load a pixel, where it gathers each
// word of a uniform buffer apart, bounds checked, and it loads each word a shader names for
// every pixel, on both sides of a branch.
const uint CELL_GLYPH = 1u;
const uint CELL_BACKGROUND = 2u;
const uint CELL_EMOJI = 4u;

layout(set = CELL_SET, binding = 0) uniform utextureBuffer cell_records;
layout(set = CELL_SET, binding = 1) uniform utextureBuffer cell_glyph_lefts;

// x: the glyph word, y: the glyph row, z: the foreground, w: the background.
uvec4 cell_record(uint i) {
  return texelFetch(cell_records, int(i));
}

float cell_glyph_left(uint i) {
  return uintBitsToFloat(texelFetch(cell_glyph_lefts, int(i)).x);
}

// Set for runs whose left edge and cell width are whole numbers of pixels, the edge less than
// 2^16 pixels from the surface's: a pixel's centre then lies half a pixel past a whole offset
// m = k x width + j (0 <= j < width) from the edge, so the offset over the width,
// k + (j + 0.5) / width, is at least 0.5 / width from a whole number. Times the width's
// rounded reciprocal it strays from that by a few parts in 2^24 of it, less than 2^-5 / width
// for offsets below 2^17 pixels (surfaces are narrower than 2^16): the product has the
// quotient's floor, the column, without the division a software rasteriser pays for per pixel.
layout(constant_id = 1) const bool COLUMNS_ON_WHOLE_PIXELS = false;

// The index of the record of the cell under `pixel` in a run of `columns` x `rows` cells whose
// first cell is record `first` and whose top-left corner is `origin`, and in `left` the left
// edge of that cell's column. `inverse_cell_width` is 1 / `cell_size.x`.
uint cell_index(vec2 pixel, vec2 origin, vec2 cell_size, float inverse_cell_width, uint first,
                uint columns, uint rows, out float left) {
  vec2 offset = pixel - origin;
  vec2 cell = floor(vec2(COLUMNS_ON_WHOLE_PIXELS ? offset.x * inverse_cell_width
                                                 : offset.x / cell_size.x,
                         offset.y / cell_size.y));
  uint column = uint(clamp(cell.x, 0.0, float(columns - 1u)));
  uint row = uint(clamp(cell.y, 0.0, float(rows - 1u)));
  left = origin.x + float(column) * cell_size.x;
  return first + row * columns + column;
}

// What unpackUnorm4x8 gives, each byte over 255 rounded once, without its four divisions a
// colour, which a software rasteriser pays for per pixel: the product with the reciprocal,
// corrected by its residual, rounds to the same float for every byte value, whether or not
// the compiler fuses the multiply-adds.
vec4 unpack_color(uint rgba) {
  const float inverse = uintBitsToFloat(0x3b808081u);  // 1/255 rounded
  vec4 x = vec4(uvec4(rgba, rgba >> 8u, rgba >> 16u, rgba >> 24u) & 0xffu);
  // Precise: rewritten as algebra allows (a distributed product), the sum rounds elsewhere.
  precise vec4 q = x * inverse;
  precise vec4 unpacked = q + fma(-q, vec4(255.0), x) * inverse;
  return unpacked;
}
