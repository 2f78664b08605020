// The per-cell records of the cell runs drawn this frame, and how a pixel finds its cell.

// The records of one block of cells, of five words each (the CellRecord layout: glyph word,
// glyph x, glyph row, foreground, background); the renderer sizes the block to the device,
// in 16-byte vectors. They sit in a uniform buffer: a software rasteriser gathers from one in
// straight code, where it loads from a storage buffer with a loop over the lanes for every
// word; it loads each word a shader names for every pixel, on both sides of a branch.
const uint CELL_GLYPH = 1u;
const uint CELL_BACKGROUND = 2u;
const uint CELL_EMOJI = 4u;

layout(constant_id = 1) const uint CELL_BLOCK_VECTORS = 960;

layout(std140, set = CELL_SET, binding = 0) uniform Cells {
  uvec4 words[CELL_BLOCK_VECTORS];
} cells;

const uint CELL_WORD_GLYPH = 0u;
const uint CELL_WORD_GLYPH_X = 1u;
const uint CELL_WORD_GLYPH_ROW = 2u;
const uint CELL_WORD_FOREGROUND = 3u;
const uint CELL_WORD_BACKGROUND = 4u;

uint cell_word(uint i, uint k) {
  uint w = i * 5u + k;
  return cells.words[w >> 2u][w & 3u];
}

// The index of the record of the cell under `pixel` in a run of `columns` x `rows` cells whose
// first cell is record `first` and whose top-left corner is `origin`, and in `left` the left
// edge of that cell's column.
uint cell_index(vec2 pixel, vec2 origin, vec2 cell_size, uint first, uint columns, uint rows,
                out float left) {
  vec2 cell = floor((pixel - origin) / cell_size);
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
